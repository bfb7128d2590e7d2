/*
 * Keeps the playback state of one write under a mutex. arm() records the frames and pass count and
 * hands out a new token. fill() or skip() then move the position pass by pass, and end(),
 * started() and underflowed() act only for the write whose token still matches. The state goes
 * from Playing to Draining once every pass has been handed out, and to Ended at the first end;
 * disarm() returns it to Idle. Callbacks are taken out under the lock but run after it is
 * released.
 */
#include "audio/playback_core.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace audio {

namespace {

// The default constructor binds level_ to this object. Because it is static, it outlives every
// core, and its full level in both channels makes applyLevel() return at once.
const std::atomic<std::uint32_t> kFullLevel{0xFFFFFFFFu};

// Copies `count` samples, converting between the two sample kinds where
// they differ: float to 16 bits rounds and holds inside the range.
void copySamples(std::int16_t* out, const std::int16_t* in, std::size_t count) {
    std::memcpy(out, in, count * sizeof *in);
}
void copySamples(float* out, const float* in, std::size_t count) {
    std::memcpy(out, in, count * sizeof *in);
}
// Dividing by 32768 maps -32768 to exactly -1.0 and 32767 to just under 1.0.
void copySamples(float* out, const std::int16_t* in, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(in[i]) / 32768.0f;
}
void copySamples(std::int16_t* out, const float* in, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        // 1.0 scales to 32768, which int16 cannot hold. Clamping before the cast keeps such values
        // at 32767.
        const float scaled = std::nearbyint(in[i] * 32768.0f);
        out[i] = static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
    }
}

}  // namespace

PlaybackCore::PlaybackCore() : level_(kFullLevel) {}

PlaybackCore::PlaybackCore(const std::atomic<std::uint32_t>& level) : level_(level) {}

std::uint64_t PlaybackCore::arm(const std::int16_t* frames, std::size_t frameCount,
                                std::uint32_t passes, EndCallback onEnd) {
    return armFrames(frames, nullptr, frameCount, passes, std::move(onEnd));
}

std::uint64_t PlaybackCore::arm(const float* frames, std::size_t frameCount, std::uint32_t passes,
                                EndCallback onEnd) {
    return armFrames(nullptr, frames, frameCount, passes, std::move(onEnd));
}

std::uint64_t PlaybackCore::armFrames(const std::int16_t* frames, const float* floatFrames,
                                      std::size_t frameCount, std::uint32_t passes,
                                      EndCallback onEnd) {
    std::lock_guard lock(mutex_);
    frames_ = frames;
    floatFrames_ = floatFrames;
    frameCount_ = frameCount;
    position_ = 0;
    // A write with zero frames has nothing to play, so it goes straight to Draining with no
    // passes. A pass count of 0 is taken as 1.
    passesLeft_ = frameCount == 0 ? 0 : std::max<std::uint32_t>(passes, 1);
    state_ = passesLeft_ == 0 ? State::Draining : State::Playing;
    startReported_ = false;
    onEnd_ = std::move(onEnd);
    // Pre-increment: the first arm() returns 1, so token 0 never names a write.
    return ++token_;
}

void PlaybackCore::disarm() {
    std::lock_guard lock(mutex_);
    state_ = State::Idle;
    // The end callback is dropped without being run, and Idle makes endLocked() refuse any later
    // end. token_ is kept.
    onEnd_ = nullptr;
    frames_ = nullptr;
    floatFrames_ = nullptr;
    frameCount_ = 0;
    passesLeft_ = 0;
}

std::size_t PlaybackCore::fill(std::int16_t* out, std::size_t maxFrames) {
    return fillFrames(out, maxFrames);
}

std::size_t PlaybackCore::fill(float* out, std::size_t maxFrames) {
    return fillFrames(out, maxFrames);
}

template <typename Sample>
std::size_t PlaybackCore::fillFrames(Sample* out, std::size_t maxFrames) {
    std::size_t copied = 0;
    {
        std::lock_guard lock(mutex_);
        // Only a Playing write hands out frames; the other states copy nothing.
        if (state_ != State::Playing) return 0;
        while (copied < maxFrames && passesLeft_ > 0) {
            // A run stops at the end of the current pass. For example, with frameCount 100,
            // position 90 and maxFrames 25, it copies 10 frames, wraps to position 0 with one pass
            // fewer, then copies 15 more.
            const std::size_t run = std::min(maxFrames - copied, frameCount_ - position_);
            // Offsets are doubled because every frame holds two interleaved samples.
            if (floatFrames_)
                copySamples(out + 2 * copied, floatFrames_ + 2 * position_, 2 * run);
            else
                copySamples(out + 2 * copied, frames_ + 2 * position_, 2 * run);
            copied += run;
            position_ += run;
            if (position_ == frameCount_) {
                position_ = 0;
                --passesLeft_;
            }
        }
        if (passesLeft_ == 0) state_ = State::Draining;
    }
    // The level is read once per fill, outside the lock, and applied only to the frames copied.
    applyLevel(out, copied, level_.load(std::memory_order_relaxed));
    return copied;
}

