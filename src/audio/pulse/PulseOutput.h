// One open output on the sound server: a stream, fed from a PlaybackCore.
//
// Threads: the GUI thread calls connect(), play(), stop() and the destructor,
// each under the loop lock; the loop thread runs the callbacks (write,
// drain, state, watchdog) with the lock held. Either may end the play, and
// only through core.end(reason, token), whose callback posts the done
// message. The stream is destroyed before the core it reads from.
#pragma once

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "audio/backend.h"
#include "audio/pulse/Connection.h"
#include "audio/pulse/Handles.h"

namespace audio::pulse {

// The stream's buffer. A reset flushes what the server holds, so the buffer
// may be longer than the delay a reset may have.
inline constexpr pa_usec_t kTargetLatency = 250 * PA_USEC_PER_MSEC;
// After an underrun the buffer may grow up to this, so that a busy machine
// starves it no more; a start and a stop keep their speed (a play starts
// with what the server takes, a stop flushes).
inline constexpr pa_usec_t kLongestLatency = 2000 * PA_USEC_PER_MSEC;

class PulseOutput final : public OutputStream {
public:
    PulseOutput(std::shared_ptr<Connection> connection, StreamRef stream,
                const pa_sample_spec& spec);
    ~PulseOutput() override;

    // Lock held. Connects to `sink` (null: the server's choice) and waits
    // until the server accepts or refuses.
    MMRESULT connect(const char* sink, std::string& reason);

    MMRESULT play(PlaybackCore& core, std::string& reason) override;
    void stop() override;

    std::optional<double> volumeDb() override;
    int deviceSampleBits() override;
    void watchVolume(VolumeCallback changed) override;

private:
    // What the server says of the sink the stream plays on.
    struct SinkFacts {
        std::optional<double> volumeDb;
        int sampleBits = 16;
    };
    // Lock held: asks the server and waits (bounded); none without an answer.
    std::optional<SinkFacts> querySink();
    void requestVolume();
    static SinkFacts factsOf(const pa_sink_info& info);
    static void onSinkFacts(pa_context*, const pa_sink_info* info, int eol, void* self);
    static void onVolumeFacts(pa_context*, const pa_sink_info* info, int eol, void* self);
    static void onMoved(pa_stream*, void* self);
    static void onAlive(pa_stream* s, int success, void* self);
    static void onUncorked(pa_stream*, int success, void* self);

    void pump(size_t bytes);
    void startDrain();
    void cancelDrain();
    void end(EndReason reason);
    void fail() { end(EndReason::DeviceLost); }
    void armWatchdog();
    void stall();

    static void onState(pa_stream* s, void* self);
    static void onWrite(pa_stream*, size_t bytes, void* self);
    static void onSuspended(pa_stream* s, void* self);
    static void onUnderflow(pa_stream* s, void* self);
    static void onDrained(pa_stream*, int success, void* self);
    static void closeWhenSettled(pa_stream* s, void*);
    static void onWatchdog(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self);

    std::shared_ptr<Connection> connection_;
    StreamRef stream_;
    pa_sample_spec spec_;
    pa_usec_t bufferUsec_ = kTargetLatency;

    // Everything below is guarded by the loop's lock.
    PlaybackCore* core_ = nullptr;
    std::uint64_t token_ = 0;
    bool active_ = false;    // a write is playing and has not ended
    bool draining_ = false;  // everything handed out; waiting for the drain
    bool suspended_ = false;
    bool starting_ = false;  // play() is queueing the first audio
    Operation drain_;
    Operation alive_;        // the round trip a play waits for before its uncork
    Operation uncork_;       // the uncork of the play in progress, until the server has done it
    Operation volumeQuery_;  // a volume read after a change event
    VolumeCallback volumeChanged_;
    std::optional<double> lastVolume_;  // what volumeChanged_ was last told (or read first)
    std::optional<SinkFacts> answer_;   // filled by a waiting querySink()
    bool answered_ = false;
    pa_time_event* watchdog_ = nullptr;
    pa_usec_t lastProgress_ = 0;
};

}  // namespace audio::pulse
