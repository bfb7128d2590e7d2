// Hearing checks played through the audio layer onto the simulated backend:
// a check clock that moves the backend's clock with it, and what each
// presentation put out at the simulated sink, for listeners that judge
// what they would hear there.
#pragma once

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "check/procedure/CheckClock.h"
#include "support/CheckFakes.h"
#include "support/SimulatedBackend.h"

namespace checktest {

// One presentation at the sink, in 16-bit units after the output level.
struct SinkTone {
    std::int64_t onsetMs = 0;
    std::int64_t endMs = -1;  // -1 while it sounds
    double leftPeak = 0;
    double rightPeak = 0;
    // Largest magnitude in full scale: above 32767/32768 a 16-bit sink clips.
    double fullScalePeak = 0;
    double frequencyHz = 0;
    bool floatSamples = false;
    bool stopped = false;
};

// The manual clock with its time taken from the simulated backend.
class SinkClock final : public ManualClock {
public:
    explicit SinkClock(audio::SimulatedBackend& sink) : sink_(sink) {}

    std::int64_t nowMs() const override { return sink_.nowMs(); }

    // Called once per presentation when it reaches the sink, and once when
    // it has ended there.
    std::function<void(const SinkTone&)> onOnset;
    std::function<void(const SinkTone&)> onEnd;

    // Moves on to the next task (in steps of a few milliseconds while a
    // tone sounds, so its end reaches the player when it happens) and runs
    // it; false when nothing is left to happen.
    bool runNext() override {
        for (;;) {
            if (hasTasks() && earliestTaskMs() <= nowMs()) {
                runDue();
                return true;
            }
            if (!hasTasks() && !sounding()) return false;
            const std::int64_t until = hasTasks() ? earliestTaskMs() - nowMs() : INT64_MAX;
            const std::int64_t step = sounding() ? std::min(kStepMs, until) : until;
            sink_.advance(std::chrono::milliseconds(step));
            // The done messages reach the player through the event loop.
            QCoreApplication::processEvents();
            watchPlays();
        }
    }
    void advance(std::int64_t ms) override {
        const TaskId marker = callAt(nowMs() + ms, [] {});
        while (hasTask(marker) && runNext()) {
        }
    }

    const std::vector<SinkTone>& tones() const { return tones_; }

private:
    static constexpr std::int64_t kStepMs = 5;

    bool sounding() const {
        const auto& plays = sink_.plays();
        return !plays.empty() && !plays.back()->ended && !plays.back()->stopped;
    }
    void runDue() {
        while (hasTasks() && earliestTaskMs() <= nowMs()) {
            runEarliest();
            QCoreApplication::processEvents();
            watchPlays();
        }
    }

    // Sums up what each play has put out so far; a finished play's samples
    // are let go once summed up.
    void watchPlays() {
        const auto& plays = sink_.plays();
        for (std::size_t i = 0; i < plays.size(); ++i) {
            audio::SimPlay& play = *plays[i];
            if (i >= tones_.size()) {
                tones_.emplace_back();
                measured_.push_back(0);
                SinkTone& tone = tones_.back();
                tone.onsetMs = nowMs();
                tone.floatSamples = play.sampleType == audio::SampleType::Float32;
                if (onOnset) onOnset(tone);
            }
            SinkTone& tone = tones_[i];
            if (tone.endMs >= 0) continue;
            measure(play, tone, measured_[i]);
            if (play.ended || play.stopped) {
                tone.frequencyHz = frequencyOf(play);
                tone.stopped = play.stopped;
                tone.endMs = play.ended ? play.endedAtMs : nowMs();
                std::vector<float>().swap(play.firstFloat);
                std::vector<std::int16_t>().swap(play.first);
                if (onEnd) onEnd(tone);
            }
        }
    }

    static std::vector<float> fullScale(const audio::SimPlay& play, std::size_t from = 0) {
        if (play.sampleType == audio::SampleType::Float32)
            return {play.firstFloat.begin() + static_cast<std::ptrdiff_t>(from),
                    play.firstFloat.end()};
        std::vector<float> samples;
        for (std::size_t j = from; j < play.first.size(); ++j)
            samples.push_back(static_cast<float>(play.first[j]) / 32768.0f);
        return samples;
    }

    static void measure(const audio::SimPlay& play, SinkTone& tone, std::size_t& measured) {
        const std::vector<float> samples = fullScale(play, measured);
        measured += samples.size();
        for (std::size_t j = 0; j + 1 < samples.size(); j += 2) {
            tone.leftPeak = std::max(tone.leftPeak, std::abs(samples[j]) * 32768.0);
            tone.rightPeak = std::max(tone.rightPeak, std::abs(samples[j + 1]) * 32768.0);
        }
        tone.fullScalePeak = std::max(tone.leftPeak, tone.rightPeak) / 32768.0;
    }

public:
    // The pitch of play `index` so far, as a listener hears it.
    double frequencyOf(std::size_t index) const {
        return index < tones_.size() && tones_[index].endMs >= 0
                   ? tones_[index].frequencyHz
                   : frequencyOf(*sink_.plays()[index]);
    }

private:
    static double frequencyOf(const audio::SimPlay& play) {
        const std::vector<float> samples = fullScale(play);
        double left = 0;
        for (std::size_t j = 0; j < samples.size(); j += 2)
            left = std::max(left, std::abs(static_cast<double>(samples[j])));
        return sineFrequency(samples, left > 0 ? 0 : 1, static_cast<int>(play.rate));
    }

    audio::SimulatedBackend& sink_;
    std::vector<SinkTone> tones_;
    std::vector<std::size_t> measured_;  // samples of each play summed up so far
};

}  // namespace checktest
