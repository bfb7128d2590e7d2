/*
 * Implements the Backend interface over a shared Connection. Device lists are fetched on demand
 * and cached in outputs_, inputs_ and mixers_. Each list has a "listed" flag that triggers the
 * first fetch, and an "unanswered" flag recording whether the last attempt failed, in which case
 * the previous list is kept. The open calls resolve a listed id to the server's device name, then
 * under the loop lock connect if needed, build a stream with a fixed format, and hand it to
 * PulseOutput or PulseInput to connect. makePulseBackend starts the loop and requires one
 * successful connection before returning a backend.
 */
#include "audio/pulse/PulseBackend.h"

#include <pulse/pulseaudio.h>

#include <utility>
#include <vector>

#include "audio/pulse/Connection.h"
#include "audio/pulse/DeviceQuery.h"
#include "audio/pulse/Handles.h"
#include "audio/pulse/PulseInput.h"
#include "audio/pulse/PulseOutput.h"

namespace audio {
namespace {

using pulse::Connection;
using pulse::Device;
using pulse::LoopLock;
using pulse::ServerView;

constexpr const char* kStreamName = "Tone";
constexpr const char* kCaptureName = "Room loudness";
constexpr const char* kMapperName = "Default output";
// The server converts any rate; these are the classic ones we can name.
const std::vector<std::uint32_t> kClassicRates{11025, 22050, 44100};

// Holds the Connection by shared_ptr and passes it to each stream it opens, so a stream keeps it
// alive after the backend is gone.
class PulseBackend final : public Backend {
public:
    explicit PulseBackend(std::shared_ptr<Connection> connection)
        : connection_(std::move(connection)) {}

    std::string name() const override { return "PulseAudio"; }
    // Packs the compile-time library major version in the high byte and the minor in the low byte.
    // For example, 16.1 gives 0x1001, which is 4097.
    std::uint32_t version() const override { return (PA_MAJOR << 8) | PA_MINOR; }

    std::vector<OutputInfo> describeOutputs(Listing listing) override {
        // Fresh forces a new query. Otherwise the cached list is reused after the first attempt,
        // even if that attempt failed and left it empty.
        if (listing == Listing::Fresh || !outputsListed_) listOutputs();
        std::vector<OutputInfo> result;
        for (const Entry& entry : outputs_) result.push_back(outputInfo(entry.description));
        return result;
    }

    MMRESULT defaultOutput(OutputInfo& info) override {
        // The reported default is always the fixed mapper entry. Listing here only primes the
        // cache so later ids resolve.
        if (!outputsListed_) listOutputs();
        info = outputInfo(kMapperName);
        return MMSYSERR_NOERROR;
    }

    std::vector<InputInfo> describeInputs(Listing listing) override {
        if (listing == Listing::Fresh || !inputsListed_) listInputs();
        std::vector<InputInfo> result;
        for (const Entry& entry : inputs_) {
            InputInfo input;
            input.name = entry.description;
            input.channels = entry.channels;
            input.rates = kClassicRates;
            result.push_back(std::move(input));
        }
        return result;
    }

    std::vector<MixerInfo> describeMixers(Listing listing) override {
        // Same caching rule as the outputs; a fresh mixer listing also asks for the streams.
        if (listing == Listing::Fresh || !mixersListed_) listMixers();
        return mixers_;
    }

    // True when the latest attempt of any of the three listings failed and an older, possibly
    // empty, list is being shown.
    bool listingIncomplete() const override {
        return outputsUnanswered_ || inputsUnanswered_ || mixersUnanswered_;
    }

