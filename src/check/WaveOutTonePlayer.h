// A stop-gap player for the hearing check: plays presentations as 16-bit
// samples through the waveform-audio operations, the way the main window
// plays its tone. To be replaced by a player on the audio layer's own
// floating-point streams.
#pragma once

#include <QObject>
#include <cstdint>
#include <vector>

#include "audio/audio.h"
#include "check/CheckClock.h"
#include "check/TonePlayer.h"

namespace check {

class WaveOutTonePlayer final : public QObject, public TonePlayer, public MessageTarget {
public:
    explicit WaveOutTonePlayer(CheckClock& clock);
    ~WaveOutTonePlayer() override;

    bool open(const ToneOutput& output, QString& error) override;
    bool play(const PresentationSamples& samples, QString& error) override;
    void stop() override;
    void close() override;

    // From audio threads: hands the done message to the GUI thread.
    void post(UINT message, std::uintptr_t wParam, std::intptr_t lParam) override;

private:
    void writeDone();

    CheckClock& clock_;
    HWAVEOUT out_ = 0;
    WAVEHDR header_{};
    std::vector<std::int16_t> buffer_;
    bool queued_ = false;   // a write is out and its done message not yet handled
    bool stopped_ = false;  // ... and it was stopped: its end is not reported
};

}  // namespace check
