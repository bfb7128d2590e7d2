/*
 * Exposes a PulseAudio server through the Backend interface, in Windows multimedia codes. One
 * Connection owns a threaded main loop and the context; the backend and each PulseOutput share it,
 * and the last of them to be destroyed tears it down. Calls from other threads take the loop lock,
 * connect or reconnect on demand, and block in wait() until a callback signals or a 2 s deadline
 * passes. Device, input and mixer lists come from fetch(), which sends several server queries at
 * once and fills a ServerView. Playback is driven by callbacks: play() queues audio and uncorks,
 * the loop thread's write callback pulls more from the PlaybackCore, a drain ends the play once
 * the core runs dry, and a watchdog timer ends a play the server has stopped serving.
 */
#include "audio/PulseBackend.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "audio/service.h"

namespace audio {
namespace {

// How long any request to the server may take before we give up on it.
constexpr pa_usec_t kAnswerTimeout = 2 * PA_USEC_PER_SEC;
// A reset flushes what the server holds, so the buffer may be longer than
// the delay a reset may have. The server asks for more every kRequestSize,
// and each request wakes our loop thread: at 10 ms (the server's choice for
// a 40 ms buffer) a looped tone cost about 0.6 CPU seconds a minute, at
// 100 ms about 0.13. With adjusted latency the sink runs
// (250 - 2 x 100) / 2 = 25 ms ahead at most.
constexpr pa_usec_t kTargetLatency = 250 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kRequestSize = 100 * PA_USEC_PER_MSEC;
// A stream that asks for nothing for longer than its buffer plus this is
// considered dead.
constexpr pa_usec_t kWatchdogSlack = PA_USEC_PER_SEC;
// How often the watchdog checks. With a 250 ms buffer the allowance is 2 × 250 + 1000 = 1500 ms
// without any sign of progress.
constexpr pa_usec_t kWatchdogPeriod = 200 * PA_USEC_PER_MSEC;

constexpr const char* kApplicationName = "Orvane";
// Name of each playback stream as the server lists it.
constexpr const char* kStreamName = "Tone";
// Name outputCaps gives the WAVE_MAPPER entry, whatever the server's current default is.
constexpr const char* kMapperName = "Default output";

constexpr DWORD kOutputSupport = WAVECAPS_VOLUME | WAVECAPS_LRVOLUME | WAVECAPS_SAMPLEACCURATE;
// The server converts any rate; these are the classic ones we can name.
constexpr DWORD kFormats = WAVE_FORMAT_1S16 | WAVE_FORMAT_2S16 | WAVE_FORMAT_4S16;
// The library's major version goes in the high byte and its minor version in the low byte.
constexpr MMVERSION kDriverVersion = (PA_MAJOR << 8) | PA_MINOR;

// Holds the loop's lock for a scope. The lock is recursive.
class LoopLock {
public:
    // Taken by every entry from another thread. Callbacks on the loop thread already run with this
    // lock held.
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) {
        pa_threaded_mainloop_lock(loop_);
    }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

// Maps a server error to a multimedia code. Refused or lost connections mean no driver, and any
// code not listed becomes MMSYSERR_ERROR.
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

// The main loop thread and the one connection to the server. Shared by the
// backend and every stream it opened, so either may go first.
class Connection {
public:
    Connection() = default;
    ~Connection() {
        // Nothing to tear down when start() failed.
        if (!loop_) return;
        {
            // The context is dropped under the lock. The lock is released before the loop is
            // stopped, because stopping waits for the loop thread, which needs the lock to finish
            // its iteration.
            LoopLock lock(loop_);
            dropContext();
        }
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool start(std::string& reason) {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) {
            reason = "could not create the sound server client";
            return false;
        }
        pa_threaded_mainloop_set_name(loop_, "orvane-pulse");
        // On failure the loop is freed and loop_ cleared, so the destructor skips it.
        if (pa_threaded_mainloop_start(loop_) < 0) {
            pa_threaded_mainloop_free(loop_);
            loop_ = nullptr;
            reason = "could not start the sound server client";
            return false;
        }
        return true;
    }

    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return context_; }

