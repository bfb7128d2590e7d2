#include "audio/pulse/PulseOutput.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

namespace audio::pulse {

namespace {

// The server asks for more every kRequestSize, and each request wakes our
// loop thread: at 10 ms (the server's choice for a 40 ms buffer) a looped
// tone cost about 0.6 CPU seconds a minute, at 100 ms about 0.13. With
// adjusted latency the sink runs (250 - 2 x 100) / 2 = 25 ms ahead at most.
constexpr pa_usec_t kRequestSize = 100 * PA_USEC_PER_MSEC;
// A stream that asks for nothing for longer than twice its buffer plus this is
// considered dead; a shorter stall is waited out.
constexpr pa_usec_t kWatchdogSlack =
    std::chrono::duration_cast<std::chrono::microseconds>(kStallAllowance).count();
constexpr pa_usec_t kWatchdogPeriod = 200 * PA_USEC_PER_MSEC;

}  // namespace

PulseOutput::PulseOutput(std::shared_ptr<Connection> connection, StreamRef stream,
                         const pa_sample_spec& spec)
    : connection_(std::move(connection)), stream_(std::move(stream)), spec_(spec) {}

PulseOutput::~PulseOutput() {
    LoopLock lock(connection_->loop());
    active_ = false;
    pa_stream_set_state_callback(stream_.get(), nullptr, nullptr);
    pa_stream_set_write_callback(stream_.get(), nullptr, nullptr);
    pa_stream_set_suspended_callback(stream_.get(), nullptr, nullptr);
    pa_stream_set_underflow_callback(stream_.get(), nullptr, nullptr);
    pa_stream_set_moved_callback(stream_.get(), nullptr, nullptr);
    connection_->unwatchSinks(this);
    volumeChanged_ = nullptr;
    cancel(alive_);
    cancel(uncork_);
    cancel(volumeQuery_);
    cancelDrain();
    if (watchdog_) pa_threaded_mainloop_get_api(connection_->loop())->time_free(watchdog_);
    if (pa_stream_get_state(stream_.get()) == PA_STREAM_CREATING) {
        // An open that gave up on a stalled server: the server would still
        // create the stream later and keep it, corked, for as long as we are
        // connected. It cannot be disconnected before it exists, so it
        // closes itself once it settles, holding our reference till then.
        pa_stream_set_state_callback(stream_.get(), &PulseOutput::closeWhenSettled, nullptr);
        stream_.release();
        return;
    }
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_.get()))) pa_stream_disconnect(stream_.get());
    // Under the lock: libpulse objects are the loop's.
    stream_.reset();
}

void PulseOutput::closeWhenSettled(pa_stream* s, void*) {
    const pa_stream_state_t state = pa_stream_get_state(s);
    if (state == PA_STREAM_READY) {
        pa_stream_disconnect(s);  // comes back here as terminated
    } else if (!PA_STREAM_IS_GOOD(state)) {
        pa_stream_set_state_callback(s, nullptr, nullptr);
        pa_stream_unref(s);
    }
}

// Lock held. Connects to `sink` (null: the server's choice) and waits
// until the server accepts or refuses.
MMRESULT PulseOutput::connect(const char* sink, std::string& reason) {
    pa_stream_set_state_callback(stream_.get(), &PulseOutput::onState, this);
    pa_stream_set_write_callback(stream_.get(), &PulseOutput::onWrite, this);
    pa_stream_set_suspended_callback(stream_.get(), &PulseOutput::onSuspended, this);
    pa_stream_set_underflow_callback(stream_.get(), &PulseOutput::onUnderflow, this);

    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kTargetLatency, &spec_));
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(kRequestSize, &spec_));
    attr.fragsize = static_cast<std::uint32_t>(-1);
    // A chosen device must not be swapped for another behind the user's
    // back; the default one follows wherever the server routes it.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED |
                                                (sink ? PA_STREAM_DONT_MOVE : 0));
    pa_context* c = connection_->context();
    if (pa_stream_connect_playback(stream_.get(), sink, &attr, flags, nullptr, nullptr) < 0) {
        const int error = pa_context_errno(c);
        reason = pa_strerror(error);
        return codeFor(error);
    }
    const bool answered = connection_->wait([this] {
        const pa_stream_state_t s = pa_stream_get_state(stream_.get());
        return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
    });
    if (pa_stream_get_state(stream_.get()) == PA_STREAM_READY) {
        if (const pa_buffer_attr* real = pa_stream_get_buffer_attr(stream_.get()))
            bufferUsec_ = pa_bytes_to_usec(real->tlength, &spec_);
        pa_stream_set_moved_callback(stream_.get(), &PulseOutput::onMoved, this);
        return MMSYSERR_NOERROR;
    }
    const int error = answered ? pa_context_errno(c) : PA_ERR_TIMEOUT;
    reason = answered ? pa_strerror(error) : kUnansweredReason;
    return codeFor(error == 0 ? PA_ERR_UNKNOWN : error);
}

