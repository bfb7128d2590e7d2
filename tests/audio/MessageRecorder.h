// A message target for tests: keeps every posted message and lets a test
// wait for one posted from another thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "audio/audio.h"

// One posted message, with the three values post received.
struct PostedMessage {
    UINT message;
    std::uintptr_t wParam;
    std::intptr_t lParam;
};

class MessageRecorder final : public MessageTarget {
public:
    // Can be called from any thread. The lock is released before notifying, so a woken waiter does
    // not block at once on the mutex.
    void post(UINT message, std::uintptr_t wParam, std::intptr_t lParam) override {
        {
            std::lock_guard lock(mutex_);
            messages_.push_back({message, wParam, lParam});
        }
        posted_.notify_all();
    }

    // Returns a copy, so a test can inspect it while other threads keep posting.
    std::vector<PostedMessage> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }

    std::size_t countOf(UINT message) const {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const auto& m : messages_) n += m.message == message;
        return n;
    }

    // Waits until `count` messages of that kind have arrived; false on timeout.
    bool waitFor(UINT message, std::size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        // The predicate recounts all messages on each wake, which also covers spurious wakeups. If
        // the count is reached at the deadline, the result is still true.
        return posted_.wait_for(lock, timeout, [&] {
            std::size_t n = 0;
            for (const auto& m : messages_) n += m.message == message;
            return n >= count;
        });
    }

    // The integer passed as the callback target of a CALLBACK_WINDOW open. It points at this
    // recorder, so the recorder must outlive any device opened with it.
    DWORD_PTR handle() { return reinterpret_cast<DWORD_PTR>(static_cast<MessageTarget*>(this)); }

private:
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::vector<PostedMessage> messages_;
};

// 16-bit stereo PCM, so a frame is 4 bytes. For example, 44100 Hz gives 176400 bytes per second.
inline WAVEFORMATEX pcmFormat(DWORD rate) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = 2;
    f.nSamplesPerSec = rate;
    f.nAvgBytesPerSec = rate * 4;
    f.nBlockAlign = 4;
    f.wBitsPerSample = 16;
    return f;
}
