/*
 * A scripted audio backend for tests. The test fills the public `outputs`, `inputs` and `mixers`
 * vectors, and the describe and open calls answer from them. Each opened Stream or Capture
 * registers itself in `live_` or `captures_` and removes itself when destroyed, so the test's
 * calls (loseDevice, stallDevice, setSystemVolume, captureSamples and the rest) can reach every
 * open stream on a device. Time moves only when the test calls advance: each playing stream then
 * pulls the frames due by the simulated clock from its PlaybackCore, keeps the first `keepFirst`
 * and last `keepLast` frames in a shared SimPlay, and reports the start and end.
 */
#include "support/SimulatedBackend.h"

#include <algorithm>

namespace audio {

// An output stream bound to one output index. `device_` is the id as opened (possibly
// kDefaultDevice); `resolved_` is the index it actually landed on.
class SimulatedBackend::Stream final : public OutputStream {
public:
    Stream(SimulatedBackend& owner, UINT device, UINT resolved, DWORD rate, SampleType type)
        : owner_(owner), device_(device), resolved_(resolved), rate_(rate), type_(type) {
        owner_.live_.push_back(this);
    }
    ~Stream() override { std::erase(owner_.live_, this); }

    // Every successful play appends a fresh SimPlay to `plays_`. The shared_ptr keeps it readable
    // by the test after this stream is gone.
    MMRESULT play(PlaybackCore& core, std::string& reason) override {
        if (lost_) {
            reason = "the device has gone";
            return MMSYSERR_NODRIVERCB;
        }
        // `resolved_` can lie past `outputs` if the test shrank the vector after opening. Then no
        // scripted play error applies.
        if (resolved_ < owner_.outputs.size()) {
            const SimOutput& out = owner_.outputs[resolved_];
            if (out.playError != MMSYSERR_NOERROR) {
                reason = out.playReason;
                return out.playError;
            }
        }
        core_ = &core;
        // The token is handed back with started, underflowed and end, so the core can tell which
        // play a report belongs to.
        token_ = core.token();
        startReported_ = false;
        startMs_ = owner_.nowMs_;
        play_ = std::make_shared<SimPlay>();
        play_->device = device_;
        play_->rate = rate_;
        play_->sampleType = type_;
        owner_.plays_.push_back(play_);
        return MMSYSERR_NOERROR;
    }

    void stop() override {
        // A play that already ended is not marked stopped: finish has cleared `core_` by then.
        if (play_ && core_) play_->stopped = true;
        core_ = nullptr;
    }

    void advance() {
        if (core_ == nullptr) return;
        // Frames due are counted from the play's start, not per step, so flooring loses nothing.
        // At 44100 Hz, 3 ms gives 132 frames and 10 ms gives exactly 441.
        const std::uint64_t due =
            std::uint64_t(owner_.nowMs_ - startMs_) * rate_ / 1000;  // frames by now
        if (due > play_->framesPlayed) pull(due - play_->framesPlayed);
        // Start is reported once, only after a frame has actually been pulled, with the scripted
        // startLatency.
        if (!startReported_ && play_->framesPlayed > 0) {
            startReported_ = true;
            core_->started(token_, owner_.startLatency);
        }
        if (core_->state() == PlaybackCore::State::Draining) {
            // The last frame leaves the device once it has been played, then
            // the scripted latency passes.
            const std::int64_t playedOutMs =
                startMs_ + std::int64_t((play_->framesPlayed * 1000 + rate_ - 1) / rate_);
            if (owner_.nowMs_ >= playedOutMs + owner_.latency.count()) finish(EndReason::Finished);
        }
    }

    // `lost_` stays set, so any later play on this stream fails.
    void lose() {
        lost_ = true;
        if (core_) finish(EndReason::DeviceLost);
    }

    void stall() {
        if (core_) finish(EndReason::Stalled);
    }

    void underrun() {
        if (core_) core_->underflowed(token_);
    }

