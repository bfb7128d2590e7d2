// The hearing check's player on the audio layer: one output opened for the
// whole check at the level recorded at Begin, each presentation written as
// 32-bit float samples where the sound system takes them, so that quiet tones
// keep their shape, and as 16-bit samples where it does not.
#pragma once

#include <QObject>
#include <cstdint>
#include <vector>

#include "audio/audio.h"
#include "check/CheckClock.h"
#include "check/TonePlayer.h"

namespace check {

class AudioTonePlayer final : public QObject, public TonePlayer, public MessageTarget {
public:
    explicit AudioTonePlayer(CheckClock& clock);
    ~AudioTonePlayer() override;

    bool open(const ToneOutput& output, QString& error) override;
    bool play(const PresentationSamples& samples, QString& error) override;
    void stop() override;
    void close() override;

    // Whether the open output takes float samples (else 16-bit ones).
    bool floatSamples() const { return floatSamples_; }

    // From audio threads: hands the done message to the GUI thread.
    void post(UINT message, std::uintptr_t wParam, std::intptr_t lParam) override;

private:
    void writeDone();

    CheckClock& clock_;
    HWAVEOUT out_ = 0;
    int sampleRate_ = 0;
    bool floatSamples_ = false;
    WAVEHDR header_{};
    // The samples of the write in flight, in the output's format.
    std::vector<float> floatBuffer_;
    std::vector<std::int16_t> intBuffer_;
    bool queued_ = false;   // the last write is out and its done message not yet handled
    bool stopped_ = false;  // ... and it was stopped: its end is not reported
    // Writes whose done message has not been handled: each write gets
    // exactly one, so while more than one is pending the next is an earlier
    // write's (stopped before a close) and must not end the current one.
    int donesPending_ = 0;
};

}  // namespace check
