// The one connection to the sound server and the loop thread that serves it.
//
// Threads: libpulse runs every callback on its loop thread ("orvane-pulse")
// with the loop lock held. Every other thread (the GUI thread) takes the lock
// (LoopLock) around each libpulse call and waits for answers with wait(),
// which releases the lock while it sleeps and always has a deadline. The
// loop lock comes first: code holding it may take a PlaybackCore's mutex
// (core.fill(), core.end()), never the other way round.
#pragma once

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "audio/codes.h"
#include "audio/pulse/Handles.h"

namespace audio::pulse {

// How long any request to the server may take before we give up on it.
inline constexpr pa_usec_t kAnswerTimeout = 2 * PA_USEC_PER_SEC;
// Why a request was given up.
inline constexpr const char* kUnansweredReason = "the sound server did not answer within 2 seconds";

// The result code for a libpulse error number.
MMRESULT codeFor(int error);

// Holds the loop's lock for a scope. The lock is recursive.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) {
        pa_threaded_mainloop_lock(loop_);
    }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

// Shared by the backend and every stream it opened, so either may go first.
class Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Starts the loop thread; false (and `reason`) when it cannot.
    bool start(std::string& reason);

    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return context_.get(); }

    // Lock held. Connects, or reconnects when the server went away since.
    bool ensureConnected(std::string& reason);

    // Lock held. Waits until done() or the deadline; true when done.
    template <class Done>
    bool wait(Done done, pa_usec_t timeout = kAnswerTimeout) {
        if (done()) return true;
        if (unanswered()) return false;
        const pa_usec_t deadline = pa_rtclock_now() + timeout;
        pa_time_event* timer =
            pa_context_rttime_new(context_.get(), deadline, &Connection::wake, this);
        while (!done() && pa_rtclock_now() < deadline) pa_threaded_mainloop_wait(loop_);
        if (timer) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
        if (done()) return true;
        unansweredAt_ = pa_rtclock_now();
        return false;
    }

    // Lock held. Whether a wait ran out less than kAnswerTimeout ago. Until
    // then every wait fails at once, so that one user action (a report of
    // three listings, a refresh and an open) waits for a stalled server
    // once, not once per request; after that the server is asked again.
    bool unanswered() const {
        return unansweredAt_ != 0 && pa_rtclock_now() - unansweredAt_ < kAnswerTimeout;
    }

    // Wakes whoever waits in wait().
    void signal() { pa_threaded_mainloop_signal(loop_, 0); }

    // Lock held. Calls `changed` on the loop thread with the index of every
    // sink the server reports changed or removed, until unwatchSinks(key).
    // One subscription serves every watcher.
    using SinkChanged = std::function<void(std::uint32_t sinkIndex)>;
    void watchSinks(const void* key, SinkChanged changed);
    void unwatchSinks(const void* key);
    // The same for sources (inputs).
    void watchSources(const void* key, SinkChanged changed);
    void unwatchSources(const void* key);

private:
    static void onContextState(pa_context*, void* self);
    static void wake(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self);
    static void onSubscription(pa_context*, pa_subscription_event_type_t event, std::uint32_t index,
                               void* self);
    void dropContext();
    void subscribe();

    pa_threaded_mainloop* loop_ = nullptr;
    ContextRef context_;
    pa_usec_t unansweredAt_ = 0;  // when a wait last ran out
    std::map<const void*, SinkChanged> sinkWatchers_;
    std::map<const void*, SinkChanged> sourceWatchers_;
    pa_context* subscribed_ = nullptr;  // the context the subscription is on
};

}  // namespace audio::pulse