    // Lock held. Connects, or reconnects when the server went away since.
    bool ensureConnected(std::string& reason) {
        // A ready context is reused. Any other state (still connecting, failed or terminated) is
        // replaced with a new connection.
        if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY) return true;
        dropContext();

        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, kApplicationName);
        pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, "orvane");
        context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_),
                                                kApplicationName, props);
        pa_proplist_free(props);
        if (!context_) {
            reason = "could not create a sound server connection";
            return false;
        }
        // The callback only signals, so the wait below checks the state again.
        pa_context_set_state_callback(context_, &Connection::onContextState, this);
        // NOAUTOSPAWN: if no server runs, the connection fails instead of starting one.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            reason = pa_strerror(pa_context_errno(context_));
            dropContext();
            return false;
        }
        // Waits until the context is ready or has failed for good.
        const bool answered = wait([this] {
            return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) ||
                   pa_context_get_state(context_) == PA_CONTEXT_READY;
        });
        if (pa_context_get_state(context_) == PA_CONTEXT_READY) return true;
        // If the server answered with a failure, its error is reported; otherwise the wait timed
        // out.
        reason = answered ? pa_strerror(pa_context_errno(context_))
                          : "the sound server did not answer within 2 seconds";
        dropContext();
        return false;
    }

    // Lock held. Waits until done() or the deadline; true when done.
    template <class Done>
    bool wait(Done done, pa_usec_t timeout = kAnswerTimeout) {
        // No timer is needed when the condition already holds.
        if (done()) return true;
        const pa_usec_t deadline = pa_rtclock_now() + timeout;
        // A one-shot timer signals at the deadline, so the wait below returns even when no other
        // event comes. Without it, the loop could sleep past the deadline.
        pa_time_event* timer = pa_context_rttime_new(context_, deadline, &Connection::wake, this);
        while (!done() && pa_rtclock_now() < deadline) pa_threaded_mainloop_wait(loop_);
        // Freed whether it has fired or not.
        if (timer) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
        return done();
    }

    // Wakes every thread in pa_threaded_mainloop_wait. 0 means the loop thread does not wait for
    // the waiter to accept.
    void signal() { pa_threaded_mainloop_signal(loop_, 0); }

