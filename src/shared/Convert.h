// Reading numbers from control texts and formatting numbers for display.
// Every number the windows read or show goes through these, so the rules
// (white space, 32-bit wrap, "." as decimal point) hold in one place.
#pragma once

#include <QString>
#include <cstdint>

// The integer a control's text reads as: leading blanks (exactly space, tab,
// LF, VT, FF, CR) skipped, one optional sign, then ASCII digits up to the
// first non-digit. No digits reads as 0. The digits accumulate modulo 2^32
// and the sign applies afterwards, so out-of-range numbers wrap.
std::int32_t IntFromText(const QString& text);

// Truncation toward zero into 64 bits. NaN, infinities and values outside the
// 64-bit range raise EInvalidOp.
std::int64_t RealToInt64(long double value);

// Fixed-point text with `decimals` places, like "%.1f"/"%.2f" in the C locale:
// round to nearest (ties to even on the exact binary value), "-" before every
// negative value including -0.0, no grouping. Infinities read "+INF"/"-INF",
// NaN "+NAN".
QString FormatFixed(double value, int decimals);

// "%i" and "%#x" (0 stays "0", others get "0x"), independent of the locale.
QString FormatInt(std::int32_t value);
QString FormatHexAlt(std::uint32_t value);
