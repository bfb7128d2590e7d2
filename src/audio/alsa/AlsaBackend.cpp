/*
 * Implements the ALSA Backend: it lists playback PCMs, capture PCMs and card mixers on demand,
 * keeps each list until a caller asks for a fresh one, and opens streams on the listed devices.
 * Opening a stream opens the PCM non-blocking, fixes its format and latency with
 * snd_pcm_set_params, reads back the granted period size and creates a non-blocking eventfd. It
 * then moves these, with the device's mixer name, into makeOutput or makeInput. Each failure
 * returns an MMRESULT code plus a readable reason built from alsa-lib's error text.
 */
#include "audio/alsa/AlsaBackend.h"

#include <alsa/asoundlib.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "audio/alsa/AlsaInput.h"
#include "audio/alsa/AlsaOutput.h"
#include "audio/alsa/DeviceQuery.h"
#include "audio/alsa/Handles.h"
#include "audio/alsa/PlaybackVolume.h"

namespace audio {

namespace {

using alsa::cardMixers;
using alsa::Descriptor;
using alsa::listDevices;
using alsa::makeOutput;
using alsa::Pcm;
using alsa::PcmDevice;

// snd_strerror takes the negative code alsa-lib returns, such as -EBUSY.
std::string alsaError(int err) { return snd_strerror(err); }

// alsa-lib prints its complaints to stderr; we report them as codes instead.
void quietErrorHandler(const char*, int, const char*, int, const char*, ...) {}

// Maps a negative alsa-lib or errno result to an MMRESULT. A missing device gives BADDEVICEID for
// a listed device but NODRIVER when isDefault is set, so -ENOENT on "default" gives
// MMSYSERR_NODRIVER. Codes not matched here also fall to NODRIVER.
MMRESULT openCode(int err, bool isDefault) {
    switch (-err) {
        case EBUSY:
        case EAGAIN:
            return MMSYSERR_ALLOCATED;
        case ENOMEM:
            return MMSYSERR_NOMEM;
        case ENODEV:
        case ENOENT:
        case ENXIO:
            return isDefault ? MMSYSERR_NODRIVER : MMSYSERR_BADDEVICEID;
        default:
            return MMSYSERR_NODRIVER;
    }
}

class AlsaBackend final : public Backend {
public:
    // The handler is library-wide, so it stays in force for every later alsa-lib call in the
    // process, not only this backend's.
    AlsaBackend() { snd_lib_error_set_handler(quietErrorHandler); }

    std::string name() const override { return "ALSA"; }

    std::vector<OutputInfo> describeOutputs(Listing listing) override {
        // Listing::Fresh always lists the devices again; otherwise the first call fills the cache
        // and later calls reuse it.
        if (listing == Listing::Fresh || !outputsListed_) listOutputs();
        std::vector<OutputInfo> result;
        for (const PcmDevice& device : outputs_) result.push_back(outputInfo(device));
        return result;
    }

    MMRESULT defaultOutput(OutputInfo& info) override {
        if (!outputsListed_) listOutputs();
        // Succeeds only when the first listed output is the "default" PCM; an empty list or any
        // other first entry reports no driver.
        if (outputs_.empty() || outputs_.front().pcm != kDefaultPcm.pcm) return MMSYSERR_NODRIVER;
        info = outputInfo(outputs_.front());
        return MMSYSERR_NOERROR;
    }

    std::vector<InputInfo> describeInputs(Listing listing) override {
        if (listing == Listing::Fresh || !inputsListed_) {
            // Only the names are handed out; the PCM names stay in inputs_ for openInput to index.
            inputs_ = listDevices(SND_PCM_STREAM_CAPTURE, "Default input");
            inputsListed_ = true;
        }
        std::vector<InputInfo> result;
        for (const PcmDevice& device : inputs_) {
            InputInfo input;
            input.name = device.name;
            result.push_back(std::move(input));
        }
        return result;
    }

    std::vector<MixerInfo> describeMixers(Listing listing) override {
        if (listing == Listing::Fresh || !mixersListed_) {
            mixers_ = cardMixers();
            mixersListed_ = true;
        }
        // Returns a copy of the cache, so callers cannot alter it.
        return mixers_;
    }

