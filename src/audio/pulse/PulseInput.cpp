/*
 * Captures mono float samples from one source and reports the source's volume. connect() installs
 * state and read callbacks and waits until the stream is ready or has failed. From then on onRead
 * hands each readable fragment to the caller's samples callback on the loop thread, and onState
 * turns a later failure into a single lost() call. Volume can be read synchronously through
 * volumeDb(), or watched through the Connection's source subscription, which starts an
 * asynchronous info request and reports only values that differ from the last one.
 */
#include "audio/pulse/PulseInput.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

namespace audio::pulse {

namespace {

// Fragments of this length wake our loop thread: ten a second is plenty for
// levels measured over a fifth of a second or more.
constexpr pa_usec_t kFragment = 100 * PA_USEC_PER_MSEC;

}  // namespace

PulseInput::PulseInput(std::shared_ptr<Connection> connection, StreamRef stream,
                       const pa_sample_spec& spec, CaptureCallbacks callbacks)
    : connection_(std::move(connection)),
      stream_(std::move(stream)),
      spec_(spec),
      callbacks_(std::move(callbacks)) {}

// Detaching the callbacks first, under the lock, keeps the loop thread from calling into a
// half-destroyed object.
PulseInput::~PulseInput() {
    LoopLock lock(connection_->loop());
    pa_stream_set_state_callback(stream_.get(), nullptr, nullptr);
    pa_stream_set_read_callback(stream_.get(), nullptr, nullptr);
    connection_->unwatchSources(this);
    volumeChanged_ = nullptr;
    cancel(volumeQuery_);
    // A stream still being created is handed to closeWhenSettled. That callback gets no userdata,
    // so it never touches this object.
    if (pa_stream_get_state(stream_.get()) == PA_STREAM_CREATING) {
        // As with an output given up on a stalled server: it closes itself
        // once it settles.
        pa_stream_set_state_callback(stream_.get(), &PulseInput::closeWhenSettled, nullptr);
        stream_.release();
        return;
    }
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_.get()))) pa_stream_disconnect(stream_.get());
    stream_.reset();
}

// Runs on the loop thread for an abandoned stream. On ready it disconnects, which leads to a
// terminated state; on that state or a failure it clears itself and drops the reference taken over
// from the destructor.
void PulseInput::closeWhenSettled(pa_stream* s, void*) {
    const pa_stream_state_t state = pa_stream_get_state(s);
    if (state == PA_STREAM_READY) {
        pa_stream_disconnect(s);
    } else if (!PA_STREAM_IS_GOOD(state)) {
        pa_stream_set_state_callback(s, nullptr, nullptr);
        pa_stream_unref(s);
    }
}

MMRESULT PulseInput::connect(const char* source, std::string& reason) {
    pa_stream_set_state_callback(stream_.get(), &PulseInput::onState, this);
    pa_stream_set_read_callback(stream_.get(), &PulseInput::onRead, this);

    pa_buffer_attr attr;
    // -1 leaves these fields to the server's defaults.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    // fragsize is in bytes for 100 ms. At 48000 Hz mono float that is 48000 × 4 × 0.1 = 19200
    // bytes.
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragment, &spec_));
    // Never moved: a server moving a capture whose source went would most
    // likely move it onto a monitor, and the room would then be measured
    // from what this program plays.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    pa_context* c = connection_->context();
    if (pa_stream_connect_record(stream_.get(), source, &attr, flags) < 0) {
        const int error = pa_context_errno(c);
        reason = pa_strerror(error);
        return codeFor(error);
    }
    // The same pattern as the context: wait until ready or any failed state, with answered false
    // only on timeout.
    const bool answered = connection_->wait([this] {
        const pa_stream_state_t s = pa_stream_get_state(stream_.get());
        return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
    });
    // ready_ gates onState, so failures during connect are returned here instead of being reported
    // through lost().
    if (pa_stream_get_state(stream_.get()) == PA_STREAM_READY) {
        ready_ = true;
        return MMSYSERR_NOERROR;
    }
    const int error = answered ? pa_context_errno(c) : PA_ERR_TIMEOUT;
    reason = answered ? pa_strerror(error) : kUnansweredReason;
    // An answered failure with no error number set is passed as PA_ERR_UNKNOWN, which codeFor
    // turns into MMSYSERR_ERROR.
    return codeFor(error == 0 ? PA_ERR_UNKNOWN : error);
}

// lost_ makes this run once, even when both a read error and a state change report the loss. Reads
// stop before the caller hears of it.
void PulseInput::lose() {
    if (lost_) return;
    lost_ = true;
    pa_stream_set_read_callback(stream_.get(), nullptr, nullptr);
    if (callbacks_.lost) callbacks_.lost();
}

void PulseInput::onState(pa_stream* s, void* self) {
    auto* in = static_cast<PulseInput*>(self);
    // Signals first so a connect() waiting on the state wakes up.
    in->connection_->signal();
    // Failed or ended while capturing: the source went, or the server.
    if (in->ready_ && !PA_STREAM_IS_GOOD(pa_stream_get_state(s))) in->lose();
}