private:
    static void onContextState(pa_context*, void* self) {
        static_cast<Connection*>(self)->signal();
    }
    static void wake(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
        static_cast<Connection*>(self)->signal();
    }

    // The state callback is removed before disconnecting, so the disconnect's state changes call
    // nothing.
    void dropContext() {
        if (!context_) return;
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

// ---- what the server has ---------------------------------------------------

struct Device {
    std::string name;         // the server's name, kept to open it later
    std::string description;  // what the user sees in the desktop's settings
    // Matched against Stream::device to assign streams to their mixer.
    std::uint32_t index = 0;
    // Taken from the device's channel map.
    unsigned channels = 0;
    // True for a source that monitors a sink; inputDevices leaves these out.
    bool monitor = false;
};

struct Stream {
    std::uint32_t device = 0;  // index of the sink or source it plays to or records from
    std::string label;         // "application: stream"
    unsigned channels = 0;
};

// Filled by fetch; the default names stay empty when the server sends no info.
struct ServerView {
    std::string defaultSink;
    std::string defaultSource;
    std::vector<Device> sinks;
    std::vector<Device> sources;
    std::vector<Stream> playing;
    std::vector<Stream> recording;
};

// Uses the description if there is one, otherwise the name, otherwise an empty string.
std::string describe(const char* description, const char* name) {
    if (description && *description) return description;
    return name ? name : "";
}

// Application "Player" and stream "Music" give "Player: Music". Without an application name only
// the stream name is left, and without a stream name only the application name.
std::string streamLabel(const pa_proplist* props, const char* name) {
    const char* application = props ? pa_proplist_gets(props, PA_PROP_APPLICATION_NAME) : nullptr;
    std::string stream = name ? name : "";
    if (application && *application)
        return stream.empty() ? application : std::string(application) + ": " + stream;
    return stream;
}

// The default device first, the rest in the server's order.
std::vector<Device> defaultFirst(std::vector<Device> devices, const std::string& preferred) {
    // stable_partition keeps the server's order in both groups. When no device matches the
    // preferred name, the order is unchanged.
    std::stable_partition(devices.begin(), devices.end(),
                          [&](const Device& d) { return d.name == preferred; });
    return devices;
}

// Lock held and connected. Asks the server for its sinks and sources, and
// with `streams` for what plays and records on them. False when the server
// did not answer in time.
bool fetch(Connection& connection, ServerView& view, bool streams) {
    // Lives on fetch's stack and is handed to every callback, so no request may answer after fetch
    // returns. pending counts the requests that have not yet answered.
    struct Query {
        Connection* connection;
        ServerView* view;
        int pending = 0;
        // Each request's callback calls this exactly once, on its last call.
        void done() {
            --pending;
            connection->signal();
        }
    } query{&connection, &view};
    pa_context* c = connection.context();
    std::vector<pa_operation*> ops;

    // The callback runs once; a null info still counts as an answer.
    ops.push_back(pa_context_get_server_info(
        c,
        [](pa_context*, const pa_server_info* info, void* q) {
            auto* query = static_cast<Query*>(q);
            if (info) {
                query->view->defaultSink = info->default_sink_name ? info->default_sink_name : "";
                query->view->defaultSource =
                    info->default_source_name ? info->default_source_name : "";
            }
            query->done();
        },
        &query));
    // List callbacks run once per item and then once with eol set. A negative eol (an error) also
    // ends the list and counts as an answer.
    ops.push_back(pa_context_get_sink_info_list(
        c,
        [](pa_context*, const pa_sink_info* i, int eol, void* q) {
            auto* query = static_cast<Query*>(q);
            if (eol) return query->done();
            query->view->sinks.push_back({i->name, describe(i->description, i->name), i->index,
                                          i->channel_map.channels, false});
        },
        &query));
    ops.push_back(pa_context_get_source_info_list(
        c,
        [](pa_context*, const pa_source_info* i, int eol, void* q) {
            auto* query = static_cast<Query*>(q);
            if (eol) return query->done();
            // A source is marked as a monitor when it belongs to a sink.
            query->view->sources.push_back({i->name, describe(i->description, i->name), i->index,
                                            i->channel_map.channels,
                                            i->monitor_of_sink != PA_INVALID_INDEX});
        },
        &query));
    if (streams) {
        ops.push_back(pa_context_get_sink_input_info_list(
            c,
            [](pa_context*, const pa_sink_input_info* i, int eol, void* q) {
                auto* query = static_cast<Query*>(q);
                if (eol) return query->done();
                query->view->playing.push_back(
                    {i->sink, streamLabel(i->proplist, i->name), i->sample_spec.channels});
            },
            &query));
        ops.push_back(pa_context_get_source_output_info_list(
            c,
            [](pa_context*, const pa_source_output_info* i, int eol, void* q) {
                auto* query = static_cast<Query*>(q);
                if (eol) return query->done();
                query->view->recording.push_back(
                    {i->source, streamLabel(i->proplist, i->name), i->sample_spec.channels});
            },
            &query));
    }
    // Only requests actually sent are counted. The count is taken after all are sent, which is
    // safe because the callbacks cannot run while this thread holds the lock; wait() releases it.
    for (pa_operation* op : ops) {
        if (op) ++query.pending;
    }
    // A request that could not be sent makes the view incomplete.
    bool complete = std::find(ops.begin(), ops.end(), nullptr) == ops.end();
    // A connection that dies cancels the requests without answering them.
    complete = connection.wait([&] {
        // The wait also ends when the connection dies.
        return query.pending == 0 || !PA_CONTEXT_IS_GOOD(pa_context_get_state(c));
    }) && query.pending == 0 &&
               complete;
    // Each sent operation is released, whether it answered or not.
    for (pa_operation* op : ops) {
        if (!op) continue;
        // A late answer must not land in `query` after we return.
        if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
        pa_operation_unref(op);
    }
    return complete;
}

// ---- an open output --------------------------------------------------------

class PulseOutput final : public OutputStream {
public:
    // Owns the one reference to stream, which the destructor releases. Holding the connection
    // keeps the loop and context alive as long as the stream.
    PulseOutput(std::shared_ptr<Connection> connection, pa_stream* stream,
                const pa_sample_spec& spec)
        : connection_(std::move(connection)), stream_(stream), spec_(spec) {}

    // Callbacks are cleared first, so none can reach this object once it is gone. The stream is
    // disconnected only if it still is connected.
    ~PulseOutput() override {
        LoopLock lock(connection_->loop());
        active_ = false;
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_set_suspended_callback(stream_, nullptr, nullptr);
        cancelDrain();
        if (watchdog_) pa_threaded_mainloop_get_api(connection_->loop())->time_free(watchdog_);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
    }

    // Lock held. Connects to `sink` (null: the server's choice) and waits
    // until the server accepts or refuses.
    MMRESULT connect(const char* sink, std::string& reason) {
        // Installed before connecting, so state changes during the connect signal the wait below.
        pa_stream_set_state_callback(stream_, &PulseOutput::onState, this);
        pa_stream_set_write_callback(stream_, &PulseOutput::onWrite, this);
        pa_stream_set_suspended_callback(stream_, &PulseOutput::onSuspended, this);

        pa_buffer_attr attr;
        // -1 lets the server choose the value.
        attr.maxlength = static_cast<std::uint32_t>(-1);
        // 250 ms in bytes. For 44100 Hz 16-bit stereo (4 bytes per frame), that is 44100 bytes.
        attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kTargetLatency, &spec_));
        attr.prebuf = static_cast<std::uint32_t>(-1);
        // 100 ms in bytes; 17640 at 44100 Hz.
        attr.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(kRequestSize, &spec_));
        // Playback streams do not use this; it is left to the server.
        attr.fragsize = static_cast<std::uint32_t>(-1);
        // A chosen device must not be swapped for another behind the user's
        // back; the default one follows wherever the server routes it.
        auto flags = static_cast<pa_stream_flags_t>(
            PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED | (sink ? PA_STREAM_DONT_MOVE : 0));
        pa_context* c = connection_->context();
        // The stream starts corked, so nothing plays until play() uncorks it. A failed request
        // leaves its error in the context.
        if (pa_stream_connect_playback(stream_, sink, &attr, flags, nullptr, nullptr) < 0) {
            const int error = pa_context_errno(c);
            reason = pa_strerror(error);
            return codeFor(error);
        }
        const bool answered = connection_->wait([this] {
            const pa_stream_state_t s = pa_stream_get_state(stream_);
            return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
        });
        if (pa_stream_get_state(stream_) == PA_STREAM_READY) {
            // The buffer the server actually granted sets the watchdog's allowance; bufferUsec_
            // stays at kTargetLatency if no attributes come back.
            if (const pa_buffer_attr* real = pa_stream_get_buffer_attr(stream_))
                bufferUsec_ = pa_bytes_to_usec(real->tlength, &spec_);
            return MMSYSERR_NOERROR;
        }
        // An error of 0 becomes PA_ERR_UNKNOWN, which codeFor turns into MMSYSERR_ERROR.
        const int error = answered ? pa_context_errno(c) : PA_ERR_TIMEOUT;
        reason = answered ? pa_strerror(error) : "the sound server did not answer within 2 seconds";
        return codeFor(error == 0 ? PA_ERR_UNKNOWN : error);
    }

    // Runs with the lock held, so no callback can interleave with setting up the play.
    MMRESULT play(PlaybackCore& core, std::string& reason) override {
        LoopLock lock(connection_->loop());
        // A stream that failed after opening (device removed, connection lost) cannot play again.
        if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
            const int error = pa_context_errno(pa_stream_get_context(stream_));
            reason = pa_strerror(error ? error : PA_ERR_BADSTATE);
            return MMSYSERR_NODRIVER;
        }
        // A drain left over from an earlier play is cancelled, so its callback cannot end this
        // one.
        cancelDrain();
        core_ = &core;
        token_ = core.token();
        active_ = true;
        draining_ = false;
        // The suspend state is read afresh, and the progress clock starts now, so the watchdog
        // measures this play only.
        suspended_ = pa_stream_is_suspended(stream_) == 1;
        lastProgress_ = pa_rtclock_now();

        // Queue what the server takes now, so the sound starts with the
        // uncork; the drain (for a short write) goes after the uncork, as a
        // corked stream never drains.
        starting_ = true;
        // (size_t)-1 is the error value; in that case nothing is queued before the uncork.
        const size_t writable = pa_stream_writable_size(stream_);
        if (writable != static_cast<size_t>(-1)) pump(writable);
        starting_ = false;
        // pump may already have ended the play through fail(), which has reported it to the core.
        if (!active_) return MMSYSERR_NOERROR;
        // The uncork is sent without waiting for its answer.
        if (pa_operation* op = pa_stream_cork(stream_, 0, nullptr, nullptr)) pa_operation_unref(op);
        // A sound queued whole in one go is already exhausted, and its drain starts here.
        startDrain();
        if (active_) armWatchdog();
        return MMSYSERR_NOERROR;
    }

    // Unlike end(), reports nothing to the core; it only silences the stream and discards what is
    // queued.
    void stop() override {
        LoopLock lock(connection_->loop());
        active_ = false;
        draining_ = false;
        // A drain pending on a stopped stream never completes and would end
        // the next play. Flush before corking: a corked stream keeps what is
        // queued and would play it when uncorked.
        cancelDrain();
        // Flushing and corking are only sent on a ready stream.
        if (pa_stream_get_state(stream_) != PA_STREAM_READY) return;
        if (pa_operation* op = pa_stream_flush(stream_, nullptr, nullptr)) pa_operation_unref(op);
        if (pa_operation* op = pa_stream_cork(stream_, 1, nullptr, nullptr)) pa_operation_unref(op);
    }

