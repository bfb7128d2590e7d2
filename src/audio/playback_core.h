// The part of playing a header that every backend shares: which frames come
// next, how many passes are left, the level applied while copying, and
// exactly one end per write. Ground floor: includes nothing of the audio layer.
//
// Threads: arm(), disarm() and token() come from the thread that owns the
// open device (the GUI thread); fill(), skip() and end() may come from a
// backend's audio thread. The core's mutex is taken inside a backend's own
// lock (PulseAudio's loop lock) and never the other way round; it is released
// before the end callback runs, so the callback may take the service's header
// mutex and post the done message without holding it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

namespace audio {

// Stalled: the sound system took nothing for longer than a stall may last;
// what was queued is dropped, and the device may serve a later write.
enum class EndReason { Finished, Reset, DeviceLost, Stalled };

class PlaybackCore {
public:
    using EndCallback = std::function<void(EndReason)>;
    // The write `token` starts to sound `audibleIn` from now.
    using StartCallback =
        std::function<void(std::uint64_t token, std::chrono::microseconds audibleIn)>;
    // The write `token` ran dry at the device while it played: a gap was heard.
    using UnderflowCallback = std::function<void(std::uint64_t token)>;

    enum class State { Idle, Playing, Draining, Ended };

    // Plays at full level.
    PlaybackCore();
    // Plays at `level` (low word left, high word right, 0xFFFF full), read at
    // every fill so that a change is heard at once. `level` must outlive the core.
    explicit PlaybackCore(const std::atomic<std::uint32_t>& level);

    // Arms a new write: `frameCount` stereo frames of 16-bit samples, played
    // `passes` times back to back (at least once). `onEnd` runs exactly once,
    // from whichever thread calls end() first, with the lock released.
    // Returns the write's token: end(reason, token) only ends that write, so
    // a late completion of an earlier write cannot end a later one.
    std::uint64_t arm(const std::int16_t* frames, std::size_t frameCount, std::uint32_t passes,
                      EndCallback onEnd);
    // The same for 32-bit float samples, full scale +-1.0.
    std::uint64_t arm(const float* frames, std::size_t frameCount, std::uint32_t passes,
                      EndCallback onEnd);

    // Forgets an armed write without running its callback (the write was
    // refused after arming). The state becomes Idle.
    void disarm();

    // Audio thread: copies up to `maxFrames` frames into `out` (interleaved
    // stereo), wrapping from the last frame of a pass to the first of the
    // next, with the level applied. Returns the frames copied;
    // fewer than asked (possibly 0) once every pass has been handed out, at
    // which point the state becomes Draining.
    std::size_t fill(std::int16_t* out, std::size_t maxFrames);
    // The same into 32-bit float samples. Either fill serves either kind of
    // write, converting on the way (1.0 is the 16-bit value 32768); a stream
    // calls the one its device takes.
    std::size_t fill(float* out, std::size_t maxFrames);

    // Like fill() but hands nothing out: advances the position by up to
    // `maxFrames` frames in constant time. Lets a simulated clock run through
    // hours of a loop without copying it.
    std::uint64_t skip(std::uint64_t maxFrames);

    // Frames not yet handed out by fill(), over all remaining passes.
    std::uint64_t framesLeft() const;

    // Who hears of a write's start (none: nobody); kept across writes.
    void setStartCallback(StartCallback onStart);
    // Audio thread: the first frame of write `token` reaches the device
    // `audibleIn` from now. Only the first report of the armed, not yet ended
    // write counts (returns true); it runs the start callback, lock released.
    bool started(std::uint64_t token, std::chrono::microseconds audibleIn);

    // Who hears that a write ran dry (none: nobody); kept across writes.
    void setUnderflowCallback(UnderflowCallback onUnderflow);
    // Audio thread: the device ran out of write `token`'s frames before its
    // end, so it went silent for a while. Counts (returns true) while that
    // write is armed and not ended; runs the callback, lock released.
    bool underflowed(std::uint64_t token);

    // Ends the current write with `reason`. Only the first call after arm()
    // has an effect (and returns true); it runs the end callback.
    bool end(EndReason reason);
    // The same, but only if `token` is still the armed write's token.
    bool end(EndReason reason, std::uint64_t token);

    // The token of the write armed last (0 before the first arm()).
    std::uint64_t token() const;

    State state() const;

private:
    std::uint64_t armFrames(const std::int16_t* frames, const float* floatFrames,
                            std::size_t frameCount, std::uint32_t passes, EndCallback onEnd);
    template <typename Sample>
    std::size_t fillFrames(Sample* out, std::size_t maxFrames);
    bool endLocked(std::unique_lock<std::mutex>& lock, EndReason reason);
    std::uint64_t leftLocked() const;

    const std::atomic<std::uint32_t>& level_;
    mutable std::mutex mutex_;
    const std::int16_t* frames_ = nullptr;  // one of these two is the write
    const float* floatFrames_ = nullptr;
    std::size_t frameCount_ = 0;
    std::size_t position_ = 0;      // next frame within the pass
    std::uint32_t passesLeft_ = 0;  // including the one in progress
    std::uint64_t token_ = 0;
    State state_ = State::Idle;
    bool startReported_ = false;
    EndCallback onEnd_;
    StartCallback onStart_;
    UnderflowCallback onUnderflow_;
};

// Scales interleaved stereo frames by a level: low word left,
// high word right, factor level / 0xFFFF, truncated toward zero. 0xFFFF
// leaves the samples untouched.
void applyLevel(std::int16_t* interleaved, std::size_t frames, std::uint32_t level);
// The same for float frames, without truncation.
void applyLevel(float* interleaved, std::size_t frames, std::uint32_t level);

}  // namespace audio
