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

// A tone is clean while rounding it to the device's samples leaves its
// distortion and rounding noise at least 40 dB (1 %) under it: then even at a
// harmonic where the ear is 20 dB more sensitive the products stay under the
// threshold. Rounding a sine to whole steps meets that for every check
// frequency at 44.1 and 48 kHz from a peak of 56.25 steps up (measured by
// bench/check's range figures), hence 57.
inline constexpr double CleanPeakSteps = 57.0;
// Devices that take more than 16 bits are counted as 24-bit: a float or
// 32-bit sink ends in a converter that resolves no finer.
inline constexpr int FinestDeviceBits = 24;

// The levels a check presents at one frequency: from the quietest clean one
// at the device to the loudest that does not clip, both on the grid. Empty
// (quietest above loudest) where no level is both.
struct PresentableLevels {
    int quietestDb = 0;
    int loudestDb = -1;
    bool empty() const { return quietestDb > loudestDb; }
    bool contains(int levelDb) const { return levelDb >= quietestDb && levelDb <= loudestDb; }
};

// What the check plays through: the main window's base amplitude and slider
// (0..15, a gain of outputLevel/15 on the samples) and the bits per sample
// that reach the device.
struct LevelContext {
    std::int32_t baseAmplitude = 2000;
    int outputLevel = 15;
    int deviceBits = 16;
};

PresentableLevels levelRange(const LevelContext& context, int frequencyHz);
// The tone's peak at the device in dB relative to digital full scale, after
// the slider.
double peakDbfs(const LevelContext& context, int frequencyHz, int levelDb);

// The frequencies the reference level is placed for: the octaves from 250 Hz
// to 8 kHz that a check offers by default.
inline constexpr int ReferencePlacementHz[] = {250, 500, 1000, 2000, 4000, 8000};
// How far above their threshold listeners set a tone they call "soft but
// clearly heard".
inline constexpr int ComfortableAboveThresholdDb = 30;
// Room wanted under a typical threshold and above it.
inline constexpr int RoomBelowTypicalDb = 20;
inline constexpr int RoomAboveTypicalDb = 60;
inline constexpr int ReferenceHz = 1000;

// The level of the set-up step's 1 kHz tone. The listener sets the system
// volume so that it is soft but clearly heard, which puts a typical threshold
// about ComfortableAboveThresholdDb under it. The reference is placed so that
// this typical threshold sits in the middle of the room the range leaves once
// RoomBelowTypicalDb are kept under it (a better ear is still measured) and
// RoomAboveTypicalDb over it (a moderate to severe loss is still measured), at
// every frequency of ReferencePlacementHz. Where the range is too narrow for
// both (16-bit devices) the shortfall is shared between the two ends.
int referenceLevel(const LevelContext& context);

}  // namespace check