private:
    // Loop thread (or lock held): hands the server up to `bytes` of audio.
    void pump(size_t bytes) {
        // Nothing more is queued once a play has ended or all its audio has been handed out.
        if (!active_ || draining_) return;
        // 4 bytes for 16-bit stereo.
        const size_t frameBytes = pa_frame_size(&spec_);
        while (bytes >= frameBytes) {
            void* data = nullptr;
            // begin_write reserves server memory and may return less than asked for.
            size_t size = bytes;
            if (pa_stream_begin_write(stream_, &data, &size) < 0 || !data) {
                return fail();
            }
            // 17640 bytes asked with 65536 reserved gives 17640 / 4 = 4410 frames.
            const size_t frames = std::min(size, bytes) / frameBytes;
            const size_t copied =
                frames == 0 ? 0 : core_->fill(static_cast<std::int16_t*>(data), frames);
            // When the core gave nothing, the reserved memory is handed back unwritten.
            if (copied == 0) {
                pa_stream_cancel_write(stream_);
            } else if (pa_stream_write(stream_, data, copied * frameBytes, nullptr, 0,
                                       PA_SEEK_RELATIVE) < 0) {
                return fail();
            }
            bytes -= copied * frameBytes;
            // The core gave fewer frames than asked (it is running out), or the reserved piece was
            // smaller than one frame.
            if (copied < frames || frames == 0) break;
        }
        // While play() is queueing, the drain waits until after the uncork.
        if (!starting_) startDrain();
    }

    // Once everything is handed out, waits for the server to play it out.
    void startDrain() {
        // Starts at most once per play, and only when the core reports Draining. If the operation
        // cannot be sent, the play ends as lost.
        if (!active_ || draining_ || core_->state() != PlaybackCore::State::Draining) return;
        draining_ = true;
        drain_ = pa_stream_drain(stream_, &PulseOutput::onDrained, this);
        if (!drain_) fail();
    }

    // Once cancelled, the operation calls no callback.
    void cancelDrain() {
        if (!drain_) return;
        pa_operation_cancel(drain_);
        pa_operation_unref(drain_);
        drain_ = nullptr;
    }

    // Reports each play once, with that play's token, and stops any drain belonging to it.
    void end(EndReason reason) {
        if (!active_) return;
        active_ = false;
        draining_ = false;
        cancelDrain();
        core_->end(reason, token_);
    }
    void fail() { end(EndReason::DeviceLost); }

    // One timer per stream; later arms move it with rttime_restart.
    void armWatchdog() {
        const pa_usec_t when = pa_rtclock_now() + kWatchdogPeriod;
        pa_context* c = pa_stream_get_context(stream_);
        if (watchdog_) {
            pa_context_rttime_restart(c, watchdog_, when);
        } else {
            watchdog_ = pa_context_rttime_new(c, when, &PulseOutput::onWatchdog, this);
        }
    }

    // Any failure ends the current play as lost. The signal also wakes connect()'s wait.
    static void onState(pa_stream* s, void* self) {
        auto* out = static_cast<PulseOutput*>(self);
        // Stream killed (device removed), or the connection is gone.
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) out->fail();
        out->connection_->signal();
    }

    // Runs on the loop thread with the lock held. A write request counts as progress for the
    // watchdog.
    static void onWrite(pa_stream*, size_t bytes, void* self) {
        auto* out = static_cast<PulseOutput*>(self);
        out->lastProgress_ = pa_rtclock_now();
        out->pump(bytes);
    }

    // While suspended, the watchdog does not end the play. Every change of suspend state counts as
    // progress.
    static void onSuspended(pa_stream* s, void* self) {
        auto* out = static_cast<PulseOutput*>(self);
        out->suspended_ = pa_stream_is_suspended(s) == 1;
        out->lastProgress_ = pa_rtclock_now();
    }

    // The operation has answered, so its reference is released here. success 0 ends the play as
    // lost.
    static void onDrained(pa_stream*, int success, void* self) {
        auto* out = static_cast<PulseOutput*>(self);
        if (out->drain_) {
            pa_operation_unref(out->drain_);
            out->drain_ = nullptr;
        }
        out->end(success ? EndReason::Finished : EndReason::DeviceLost);
    }

    // Ends a play the server has stopped serving (hung, or gone without
    // telling), so the window never waits for ever. Suspension is a pause.
    static void onWatchdog(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
        auto* out = static_cast<PulseOutput*>(self);
        if (!out->active_) return;
        // With a 250 ms buffer: 2 × 250 + 1000 = 1500 ms without progress ends the play.
        const pa_usec_t allowance = 2 * out->bufferUsec_ + kWatchdogSlack;
        if (!out->suspended_ && pa_rtclock_now() - out->lastProgress_ > allowance)
            return out->fail();
        // Re-arms every 200 ms while a play is active. Once inactive, the timer is left to lapse
        // until the next play arms it.
        out->armWatchdog();
    }

    std::shared_ptr<Connection> connection_;
    pa_stream* stream_;
    pa_sample_spec spec_;
    // Replaced by the buffer the server grants in connect().
    pa_usec_t bufferUsec_ = kTargetLatency;

    // Everything below is guarded by the loop's lock.
    PlaybackCore* core_ = nullptr;
    std::uint64_t token_ = 0;
    bool active_ = false;    // a write is playing and has not ended
    bool draining_ = false;  // everything handed out; waiting for the drain
    bool suspended_ = false;
    bool starting_ = false;  // play() is queueing the first audio
    pa_operation* drain_ = nullptr;
    pa_time_event* watchdog_ = nullptr;
    pa_usec_t lastProgress_ = 0;
};