MMRESULT PulseOutput::play(PlaybackCore& core, std::string& reason) {
    LoopLock lock(connection_->loop());
    if (pa_stream_get_state(stream_.get()) != PA_STREAM_READY) {
        const int error = pa_context_errno(pa_stream_get_context(stream_.get()));
        reason = pa_strerror(error ? error : PA_ERR_BADSTATE);
        return MMSYSERR_NODRIVER;
    }
    cancelDrain();
    core_ = &core;
    token_ = core.token();
    active_ = true;
    draining_ = false;
    suspended_ = pa_stream_is_suspended(stream_.get()) == 1;
    lastProgress_ = pa_rtclock_now();

    // Queue what the server takes now, so the sound starts with the
    // uncork; the drain (for a short write) goes after the uncork, as a
    // corked stream never drains.
    starting_ = true;
    const size_t writable = pa_stream_writable_size(stream_.get());
    if (writable != static_cast<size_t>(-1)) pump(writable);
    starting_ = false;
    if (!active_) return MMSYSERR_NOERROR;
    // Uncork only once the server has answered after the audio was queued.
    // A stalled server that wakes carries out everything it was sent in
    // one go: an uncork sent with the audio would start the sink before
    // the flush of a play given up meanwhile, and a fragment of it would
    // sound. The round trip costs a millisecond when the server answers.
    cancel(alive_);
    cancel(uncork_);
    alive_.reset(pa_stream_update_timing_info(stream_.get(), &PulseOutput::onAlive, this));
    if (!alive_) fail();
    if (active_) armWatchdog();
    return MMSYSERR_NOERROR;
}

void PulseOutput::onAlive(pa_stream* s, int success, void* self) {
    auto* out = static_cast<PulseOutput*>(self);
    out->alive_.reset();
    if (!out->active_) return;
    if (!success) return out->fail();
    // The server starts the sink on the uncork; its answer says the first
    // frames are on their way to the device.
    out->uncork_.reset(pa_stream_cork(s, 0, &PulseOutput::onUncorked, out));
    out->startDrain();
}

void PulseOutput::stop() {
    LoopLock lock(connection_->loop());
    active_ = false;
    draining_ = false;
    // A drain pending on a stopped stream never completes and would end
    // the next play. Flush before corking: a corked stream keeps what is
    // queued and would play it when uncorked.
    cancelDrain();
    cancel(alive_);
    cancel(uncork_);
    if (pa_stream_get_state(stream_.get()) != PA_STREAM_READY) return;
    // The server carries both out in order; nothing waits for their answers.
    Operation{pa_stream_flush(stream_.get(), nullptr, nullptr)};
    Operation{pa_stream_cork(stream_.get(), 1, nullptr, nullptr)};
}

// Loop thread (or lock held): hands the server up to `bytes` of audio.
void PulseOutput::pump(size_t bytes) {
    if (!active_ || draining_) return;
    const size_t frameBytes = pa_frame_size(&spec_);
    while (bytes >= frameBytes) {
        void* data = nullptr;
        size_t size = bytes;
        if (pa_stream_begin_write(stream_.get(), &data, &size) < 0 || !data) {
            return fail();
        }
        const size_t frames = std::min(size, bytes) / frameBytes;
        size_t copied = 0;
        if (frames > 0 && spec_.format == PA_SAMPLE_FLOAT32LE)
            copied = core_->fill(static_cast<float*>(data), frames);
        else if (frames > 0)
            copied = core_->fill(static_cast<std::int16_t*>(data), frames);
        if (copied == 0) {
            pa_stream_cancel_write(stream_.get());
        } else if (pa_stream_write(stream_.get(), data, copied * frameBytes, nullptr, 0,
                                   PA_SEEK_RELATIVE) < 0) {
            return fail();
        }
        bytes -= copied * frameBytes;
        if (copied < frames || frames == 0) break;
    }
    if (!starting_) startDrain();
}

// Once everything is handed out, waits for the server to play it out.
void PulseOutput::startDrain() {
    if (!active_ || draining_ || alive_ || core_->state() != PlaybackCore::State::Draining) return;
    draining_ = true;
    drain_.reset(pa_stream_drain(stream_.get(), &PulseOutput::onDrained, this));
    if (!drain_) fail();
}

