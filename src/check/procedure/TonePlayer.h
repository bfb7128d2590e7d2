// The port through which the hearing check plays its presentations: one
// output opened for the whole check, one presentation at a time, stopped at
// once when the check stops. Times are on the check's clock.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "audio/audio.h"

namespace check {

// Where and how the check plays: the main window's choices.
struct ToneOutput {
    UINT device = WAVE_MAPPER;  // the main window's device index
    QString deviceName;
    int sampleRate = 44100;
    int outputLevel = 15;  // 0..15, the main window's slider
};

// One presentation in a neutral format: interleaved stereo frames, left
// first, full scale +-1.0.
struct PresentationSamples {
    int sampleRate = 44100;
    std::vector<float> frames;
    std::size_t frameCount() const { return frames.size() / 2; }
};

class TonePlayer {
public:
    // Reports from the player, on the GUI thread. For each play() that
    // was accepted exactly one of these ends it, unless stop() or close()
    // comes first (then nothing more is reported for it):
    //   toneStarted, then toneEnded: it sounded from start to end, on time;
    //   toneCut (toneStarted may have come): it did not sound as written, so
    //     it must not be scored; the output is still usable;
    //   playerFailed (toneStarted may have come): the output is gone, or
    //     keeps stalling; the check cannot go on with it.
    class Listener {
    public:
        // The first sample of the presentation has reached the output (not
        // merely been queued): `atMs` is when it sounds, which is now.
        virtual void toneStarted(std::int64_t atMs) = 0;
        // The last sample has been played, in time: no longer after the
        // start than the presentation lasts, give or take the output's
        // reporting delay.
        virtual void toneEnded(std::int64_t atMs) = 0;
        // The output failed during a presentation, or ended it early, and
        // cannot be used any more; no end follows. `why` is a sentence that
        // begins "The sound output stopped: ". Reported within half a second
        // of the output's own report.
        virtual void playerFailed(const QString& why) = 0;
        // The presentation was cut or held up by the output: it stopped
        // early, its end came late (the sound system stalled while it
        // played; the rest of it has been dropped), or it was dropped by the
        // output's stall watchdog before or while it sounded. The listener
        // heard at most part of it, perhaps late. No end follows; the output
        // takes the next presentation. A listener that cannot present again
        // treats it as a failure, which is what this default does.
        virtual void toneCut(std::int64_t atMs, const QString& why) {
            (void)atMs;
            playerFailed(why);
        }
        // The output's volume as the sound system reports it has changed
        // (none: it can no longer be read).
        virtual void outputVolumeChanged(std::optional<double> volumeDb) { (void)volumeDb; }

    protected:
        ~Listener() = default;
    };

    virtual ~TonePlayer() = default;
    void setListener(Listener* listener) { listener_ = listener; }

    // Opens the output for a check: empty, or a sentence saying why it
    // cannot be used.
    [[nodiscard]] virtual QString open(const ToneOutput& output) = 0;
    // Starts `samples` at once (the previous presentation has ended): empty,
    // or why it was refused.
    [[nodiscard]] virtual QString play(const PresentationSamples& samples) = 0;
    // Silence at once; nothing more is reported for the stopped presentation.
    virtual void stop() = 0;
    // Stops and releases the output.
    virtual void close() = 0;

    // The open output's volume in dB as the sound system reports it (the
    // loudest channel; -infinity when muted or at zero); none where it
    // cannot be read. May wait briefly for the sound system.
    virtual std::optional<double> outputVolumeDb() const { return std::nullopt; }
    // The bits per sample that reach the device of the open output: more
    // than 16 where the device itself takes float, 24- or 32-bit samples.
    virtual int deviceSampleBits() const { return 16; }

protected:
    Listener* listener_ = nullptr;
};

}  // namespace check
