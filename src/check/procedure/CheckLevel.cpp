/*
 * Converts the check's dB levels to sample amplitudes and builds everything else in this file on
 * that one conversion. amplitudeAtLevel gives the shown and untruncated amplitude of a level.
 * levelRange scans levels on the 5 dB grid to find which ones neither clip nor sit too few device
 * steps above silence. peakDbfs reports a level's peak after the slider. referenceLevel calls
 * levelRange for each placement frequency and for ReferenceHz to place the set-up tone.
 */
#include "check/procedure/CheckLevel.h"

#include <algorithm>
#include <cmath>

#include "shared/AmplitudeCalculator.h"
#include "shared/Exceptions.h"

namespace check {

LevelAmplitude amplitudeAtLevel(std::int32_t baseAmplitude, int frequencyHz, int levelDb) {
    LevelAmplitude result;
    try {
        // The frequency's threshold factor and the level's modifier factor combine into one
        // multiplier m; shown is the main window's truncated base × m, while peak keeps the
        // untruncated product in long double.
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
    // Both conditions are needed: a shown value above 32767 would clip, and a peak of 0 or less
    // would be silence.
    result.playable = result.shown <= LargestSample && result.peak > 0;
    return result;
}

double fullScalePeak(const LevelAmplitude& amplitude) {
    return static_cast<double>(amplitude.peak / 32768.0L);
}

namespace {

// Far enough out that no real setting reaches it: the searches for the ends
// of the range stop here.
constexpr int FarthestLevelDb = 300;

// Fewer than 16 bits count as 16, and more than 24 count as 24.
int deviceBitsCounted(int deviceBits) { return std::clamp(deviceBits, 16, FinestDeviceBits); }

// The peak at the device in its own steps.
long double peakInDeviceSteps(const LevelContext& context, int frequencyHz, int levelDb) {
    const long double peak = amplitudeAtLevel(context.baseAmplitude, frequencyHz, levelDb).peak;
    // Each bit past 16 multiplies the device steps per 16-bit sample unit by two: a 24-bit device
    // gives 2^8 = 256 steps. The slider then scales the peak by outputLevel/15.
    const long double steps = std::ldexp(1.0L, deviceBitsCounted(context.deviceBits) - 16);
    return peak * context.outputLevel / 15.0L * steps;
}

}  // namespace

PresentableLevels levelRange(const LevelContext& context, int frequencyHz) {
    PresentableLevels range;
    // With a zero base amplitude or slider there is no sound at any level, so the default empty
    // range (quietest 0, loudest -1) is returned.
    if (context.baseAmplitude <= 0 || context.outputLevel <= 0) return range;
    // Steps down 5 dB at a time from 300 until a level is playable, stopping at -300 if none is.
    // The quietest end is then walked down from there while the next lower level still reaches
    // CleanPeakSteps at the device.
    int loudest = FarthestLevelDb;
    while (loudest > -FarthestLevelDb &&
           !amplitudeAtLevel(context.baseAmplitude, frequencyHz, loudest).playable)
        loudest -= LevelStepDb;
    int quietest = loudest;
    while (quietest - LevelStepDb > -FarthestLevelDb &&
           peakInDeviceSteps(context, frequencyHz, quietest - LevelStepDb) >= CleanPeakSteps)
        quietest -= LevelStepDb;
    // This checks the starting level itself. If even the loudest playable level is under
    // CleanPeakSteps, the default empty range is returned.
    if (peakInDeviceSteps(context, frequencyHz, quietest) < CleanPeakSteps) return range;
    range.quietestDb = quietest;
    range.loudestDb = loudest;
    return range;
}

double peakDbfs(const LevelContext& context, int frequencyHz, int levelDb) {
    const long double peak = amplitudeAtLevel(context.baseAmplitude, frequencyHz, levelDb).peak *
                             context.outputLevel / 15.0L / 32768.0L;
    // A peak of zero has no logarithm, so it is reported as minus infinity.
    return peak > 0 ? 20.0 * std::log10(static_cast<double>(peak)) : -HUGE_VAL;
}

int referenceLevel(const LevelContext& context) {
    int highestQuietest = -FarthestLevelDb;
    int lowestLoudest = FarthestLevelDb;
    // Over the placement frequencies that have a range, highestQuietest ends as the quietest level
    // usable at all of them, and lowestLoudest as the loudest level usable at all of them.
    for (int f : ReferencePlacementHz) {
        const PresentableLevels range = levelRange(context, f);
        if (range.empty()) continue;
        highestQuietest = std::max(highestQuietest, range.quietestDb);
        lowestLoudest = std::min(lowestLoudest, range.loudestDb);
    }
    const PresentableLevels atReference = levelRange(context, ReferenceHz);
    if (atReference.empty()) return 0;
    const int lowestTypical = highestQuietest + RoomBelowTypicalDb;
    const int highestTypical = lowestLoudest - RoomAboveTypicalDb;
    // The middle, on the grid, rounded down: a softer reference errs towards
    // room for a loss.
    const int middle = lowestTypical + highestTypical;
    // floor, not truncation, so negative middles also round down. For example, quietest -10 and
    // loudest 100 give 10 + 40 = 50, then 25, then 55 after the comfort margin. A middle of -15
    // gives -1.5, floored to -2, which is -10 dB.
    const int typical = static_cast<int>(std::floor(middle / 2.0 / LevelStepDb)) * LevelStepDb;
    // The result is held inside the 1 kHz range so that the reference tone itself can always be
    // played.
    return std::clamp(typical + ComfortableAboveThresholdDb, atReference.quietestDb,
                      atReference.loudestDb);
}

}  // namespace check