    MMRESULT openOutput(UINT id, const StreamFormat& format, std::unique_ptr<OutputStream>& stream,
                        std::string& reason) override {
        // The streams play from a PlaybackCore: stereo, 16-bit or float.
        if (format.channels != 2 || format.rate == 0 || format.rate > PA_RATE_MAX) {
            reason = "only stereo can be played";
            return WAVERR_BADFORMAT;
        }
        // A specific id needs the cached list; the default device needs no list because the server
        // picks it.
        if (id != kDefaultDevice && !outputsListed_) listOutputs();
        // Ids index the cached order, default first. An id past the end is rejected, which
        // includes every id when no listing has ever succeeded.
        if (id != kDefaultDevice && id >= outputs_.size()) {
            reason = pa_strerror(PA_ERR_NOENTITY);
            return MMSYSERR_BADDEVICEID;
        }
        // By name: the server's indices change when devices come and go.
        const std::string sink = id == kDefaultDevice ? std::string() : outputs_[id].name;

        // Every libpulse call from here needs the loop lock. It stays held until return, including
        // through connect's waits, which release it only while sleeping.
        LoopLock lock(connection_->loop());
        // Within the back-off window after a timed-out request, this fails at once instead of
        // waiting another two seconds.
        if (connection_->unanswered()) {
            reason = pulse::kUnansweredReason;
            return MMSYSERR_NODRIVER;
        }
        if (!connection_->ensureConnected(reason)) return MMSYSERR_NODRIVER;
        // The sample type follows the caller's format, always little-endian stereo at the
        // requested rate.
        const pa_sample_spec spec{
            format.sampleType == SampleType::Float32 ? PA_SAMPLE_FLOAT32LE : PA_SAMPLE_S16LE,
            format.rate, 2};
        pa_channel_map map;
        pa_channel_map_init_stereo(&map);
        pulse::StreamRef s(pa_stream_new(connection_->context(), kStreamName, &spec, &map));
        if (!s) {
            const int error = pa_context_errno(connection_->context());
            reason = pa_strerror(error);
            return pulse::codeFor(error);
        }
        // The output takes over the stream reference. If connect fails, the output is destroyed on
        // return and its destructor closes the stream.
        auto output = std::make_unique<pulse::PulseOutput>(connection_, std::move(s), spec);
        MMRESULT result = output->connect(sink.empty() ? nullptr : sink.c_str(), reason);
        if (result == MMSYSERR_NOERROR) stream = std::move(output);
        // The server's choice failing to exist means there is no output at all.
        if (result == MMSYSERR_BADDEVICEID && id == kDefaultDevice) result = MMSYSERR_NODRIVER;
        return result;
    }

    MMRESULT openInput(UINT id, std::uint32_t rate, CaptureCallbacks callbacks,
                       std::unique_ptr<InputStream>& stream, std::string& reason) override {
        // A zero rate or one above PA_RATE_MAX is rejected before the server is contacted.
        if (rate == 0 || rate > PA_RATE_MAX) {
            reason = "the capture rate is out of range";
            return WAVERR_BADFORMAT;
        }
        // The default input is the first listed, never left to the server:
        // with no microphone its default source is a monitor, which hears
        // what we play rather than the room.
        if (id == kDefaultDevice || !inputsListed_) listInputs();
        // The default maps to entry 0. That is the server's default source unless it is a monitor;
        // monitors are filtered out, so otherwise it is the first non-monitor source.
        const UINT index = id == kDefaultDevice ? 0 : id;
        // When no non-monitor source exists, the default reports no driver while an explicit id
        // reports a bad id.
        if (index >= inputs_.size()) {
            reason = id == kDefaultDevice ? "there is no input" : pa_strerror(PA_ERR_NOENTITY);
            return id == kDefaultDevice ? MMSYSERR_NODRIVER : MMSYSERR_BADDEVICEID;
        }
        const std::string source = inputs_[index].name;

        LoopLock lock(connection_->loop());
        if (connection_->unanswered()) {
            reason = pulse::kUnansweredReason;
            return MMSYSERR_NODRIVER;
        }
        if (!connection_->ensureConnected(reason)) return MMSYSERR_NODRIVER;
        // Capture is mono float32 at the caller's rate, which matches PulseInput::onRead reading
        // the bytes as floats.
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, 1};
        pa_channel_map map;
        pa_channel_map_init_mono(&map);
        pulse::StreamRef s(pa_stream_new(connection_->context(), kCaptureName, &spec, &map));
        if (!s) {
            const int error = pa_context_errno(connection_->context());
            reason = pa_strerror(error);
            return pulse::codeFor(error);
        }
        auto input = std::make_unique<pulse::PulseInput>(connection_, std::move(s), spec,
                                                         std::move(callbacks));
        // Unlike outputs, the source is always named, so the server never chooses one.
        const MMRESULT result = input->connect(source.c_str(), reason);
        if (result == MMSYSERR_NOERROR) stream = std::move(input);
        return result;
    }

private:
    struct Entry {
        std::string name;         // the server's name of the device
        std::string description;  // what lists show
        unsigned channels = 0;
    };

    // This program's level applies on every device, per channel; the
    // server's volumes are the user's and stay untouched.
    static OutputInfo outputInfo(std::string name) {
        OutputInfo info;
        info.name = std::move(name);
        // Always reports stereo and the classic rates whatever the device has, since openOutput
        // accepts only stereo and the server converts rates.
        info.channels = 2;
        info.rates = kClassicRates;
        return info;
    }

