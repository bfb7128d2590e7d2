#include "support/SimulatedBackend.h"

#include <algorithm>

#include "audio/service.h"

namespace audio {

class SimulatedBackend::Stream final : public OutputStream {
public:
    Stream(SimulatedBackend& owner, UINT device, UINT resolved, DWORD rate)
        : owner_(owner), device_(device), resolved_(resolved), rate_(rate) {
        owner_.live_.push_back(this);
    }
    ~Stream() override { std::erase(owner_.live_, this); }

    MMRESULT play(PlaybackCore& core, std::string& reason) override {
        if (lost_) {
            reason = "the device has gone";
            return MMSYSERR_NODRIVERCB;
        }
        if (resolved_ < owner_.outputs.size()) {
            const SimOutput& out = owner_.outputs[resolved_];
            if (out.playError != MMSYSERR_NOERROR) {
                reason = out.playReason;
                return out.playError;
            }
        }
        core_ = &core;
        token_ = core.token();
        startMs_ = owner_.nowMs_;
        play_ = std::make_shared<SimPlay>();
        play_->device = device_;
        play_->rate = rate_;
        owner_.plays_.push_back(play_);
        return MMSYSERR_NOERROR;
    }

    void stop() override {
        if (play_ && core_) play_->stopped = true;
        core_ = nullptr;
    }

    void advance() {
        if (core_ == nullptr) return;
        const std::uint64_t due =
            std::uint64_t(owner_.nowMs_ - startMs_) * rate_ / 1000;  // frames by now
        if (due > play_->framesPlayed) pull(due - play_->framesPlayed);
        if (core_->state() == PlaybackCore::State::Draining) {
            // The last frame leaves the device once it has been played, then
            // the scripted latency passes.
            const std::int64_t playedOutMs =
                startMs_ + std::int64_t((play_->framesPlayed * 1000 + rate_ - 1) / rate_);
            if (owner_.nowMs_ >= playedOutMs + owner_.latency.count()) finish(EndReason::Finished);
        }
    }

    void lose() {
        lost_ = true;
        if (core_) finish(EndReason::DeviceLost);
    }

    UINT resolved() const { return resolved_; }

private:
    void finish(EndReason reason) {
        PlaybackCore* core = core_;
        core_ = nullptr;
        play_->ended = reason;
        play_->endedAtMs = owner_.nowMs_;
        core->end(reason, token_);
    }

    void keepTail(const std::int16_t* samples, std::size_t frames) {
        if (owner_.keepLast == 0) return;
        auto& last = play_->last;
        last.insert(last.end(), samples, samples + 2 * frames);
        const std::size_t limit = 2 * owner_.keepLast;
        if (last.size() > limit) last.erase(last.begin(), last.end() - limit);
    }

    void pull(std::uint64_t need) {
        constexpr std::size_t kChunk = 4096;
        std::int16_t buffer[2 * kChunk];
        while (need > 0 && core_->state() == PlaybackCore::State::Playing) {
            std::uint64_t got = 0;
            const std::uint64_t left = core_->framesLeft();
            if (play_->framesPlayed >= owner_.keepFirst && left > owner_.keepLast) {
                // Neither end of the play: count the frames without copying.
                got = core_->skip(std::min(need, left - owner_.keepLast));
            } else {
                std::uint64_t want = std::min<std::uint64_t>(need, kChunk);
                if (play_->framesPlayed < owner_.keepFirst)
                    want = std::min(want, owner_.keepFirst - play_->framesPlayed);
                got = core_->fill(buffer, static_cast<std::size_t>(want));
                if (play_->framesPlayed < owner_.keepFirst)
                    play_->first.insert(play_->first.end(), buffer, buffer + 2 * got);
                keepTail(buffer, static_cast<std::size_t>(got));
            }
            if (got == 0) break;
            play_->framesPlayed += got;
            need -= got;
        }
    }

