// Reduces captured samples, as they come, to the room's level in bands
// around the check's frequencies. Nothing of the sound is kept: each block
// becomes one power per band and is overwritten by the next.
//
// Each band is measured beside its centre: the bins within kToneSlotBins of
// the centre frequency are left out and the rest scaled up to the whole
// band, so the check's own tone leaking from the headphones into the
// microphone never reads as noise, and the set-up reference is measured the
// same way.
//
// Threads: feed() comes from the capture's audio thread; everything else
// from one other thread (the GUI's). The two meet only under a short lock
// that guards the running sums.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "check/procedure/PowerSpectrum.h"
#include "check/procedure/RoomBands.h"

namespace check {

// Samples whose magnitude never reaches this are digital silence: under one
// step of a 24-bit input, which is what a muted input hands on.
inline constexpr double DigitalSilenceLevel = 1.0 / 8388608.0;

// What the meter has measured between two marks.
struct RoomLevels {
    // Per band (in roomBandsFor order): the mean power over the window's
    // blocks in dB re. full scale, -infinity for silence; empty with no block.
    std::vector<double> bandDb;
    std::uint64_t blocks = 0;
    // Every sample of every block was digital silence.
    bool silent = false;
};

class RoomBandMeter {
public:
    // Bins either side of a band's centre left out of it: the Hann window's
    // leak of a steady tone lies more than 55 dB under it from here on.
    static constexpr std::size_t kToneSlotBins = 8;

    // `sampleRate` of what feed() is given; `frequenciesHz` those the check
    // tests (see roomBandsFor).
    RoomBandMeter(double sampleRate, const std::vector<int>& frequenciesHz);

    const std::vector<RoomBand>& bands() const { return bands_; }
    // The share of band `band`'s bins measured, beside its centre's slot:
    // noise spread over the band reads its level, a sine inside the
    // measured part reads this much (as a level) above its own.
    double measuredShare(std::size_t band) const;
    // The length of a block and the step from one to the next: blocks
    // overlap by half, and one ends every step.
    double blockSeconds() const;
    double stepSeconds() const;

    // The capture's samples, mono at the meter's rate, full scale +-1.
    void feed(const float* samples, std::size_t count);

    // A point in the measurement: levelsSince(mark()) later covers the
    // blocks that end in between.
    struct Mark {
        std::uint64_t blocks = 0;
        std::uint64_t silentBlocks = 0;
        std::vector<double> power;
    };
    Mark mark() const;
    RoomLevels levelsSince(const Mark& from) const;

    // Blocks measured so far.
    std::uint64_t blocks() const;
    // The latest block alone (blocks 1), or nothing before the first: what
    // the room is like now.
    RoomLevels latest() const;

private:
    struct BandBins {
        std::size_t first = 0;  // inclusive
        std::size_t last = 0;   // inclusive
        std::size_t slotFirst = 0;
        std::size_t slotLast = 0;
        double scale = 1;  // whole band over the bins kept
        double share = 0;  // bins kept over the whole band
    };
    void measureBlock();

    std::vector<RoomBand> bands_;
    std::vector<BandBins> bins_;
    double sampleRate_;
    PowerSpectrum spectrum_;

    // The audio thread's own.
    std::vector<float> block_;
    std::size_t filled_ = 0;
    std::vector<double> blockPower_;

    mutable std::mutex mutex_;
    std::uint64_t blocks_ = 0;
    std::uint64_t silentBlocks_ = 0;
    std::vector<double> power_;   // per band, summed over every block
    std::vector<double> latest_;  // per band, the latest block's
    bool latestSilent_ = false;
};

}  // namespace check
