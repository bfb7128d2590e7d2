// The threshold-of-hearing model and the amplitude it leads to.
#include "shared/AmplitudeCalculator.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include "shared/Convert.h"
#include "shared/Exceptions.h"

namespace {

// Single precision of a value held wider: EOverflow where the rounding would
// overflow to infinity; infinities themselves pass through.
float ToSingle(long double value) {
    if (std::isnan(value)) throw EInvalidOp();
    const float result = static_cast<float>(value);
    if (std::isinf(result) && !std::isinf(value)) throw EOverflow();
    return result;
}

double PowerOfTen(long double exponent) {
    // Past the double range pow gives infinity; the callers decide what that means.
    return std::pow(10.0, static_cast<double>(exponent));
}

}  // namespace

float ThresholdOfHearing(float frequency) {
    const long double k = static_cast<long double>(frequency) * 0.001L;
    const double kd = static_cast<double>(k);
    const double p = static_cast<double>(static_cast<long double>(std::pow(kd, -0.8)) * 3.64);
    const long double km = k - 3.3;
    const double x = static_cast<double>(km * -0.6 * km);
    const long double e = std::exp(x);
    const double s = static_cast<double>(p - e * 6.5);
    const double k4 = (kd * kd) * (kd * kd);
    const long double q = static_cast<long double>(k4) * 0.001;
    return ToSingle(s + q);
}

float DecibelFactor(float level) {
    return ToSingle(PowerOfTen(static_cast<long double>(level) * 0.05L));
}

double ModifierFactor(std::int32_t decibels) {
    return PowerOfTen(static_cast<long double>(decibels) * 0.05L);
}

float ScaleMultiplier(double factor, float multiplier) {
    return ToSingle(static_cast<long double>(factor) * static_cast<long double>(multiplier));
}

std::int32_t AmplitudeFor(std::int32_t base, float multiplier) {
    const long double product =
        static_cast<long double>(base) * static_cast<long double>(multiplier);
    if (std::isinf(product) || std::isnan(product)) throw EInvalidOp();
    constexpr long double top = std::numeric_limits<std::int32_t>::max();
    constexpr long double bottom = std::numeric_limits<std::int32_t>::min();
    // Anything past the 32-bit range would wrap to an arbitrary value, maybe
    // one inside 0..32767 that reads as safe; the nearest end still reads red.
    if (product >= top + 1.0L) return std::numeric_limits<std::int32_t>::max();
    if (product <= bottom - 1.0L) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(RealToInt64(product));
}

std::int32_t SteppedModifier(std::int32_t decibels, int step) {
    const std::int64_t next = static_cast<std::int64_t>(decibels) + step;
    if (next > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (next < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(next);
}

bool AmplitudeOutOfRange(const QString& text) {
    const std::int32_t v = IntFromText(text);
    return v > 32767 || v < 0;
}
