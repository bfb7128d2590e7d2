#include "check/CheckLevel.h"

#include <cmath>

#include "app/Exceptions.h"
#include "wave16/AmplitudeCalculator.h"

namespace check {

LevelAmplitude amplitudeAtLevel(std::int32_t baseAmplitude, int frequencyHz, int levelDb) {
    LevelAmplitude result;
    try {
        const float threshold = ThresholdOfHearing(static_cast<float>(frequencyHz));
        const float m1 = DecibelFactor(threshold);
        const float m = ScaleMultiplier(ModifierFactor(levelDb), m1);
        result.shown = AmplitudeFor(baseAmplitude, m);
        result.peak = static_cast<long double>(baseAmplitude) * static_cast<long double>(m);
    } catch (const EMathError&) {
        // A level so far off the scale that the displays would overflow is
        // certainly outside the sample range.
        result.shown = LargestSample + 1;
        result.peak = HUGE_VALL;
        return result;
    }
    result.playable = result.shown <= LargestSample && result.peak > 0;
    return result;
}

double fullScalePeak(const LevelAmplitude& amplitude) {
    return static_cast<double>(amplitude.peak / 32768.0L);
}

}  // namespace check
