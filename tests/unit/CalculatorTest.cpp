/*
 * Checks the amplitude calculator against the window's reference displays. compute() chains the
 * threshold, dB factor, modifier factor, multiplier and amplitude the way the window does, then
 * formats the three texts and the red flag. Two parameterised tables pin frequency rows at base
 * 2000 and 0 dB, and modifier rows at 1000 Hz. The plain tests pin the edges: the negative-zero
 * display, the lowest threshold, amplitudes held at the 32-bit ends, overflow thrown as EOverflow
 * or shown as infinity and then failing with EInvalidOp, and modifier steps.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "shared/AmplitudeCalculator.h"
#include "shared/Convert.h"
#include "shared/Exceptions.h"
#include "support/QtPrint.h"

namespace {

// What the three displays show for a frequency, base and dB modifier, the
// way the window computes them.
struct Displays {
    QString threshold, multiplier, amplitude;
    bool red;
};

// The red flag is judged from the formatted amplitude text, not from the number. Worked at 1000
// Hz, base 2000, 0 dB: the threshold is 3.369… and shows "3.4"; the multiplier is 1.47385… and
// shows "1.47"; 2000 × 1.47385 = 2947.7, which shows "2947", so the amplitude is cut toward zero,
// not rounded.
Displays compute(std::int32_t frequency, std::int32_t base, std::int32_t decibels) {
    const float t = ThresholdOfHearing(static_cast<float>(frequency));
    const float m = ScaleMultiplier(ModifierFactor(decibels), DecibelFactor(t));
    const QString amplitude = FormatInt(AmplitudeFor(base, m));
    return {FormatFixed(t, 1), FormatFixed(m, 2), amplitude, AmplitudeOutOfRange(amplitude)};
}

struct FrequencyRow {
    std::int32_t frequency;
    const char* threshold;
    const char* multiplier;
    const char* amplitude;
    bool red;
};

class ThresholdTableTest : public ::testing::TestWithParam<FrequencyRow> {};

TEST_P(ThresholdTableTest, MatchesTheReferenceDisplays) {
    const FrequencyRow& row = GetParam();
    const Displays d = compute(row.frequency, 2000, 0);
    EXPECT_EQ(d.threshold, QString(row.threshold));
    EXPECT_EQ(d.multiplier, QString(row.multiplier));
    EXPECT_EQ(d.amplitude, QString(row.amplitude));
    EXPECT_EQ(d.red, row.red);
}

// Neighbouring rows pin edges from both sides. Red flips between 93 and 94 Hz (32910 against
// 32133) and between 12421 and 12422 Hz (32765 against 32794). 1943 against 1944 Hz is where the
// amplitude first falls below the base (2000 against 1999).
INSTANTIATE_TEST_SUITE_P(Base2000, ThresholdTableTest,
                         ::testing::Values(FrequencyRow{16, "99.5", "94252.80", "188505609", true},
                                           FrequencyRow{63, "33.2", "45.84", "91685", true},
                                           FrequencyRow{93, "24.3", "16.46", "32910", true},
                                           FrequencyRow{94, "24.1", "16.07", "32133", false},
                                           FrequencyRow{125, "19.2", "9.12", "18233", false},
                                           FrequencyRow{250, "11.0", "3.55", "7104", false},
                                           FrequencyRow{1000, "3.4", "1.47", "2947", false},
                                           FrequencyRow{1943, "0.0", "1.00", "2000", false},
                                           FrequencyRow{1944, "-0.0", "1.00", "1999", false},
                                           FrequencyRow{1954, "-0.0", "0.99", "1989", false},
                                           FrequencyRow{2000, "-0.3", "0.97", "1942", false},
                                           FrequencyRow{3000, "-4.6", "0.59", "1182", false},
                                           FrequencyRow{3324, "-5.0", "0.56", "1126", false},
                                           FrequencyRow{4000, "-3.4", "0.68", "1354", false},
                                           FrequencyRow{4821, "-0.0", "0.99", "1989", false},
                                           FrequencyRow{4835, "-0.0", "1.00", "1999", false},
                                           FrequencyRow{12000, "21.2", "11.53", "23054", false},
                                           FrequencyRow{12421, "24.3", "16.38", "32765", false},
                                           FrequencyRow{12422, "24.3", "16.40", "32794", true}));

// Exact float equality, so any change to the order or precision of the calculation fails here
// first.
TEST(ThresholdTest, WorkedExampleToSinglePrecision) {
    EXPECT_EQ(ThresholdOfHearing(1000.0f), 3.3690664768f);
    EXPECT_EQ(DecibelFactor(ThresholdOfHearing(1000.0f)), 1.47385013103f);
}

TEST(ThresholdTest, NegativeZeroBandsAroundTheDip) {
    // Below -0.05 the display leaves -0.0; everything from 1944 to 1954 and
    // 4821 to 4835 shows -0.0, the neighbours outside do not.
    for (int f = 1944; f <= 1954; ++f) EXPECT_EQ(compute(f, 2000, 0).threshold, "-0.0") << f;
    for (int f = 4821; f <= 4835; ++f) EXPECT_EQ(compute(f, 2000, 0).threshold, "-0.0") << f;
    // 1955 and 4820 Hz are the nearest frequencies that already show -0.1. 4836 Hz is back at or
    // above zero and shows no sign.
    EXPECT_EQ(compute(1955, 2000, 0).threshold, "-0.1");
    EXPECT_EQ(compute(4820, 2000, 0).threshold, "-0.1");
    EXPECT_EQ(compute(4836, 2000, 0).threshold, "0.0");
}

// Scans every whole frequency from 16 to 19999 Hz. The strict comparison keeps the first of any
// equal minima.
TEST(ThresholdTest, LowestWholeFrequencyIs3324) {
    int lowest = 16;
    for (int f = 16; f < 20000; ++f)
        if (ThresholdOfHearing(f) < ThresholdOfHearing(lowest)) lowest = f;
    EXPECT_EQ(lowest, 3324);
}

struct ModifierRow {
    std::int32_t decibels;
    const char* multiplier;
    const char* amplitude;
};

class ModifierTableTest : public ::testing::TestWithParam<ModifierRow> {};

TEST_P(ModifierTableTest, MatchesTheReferenceAt1000Hz) {
    const Displays d = compute(1000, 2000, GetParam().decibels);
    EXPECT_EQ(d.threshold, "3.4");
    EXPECT_EQ(d.multiplier, QString(GetParam().multiplier));
    EXPECT_EQ(d.amplitude, QString(GetParam().amplitude));
}

// Each 20 dB scales the multiplier tenfold (1.47 at 0 dB, 14.74 at 20 dB). -200 dB and the most
// negative 32-bit modifier both give 0.00 and 0, with no trap or wrap.
INSTANTIATE_TEST_SUITE_P(
    Base2000, ModifierTableTest,
    ::testing::Values(ModifierRow{-20, "0.15", "294"}, ModifierRow{-10, "0.47", "932"},
                      ModifierRow{-5, "0.83", "1657"}, ModifierRow{0, "1.47", "2947"},
                      ModifierRow{5, "2.62", "5241"}, ModifierRow{10, "4.66", "9321"},
                      ModifierRow{20, "14.74", "29477"}, ModifierRow{-200, "0.00", "0"},
                      ModifierRow{-2147483647 - 1, "0.00", "0"}));

// A negative base keeps its sign through the multiplier and reads red even though its size is
// small.
TEST(AmplitudeTest, BaseAmplitudeCases) {
    EXPECT_EQ(compute(1000, -2000, 0).amplitude, "-2947");
    EXPECT_TRUE(compute(1000, -2000, 0).red);
    EXPECT_EQ(compute(1000, 0, 0).amplitude, "0");
    EXPECT_EQ(compute(1000, 1, 0).amplitude, "1");
}

TEST(AmplitudeTest, BeyondThe32BitRangeStaysAtTheEndAndReadsRed) {
    // From 18623 Hz on, base 2000 times the multiplier no longer fits 32 bits.
    EXPECT_NE(compute(18622, 2000, 0).amplitude, "2147483647");
    // Every frequency from 18623 Hz on holds the amplitude at the 32-bit maximum and marks it red.
    for (std::int32_t f : {18623, 20000, 23779, 29626}) {
        const Displays d = compute(f, 2000, 0);
        EXPECT_EQ(d.amplitude, "2147483647") << f;
        EXPECT_TRUE(d.red) << f;
    }
    // A negative base holds at the 32-bit minimum instead.
    EXPECT_EQ(compute(20000, -2000, 0).amplitude, "-2147483648");
    // Beyond 2^63 as well: still the end, never a trap or a wrapped value.
    EXPECT_EQ(AmplitudeFor(2147483647, std::numeric_limits<float>::max()), 2147483647);
    EXPECT_EQ(AmplitudeFor(-2147483647 - 1, std::numeric_limits<float>::max()), -2147483647 - 1);
    EXPECT_EQ(AmplitudeFor(1, 2147483647.5f), 2147483647);
}

// The multiplier is printed in full fixed-point digits, never with an exponent, however long the
// text grows.
TEST(AmplitudeTest, LongMultiplierTextsAreShownWhole) {
    const Displays d = compute(25000, 1, 0);
    EXPECT_GE(d.multiplier.size(), 20);
    EXPECT_TRUE(d.multiplier.endsWith(".00")) << d.multiplier.toStdString();
}

// 29626 Hz is the last frequency whose dB factor still fits a float. From 29627 to 49828 Hz it
// throws EOverflow, and 49829 Hz gives infinity instead (next test).
TEST(AmplitudeTest, SinglePrecisionOverflowBand) {
    EXPECT_NO_THROW(DecibelFactor(ThresholdOfHearing(29626)));
    for (std::int32_t f : {29627, 40000, 49828}) {
        const float t = ThresholdOfHearing(f);
        EXPECT_THROW(DecibelFactor(t), EOverflow) << f;
    }
    // T fits, T + d does not.
    const float m1 = DecibelFactor(ThresholdOfHearing(1000));
    // The 1000 Hz factor survives a 760 dB modifier, but 800 dB pushes the product past float
    // range.
    EXPECT_THROW(ScaleMultiplier(ModifierFactor(800), m1), EOverflow);
    EXPECT_NO_THROW(ScaleMultiplier(ModifierFactor(760), m1));
}

// Past 49829 Hz the dB factor becomes infinity instead of throwing. The multiplier then prints
// "+INF", and only the conversion to an amplitude fails, with this exact message.
TEST(AmplitudeTest, DoubleRangeOverflowShowsInfinityAndFailsTheAmplitude) {
    const float t = ThresholdOfHearing(49829);
    const float m1 = DecibelFactor(t);
    ASSERT_TRUE(std::isinf(m1));
    const float m = ScaleMultiplier(ModifierFactor(0), m1);
    EXPECT_EQ(FormatFixed(m, 2), "+INF");
    try {
        AmplitudeFor(2000, m);
        ADD_FAILURE() << "no error";
    } catch (const EInvalidOp& e) {
        EXPECT_EQ(e.Message(), "Invalid floating point operation");
    }
    // Infinity times a dB factor that underflowed to 0 is itself invalid.
    EXPECT_THROW(ScaleMultiplier(ModifierFactor(-10000), m1), EInvalidOp);
    // A huge dB modifier overflows the double power the same way.
    EXPECT_TRUE(std::isinf(ScaleMultiplier(ModifierFactor(7000), 1.0f)));
}

// SteppedModifier adds the step and holds at the 32-bit ends instead of wrapping. For example,
// 2147483645 + 5 stays at 2147483647. Holding does not stick: from the minimum, +5 gives
// -2147483643.
TEST(ModifierStepTest, StepsAndHoldsAtThe32BitEnds) {
    struct Case {
        std::int32_t from;
        int step;
        std::int32_t to;
    };
    const Case cases[] = {{0, 5, 5},
                          {0, -5, -5},
                          {-3, 5, 2},
                          {2147483640, 5, 2147483645},
                          {2147483645, 5, 2147483647},
                          {2147483647, 5, 2147483647},
                          {-2147483645, -5, -2147483647 - 1},
                          {-2147483647 - 1, -5, -2147483647 - 1},
                          {-2147483647 - 1, 5, -2147483643}};
    for (const Case& c : cases) EXPECT_EQ(SteppedModifier(c.from, c.step), c.to) << c.from;
}

}  // namespace
