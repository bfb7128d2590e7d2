/*
 * Pins the conversions the displays rely on. IntFromText reads leading blanks, a sign and ASCII
 * digits, wrapping at 32 bits. RealToInt64 truncates and throws EInvalidOp outside the 64-bit
 * range. FormatFixed prints like printf in the C locale, including signed INF and NAN. The
 * remaining tests cover the integer and hex formats and when a message shown from an exception
 * gets a full stop.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/Application.h"
#include "shared/Convert.h"
#include "support/QtPrint.h"

namespace {

struct TextCase {
    const char16_t* text;
    std::int32_t value;
};

class IntFromTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(IntFromTextTest, ReadsAsTheRuleSays) {
    const QString text = QString::fromUtf16(GetParam().text);
    EXPECT_EQ(IntFromText(text), GetParam().value) << text.toStdString();
}

// Reading stops at the first non-digit, so "1e5" reads 1 and "3.9" reads 3. No blank may sit
// between the sign and the digits. Overlong values wrap modulo 2^32: "4294967297" reads 1, and
// "-2147483649" reads 2147483647.
INSTANTIATE_TEST_SUITE_P(
    Texts, IntFromTextTest,
    ::testing::Values(
        TextCase{u"", 0}, TextCase{u"0", 0}, TextCase{u"1000", 1000}, TextCase{u"+7", 7},
        TextCase{u"-7", -7}, TextCase{u"abc", 0}, TextCase{u"-", 0}, TextCase{u"+-5", 0},
        TextCase{u"--5", 0}, TextCase{u"1000Hz", 1000}, TextCase{u"12 34", 12}, TextCase{u"007", 7},
        TextCase{u" \t\n\v\f\r42", 42},
        // Blanks outside the six are not skipped.
        TextCase{u"\u00a042", 0}, TextCase{u"\u200342", 0}, TextCase{u"\u300042", 0},
        TextCase{u"- 5", 0}, TextCase{u" -5", -5},
        // Only ASCII digits count.
        TextCase{u"\u0663", 0}, TextCase{u"\uff15", 0}, TextCase{u"4\u0663", 4},
        TextCase{u"2147483647", 2147483647}, TextCase{u"2147483648", -2147483647 - 1},
        TextCase{u"-2147483648", -2147483647 - 1}, TextCase{u"-2147483649", 2147483647},
        TextCase{u"4294967295", -1}, TextCase{u"4294967296", 0}, TextCase{u"4294967297", 1},
        TextCase{u"-4294967297", -1}, TextCase{u"99999999999999999999999999999999", -1},
        TextCase{u"12345678901234567890", -350287150},
        TextCase{u"-12345678901234567890", 350287150}, TextCase{u"1e5", 1}, TextCase{u"3.9", 3}));

// Both signs cut toward zero: -2.9 gives -2 and -0.5 gives 0.
TEST(RealToInt64Test, TruncatesTowardZeroInsideTheRange) {
    struct Case {
        long double in;
        std::int64_t out;
    };
    const Case cases[] = {{0.0L, 0},
                          {-0.0L, 0},
                          {2.9L, 2},
                          {-2.9L, -2},
                          {39999.7L, 39999},
                          {-0.5L, 0},
                          {9223372036854775807.0L, std::numeric_limits<std::int64_t>::max()},
                          {-9223372036854775808.0L, std::numeric_limits<std::int64_t>::min()}};
    for (const Case& c : cases) EXPECT_EQ(RealToInt64(c.in), c.out) << static_cast<double>(c.in);
}

TEST(RealToInt64Test, RaisesInvalidOperationOutsideTheRange) {
    const long double cases[] = {9223372036854775808.0L,
                                 -9223372036854775809.0L,
                                 1e30L,
                                 std::numeric_limits<long double>::infinity(),
                                 -std::numeric_limits<long double>::infinity(),
                                 std::numeric_limits<long double>::quiet_NaN()};
    // A value that does not throw records a failure and the loop goes on to the next value.
    for (long double v : cases) {
        try {
            RealToInt64(v);
            ADD_FAILURE() << "no error for " << static_cast<double>(v);
        } catch (const EInvalidOp& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Invalid floating point operation"));
        }
    }
}

// Exact ties round to the even digit: 0.125 gives "0.12", 0.375 gives "0.38" and 2.5 gives "2".
// Infinity and NaN carry an explicit sign.
TEST(FormatTest, FixedPointLikePrintfInTheCLocale) {
    struct Case {
        double value;
        int decimals;
        const char* text;
    };
    const Case cases[] = {{3.3690664768, 1, "3.4"},
                          {1.47385013103, 2, "1.47"},
                          {-0.03, 1, "-0.0"},
                          {-0.0, 1, "-0.0"},
                          {0.0, 2, "0.00"},
                          {0.125, 2, "0.12"},
                          {0.375, 2, "0.38"},
                          {2.5, 0, "2"},
                          {94252.8, 2, "94252.80"},
                          {1e16, 2, "10000000000000000.00"},
                          {std::numeric_limits<double>::infinity(), 2, "+INF"},
                          {-std::numeric_limits<double>::infinity(), 2, "-INF"},
                          {std::numeric_limits<double>::quiet_NaN(), 1, "+NAN"},
                          {static_cast<double>(std::numeric_limits<float>::max()), 2,
                           "340282346638528859811704183484516925440.00"}};
    for (const Case& c : cases)
        EXPECT_EQ(FormatFixed(c.value, c.decimals), QString(c.text)) << c.text;
}

TEST(FormatTest, FixedPointIgnoresTheProcessLocale) {
    // The name is copied because the next setlocale call may overwrite the string it returned.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = previous ? previous : "C";
    // A failed setlocale leaves the locale unchanged, so a skip needs no restore.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
        GTEST_SKIP() << "no locale with a decimal comma installed";
    EXPECT_EQ(FormatFixed(1.5, 2), QStringLiteral("1.50"));
    // The EXPECT above does not abort the test, so the locale is restored whether or not it
    // passes.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(FormatTest, IntegersAndAlternateHex) {
    EXPECT_EQ(FormatInt(0), QStringLiteral("0"));
    EXPECT_EQ(FormatInt(-2947), QStringLiteral("-2947"));
    EXPECT_EQ(FormatInt(std::numeric_limits<std::int32_t>::min()), QStringLiteral("-2147483648"));
    // Zero gets no "0x" prefix, as with printf's alternate hex form.
    EXPECT_EQ(FormatHexAlt(0), QStringLiteral("0"));
    EXPECT_EQ(FormatHexAlt(0x3bd), QStringLiteral("0x3bd"));
    EXPECT_EQ(FormatHexAlt(0xffffffffu), QStringLiteral("0xffffffff"));
}

TEST(ExceptionTextTest, FullStopOnlyWhereTheLastCharacterSortsAfterIt) {
    struct Case {
        const char16_t* message;
        const char16_t* shown;
    };
    // A stop is added only when the last character comes after '.' in code order. '/' and '?' get
    // one, while '-', '!' and ')' come before it and do not. An empty message stays empty.
    const Case cases[] = {
        {u"", u""},           {u"Floating point overflow", u"Floating point overflow."},
        {u"Done.", u"Done."}, {u"What?", u"What?."},
        {u"Stop!", u"Stop!"}, {u"(x)", u"(x)"},
        {u"a-", u"a-"},       {u"a/", u"a/."},
        {u"17", u"17."},      {u"caf\u00e9", u"caf\u00e9."}};
    for (const Case& c : cases)
        EXPECT_EQ(ExceptionDisplayText(QString::fromUtf16(c.message)), QString::fromUtf16(c.shown));
}

}  // namespace