// Accepts only 16-bit stereo PCM with consistent sizes: at 44100 Hz, nBlockAlign must be 4 and
// nAvgBytesPerSec 176400.
bool acceptable(const WAVEFORMATEX& f) {
    return f.wFormatTag == WAVE_FORMAT_PCM && f.nChannels == 2 && f.wBitsPerSample == 16 &&
           f.nBlockAlign == 4 && f.nSamplesPerSec > 0 && f.nSamplesPerSec <= PA_RATE_MAX &&
           f.nAvgBytesPerSec == f.nSamplesPerSec * 4;
}

// ---- the backend -----------------------------------------------------------

class PulseBackend final : public Backend {
public:
    explicit PulseBackend(std::shared_ptr<Connection> connection)
        : connection_(std::move(connection)) {}

    std::string name() const override { return "PulseAudio"; }

    // Asks the server again on each call and replaces the cached list.
    UINT outputCount() override {
        listOutputs();
        return static_cast<UINT>(outputs_.size());
    }

    MMRESULT outputCaps(UINT id, WAVEOUTCAPS& caps) override {
        caps = WAVEOUTCAPS{};
        // The list is loaded once here; later refreshes come only from outputCount.
        if (!outputsListed_) listOutputs();
        const std::string* name = nullptr;
        const std::string mapper = kMapperName;
        // WAVE_MAPPER is always valid and gets a fixed name.
        if (id == WAVE_MAPPER) {
            name = &mapper;
        } else if (id < outputs_.size()) {
            name = &outputs_[id].label;
        } else {
            return MMSYSERR_BADDEVICEID;
        }
        caps.vDriverVersion = kDriverVersion;
        copyName(caps.szPname, sizeof caps.szPname, *name);
        caps.dwFormats = kFormats;
        caps.wChannels = 2;
        caps.dwSupport = kOutputSupport;
        return MMSYSERR_NOERROR;
    }

