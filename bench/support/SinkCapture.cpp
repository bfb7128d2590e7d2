/*
 * Records a sink's monitor as 32-bit float stereo in 64-frame fragments on a thread of its own,
 * and keeps only the fragments that hold sound, each dated by when its read returned. start opens
 * the stream and starts the thread, and stop ends both. The queries run on the caller's thread
 * under the same mutex the reading thread appends under. Callers clear or forget between
 * measurements so that a query sees only the fragments of the current one.
 */
#include "SinkCapture.h"

#include <algorithm>
#include <iterator>

namespace orvane::bench {

bool SinkCapture::start(const char* source) {
    // Float whatever the sink's format: the server converts exactly, and
    // silence stays zero.
    const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, kRate, 2};
    pa_buffer_attr attr{};
    // -1 lets the server choose the largest buffer.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    // 64 frames × 2 channels × 4 bytes = 512 bytes a read, about 1.45 ms of sound, so each date is
    // that fine.
    attr.fragsize = kFragmentFrames * 2 * sizeof(float);
    int error = 0;
    stream_ = pa_simple_new(nullptr, "orvane-bench", PA_STREAM_RECORD, source, "monitor", &format,
                            nullptr, &attr, &error);
    if (!stream_) return false;
    running_ = true;
    // running_ is set first; otherwise the new thread could see false and end at once.
    thread_ = std::thread([this] { loop(); });
    return true;
}

// The thread can be inside a read when running_ turns false. The join waits for that read, and
// only then is the stream freed, so the thread never reads a freed stream. Calling stop again does
// nothing further.
void SinkCapture::stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    if (stream_) pa_simple_free(stream_);
    stream_ = nullptr;
}

void SinkCapture::clear() {
    std::lock_guard lock(mutex_);
    fragments_.clear();
}

void SinkCapture::forget(Clock::time_point before) {
    std::lock_guard lock(mutex_);
    std::erase_if(fragments_, [&](const Fragment& f) { return f.readAt < before; });
}

// A frame is dated by its distance from the fragment's end: frame 0 of a fragment read at t is 64
// × 1000000 / 44100 = 1451 µs before t, and frame 63 is 22 µs before it.
Clock::time_point SinkCapture::Fragment::frameAt(std::size_t frame) const {
    return readAt - std::chrono::microseconds((kFragmentFrames - frame) * 1000000 / kRate);
}

// Fragments are kept in read order, so the first match is the earliest.
std::optional<Clock::time_point> SinkCapture::firstSoundAfter(Clock::time_point since) {
    std::lock_guard lock(mutex_);
    for (const Fragment& f : fragments_)
        for (std::size_t k = 0; k < kFragmentFrames; ++k)
            if (f.sounds(k) && f.frameAt(k) >= since) return f.frameAt(k);
    return std::nullopt;
}

std::optional<Clock::time_point> SinkCapture::lastSound() {
    std::lock_guard lock(mutex_);
    // Every kept fragment has sound, so the last one holds the last sounding frame; the list is
    // empty only after clear or before any sound.
    if (fragments_.empty()) return std::nullopt;
    const Fragment& f = fragments_.back();
    for (std::size_t k = kFragmentFrames; k-- > 0;)
        if (f.sounds(k)) return f.frameAt(k);
    return std::nullopt;
}

void SinkCapture::loop() {
    while (running_) {
        Fragment f;
        int error = 0;
        // A failed read ends the thread, and nothing more is recorded.
        if (pa_simple_read(stream_, f.samples, sizeof f.samples, &error) < 0) return;
        f.readAt = Clock::now();
        // Silence dates nothing: keep only fragments with sound.
        if (std::all_of(std::begin(f.samples), std::end(f.samples),
                        [](float s) { return s == 0.0f; }))
            continue;
        std::lock_guard lock(mutex_);
        fragments_.push_back(f);
    }
}

}  // namespace orvane::bench
