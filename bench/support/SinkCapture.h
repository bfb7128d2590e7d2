// Reads a sink's monitor with short fragments on its own thread and dates
// each one: a sample is dated when its fragment is read, less its place in
// the fragment. That includes the monitor's own capture delay, so every time
// taken from it errs on the slow side.
#pragma once

#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace orvane::bench {

using Clock = std::chrono::steady_clock;

class SinkCapture {
public:
    static constexpr unsigned kRate = 44100;
    static constexpr std::size_t kFragmentFrames = 64;  // 1.45 ms

    SinkCapture() = default;
    SinkCapture(const SinkCapture&) = delete;
    SinkCapture& operator=(const SinkCapture&) = delete;
    ~SinkCapture() { stop(); }

    // Starts recording `source` (e.g. "first.monitor") of the server this
    // process's sound clients reach; false if it cannot.
    bool start(const char* source);
    void stop();

    // Forgets everything read so far / read before `before`.
    void clear();
    void forget(Clock::time_point before);

    // When the first sounding sample at or after `since` was at the sink.
    std::optional<Clock::time_point> firstSoundAfter(Clock::time_point since);
    std::optional<Clock::time_point> firstSound() { return firstSoundAfter(Clock::time_point{}); }
    // When the last sounding sample read so far was at the sink.
    std::optional<Clock::time_point> lastSound();

private:
    struct Fragment {
        Clock::time_point readAt;
        float samples[2 * kFragmentFrames];
        Clock::time_point frameAt(std::size_t frame) const;
        bool sounds(std::size_t frame) const {
            return samples[2 * frame] != 0.0f || samples[2 * frame + 1] != 0.0f;
        }
    };

    void loop();

    pa_simple* stream_ = nullptr;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::mutex mutex_;
    std::vector<Fragment> fragments_;  // those with sound only
};

}  // namespace orvane::bench
