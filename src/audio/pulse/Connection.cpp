/*
 * Owns the threaded libpulse loop and the single context on it, and turns libpulse callbacks into
 * wake-ups for threads blocked in wait(). start() creates and runs the loop thread.
 * ensureConnected(), called with the loop lock held, reuses a ready context, or drops the old one
 * and connects afresh, blocking until the state callback reports ready or failure. Sink and source
 * watchers live in maps keyed by caller; the first watch on a given context installs one server
 * subscription, and every change event goes to a copy of the matching map. dropContext() detaches
 * its callbacks before disconnecting.
 */
#include "audio/pulse/Connection.h"

namespace audio::pulse {

namespace {
constexpr const char* kApplicationName = "Orvane";
}  // namespace

// Maps libpulse error numbers onto the result codes the backend returns. Any number not listed,
// zero included, falls to MMSYSERR_ERROR. For example, PA_ERR_TIMEOUT becomes MMSYSERR_NODRIVER,
// which reports the server as unreachable rather than the device as wrong.
MMRESULT codeFor(int error) {
    switch (error) {
        case PA_ERR_NOENTITY:
        case PA_ERR_KILLED:
            return MMSYSERR_BADDEVICEID;
        case PA_ERR_BUSY:
            return MMSYSERR_ALLOCATED;
        case PA_ERR_ACCESS:
        case PA_ERR_AUTHKEY:
            return MMSYSERR_NOTENABLED;
        case PA_ERR_NOTSUPPORTED:
        case PA_ERR_TOOLARGE:
            return WAVERR_BADFORMAT;
        case PA_ERR_CONNECTIONREFUSED:
        case PA_ERR_CONNECTIONTERMINATED:
        case PA_ERR_TIMEOUT:
        case PA_ERR_PROTOCOL:
        case PA_ERR_INVALIDSERVER:
        case PA_ERR_VERSION:
            return MMSYSERR_NODRIVER;
        default:
            return MMSYSERR_ERROR;
    }
}

// There is nothing to tear down when start() failed or never ran, because loop_ is still null.
Connection::~Connection() {
    if (!loop_) return;
    {
        // The context is dropped under the loop lock because the loop thread may be running
        // callbacks. The lock scope closes first because pa_threaded_mainloop_stop must not be
        // called with the lock held.
        LoopLock lock(loop_);
        dropContext();
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

bool Connection::start(std::string& reason) {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) {
        reason = "could not create the sound server client";
        return false;
    }
    pa_threaded_mainloop_set_name(loop_, "orvane-pulse");
    // On failure the loop is freed and loop_ is reset, so the destructor does not stop or free it
    // a second time.
    if (pa_threaded_mainloop_start(loop_) < 0) {
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
        reason = "could not start the sound server client";
        return false;
    }
    return true;
}

bool Connection::ensureConnected(std::string& reason) {
    pa_context* c = context_.get();
    // A context in any state other than ready (connecting, failed or terminated) is thrown away
    // and replaced. This is how a restarted server gets reconnected.
    if (c && pa_context_get_state(c) == PA_CONTEXT_READY) return true;
    dropContext();

    const Proplist props(pa_proplist_new());
    pa_proplist_sets(props.get(), PA_PROP_APPLICATION_NAME, kApplicationName);
    pa_proplist_sets(props.get(), PA_PROP_APPLICATION_ICON_NAME, "orvane");
    context_.reset(pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_),
                                                kApplicationName, props.get()));
    c = context_.get();
    if (!c) {
        reason = "could not create a sound server connection";
        return false;
    }
    // The state callback only signals. The wait below rechecks the state itself, so extra wake-ups
    // are harmless.
    pa_context_set_state_callback(c, &Connection::onContextState, this);
    // PA_CONTEXT_NOAUTOSPAWN keeps libpulse from launching a server when none is running.
    if (pa_context_connect(c, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        reason = pa_strerror(pa_context_errno(c));
        dropContext();
        return false;
    }
    // Waiting stops on ready or on any failed or terminated state. `answered` is false only when
    // the deadline passed, or when unanswered() refused to wait at all.
    const bool answered = wait([c] {
        return !PA_CONTEXT_IS_GOOD(pa_context_get_state(c)) ||
               pa_context_get_state(c) == PA_CONTEXT_READY;
    });
    if (pa_context_get_state(c) == PA_CONTEXT_READY) return true;
    // A timeout gets the fixed message; any other failure gets the server library's own words.
    reason = answered ? pa_strerror(pa_context_errno(c)) : kUnansweredReason;
    dropContext();
    return false;
}

void Connection::onContextState(pa_context*, void* self) {
    static_cast<Connection*>(self)->signal();
}

// This timer callback is armed by wait() at its deadline. It lets a thread blocked in
// pa_threaded_mainloop_wait recheck the clock even if the server never answers.
void Connection::wake(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    static_cast<Connection*>(self)->signal();
}

// Watching again with the same key replaces that key's callback rather than adding a second one.
void Connection::watchSinks(const void* key, SinkChanged changed) {
    sinkWatchers_[key] = std::move(changed);
    subscribe();
}

void Connection::unwatchSinks(const void* key) { sinkWatchers_.erase(key); }

void Connection::watchSources(const void* key, SinkChanged changed) {
    sourceWatchers_[key] = std::move(changed);
    subscribe();
}

void Connection::unwatchSources(const void* key) { sourceWatchers_.erase(key); }

void Connection::subscribe() {
    pa_context* c = context_.get();
    // Subscribes at most once per context. subscribed_ remembers which context carries the
    // subscription, so after a reconnect the next watch subscribes again, while repeated watches
    // on the same context do nothing. With no context there is nothing to subscribe to yet.
    if (!c || subscribed_ == c) return;
    subscribed_ = c;
    pa_context_set_subscribe_callback(c, &Connection::onSubscription, this);
    // Nothing waits for the answer: the events simply start coming.
    Operation{pa_context_subscribe(c,
                                   static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK |
                                                                       PA_SUBSCRIPTION_MASK_SOURCE),
                                   nullptr, nullptr)};
}

void Connection::onSubscription(pa_context*, pa_subscription_event_type_t event,
                                std::uint32_t index, void* self) {
    const auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // Newly added devices are not reported; watchers hear only changes and removals.
    if (type == PA_SUBSCRIPTION_EVENT_NEW) return;
    auto* connection = static_cast<Connection*>(self);
    if (facility != PA_SUBSCRIPTION_EVENT_SINK && facility != PA_SUBSCRIPTION_EVENT_SOURCE) return;
    // A watcher may unwatch while it is told: walk a copy.
    const auto watchers = facility == PA_SUBSCRIPTION_EVENT_SINK ? connection->sinkWatchers_
                                                                 : connection->sourceWatchers_;
    for (const auto& [key, changed] : watchers) changed(index);
}

void Connection::dropContext() {
    if (!context_) return;
    // Clearing subscribed_ lets subscribe() set up again on the next context.
    if (subscribed_ == context_.get()) {
        pa_context_set_subscribe_callback(context_.get(), nullptr, nullptr);
        subscribed_ = nullptr;
    }
    // Callbacks are cleared before the disconnect so the context cannot call back into this object
    // afterwards.
    pa_context_set_state_callback(context_.get(), nullptr, nullptr);
    pa_context_disconnect(context_.get());
    context_.reset();
}

}  // namespace audio::pulse