    // Returns false without asking the server within the back-off window, or when connecting
    // fails. Callers count both as unanswered. The lock is recursive, so this is also safe when
    // the caller already holds it.
    bool query(ServerView& view, bool streams) {
        LoopLock lock(connection_->loop());
        std::string reason;
        if (connection_->unanswered() || !connection_->ensureConnected(reason)) return false;
        return pulse::fetch(*connection_, view, streams);
    }

    // Keeps the name, description and channel count. The server index is dropped because it can
    // change between listings.
    static std::vector<Entry> entries(const std::vector<Device>& devices) {
        std::vector<Entry> result;
        for (const Device& d : devices) result.push_back({d.name, d.description, d.channels});
        return result;
    }

    // Monitors are dropped before ordering, so a default that is a monitor never reaches the
    // front.
    static std::vector<Device> inputDevices(const ServerView& view) {
        std::vector<Device> inputs;
        for (const Device& d : view.sources)
            if (!d.monitor) inputs.push_back(d);
        return pulse::defaultFirst(std::move(inputs), view.defaultSource);
    }

    // A listing the server did not answer keeps the last good one.
    void listOutputs() {
        ServerView view;
        // The list is marked as listed even on failure, so a cached request does not retry. Only a
        // Fresh listing, or opening the default input, asks again.
        outputsListed_ = true;
        outputsUnanswered_ = !query(view, false);
        // On failure, outputs_ keeps whatever the last good listing held.
        if (!outputsUnanswered_)
            outputs_ = entries(pulse::defaultFirst(view.sinks, view.defaultSink));
    }

    void listInputs() {
        ServerView view;
        inputsListed_ = true;
        inputsUnanswered_ = !query(view, false);
        if (!inputsUnanswered_) inputs_ = entries(inputDevices(view));
    }

    // Each sink and each source is a mixer with one destination (volume and
    // mute); its sources are the streams playing to it or recording from it.
    void listMixers() {
        ServerView view;
        mixersListed_ = true;
        mixersUnanswered_ = !query(view, true);
        // A failed listing leaves mixers_ as it was.
        if (mixersUnanswered_) return;
        mixers_.clear();
        const std::vector<Device> sinks = pulse::defaultFirst(view.sinks, view.defaultSink);
        const std::vector<Device> sources = inputDevices(view);
        // Sinks come first, so an index below sinks.size() is an output. For example, two sinks
        // and one source make i = 0 and 1 speakers and i = 2 recording.
        std::vector<Device> all = sinks;
        all.insert(all.end(), sources.begin(), sources.end());
        for (std::size_t i = 0; i < all.size(); ++i) {
            const bool output = i < sinks.size();
            MixerDestination destination;
            destination.line.name = all[i].description;
            destination.line.kind = output ? LineKind::Speakers : LineKind::Recording;
            destination.line.channels = all[i].channels;
            // Two controls per line, matching the volume and mute described above.
            destination.line.controls = 2;
            for (const pulse::Stream& s : output ? view.playing : view.recording) {
                // Streams are matched to devices by server index taken from the same snapshot, so
                // the indices agree within one fetch.
                if (s.device != all[i].index) continue;
                MixerLine line;
                line.name = s.label;
                line.kind = output ? LineKind::Playback : LineKind::Undefined;
                line.channels = s.channels;
                line.controls = 2;
                destination.sources.push_back(std::move(line));
            }
            MixerInfo mixer;
            mixer.name = all[i].description;
            mixer.destinations.push_back(std::move(destination));
            mixers_.push_back(std::move(mixer));
        }
    }

    std::shared_ptr<Connection> connection_;
    std::vector<Entry> outputs_;
    std::vector<Entry> inputs_;
    std::vector<MixerInfo> mixers_;
    bool outputsListed_ = false;
    bool inputsListed_ = false;
    bool mixersListed_ = false;
    bool outputsUnanswered_ = false;
    bool inputsUnanswered_ = false;
    bool mixersUnanswered_ = false;
};

}  // namespace

// Connects once here so a backend is returned only when a server answered. The lock is scoped to
// that check. On failure the shared Connection is destroyed, which stops the loop.
std::unique_ptr<Backend> makePulseBackend(std::string& reason) {
    auto connection = std::make_shared<Connection>();
    if (!connection->start(reason)) return nullptr;
    {
        LoopLock lock(connection->loop());
        if (!connection->ensureConnected(reason)) return nullptr;
    }
    return std::make_unique<PulseBackend>(connection);
}

}  // namespace audio