void PulseOutput::cancelDrain() { cancel(drain_); }

void PulseOutput::end(EndReason reason) {
    if (!active_) return;
    active_ = false;
    draining_ = false;
    cancelDrain();
    core_->end(reason, token_);
}

void PulseOutput::armWatchdog() {
    const pa_usec_t when = pa_rtclock_now() + kWatchdogPeriod;
    pa_context* c = pa_stream_get_context(stream_.get());
    if (watchdog_) {
        pa_context_rttime_restart(c, watchdog_, when);
    } else {
        watchdog_ = pa_context_rttime_new(c, when, &PulseOutput::onWatchdog, this);
    }
}

void PulseOutput::onState(pa_stream* s, void* self) {
    auto* out = static_cast<PulseOutput*>(self);
    // Stream killed (device removed), or the connection is gone.
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) out->fail();
    out->connection_->signal();
}

void PulseOutput::onWrite(pa_stream*, size_t bytes, void* self) {
    auto* out = static_cast<PulseOutput*>(self);
    out->lastProgress_ = pa_rtclock_now();
    out->pump(bytes);
}

void PulseOutput::onSuspended(pa_stream* s, void* self) {
    auto* out = static_cast<PulseOutput*>(self);
    out->suspended_ = pa_stream_is_suspended(s) == 1;
    out->lastProgress_ = pa_rtclock_now();
}

// The server ran out of this stream's audio while it played: the sink went
// silent for a while. Said while the write still had audio to hand out (at
// the end of a drain the buffer empties by design), and the buffer is let
// grow so that the next write survives what starved this one.
void PulseOutput::onUnderflow(pa_stream* s, void* self) {
    auto* out = static_cast<PulseOutput*>(self);
    if (!out->active_ || out->draining_ || out->alive_ || out->uncork_) return;
    out->core_->underflowed(out->token_);
    if (out->bufferUsec_ >= kLongestLatency) return;
    out->bufferUsec_ = std::min(2 * out->bufferUsec_, kLongestLatency);
    const pa_buffer_attr* now = pa_stream_get_buffer_attr(s);
    if (!now) return;
    pa_buffer_attr grown = *now;
    grown.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(out->bufferUsec_, &out->spec_));
    grown.prebuf = static_cast<std::uint32_t>(-1);
    Operation{pa_stream_set_buffer_attr(s, &grown, nullptr, nullptr)};
}

void PulseOutput::onDrained(pa_stream*, int success, void* self) {
    auto* out = static_cast<PulseOutput*>(self);
    out->drain_.reset();
    out->end(success ? EndReason::Finished : EndReason::DeviceLost);
}

// Ends a play the server has stopped serving for good (hung, or gone without
// telling), so the window never waits for ever; a stall of seconds is
// waited out and the play goes on. Suspension is a pause.
void PulseOutput::onWatchdog(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto* out = static_cast<PulseOutput*>(self);
    if (!out->active_) return;
    const pa_usec_t allowance = 2 * out->bufferUsec_ + kWatchdogSlack;
    if (!out->suspended_ && pa_rtclock_now() - out->lastProgress_ > allowance) return out->stall();
    out->armWatchdog();
}

// The server has taken nothing for longer than a stall may last. What it
// holds of this play must never be heard later, as a fragment after the
// server wakes: flush and cork (carried out in order once it does), then
// end the play as stalled; the stream serves the next play if the server
// comes back, and a stream the server has dropped fails on its own.
void PulseOutput::stall() {
    if (!active_) return;
    cancel(alive_);
    cancel(uncork_);
    if (pa_stream_get_state(stream_.get()) == PA_STREAM_READY) {
        Operation{pa_stream_flush(stream_.get(), nullptr, nullptr)};
        Operation{pa_stream_cork(stream_.get(), 1, nullptr, nullptr)};
    }
    end(EndReason::Stalled);
}

void PulseOutput::onUncorked(pa_stream* s, int success, void* self) {
    auto* out = static_cast<PulseOutput*>(self);
    out->uncork_.reset();
    if (!success || !out->active_) return;
    // What remains is the sink's own latency, as measured just before.
    pa_usec_t sinkUsec = 0;
    if (const pa_timing_info* timing = pa_stream_get_timing_info(s))
        sinkUsec = std::min<pa_usec_t>(timing->sink_usec, out->bufferUsec_);
    out->lastProgress_ = pa_rtclock_now();
    out->core_->started(out->token_, std::chrono::microseconds(sinkUsec));
}