    // What this program plays at: its own level, on every device. The
    // server's volumes are the user's and stay untouched.
    MMRESULT outputVolume(UINT id, DWORD& level) override {
        if (!outputsListed_) listOutputs();
        if (id >= outputs_.size()) return MMSYSERR_BADDEVICEID;
        // The same application level is reported for every device.
        level = applicationLevel().load();
        return MMSYSERR_NOERROR;
    }

    UINT inputCount() override {
        listInputs();
        return static_cast<UINT>(inputs_.size());
    }

    MMRESULT inputCaps(UINT id, WAVEINCAPS& caps) override {
        caps = WAVEINCAPS{};
        if (!inputsListed_) listInputs();
        if (id >= inputs_.size()) return MMSYSERR_BADDEVICEID;
        caps.vDriverVersion = kDriverVersion;
        copyName(caps.szPname, sizeof caps.szPname, inputs_[id].label);
        caps.dwFormats = kFormats;
        // Clamped to 1 or 2: a 6-channel source shows 2, and 0 channels shows 1.
        caps.wChannels = static_cast<WORD>(std::clamp(inputs_[id].channels, 1u, 2u));
        return MMSYSERR_NOERROR;
    }

    UINT mixerCount() override {
        listMixers();
        return static_cast<UINT>(mixers_.size());
    }

