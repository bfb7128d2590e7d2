/*
 * Parses control text into wrapping 32-bit integers and renders numbers as text through
 * std::to_chars, so no locale setting changes what is read or shown. The one checked narrowing,
 * from long double to 64 bits, reports failure with EInvalidOp.
 */
#include "shared/Convert.h"

#include <array>
#include <charconv>
#include <cmath>

#include "shared/Exceptions.h"

namespace {

bool isBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

}  // namespace

std::int32_t IntFromText(const QString& text) {
    const qsizetype size = text.size();
    qsizetype i = 0;
    while (i < size && isBlank(text[i].unicode())) ++i;
    bool negative = false;
    if (i < size && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    // Unsigned arithmetic gives the modulo-2^32 accumulation without overflow.
    std::uint32_t value = 0;
    for (; i < size; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') break;
        // Example: "4294967297" wraps to 1 and reads as 1. "-2147483648" accumulates 2147483648,
        // and the negation modulo 2^32 keeps the same bits, which read as INT32_MIN.
        value = value * 10u + static_cast<std::uint32_t>(c - u'0');
    }
    if (negative) value = 0u - value;
    return static_cast<std::int32_t>(value);
}

std::int64_t RealToInt64(long double value) {
    // 2^63 is exact in long double; the lower bound -2^63 itself still fits.
    constexpr long double limit = 9223372036854775808.0L;
    // The strict < lets exactly -2^63 through, while +2^63 is refused because it has no int64
    // value.
    if (std::isnan(value) || value >= limit || value < -limit) throw EInvalidOp();
    return static_cast<std::int64_t>(value);
}

QString FormatFixed(double value, int decimals) {
    if (std::isnan(value)) return QStringLiteral("+NAN");
    if (std::isinf(value)) return value > 0 ? QStringLiteral("+INF") : QStringLiteral("-INF");
    // The largest double in fixed notation has 309 digits before the point.
    std::array<char, 400> buffer{};
    // result.ptr marks the end because to_chars writes no terminator; with few decimals the 400
    // chars hold up to 309 digits plus the sign, the point and the decimals.
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed, decimals);
    return QString::fromLatin1(buffer.data(), result.ptr - buffer.data());
}

QString FormatInt(std::int32_t value) {
    std::array<char, 16> buffer{};
    // 16 chars hold the longest int32 text, "-2147483648" at 11 chars.
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return QString::fromLatin1(buffer.data(), result.ptr - buffer.data());
}

QString FormatHexAlt(std::uint32_t value) {
    // The "0x" prefix is withheld from zero to match "%#x", which prints a bare "0".
    if (value == 0) return QStringLiteral("0");
    std::array<char, 16> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, 16);
    return QStringLiteral("0x") + QString::fromLatin1(buffer.data(), result.ptr - buffer.data());
}