PulseOutput::SinkFacts PulseOutput::factsOf(const pa_sink_info& info) {
    SinkFacts facts;
    // The loudest channel: a balance turns the others down from it.
    const pa_volume_t volume = info.mute ? PA_VOLUME_MUTED : pa_cvolume_max(&info.volume);
    facts.volumeDb = volume == PA_VOLUME_MUTED ? -std::numeric_limits<double>::infinity()
                                               : pa_sw_volume_to_dB(volume);
    switch (info.sample_spec.format) {
        case PA_SAMPLE_FLOAT32LE:
        case PA_SAMPLE_FLOAT32BE:
        case PA_SAMPLE_S32LE:
        case PA_SAMPLE_S32BE:
            facts.sampleBits = 32;
            break;
        case PA_SAMPLE_S24LE:
        case PA_SAMPLE_S24BE:
        case PA_SAMPLE_S24_32LE:
        case PA_SAMPLE_S24_32BE:
            facts.sampleBits = 24;
            break;
        case PA_SAMPLE_U8:
        case PA_SAMPLE_ALAW:
        case PA_SAMPLE_ULAW:
            facts.sampleBits = 8;
            break;
        default:
            facts.sampleBits = 16;
            break;
    }
    return facts;
}

std::optional<PulseOutput::SinkFacts> PulseOutput::querySink() {
    if (pa_stream_get_state(stream_.get()) != PA_STREAM_READY) return std::nullopt;
    const std::uint32_t sink = pa_stream_get_device_index(stream_.get());
    if (sink == PA_INVALID_INDEX) return std::nullopt;
    answer_.reset();
    answered_ = false;
    Operation query{pa_context_get_sink_info_by_index(connection_->context(), sink,
                                                      &PulseOutput::onSinkFacts, this)};
    if (!query) return std::nullopt;
    if (!connection_->wait([this] { return answered_; })) {
        cancel(query);
        return std::nullopt;
    }
    return answer_;
}

void PulseOutput::onSinkFacts(pa_context*, const pa_sink_info* info, int eol, void* self) {
    auto* out = static_cast<PulseOutput*>(self);
    if (eol == 0 && info) out->answer_ = factsOf(*info);
    if (eol != 0) {
        out->answered_ = true;
        out->connection_->signal();
    }
}

std::optional<double> PulseOutput::volumeDb() {
    LoopLock lock(connection_->loop());
    const std::optional<SinkFacts> facts = querySink();
    return facts ? facts->volumeDb : std::nullopt;
}

int PulseOutput::deviceSampleBits() {
    LoopLock lock(connection_->loop());
    const std::optional<SinkFacts> facts = querySink();
    return facts ? facts->sampleBits : 16;
}

void PulseOutput::watchVolume(VolumeCallback changed) {
    LoopLock lock(connection_->loop());
    volumeChanged_ = std::move(changed);
    if (!volumeChanged_) {
        connection_->unwatchSinks(this);
        cancel(volumeQuery_);
        return;
    }
    // The volume now is what a change is told against.
    const std::optional<SinkFacts> facts = querySink();
    lastVolume_ = facts ? facts->volumeDb : std::nullopt;
    connection_->watchSinks(this, [this](std::uint32_t sink) {
        if (sink == pa_stream_get_device_index(stream_.get())) requestVolume();
    });
}

// Loop thread: reads the volume again without waiting; the answer tells the
// watcher if it differs from what it was last told.
void PulseOutput::requestVolume() {
    if (!volumeChanged_ || pa_stream_get_state(stream_.get()) != PA_STREAM_READY) return;
    const std::uint32_t sink = pa_stream_get_device_index(stream_.get());
    if (sink == PA_INVALID_INDEX) return;
    cancel(volumeQuery_);
    volumeQuery_.reset(pa_context_get_sink_info_by_index(connection_->context(), sink,
                                                         &PulseOutput::onVolumeFacts, this));
}

void PulseOutput::onVolumeFacts(pa_context*, const pa_sink_info* info, int eol, void* self) {
    auto* out = static_cast<PulseOutput*>(self);
    if (eol != 0) {
        out->volumeQuery_.reset();
        return;
    }
    if (!info || !out->volumeChanged_) return;
    const std::optional<double> volume = factsOf(*info).volumeDb;
    if (volume == out->lastVolume_) return;
    out->lastVolume_ = volume;
    out->volumeChanged_(volume);
}

// The server moved the stream to another sink (the default one changed, or
// its sink went): its volume may differ.
void PulseOutput::onMoved(pa_stream*, void* self) {
    static_cast<PulseOutput*>(self)->requestVolume();
}

}  // namespace audio::pulse
