// The check's level scale is the main window's dB modifier: level L at
// frequency f is the amplitude the main window would show for f with the
// modifier at L, so a result reads the same as a setting found by hand.
#pragma once

#include <cstdint>

namespace check {

// Levels are presented on this grid (dB).
inline constexpr int LevelStepDb = 5;
// The largest sample a 16-bit sink can hold; a tone whose displayed amplitude
// exceeds it would clip and is never played.
inline constexpr std::int32_t LargestSample = 32767;

struct LevelAmplitude {
    // base x multiplier before truncation, in 16-bit sample units: the peak
    // of the floating-point tone.
    long double peak = 0;
    // What the main window's amplitude box shows at this level.
    std::int32_t shown = 0;
    // Inside the sample range and not silent.
    bool playable = false;
};

// The amplitude of `frequencyHz` at `levelDb` for `baseAmplitude`, computed
// as the main window's amplitude displays compute it.
LevelAmplitude amplitudeAtLevel(std::int32_t baseAmplitude, int frequencyHz, int levelDb);

// Peak in full-scale units (1.0 = 32768), as floating-point samples carry it.
double fullScalePeak(const LevelAmplitude& amplitude);

}  // namespace check