    SimulatedBackend& owner_;
    UINT device_;
    UINT resolved_;
    DWORD rate_;
    bool lost_ = false;
    PlaybackCore* core_ = nullptr;
    std::uint64_t token_ = 0;
    std::int64_t startMs_ = 0;
    std::shared_ptr<SimPlay> play_;
};

SimulatedBackend::SimulatedBackend() = default;

SimulatedBackend::~SimulatedBackend() {
    // Streams should be gone first; if not, they must not reach a dead owner.
    for (Stream* stream : live_) stream->stop();
}

void SimulatedBackend::advance(std::chrono::milliseconds step) {
    nowMs_ += step.count();
    // A done callback may not open or close streams (it only posts), but copy
    // the list anyway so the loop never walks a changing vector.
    const std::vector<Stream*> streams = live_;
    for (Stream* stream : streams) stream->advance();
}

void SimulatedBackend::loseDevice(UINT id) {
    const std::vector<Stream*> streams = live_;
    for (Stream* stream : streams)
        if (stream->resolved() == id) stream->lose();
}

UINT SimulatedBackend::outputCount() { return static_cast<UINT>(outputs.size()); }

MMRESULT SimulatedBackend::outputCaps(UINT id, WAVEOUTCAPS& caps) {
    if (id == WAVE_MAPPER) {
        if (outputs.empty()) return MMSYSERR_NODRIVER;
        id = std::min<UINT>(mapperDevice, outputCount() - 1);
    }
    if (id >= outputs.size()) return MMSYSERR_BADDEVICEID;
    const SimOutput& out = outputs[id];
    if (out.capsError != MMSYSERR_NOERROR) return out.capsError;
    caps = {};
    copyName(caps.szPname, sizeof caps.szPname, out.name);
    caps.dwFormats = WAVE_FORMAT_2S16 | WAVE_FORMAT_4S16;
    caps.wChannels = 2;
    caps.dwSupport = out.support;
    return MMSYSERR_NOERROR;
}

MMRESULT SimulatedBackend::outputVolume(UINT id, DWORD& level) {
    if (id >= outputs.size()) return MMSYSERR_BADDEVICEID;
    const SimOutput& out = outputs[id];
    if (out.volumeError != MMSYSERR_NOERROR) return out.volumeError;
    level = out.volume.value_or(applicationLevel().load());
    return MMSYSERR_NOERROR;
}

UINT SimulatedBackend::inputCount() { return static_cast<UINT>(inputs.size()); }

MMRESULT SimulatedBackend::inputCaps(UINT id, WAVEINCAPS& caps) {
    if (id >= inputs.size()) return MMSYSERR_BADDEVICEID;
    if (inputs[id].capsError != MMSYSERR_NOERROR) return inputs[id].capsError;
    caps = {};
    copyName(caps.szPname, sizeof caps.szPname, inputs[id].name);
    caps.dwFormats = WAVE_FORMAT_2S16 | WAVE_FORMAT_4S16;
    caps.wChannels = 2;
    return MMSYSERR_NOERROR;
}

UINT SimulatedBackend::mixerCount() { return static_cast<UINT>(mixers.size()); }

MMRESULT SimulatedBackend::mixerCaps(UINT id, MIXERCAPS& caps) {
    if (id >= mixers.size()) return MMSYSERR_BADDEVICEID;
    const SimMixer& mixer = mixers[id];
    if (mixer.capsError != MMSYSERR_NOERROR) return mixer.capsError;
    caps = {};
    copyName(caps.szPname, sizeof caps.szPname, mixer.name);
    caps.cDestinations = static_cast<DWORD>(mixer.destinations.size());
    return MMSYSERR_NOERROR;
}

MMRESULT SimulatedBackend::mixerLineInfo(UINT mixer, MIXERLINE& line, DWORD query) {
    if (mixer >= mixers.size()) return MMSYSERR_BADDEVICEID;
    const auto& destinations = mixers[mixer].destinations;
    if (line.dwDestination >= destinations.size()) return MIXERR_INVALLINE;
    const SimDestination& destination = destinations[line.dwDestination];
    const bool source = query == MIXER_GETLINEINFOF_SOURCE;
    if (source && line.dwSource >= destination.sources.size()) return MIXERR_INVALLINE;
    const SimLine& answer = source ? destination.sources[line.dwSource] : destination.line;
    if (answer.error != MMSYSERR_NOERROR) return answer.error;

    line.dwLineID = (line.dwDestination << 16) | (source ? line.dwSource + 1 : 0);
    line.fdwLine = MIXERLINE_LINEF_ACTIVE | (source ? MIXERLINE_LINEF_SOURCE : 0);
    line.dwComponentType = answer.componentType;
    line.cChannels = answer.channels;
    line.cConnections = source ? 0 : static_cast<DWORD>(destination.sources.size());
    line.cControls = answer.controls;
    copyName(line.szShortName, sizeof line.szShortName, answer.name);
    copyName(line.szName, sizeof line.szName, answer.name);
    return MMSYSERR_NOERROR;
}

MMRESULT SimulatedBackend::openOutput(UINT id, const WAVEFORMATEX& format,
                                      std::unique_ptr<OutputStream>& stream, std::string& reason) {
    UINT resolved = id;
    if (id == WAVE_MAPPER) {
        if (outputs.empty()) {
            reason = "no output device";
            return MMSYSERR_NODRIVER;
        }
        resolved = std::min<UINT>(mapperDevice, outputCount() - 1);
    }
    if (resolved >= outputs.size()) return MMSYSERR_BADDEVICEID;
    const SimOutput& out = outputs[resolved];
    if (out.openError != MMSYSERR_NOERROR) {
        reason = out.openReason;
        return out.openError;
    }
    stream = std::make_unique<Stream>(*this, id, resolved, format.nSamplesPerSec);
    return MMSYSERR_NOERROR;
}

}  // namespace audio
