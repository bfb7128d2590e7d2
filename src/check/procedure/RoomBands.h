// The bands in which the room's loudness is watched, and the rule that says
// when it was loud enough to mask a tone. Levels are in dB re. the input's
// full scale: a full-scale sine reads 0 dB, digital silence -infinity.
#pragma once

#include <vector>

namespace check {

// One band around a frequency the check tests.
struct RoomBand {
    int centreHz = 0;
    double lowHz = 0;
    double highHz = 0;
};

// The ear's critical band is about 100 Hz wide below 500 Hz, more than a
// third of an octave there: noise a third octave away still masks a 125 or
// 250 Hz tone. So the bands are octaves below 500 Hz and third octaves from
// there up, each cut below `nyquistHz`. Frequencies with no room under
// `nyquistHz` get no band.
std::vector<RoomBand> roomBandsFor(const std::vector<int>& frequenciesHz, double nyquistHz);

// A rise of the band around a tone's frequency above the set-up reference
// by more than this voids the answer to that presentation. The audiometric
// limits for a room's noise are set so that it masks a threshold by at most
// 2 dB; such noise raised by 6 dB masks by 5.2 dB, a whole level step
// (check::LevelStepDb), so a tone one step above threshold may go unheard.
// A steady room's band level wanders little from one presentation to the
// next: over two seconds of white noise its standard deviation is 0.44 dB
// in the narrowest band (125 Hz) and under 0.4 dB in every other, so a room
// that stays as it was is more than ten of them short of the margin.
inline constexpr double RoomNoiseMarginDb = 6.0;
// After a voided presentation the tone comes again once its band is back
// within this of the reference: halfway, so that noise hovering at the
// margin does not void and release presentation after presentation.
inline constexpr double RoomQuietAgainDb = 3.0;

// Whether `bandDb` during a presentation was loud enough to mask its tone,
// against `referenceDb` measured at set-up.
bool roomMasksTone(double bandDb, double referenceDb);
// Whether the band is back near the reference, so the tone may come again.
bool roomQuietAgain(double bandDb, double referenceDb);

}  // namespace check