    MMRESULT openOutput(UINT id, const StreamFormat& format, std::unique_ptr<OutputStream>& stream,
                        std::string& reason) override {
        // kDefaultDevice resolves to the built-in "default" entry; any other id indexes the cached
        // output list, which is filled first if needed.
        const PcmDevice* entry = output(id);
        if (!entry) return MMSYSERR_BADDEVICEID;
        // The writer plays from a PlaybackCore: 16-bit stereo.
        if (format.channels != 2 || format.sampleType != SampleType::Int16) {
            reason = "only 16-bit stereo PCM can be played";
            return WAVERR_BADFORMAT;
        }
        const bool isDefault = entry->pcm == "default";

        snd_pcm_t* opened = nullptr;
        // SND_PCM_NONBLOCK makes the open of a busy device fail at once with -EBUSY or -EAGAIN
        // instead of waiting.
        int err =
            snd_pcm_open(&opened, entry->pcm.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
        if (err < 0) {
            reason = "cannot open \"" + entry->pcm + "\": " + alsaError(err);
            return openCode(err, isDefault);
        }
        // The handle is wrapped in Pcm, which is later moved into the stream.
        Pcm pcm(opened);
        // About 50 ms of buffer: Stop is heard at once, and a busy machine
        // still keeps the device fed.
        err = snd_pcm_set_params(pcm.get(), SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2,
                                 format.rate, 1, 50000);
        snd_pcm_uframes_t bufferSize = 0, periodSize = 0;
        // Reads back the buffer and period sizes the device actually granted; only the period size
        // is passed on to the stream.
        if (err >= 0) err = snd_pcm_get_params(pcm.get(), &bufferSize, &periodSize);
        if (err < 0) {
            reason = "cannot set up \"" + entry->pcm + "\" for 16-bit stereo at " +
                     std::to_string(format.rate) + " Hz: " + alsaError(err);
            // -EINVAL from either call is reported as a bad format; any other code goes through
            // openCode.
            return err == -EINVAL ? WAVERR_BADFORMAT : openCode(err, isDefault);
        }
        // The non-blocking eventfd goes to the stream as its wake descriptor.
        Descriptor wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
        if (!wakeFd) {
            // eventfd returns -1 and sets errno on failure, so the message text comes from errno.
            reason = std::string("cannot create an event descriptor: ") + std::strerror(errno);
            return MMSYSERR_NOMEM;
        }
        stream = makeOutput(std::move(pcm), format.rate, periodSize, std::move(wakeFd),
                            alsa::mixerOf(entry->pcm));
        return MMSYSERR_NOERROR;
    }

    MMRESULT openInput(UINT id, std::uint32_t rate, CaptureCallbacks callbacks,
                       std::unique_ptr<InputStream>& stream, std::string& reason) override {
        // The default id lists the inputs again on every open, so index 0 reflects the current
        // list; a numeric id uses the cached list and only lists it if it was never listed.
        if (id == kDefaultDevice || !inputsListed_) describeInputs(Listing::Fresh);
        // kDefaultDevice maps to the first listed input. With three inputs, id 2 opens inputs_[2]
        // and id 3 fails.
        const UINT index = id == kDefaultDevice ? 0 : id;
        if (index >= inputs_.size()) {
            reason = "there is no such input";
            // An empty list under the default id reports no driver; an out-of-range numeric id
            // reports a bad device id.
            return id == kDefaultDevice ? MMSYSERR_NODRIVER : MMSYSERR_BADDEVICEID;
        }
        const PcmDevice& entry = inputs_[index];
        const bool isDefault = entry.pcm == "default";
        snd_pcm_t* opened = nullptr;
        int err =
            snd_pcm_open(&opened, entry.pcm.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
        if (err < 0) {
            reason = "cannot open \"" + entry.pcm + "\": " + alsaError(err);
            return openCode(err, isDefault);
        }
        Pcm pcm(opened);
        // A fifth of a second of buffer: levels need no less delay.
        err = snd_pcm_set_params(pcm.get(), SND_PCM_FORMAT_FLOAT_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                                 1, rate, 1, 200000);
        // Capture is mono 32-bit float with resampling allowed. The granted period becomes
        // AlsaInput's read size, which it raises to at least 256 frames.
        snd_pcm_uframes_t bufferSize = 0, periodSize = 0;
        if (err >= 0) err = snd_pcm_get_params(pcm.get(), &bufferSize, &periodSize);
        if (err < 0) {
            reason = "cannot set up \"" + entry.pcm + "\" for mono capture at " +
                     std::to_string(rate) + " Hz: " + alsaError(err);
            return err == -EINVAL ? WAVERR_BADFORMAT : openCode(err, isDefault);
        }
        Descriptor wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
        if (!wakeFd) {
            reason = std::string("cannot create an event descriptor: ") + std::strerror(errno);
            return MMSYSERR_NOMEM;
        }
        stream = alsa::makeInput(std::move(pcm), periodSize, std::move(wakeFd),
                                 alsa::mixerOf(entry.pcm), std::move(callbacks));
        return MMSYSERR_NOERROR;
    }

private:
    // Our own level is per channel; positions are counted in frames.
    static OutputInfo outputInfo(const PcmDevice& device) {
        // Only the name is filled; the other OutputInfo fields keep their defaults.
        OutputInfo info;
        info.name = device.name;
        return info;
    }

    void listOutputs() {
        // The default entry's own name is the label passed to listDevices.
        outputs_ = listDevices(SND_PCM_STREAM_PLAYBACK, kDefaultPcm.name.c_str());
        outputsListed_ = true;
    }

    // "default" is the user's preferred output; an open of it is tried even
    // when it is not listed, so the refusal says in ALSA's words why.
    const PcmDevice* output(UINT id) {
        if (id == kDefaultDevice) return &kDefaultPcm;
        if (!outputsListed_) listOutputs();
        // An id past the end of the cached list returns null, which openOutput turns into
        // BADDEVICEID.
        return id < outputs_.size() ? &outputs_[id] : nullptr;
    }

    // One entry is shared by all instances. Its pcm "default" is what defaultOutput compares the
    // first listed output against.
    inline static const PcmDevice kDefaultPcm{"Default output", "default"};
    // Each flag marks its list as filled at least once, so an empty list is not listed again on
    // every cached call.
    bool outputsListed_ = false;
    bool inputsListed_ = false;
    bool mixersListed_ = false;
    std::vector<PcmDevice> outputs_;
    std::vector<PcmDevice> inputs_;
    std::vector<MixerInfo> mixers_;
};

}  // namespace

// Each call builds an independent backend with empty caches.
std::unique_ptr<Backend> makeAlsaBackend() { return std::make_unique<AlsaBackend>(); }

}  // namespace audio
