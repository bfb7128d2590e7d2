// The threshold-of-hearing model and the amplitude it leads to, as pure
// functions; the window's calculator handlers are built on them.
#pragma once

#include <QString>
#include <cstdint>

// Threshold of hearing in quiet (dB SPL) at `frequency` Hz, Terhardt's formula.
float ThresholdOfHearing(float frequency);

// 10^(0.05 * level) rounded to single precision. Raises EOverflow when the
// result exceeds the single range; a result past the double range comes back
// as +infinity (the display shows it, the amplitude then fails).
float DecibelFactor(float level);

// factor * multiplier in single precision; EOverflow past the single range,
// EInvalidOp for infinity times zero.
float ScaleMultiplier(double factor, float multiplier);

// The amplitude text for base * multiplier, truncated toward zero. Products
// beyond the 32-bit range show as the nearest 32-bit end, so they still read
// as out of range; an infinite multiplier raises EInvalidOp.
std::int32_t AmplitudeFor(std::int32_t base, float multiplier);

// 10^(0.05 * d) for an integer dB modifier, as a double (0 gives exactly 1).
double ModifierFactor(std::int32_t decibels);

// The dB modifier after one step of minus (-5) or plus (+5), held at the
// 32-bit ends instead of wrapping round to the other sign.
std::int32_t SteppedModifier(std::int32_t decibels, int step);

// Whether an amplitude text reads as a value outside 0..32767.
bool AmplitudeOutOfRange(const QString& text);