    std::optional<double> volumeDb() override {
        return resolved_ < owner_.outputs.size() ? owner_.outputs[resolved_].systemVolumeDb
                                                 : std::nullopt;
    }
    int deviceSampleBits() override {
        const std::optional<int> bits =
            resolved_ < owner_.outputs.size() ? owner_.outputs[resolved_].deviceBits : std::nullopt;
        // When the output scripts no bit depth, 32 bits is reported for float streams and 16
        // otherwise.
        return bits.value_or(type_ == SampleType::Float32 ? 32 : 16);
    }
    void watchVolume(VolumeCallback changed) override { volumeChanged_ = std::move(changed); }
    void volumeSet(std::optional<double> volumeDb) {
        if (volumeChanged_) volumeChanged_(volumeDb);
    }

    UINT resolved() const { return resolved_; }

private:
    // `core_` is cleared before end is called. A stop or advance reached from the end callback
    // then finds the stream idle and cannot end it twice.
    void finish(EndReason reason) {
        PlaybackCore* core = core_;
        core_ = nullptr;
        play_->ended = reason;
        play_->endedAtMs = owner_.nowMs_;
        core->end(reason, token_);
    }

    // Samples are stereo, so `keepLast` frames are `2 * keepLast` samples. With keepLast 100, only
    // the newest 200 samples stay and the oldest are erased.
    template <typename Sample>
    void keepTail(std::vector<Sample>& last, const Sample* samples, std::size_t frames) {
        if (owner_.keepLast == 0) return;
        last.insert(last.end(), samples, samples + 2 * frames);
        const std::size_t limit = 2 * owner_.keepLast;
        if (last.size() > limit) last.erase(last.begin(), last.end() - limit);
    }

    void pull(std::uint64_t need) {
        if (type_ == SampleType::Float32)
            pullInto<float>(need, play_->firstFloat, play_->lastFloat);
        else
            pullInto<std::int16_t>(need, play_->first, play_->last);
    }

    // Pulls in chunks of at most 4096 frames, and only while the core is Playing. Once the first
    // `keepFirst` frames are held and more than `keepLast` remain, frames are skipped instead of
    // copied. The skip stops `keepLast` short of the end, so the tail still passes through fill
    // and into `last`.
    template <typename Sample>
    void pullInto(std::uint64_t need, std::vector<Sample>& first, std::vector<Sample>& last) {
        constexpr std::size_t kChunk = 4096;
        Sample buffer[2 * kChunk];
        while (need > 0 && core_->state() == PlaybackCore::State::Playing) {
            std::uint64_t got = 0;
            const std::uint64_t left = core_->framesLeft();
            if (play_->framesPlayed >= owner_.keepFirst && left > owner_.keepLast) {
                // Neither end of the play: count the frames without copying.
                got = core_->skip(std::min(need, left - owner_.keepLast));
            } else {
                std::uint64_t want = std::min<std::uint64_t>(need, kChunk);
                // The cap lets `first` receive exactly `keepFirst` frames and no more.
                if (play_->framesPlayed < owner_.keepFirst)
                    want = std::min(want, owner_.keepFirst - play_->framesPlayed);
                got = core_->fill(buffer, static_cast<std::size_t>(want));
                if (play_->framesPlayed < owner_.keepFirst)
                    first.insert(first.end(), buffer, buffer + 2 * got);
                keepTail(last, buffer, static_cast<std::size_t>(got));
            }
            // A core with nothing to give ends the loop instead of spinning. The frames still owed
            // are asked for again on the next advance, because `due` counts from the start.
            if (got == 0) break;
            play_->framesPlayed += got;
            need -= got;
        }
    }

    SimulatedBackend& owner_;
    UINT device_;
    UINT resolved_;
    DWORD rate_;
    SampleType type_;
    bool lost_ = false;
    bool startReported_ = false;
    VolumeCallback volumeChanged_;
    PlaybackCore* core_ = nullptr;
    std::uint64_t token_ = 0;
    std::int64_t startMs_ = 0;
    std::shared_ptr<SimPlay> play_;
};

SimulatedBackend::SimulatedBackend() = default;

// Stopping only clears each stream's core pointer. The streams themselves belong to their callers.
SimulatedBackend::~SimulatedBackend() {
    // Streams should be gone first; if not, they must not reach a dead owner.
    for (Stream* stream : live_) stream->stop();
}

void SimulatedBackend::advance(std::chrono::milliseconds step) {
    // The simulated clock only moves here, and every open stream catches up to it at once.
    nowMs_ += step.count();
    // A done callback may not open or close streams (it only posts), but copy
    // the list anyway so the loop never walks a changing vector.
    const std::vector<Stream*> streams = live_;
    for (Stream* stream : streams) stream->advance();
}

// An input stream on one input index. It receives whatever the test hands through captureSamples
// and reports loss through its callbacks.
class SimulatedBackend::Capture final : public InputStream {
public:
    Capture(SimulatedBackend& owner, UINT input, CaptureCallbacks callbacks)
        : owner_(owner), input_(input), callbacks_(std::move(callbacks)) {
        owner_.captures_.push_back(this);
    }
    ~Capture() override { std::erase(owner_.captures_, this); }

