// A player that records what would reach the sink, on a clock the test moves
// by hand, for running whole hearing checks in milliseconds.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "check/procedure/CheckClock.h"
#include "check/procedure/CheckTone.h"
#include "check/procedure/TonePlayer.h"
#include "support/ManualClock.h"

namespace checktest {

// What one presentation put out, as the sink would receive it.
struct PlayedTone {
    std::int64_t onsetMs = 0;
    std::int64_t endMs = 0;  // when its end is (or was) reported
    int sampleRate = 0;
    std::size_t frames = 0;
    // Peaks at the sink in 16-bit units, after the output level.
    double leftPeak = 0;
    double rightPeak = 0;
    // The buffer's largest magnitude in full scale, before the level: above
    // 32767/32768 a 16-bit sink would clip.
    double bufferPeak = 0;
    bool stopped = false;
    // The tone's frequency, as a listener hears its pitch.
    double frequencyHz = 0;
};

// Where a tone sounded and how loud, from what reached the sink.
inline std::pair<check::Ear, double> earAndPeak(const PlayedTone& tone) {
    return tone.leftPeak > 0 ? std::pair{check::Ear::Left, tone.leftPeak}
                             : std::pair{check::Ear::Right, tone.rightPeak};
}

// A sine's frequency from three samples around its largest one:
// x[i-1] + x[i+1] = 2 x[i] cos(w) for any sine.
inline double sineFrequency(const std::vector<float>& frames, int channel, int sampleRate) {
    const std::size_t n = frames.size() / 2;
    std::size_t at = 1;
    for (std::size_t i = 1; i + 1 < n; ++i)
        if (std::abs(frames[2 * i + channel]) > std::abs(frames[2 * at + channel])) at = i;
    if (n < 3 || frames[2 * at + channel] == 0) return 0;
    const double c =
        (static_cast<double>(frames[2 * (at - 1) + channel]) + frames[2 * (at + 1) + channel]) /
        (2.0 * frames[2 * at + channel]);
    return std::acos(std::clamp(c, -1.0, 1.0)) * sampleRate / (2.0 * 3.14159265358979323846);
}

class FakeTonePlayer final : public check::TonePlayer {
public:
    explicit FakeTonePlayer(ManualClock& clock) : clock_(clock) {}

    QString open(const check::ToneOutput& output) override {
        if (!openError.isEmpty()) return openError;
        this->output = output;
        opened = true;
        ++opens;
        return {};
    }
    QString play(const check::PresentationSamples& samples) override {
        if (!opened || playing) {
            misuse = true;
            return QStringLiteral("fake player: not ready");
        }
        PlayedTone tone;
        tone.onsetMs = clock_.nowMs();
        tone.sampleRate = samples.sampleRate;
        tone.frames = samples.frameCount();
        const double level = output.outputLevel / 15.0;
        for (std::size_t i = 0; i < tone.frames; ++i) {
            const double l = std::abs(samples.frames[2 * i]);
            const double r = std::abs(samples.frames[2 * i + 1]);
            tone.bufferPeak = std::max({tone.bufferPeak, l, r});
            tone.leftPeak = std::max(tone.leftPeak, l * 32768.0 * level);
            tone.rightPeak = std::max(tone.rightPeak, r * 32768.0 * level);
        }
        tone.frequencyHz =
            sineFrequency(samples.frames, tone.leftPeak > 0 ? 0 : 1, samples.sampleRate);
        const auto lengthMs =
            static_cast<std::int64_t>(std::llround(1000.0 * tone.frames / samples.sampleRate));
        tone.endMs = tone.onsetMs + lengthMs + stallNextToneMs;
        stallNextToneMs = 0;
        played.push_back(tone);
        playing = true;
        endTask_ = clock_.callAt(tone.endMs, [this] {
            playing = false;
            endTask_ = 0;
            if (listener_) listener_->toneEnded(clock_.nowMs());
        });
        if (listener_) listener_->toneStarted(tone.onsetMs);
        if (onPlay) onPlay(played.back());
        return {};
    }
    void stop() override {
        if (!playing) return;
        clock_.cancel(endTask_);
        endTask_ = 0;
        playing = false;
        played.back().stopped = true;
        played.back().endMs = clock_.nowMs();
    }
    void close() override {
        stop();
        opened = false;
    }
    std::optional<double> outputVolumeDb() const override { return volumeDb; }
    int deviceSampleBits() const override { return sampleBits; }

    // The sound system's volume is changed (and reported) from outside.
    void setVolume(std::optional<double> db) {
        volumeDb = db;
        if (listener_) listener_->outputVolumeChanged(db);
    }
    // The output ends now, in the middle of the tone under way.
    void fail(const QString& why) {
        stop();
        if (listener_) listener_->playerFailed(why);
    }

    // Set before a check to refuse the open with this text.
    QString openError;
    // What the sound system reports of the output.
    std::optional<double> volumeDb = -12.0;
    int sampleBits = 16;
    // The next tone's end is reported this much late, as after a stalled server.
    int stallNextToneMs = 0;
    check::ToneOutput output;
    bool opened = false;
    bool playing = false;
    bool misuse = false;
    int opens = 0;
    std::vector<PlayedTone> played;
    // Called after each start, so a simulated listener can react.
    std::function<void(const PlayedTone&)> onPlay;

private:
    ManualClock& clock_;
    check::CheckClock::TaskId endTask_ = 0;
};

}  // namespace checktest