void PulseInput::onRead(pa_stream* s, size_t, void* self) {
    auto* in = static_cast<PulseInput*>(self);
    const void* data = nullptr;
    size_t bytes = 0;
    // Drains every fragment available now. Each successful peek of data must be followed by a drop
    // to move on.
    while (pa_stream_readable_size(s) > 0) {
        if (pa_stream_peek(s, &data, &bytes) < 0) {
            in->lose();
            return;
        }
        if (bytes == 0) return;
        // A hole (data null) is audio the server lost: nothing to measure.
        if (data && in->callbacks_.samples) {
            // A trailing partial float is ignored; for example, 19202 bytes give 4800 samples.
            const std::size_t count = bytes / sizeof(float);
            // The peeked buffer is passed directly when float-aligned. Otherwise it is copied into
            // aligned_, which is reused and grows as needed.
            if (reinterpret_cast<std::uintptr_t>(data) % alignof(float) == 0) {
                in->callbacks_.samples(static_cast<const float*>(data), count);
            } else {
                in->aligned_.resize(count);
                std::memcpy(in->aligned_.data(), data, count * sizeof(float));
                in->callbacks_.samples(in->aligned_.data(), count);
            }
        }
        pa_stream_drop(s);
    }
}

std::optional<double> PulseInput::volumeOf(const pa_source_info& info) {
    // Uses the loudest channel. A muted source reports minus infinity dB instead of its stored
    // volume.
    const pa_volume_t volume = info.mute ? PA_VOLUME_MUTED : pa_cvolume_max(&info.volume);
    if (volume == PA_VOLUME_MUTED) return -std::numeric_limits<double>::infinity();
    return pa_sw_volume_to_dB(volume);
}

// Synchronous, lock held, waiting up to the answer timeout. Returns nullopt when the stream is not
// ready, has no source, or the request fails or times out.
std::optional<double> PulseInput::querySource() {
    if (pa_stream_get_state(stream_.get()) != PA_STREAM_READY) return std::nullopt;
    const std::uint32_t source = pa_stream_get_device_index(stream_.get());
    if (source == PA_INVALID_INDEX) return std::nullopt;
    // answer_ stays empty if the server ends the reply without an item.
    answer_.reset();
    answered_ = false;
    Operation query{pa_context_get_source_info_by_index(connection_->context(), source,
                                                        &PulseInput::onSourceFacts, this)};
    if (!query) return std::nullopt;
    if (!connection_->wait([this] { return answered_; })) {
        cancel(query);
        return std::nullopt;
    }
    return answer_;
}

// The item call stores the value; only the end-of-list call marks the query answered and wakes the
// waiter.
void PulseInput::onSourceFacts(pa_context*, const pa_source_info* info, int eol, void* self) {
    auto* in = static_cast<PulseInput*>(self);
    if (eol == 0 && info) in->answer_ = volumeOf(*info);
    if (eol != 0) {
        in->answered_ = true;
        in->connection_->signal();
    }
}

std::optional<double> PulseInput::volumeDb() {
    LoopLock lock(connection_->loop());
    return querySource();
}

void PulseInput::watchVolume(VolumeCallback changed) {
    LoopLock lock(connection_->loop());
    volumeChanged_ = std::move(changed);
    if (!volumeChanged_) {
        connection_->unwatchSources(this);
        cancel(volumeQuery_);
        return;
    }
    // lastVolume_ starts from a synchronous read, so a first event reporting the same level is not
    // passed on.
    lastVolume_ = querySource();
    // The watcher is keyed by this object. Events for other sources are ignored by comparing
    // against the stream's current source index.
    connection_->watchSources(this, [this](std::uint32_t source) {
        if (source == pa_stream_get_device_index(stream_.get())) requestVolume();
    });
}

void PulseInput::requestVolume() {
    if (!volumeChanged_ || pa_stream_get_state(stream_.get()) != PA_STREAM_READY) return;
    const std::uint32_t source = pa_stream_get_device_index(stream_.get());
    if (source == PA_INVALID_INDEX) return;
    // A newer change replaces an unanswered request, so only the latest answer is reported.
    cancel(volumeQuery_);
    volumeQuery_.reset(pa_context_get_source_info_by_index(connection_->context(), source,
                                                           &PulseInput::onVolumeFacts, this));
}

void PulseInput::onVolumeFacts(pa_context*, const pa_source_info* info, int eol, void* self) {
    auto* in = static_cast<PulseInput*>(self);
    if (eol != 0) {
        // The end call releases the operation handle; the value was already delivered by the item
        // call.
        in->volumeQuery_.reset();
        return;
    }
    if (!info || !in->volumeChanged_) return;
    const std::optional<double> volume = volumeOf(*info);
    // Suppresses events whose change left the volume and mute as they were.
    if (volume == in->lastVolume_) return;
    in->lastVolume_ = volume;
    in->volumeChanged_(volume);
}

}  // namespace audio::pulse