    std::optional<double> volumeDb() override {
        return input_ < owner_.inputs.size() ? owner_.inputs[input_].volumeDb : std::nullopt;
    }
    void watchVolume(VolumeCallback changed) override { volumeChanged_ = std::move(changed); }

    UINT input() const { return input_; }
    void hand(const std::vector<float>& samples) {
        // After loss, handed samples are dropped silently.
        if (!lost_ && callbacks_.samples) callbacks_.samples(samples.data(), samples.size());
    }
    void lose() {
        // The lost callback fires at most once per capture.
        if (lost_) return;
        lost_ = true;
        if (callbacks_.lost) callbacks_.lost();
    }
    void volumeSet(std::optional<double> volumeDb) {
        if (volumeChanged_) volumeChanged_(volumeDb);
    }

private:
    SimulatedBackend& owner_;
    UINT input_;
    CaptureCallbacks callbacks_;
    VolumeCallback volumeChanged_;
    bool lost_ = false;
};

// The default id maps to input 0. With no such input, the default gets MMSYSERR_NODRIVER and an
// explicit id gets MMSYSERR_BADDEVICEID. The unnamed rate argument is ignored.
MMRESULT SimulatedBackend::openInput(UINT id, std::uint32_t, CaptureCallbacks callbacks,
                                     std::unique_ptr<InputStream>& stream, std::string& reason) {
    const UINT input = id == kDefaultDevice ? 0 : id;
    if (input >= inputs.size()) {
        reason = "there is no such input";
        return id == kDefaultDevice ? MMSYSERR_NODRIVER : MMSYSERR_BADDEVICEID;
    }
    if (inputs[input].openError != MMSYSERR_NOERROR) {
        reason = inputs[input].openReason;
        return inputs[input].openError;
    }
    stream = std::make_unique<Capture>(*this, input, std::move(callbacks));
    return MMSYSERR_NOERROR;
}

void SimulatedBackend::captureSamples(UINT id, const std::vector<float>& samples) {
    // The list is copied, as with outputs, so a callback that closes a capture cannot disturb the
    // loop.
    const std::vector<Capture*> open = captures_;
    for (Capture* capture : open)
        if (capture->input() == id) capture->hand(samples);
}

void SimulatedBackend::loseInput(UINT id) {
    const std::vector<Capture*> open = captures_;
    for (Capture* capture : open)
        if (capture->input() == id) capture->lose();
}

void SimulatedBackend::setInputVolume(UINT id, std::optional<double> volumeDb) {
    // An unchanged value is ignored, so watchers hear only real changes.
    if (id >= inputs.size() || inputs[id].volumeDb == volumeDb) return;
    inputs[id].volumeDb = volumeDb;
    const std::vector<Capture*> open = captures_;
    for (Capture* capture : open)
        if (capture->input() == id) capture->volumeSet(volumeDb);
}

void SimulatedBackend::loseDevice(UINT id) {
    const std::vector<Stream*> streams = live_;
    // Streams are matched by resolved index, so a stream opened as the default is lost with the
    // device the default mapped to.
    for (Stream* stream : streams)
        if (stream->resolved() == id) stream->lose();
}

void SimulatedBackend::stallDevice(UINT id) {
    const std::vector<Stream*> streams = live_;
    for (Stream* stream : streams)
        if (stream->resolved() == id) stream->stall();
}

void SimulatedBackend::underrunDevice(UINT id) {
    const std::vector<Stream*> streams = live_;
    for (Stream* stream : streams)
        if (stream->resolved() == id) stream->underrun();
}

void SimulatedBackend::setSystemVolume(UINT id, std::optional<double> volumeDb) {
    if (id >= outputs.size()) return;
    if (outputs[id].systemVolumeDb == volumeDb) return;
    outputs[id].systemVolumeDb = volumeDb;
    const std::vector<Stream*> streams = live_;
    for (Stream* stream : streams)
        if (stream->resolved() == id) stream->volumeSet(volumeDb);
}

namespace {

OutputInfo describe(const SimOutput& out) {
    OutputInfo info;
    info.name = out.name;
    info.failure = out.capsError;
    // Each capability flag is the masked bit converted to bool.
    info.volume = out.support & WAVECAPS_VOLUME;
    info.separateLevels = out.support & WAVECAPS_LRVOLUME;
    info.sampleAccurate = out.support & WAVECAPS_SAMPLEACCURATE;
    return info;
}

MixerLine describe(const SimLine& line) {
    MixerLine info;
    info.name = line.name;
    info.failure = line.error;
    info.kind = line.kind;
    info.channels = line.channels;
    info.controls = line.controls;
    return info;
}

}  // namespace

std::vector<OutputInfo> SimulatedBackend::describeOutputs(Listing) {
    std::vector<OutputInfo> result;
    for (const SimOutput& out : outputs) result.push_back(describe(out));
    return result;
}

MMRESULT SimulatedBackend::defaultOutput(OutputInfo& info) {
    if (outputs.empty()) return MMSYSERR_NODRIVER;
    // `mapperDevice` is clamped to the last output. For example, mapperDevice 5 with two outputs
    // describes output 1.
    info = describe(outputs[std::min<std::size_t>(mapperDevice, outputs.size() - 1)]);
    return MMSYSERR_NOERROR;
}

MMRESULT SimulatedBackend::outputLevel(UINT id, std::optional<std::uint32_t>& level) {
    if (id >= outputs.size()) return MMSYSERR_BADDEVICEID;
    const SimOutput& out = outputs[id];
    if (out.volumeError != MMSYSERR_NOERROR) return out.volumeError;
    level = out.volume;
    return MMSYSERR_NOERROR;
}

std::vector<InputInfo> SimulatedBackend::describeInputs(Listing) {
    std::vector<InputInfo> result;
    for (const SimInput& in : inputs) {
        InputInfo info;
        info.name = in.name;
        info.failure = in.capsError;
        result.push_back(std::move(info));
    }
    return result;
}

std::vector<MixerInfo> SimulatedBackend::describeMixers(Listing) {
    std::vector<MixerInfo> result;
    for (const SimMixer& mixer : mixers) {
        MixerInfo info;
        info.name = mixer.name;
        info.failure = mixer.capsError;
        for (const SimDestination& destination : mixer.destinations) {
            MixerDestination d{describe(destination.line), {}};
            for (const SimLine& source : destination.sources) d.sources.push_back(describe(source));
            info.destinations.push_back(std::move(d));
        }
        result.push_back(std::move(info));
    }
    return result;
}

MMRESULT SimulatedBackend::openOutput(UINT id, const StreamFormat& format,
                                      std::unique_ptr<OutputStream>& stream, std::string& reason) {
    UINT resolved = id;
    if (id == kDefaultDevice) {
        if (outputs.empty()) {
            reason = "no output device";
            return MMSYSERR_NODRIVER;
        }
        // The clamp matches defaultOutput, so describing and opening the default pick the same
        // output.
        resolved = std::min<UINT>(mapperDevice, static_cast<UINT>(outputs.size()) - 1);
    }
    // An explicit id out of range fails without setting `reason`.
    if (resolved >= outputs.size()) return MMSYSERR_BADDEVICEID;
    const SimOutput& out = outputs[resolved];
    if (out.openError != MMSYSERR_NOERROR) {
        reason = out.openReason;
        return out.openError;
    }
    // Float32 is refused with WAVERR_BADFORMAT unless the test sets the backend's `floatSamples`.
    if (format.sampleType == SampleType::Float32 && !floatSamples) {
        reason = "this device takes 16-bit samples only";
        return WAVERR_BADFORMAT;
    }
    // Both ids are kept: the requested one goes into SimPlay's device, and the resolved one
    // decides which scripted output and events apply.
    stream = std::make_unique<Stream>(*this, id, resolved, format.rate, format.sampleType);
    return MMSYSERR_NOERROR;
}

}  // namespace audio
