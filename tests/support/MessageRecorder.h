// A message target for tests: keeps every posted message and lets a test
// wait for one posted from another thread; and the format the program plays.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "audio/audio.h"

struct PostedMessage {
    UINT message;
    std::uintptr_t wParam;
    std::intptr_t lParam;
};

class MessageRecorder final : public MessageTarget {
public:
    void post(UINT message, std::uintptr_t wParam, std::intptr_t lParam) override {
        {
            std::lock_guard lock(mutex_);
            messages_.push_back({message, wParam, lParam});
        }
        posted_.notify_all();
    }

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
        return posted_.wait_for(lock, timeout, [&] {
            std::size_t n = 0;
            for (const auto& m : messages_) n += m.message == message;
            return n >= count;
        });
    }

    // The handle of the last done message, 0 when none came.
    std::uintptr_t lastDoneHandle() const {
        std::lock_guard lock(mutex_);
        for (auto it = messages_.rbegin(); it != messages_.rend(); ++it)
            if (it->message == MM_WOM_DONE) return it->wParam;
        return 0;
    }

    DWORD_PTR handle() { return reinterpret_cast<DWORD_PTR>(static_cast<MessageTarget*>(this)); }

private:
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::vector<PostedMessage> messages_;
};

// 16-bit stereo PCM at `rate`.
inline WAVEFORMATEX pcmFormat(DWORD rate = 44100) {
    return WAVEFORMATEX{WAVE_FORMAT_PCM, 2, rate, rate * 4, 4, 16, 0};
}
