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
    // Reports from the player, on the GUI thread.
    class Listener {
    public:
        // The first sample of the presentation is sounding.
        virtual void toneStarted(std::int64_t atMs) = 0;
        // The last sample has been played.
        virtual void toneEnded(std::int64_t atMs) = 0;
        // The output failed during a presentation, or ended it early; no end
        // follows.
        virtual void playerFailed(const QString& why) = 0;
        // The output's volume as the sound system reports it has changed
        // (none: it can no longer be read).
        virtual void outputVolumeChanged(std::optional<double> volumeDb) { (void)volumeDb; }

    protected:
        ~Listener() = default;
    };

    virtual ~TonePlayer() = default;
    void setListener(Listener* listener) { listener_ = listener; }

    // Opens the output for a check; false, with a sentence in `error`, when
    // it cannot be used.
    virtual bool open(const ToneOutput& output, QString& error) = 0;
    // Starts `samples` at once (the previous presentation has ended); false
    // with `error` on a refusal.
    virtual bool play(const PresentationSamples& samples, QString& error) = 0;
    // Silence at once; nothing more is reported for the stopped presentation.
    virtual void stop() = 0;
    // Stops and releases the output.
    virtual void close() = 0;

    // The open output's volume in dB as the sound system reports it; none
    // where it cannot be read.
    virtual std::optional<double> outputVolumeDb() const { return std::nullopt; }
    // The bits per sample that reach the device of the open output: more
    // than 16 where the device itself takes float, 24- or 32-bit samples.
    virtual int deviceSampleBits() const { return 16; }

protected:
    Listener* listener_ = nullptr;
};

}  // namespace check
