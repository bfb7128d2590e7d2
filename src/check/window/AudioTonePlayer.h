// The hearing check's player on the audio layer: one output opened for the
// whole check at the level recorded at Begin, each presentation written as
// 32-bit float samples where the sound system takes them, so that quiet tones
// keep their shape, and as 16-bit samples where it does not.
//
// A presentation counts as started when the audio layer says its first
// sample has reached the output (the sound system's own report, plus the
// device latency it gives), and as played only when its end comes in time
// after that; one the output cuts, holds up or loses is reported as such
// (see TonePlayer::Listener).
#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "audio/audio.h"
#include "check/procedure/CheckClock.h"
#include "check/procedure/TonePlayer.h"

namespace check {

class AudioTonePlayer final : public QObject, public TonePlayer, public MessageTarget {
    Q_OBJECT

public:
    // How much later than its length after its start a presentation's end
    // may come before it counts as held up by a stalled output. Covers the
    // output's own reporting delay on a busy machine.
    static constexpr std::int64_t LateEndMs = 1000;
    // How much shorter than its length a presentation may seem before it
    // counts as ended early (the start is reported with the latency the
    // sound system last measured, which may be off by a few blocks).
    static constexpr std::int64_t EarlyEndMs = 250;

    explicit AudioTonePlayer(CheckClock& clock);
    ~AudioTonePlayer() override;

    QString open(const ToneOutput& output) override;
    QString play(const PresentationSamples& samples) override;
    void stop() override;
    void close() override;

    std::optional<double> outputVolumeDb() const override;
    int deviceSampleBits() const override;

    // Whether the open output takes float samples (else 16-bit ones).
    bool floatSamples() const { return floatSamples_; }

    // From audio threads: hands the done message to the GUI thread.
    void post(UINT message, std::uintptr_t wParam, std::intptr_t lParam) override;

private:
    // The audio threads' reports, queued to this thread by name: their
    // arguments are copied by the event itself, never read from a functor the
    // audio thread built.
    Q_INVOKABLE void startedOnOutput(quint32 handle, quint64 write, qint64 audibleInUs);
    Q_INVOKABLE void underflowOnOutput(quint32 handle, quint64 write);
    void writeDone();
    void writeStarted(std::uint64_t write, std::chrono::microseconds audibleIn);
    void reportStarted(std::int64_t atMs, bool watchEnd);
    void endLate();
    void cut(const QString& why);
    void fail(const QString& why);
    void cancelTasks();

    CheckClock& clock_;
    HWAVEOUT out_ = 0;
    int sampleRate_ = 0;
    bool floatSamples_ = false;
    WAVEHDR header_{};
    // The samples of the write in flight, in the output's format.
    std::vector<float> floatBuffer_;
    std::vector<std::int16_t> intBuffer_;
    bool queued_ = false;   // the last write is out and its done message not yet handled
    bool stopped_ = false;  // ... and it was stopped or reported: its end is not reported
    // Writes whose done message has not been handled: each write gets
    // exactly one, so while more than one is pending the next is an earlier
    // write's (stopped before a close) and must not end the current one.
    int donesPending_ = 0;
    std::uint64_t write_ = 0;        // the audio layer's number of the write in flight
    std::int64_t lengthMs_ = 0;      // how long it lasts
    std::int64_t playedAtMs_ = 0;    // when it was written
    std::int64_t startedAtMs_ = -1;  // when it started to sound; -1 before
    bool underflowed_ = false;       // the output ran dry of it while it played
    CheckClock::TaskId startTask_ = 0;
    CheckClock::TaskId lateTask_ = 0;
    // Plays the output's stall watchdog ended in a row with nothing
    // sounding in between: a second means the sound system is not coming back.
    int stallsInARow_ = 0;
};

}  // namespace check
