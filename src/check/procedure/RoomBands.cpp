/*
 * Builds one band per tested frequency below Nyquist, an octave wide below 500 Hz and a third
 * octave from 500 Hz up. The two tests compare a band level with the set-up reference against a
 * rising threshold and a lower falling one.
 */
#include "check/procedure/RoomBands.h"

#include <algorithm>
#include <cmath>

namespace check {

namespace {

constexpr double kCriticalBandFromHz = 500.0;

}  // namespace

std::vector<RoomBand> roomBandsFor(const std::vector<int>& frequenciesHz, double nyquistHz) {
    std::vector<RoomBand> bands;
    for (const int f : frequenciesHz) {
        if (f <= 0 || f >= nyquistHz) continue;
        // e.g. 250 Hz spans 177–354 Hz, while 1000 Hz spans 891–1122 Hz.
        const double halfWidthOctaves = f < kCriticalBandFromHz ? 0.5 : 1.0 / 6.0;
        const double low = f * std::exp2(-halfWidthOctaves);
        const double high = std::min(f * std::exp2(halfWidthOctaves), nyquistHz);
        bands.push_back({f, low, high});
    }
    return bands;
}

bool roomMasksTone(double bandDb, double referenceDb) {
    if (std::isnan(bandDb) || std::isnan(referenceDb)) return false;
    // Silence against silence is no rise, however -infinity compares.
    if (std::isinf(bandDb) && bandDb < 0) return false;
    return bandDb > referenceDb + RoomNoiseMarginDb;
}

bool roomQuietAgain(double bandDb, double referenceDb) {
    if (std::isnan(bandDb) || std::isnan(referenceDb)) return false;
    // Silence counts as quiet again. Masking needs a rise of more than 6 dB, release needs 3 dB or
    // less, so a level between the two neither masks nor releases.
    if (std::isinf(bandDb) && bandDb < 0) return true;
    return bandDb <= referenceDb + RoomQuietAgainDb;
}

}  // namespace check
