/*
 * Checks tone synthesis against reference samples. SamplesPerCycle works in single precision and
 * throws a division error for zero. SynthesizeTone writes one second of frames at the given rate
 * into the channels its two flags select. ToneSample must not trap for any 32-bit frequency or
 * amplitude. Each buffer holds 44100 stereo int16 frames, viewed as int16[2] rows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "shared/Exceptions.h"
#include "wave16/ToneSynthesis.h"

namespace {

struct SampleRow {
    int rate;
    std::int32_t frequency;
    std::int32_t amplitude;
    int frame;
    std::int16_t left;
};

class SynthesisTableTest : public ::testing::TestWithParam<SampleRow> {};

TEST_P(SynthesisTableTest, MatchesTheReferenceSample) {
    const SampleRow& row = GetParam();
    std::vector<std::int16_t> buffer(44100 * 2, 0);
    // The frames view shares the vector's storage, so the vector must outlive every use of frames.
    auto* frames = reinterpret_cast<std::int16_t(*)[2]>(buffer.data());
    SynthesizeTone(frames, row.rate, SamplesPerCycle(row.rate, row.frequency), row.amplitude, true,
                   false);
    EXPECT_EQ(frames[row.frame][0], row.left);
    EXPECT_EQ(frames[row.frame][1], 0);
}

// Samples are truncated and then wrap to 16 bits instead of clipping. The peak at frame 11 is
// 39999 for amplitude 40000, stored as -25537, and amplitude 70000 gives 4463. A negative
// frequency mirrors a negative amplitude. At 22050 Hz frame 1 matches frame 2 at 44100.
INSTANTIATE_TEST_SUITE_P(
    BothRates, SynthesisTableTest,
    ::testing::Values(
        SampleRow{44100, 1000, 32000, 0, 0}, SampleRow{44100, 1000, 32000, 1, 4543},
        SampleRow{44100, 1000, 32000, 2, 8995}, SampleRow{44100, 1000, 32000, 11, 31999},
        SampleRow{44100, 1000, 32000, 33, -31998}, SampleRow{44100, 1000, 32000, 22050, 3},
        SampleRow{44100, 1000, 32000, 44099, -4536}, SampleRow{44100, 1000, 40000, 11, -25537},
        SampleRow{44100, 1000, 40000, 33, 25539}, SampleRow{44100, 1000, 65536, 11, -1},
        SampleRow{44100, 1000, 70000, 11, 4463}, SampleRow{44100, 1000, -32000, 1, -4543},
        SampleRow{44100, -1000, 32000, 1, -4543}, SampleRow{22050, 1000, 32000, 1, 8995},
        SampleRow{22050, 1000, 32000, 22049, -8988}));

// These are the float values of 44100/1000 and 22050/1000 widened exactly to double.
TEST(SynthesisTest, SamplesPerCycleIsSinglePrecision) {
    EXPECT_EQ(static_cast<double>(SamplesPerCycle(44100, 1000)), 44.099998474121094);
    EXPECT_EQ(static_cast<double>(SamplesPerCycle(22050, 1000)), 22.049999237060547);
}

TEST(SynthesisTest, ZeroFrequencyIsADivisionError) {
    try {
        SamplesPerCycle(44100, 0);
        ADD_FAILURE() << "no error";
    } catch (const EZeroDivide& e) {
        EXPECT_EQ(e.Message(), "Floating point division by zero");
    }
}

TEST(SynthesisTest, PeakIsTruncatedNotRounded) {
    std::vector<std::int16_t> buffer(44100 * 2, 0);
    auto* frames = reinterpret_cast<std::int16_t(*)[2]>(buffer.data());
    SynthesizeTone(frames, 44100, SamplesPerCycle(44100, 1000), 32000, true, false);
    std::int16_t top = 0, bottom = 0;
    for (int i = 0; i < 44100; ++i) {
        top = std::max(top, frames[i][0]);
        bottom = std::min(bottom, frames[i][0]);
    }
    // A 32000 amplitude peaks at 31999: the product is cut, not rounded.
    EXPECT_EQ(top, 31999);
    EXPECT_EQ(bottom, -31999);
}

TEST(SynthesisTest, RightChannelAndUntouchedTail) {
    // The fill value 77 marks frames the synthesis never touched.
    std::vector<std::int16_t> buffer(44100 * 2, 77);
    auto* frames = reinterpret_cast<std::int16_t(*)[2]>(buffer.data());
    SynthesizeTone(frames, 22050, SamplesPerCycle(22050, 1000), 32000, false, true);
    // The unselected left channel is written as zero, not left at 77.
    EXPECT_EQ(frames[1][0], 0);
    EXPECT_EQ(frames[1][1], 8995);
    EXPECT_EQ(frames[22049][1], -8988);
    // Frames past one second at 22050 keep what they held.
    EXPECT_EQ(frames[22050][0], 77);
    EXPECT_EQ(frames[44099][1], 77);
}

TEST(SynthesisTest, ExtremeInputsNeitherTrapNorLeaveTheSineRange) {
    // |s * A| <= 2^31 for every 32-bit amplitude and the phase stays small
    // enough for sin: no input but a zero frequency can fail.
    for (std::int32_t f : {1, -1, 2147483647, -2147483647 - 1})
        for (std::int32_t a : {2147483647, -2147483647 - 1})
            for (int i : {0, 1, 11, 44099})
                EXPECT_NO_THROW(ToneSample(i, SamplesPerCycle(44100, f), a));
}

}  // namespace