    MMRESULT mixerCaps(UINT id, MIXERCAPS& caps) override {
        caps = MIXERCAPS{};
        if (!mixersListed_) listMixers();
        if (id >= mixers_.size()) return MMSYSERR_BADDEVICEID;
        caps.vDriverVersion = kDriverVersion;
        copyName(caps.szPname, sizeof caps.szPname, mixers_[id].label);
        // Each mixer is one device, which forms its single destination.
        caps.cDestinations = 1;
        return MMSYSERR_NOERROR;
    }

    MMRESULT mixerLineInfo(UINT id, MIXERLINE& line, DWORD query) override {
        if (!mixersListed_) listMixers();
        if (id >= mixers_.size()) return MMSYSERR_BADDEVICEID;
        const DWORD kind = query & MIXER_GETLINEINFOF_QUERYMASK;
        if (kind != MIXER_GETLINEINFOF_DESTINATION && kind != MIXER_GETLINEINFOF_SOURCE)
            return MMSYSERR_INVALFLAG;
        const Mixer& mixer = mixers_[id];
        // Only destination 0 exists.
        if (line.dwDestination != 0) return MIXERR_INVALLINE;
        if (kind == MIXER_GETLINEINFOF_SOURCE && line.dwSource >= mixer.streams.size())
            return MIXERR_INVALLINE;

        // Only cbStruct and the source index survive the reset.
        const DWORD cbStruct = line.cbStruct;
        const DWORD source = line.dwSource;
        line = MIXERLINE{};
        line.cbStruct = cbStruct;
        // Two controls are reported on every line.
        line.cControls = 2;  // volume and mute
        if (kind == MIXER_GETLINEINFOF_DESTINATION) {
            line.dwLineID = 0;
            line.fdwLine = MIXERLINE_LINEF_ACTIVE;
            line.dwComponentType = mixer.output ? MIXERLINE_COMPONENTTYPE_DST_SPEAKERS
                                                : MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
            line.cChannels = mixer.channels;
            line.cConnections = static_cast<DWORD>(mixer.streams.size());
            copyName(line.szShortName, sizeof line.szShortName, mixer.description);
            copyName(line.szName, sizeof line.szName, mixer.description);
        } else {
            const Stream& stream = mixer.streams[source];
            line.dwSource = source;
            // Source 0 gets 0x10000; the destination's id is 0.
            line.dwLineID = (source + 1) << 16;
            line.fdwLine = MIXERLINE_LINEF_ACTIVE | MIXERLINE_LINEF_SOURCE;
            line.dwComponentType = mixer.output ? MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT
                                                : MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED;
            line.cChannels = stream.channels;
            copyName(line.szShortName, sizeof line.szShortName, stream.label);
            copyName(line.szName, sizeof line.szName, stream.label);
        }
        return MMSYSERR_NOERROR;
    }

    MMRESULT openOutput(UINT id, const WAVEFORMATEX& format, std::unique_ptr<OutputStream>& stream,
                        std::string& reason) override {
        if (!acceptable(format)) {
            reason = "only 16-bit stereo PCM can be played";
            return WAVERR_BADFORMAT;
        }
        // WAVE_MAPPER needs no list.
        if (id != WAVE_MAPPER && !outputsListed_) listOutputs();
        if (id != WAVE_MAPPER && id >= outputs_.size()) {
            reason = pa_strerror(PA_ERR_NOENTITY);
            return MMSYSERR_BADDEVICEID;
        }
        // By name: the server's indices change when devices come and go.
        const std::string sink = id == WAVE_MAPPER ? std::string() : outputs_[id].name;

        // Held from here through connect(), so the stream's callbacks cannot run before it is set
        // up.
        LoopLock lock(connection_->loop());
        // Reconnects if the server restarted since the last call.
        if (!connection_->ensureConnected(reason)) return MMSYSERR_NODRIVER;
        const pa_sample_spec spec{PA_SAMPLE_S16LE, format.nSamplesPerSec, 2};
        pa_channel_map map;
        pa_channel_map_init_stereo(&map);
        pa_stream* s = pa_stream_new(connection_->context(), kStreamName, &spec, &map);
        if (!s) {
            const int error = pa_context_errno(connection_->context());
            reason = pa_strerror(error);
            return codeFor(error);
        }
        // From here the output owns s; if connect() fails, its destructor releases the stream.
        auto output = std::make_unique<PulseOutput>(connection_, s, spec);
        // An empty sink becomes nullptr, which lets the server choose.
        MMRESULT result = output->connect(sink.empty() ? nullptr : sink.c_str(), reason);
        if (result == MMSYSERR_NOERROR) stream = std::move(output);
        // The server's choice failing to exist means there is no output at all.
        if (result == MMSYSERR_BADDEVICEID && id == WAVE_MAPPER) result = MMSYSERR_NODRIVER;
        return result;
    }

private:
    struct Entry {
        std::string name;   // the server's name of the device
        std::string label;  // what lists show
        unsigned channels = 0;
    };