std::uint64_t PlaybackCore::skip(std::uint64_t maxFrames) {
    std::lock_guard lock(mutex_);
    if (state_ != State::Playing) return 0;
    // Capping at the frames left keeps passesLeft_ from going below zero. frameCount_ is nonzero
    // whenever the state is Playing, so the divisions are defined. For example, with frameCount
    // 100, position 30, 3 passes left and a request of 250, reached is 280, leaving 1 pass at
    // position 80.
    const std::uint64_t taken = std::min(maxFrames, leftLocked());
    const std::uint64_t reached = position_ + taken;  // frames from the start of this pass
    passesLeft_ -= static_cast<std::uint32_t>(reached / frameCount_);
    position_ = static_cast<std::size_t>(reached % frameCount_);
    if (passesLeft_ == 0) state_ = State::Draining;
    return taken;
}

std::uint64_t PlaybackCore::framesLeft() const {
    std::lock_guard lock(mutex_);
    return leftLocked();
}

std::uint64_t PlaybackCore::leftLocked() const {
    if (state_ != State::Playing || passesLeft_ == 0) return 0;
    // The full passes after the current one, plus the rest of the current one. With 2 passes left,
    // frameCount 100 and position 40, this gives 100 + 60 = 160.
    return std::uint64_t(passesLeft_ - 1) * frameCount_ + (frameCount_ - position_);
}

bool PlaybackCore::endLocked(std::unique_lock<std::mutex>& lock, EndReason reason) {
    // An ended or disarmed write has no callback left to run.
    if (state_ == State::Ended || state_ == State::Idle) return false;
    state_ = State::Ended;
    EndCallback callback = std::move(onEnd_);
    onEnd_ = nullptr;
    // The lock is released first, so the callback may take other locks or call back into the core
    // without deadlocking.
    lock.unlock();
    if (callback) callback(reason);
    return true;
}

void PlaybackCore::setStartCallback(StartCallback onStart) {
    std::lock_guard lock(mutex_);
    onStart_ = std::move(onStart);
}

bool PlaybackCore::started(std::uint64_t token, std::chrono::microseconds audibleIn) {
    StartCallback callback;
    {
        std::lock_guard lock(mutex_);
        if (token != token_ || startReported_) return false;
        if (state_ != State::Playing && state_ != State::Draining) return false;
        startReported_ = true;
        // Copied rather than moved, because the start callback is kept for later writes.
        callback = onStart_;
    }
    if (callback) callback(token, audibleIn);
    return true;
}

void PlaybackCore::setUnderflowCallback(UnderflowCallback onUnderflow) {
    std::lock_guard lock(mutex_);
    onUnderflow_ = std::move(onUnderflow);
}

bool PlaybackCore::underflowed(std::uint64_t token) {
    UnderflowCallback callback;
    {
        std::lock_guard lock(mutex_);
        if (token != token_) return false;
        if (state_ != State::Playing && state_ != State::Draining) return false;
        callback = onUnderflow_;
    }
    if (callback) callback(token);
    return true;
}

bool PlaybackCore::end(EndReason reason) {
    std::unique_lock lock(mutex_);
    return endLocked(lock, reason);
}

bool PlaybackCore::end(EndReason reason, std::uint64_t token) {
    std::unique_lock lock(mutex_);
    // A late completion carrying an earlier write's token is ignored.
    if (token != token_) return false;
    return endLocked(lock, reason);
}

std::uint64_t PlaybackCore::token() const {
    std::lock_guard lock(mutex_);
    return token_;
}

PlaybackCore::State PlaybackCore::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void applyLevel(std::int16_t* interleaved, std::size_t frames, std::uint32_t level) {
    const std::int32_t left = std::int32_t(level & 0xFFFF);
    const std::int32_t right = std::int32_t(level >> 16);
    if (left == 0xFFFF && right == 0xFFFF) return;
    // Exact ratio level / 0xFFFF; integer division truncates toward zero.
    for (std::size_t i = 0; i < frames; ++i) {
        // The product fits in 32 bits, since 32768 * 65535 is below 2^31. For example, a sample of
        // 1000 at level 0x8000 gives 32768000 / 65535 = 500.
        interleaved[2 * i] = static_cast<std::int16_t>(interleaved[2 * i] * left / 0xFFFF);
        interleaved[2 * i + 1] = static_cast<std::int16_t>(interleaved[2 * i + 1] * right / 0xFFFF);
    }
}

void applyLevel(float* interleaved, std::size_t frames, std::uint32_t level) {
    const std::uint32_t left = level & 0xFFFF;
    const std::uint32_t right = level >> 16;
    if (left == 0xFFFF && right == 0xFFFF) return;
    const float leftFactor = static_cast<float>(left / 65535.0);
    const float rightFactor = static_cast<float>(right / 65535.0);
    for (std::size_t i = 0; i < frames; ++i) {
        interleaved[2 * i] *= leftFactor;
        interleaved[2 * i + 1] *= rightFactor;
    }
}

}  // namespace audio