    struct Mixer {
        std::string label;        // fits MIXERCAPS
        std::string description;  // for the line names
        bool output = true;
        unsigned channels = 0;
        std::vector<Stream> streams;
    };

    // Returns false when there is no connection or the server did not answer in time. The list
    // callers then leave their list empty.
    bool query(ServerView& view, bool streams) {
        LoopLock lock(connection_->loop());
        std::string reason;
        if (!connection_->ensureConnected(reason)) return false;
        return fetch(*connection_, view, streams);
    }

    // Labels are shortened together, and result[i] takes labels[i] for devices[i].
    static std::vector<Entry> entries(const std::vector<Device>& devices, std::size_t size) {
        std::vector<std::string> labels;
        for (const Device& d : devices) labels.push_back(d.description);
        fitNames(labels, size);
        std::vector<Entry> result;
        for (std::size_t i = 0; i < devices.size(); ++i)
            result.push_back({devices[i].name, labels[i], devices[i].channels});
        return result;
    }

    // Monitor sources are left out; the default source comes first.
    static std::vector<Device> inputDevices(const ServerView& view) {
        std::vector<Device> inputs;
        for (const Device& d : view.sources)
            if (!d.monitor) inputs.push_back(d);
        return defaultFirst(std::move(inputs), view.defaultSource);
    }

    // Marked as listed even when the query fails, so the caps calls do not ask the server every
    // time. Only outputCount asks again.
    void listOutputs() {
        ServerView view;
        outputs_.clear();
        outputsListed_ = true;
        if (!query(view, false)) return;
        outputs_ = entries(defaultFirst(view.sinks, view.defaultSink), MAXPNAMELEN);
    }

    void listInputs() {
        ServerView view;
        inputs_.clear();
        inputsListed_ = true;
        if (!query(view, false)) return;
        inputs_ = entries(inputDevices(view), MAXPNAMELEN);
    }

    // Mixer ids list the sinks first, then the input sources, and streams are matched to their
    // device by index. Labels across all devices are shortened together.
    void listMixers() {
        ServerView view;
        mixers_.clear();
        mixersListed_ = true;
        if (!query(view, true)) return;
        const std::vector<Device> sinks = defaultFirst(view.sinks, view.defaultSink);
        const std::vector<Device> sources = inputDevices(view);
        std::vector<Device> all = sinks;
        all.insert(all.end(), sources.begin(), sources.end());
        std::vector<std::string> labels;
        for (const Device& d : all) labels.push_back(d.description);
        fitNames(labels, MAXPNAMELEN);
        for (std::size_t i = 0; i < all.size(); ++i) {
            // Indices below sinks.size() are sinks.
            const bool output = i < sinks.size();
            Mixer mixer{labels[i], all[i].description, output, all[i].channels, {}};
            for (const Stream& s : output ? view.playing : view.recording)
                if (s.device == all[i].index) mixer.streams.push_back(s);
            mixers_.push_back(std::move(mixer));
        }
    }

    std::shared_ptr<Connection> connection_;
    std::vector<Entry> outputs_;
    std::vector<Entry> inputs_;
    std::vector<Mixer> mixers_;
    bool outputsListed_ = false;
    bool inputsListed_ = false;
    bool mixersListed_ = false;
};

}  // namespace

// Returns null, with reason set, when the loop cannot start or the first connection fails. The
// connection is then destroyed along with its loop.
std::unique_ptr<Backend> makePulseBackend(std::string& reason) {
    auto connection = std::make_shared<Connection>();
    if (!connection->start(reason)) return nullptr;
    {
        // ensureConnected needs the loop lock held.
        LoopLock lock(connection->loop());
        if (!connection->ensureConnected(reason)) return nullptr;
    }
    return std::make_unique<PulseBackend>(connection);
}

}  // namespace audio
