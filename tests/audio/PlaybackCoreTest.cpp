/*
 * Tests PlaybackCore, which is armed with a buffer of interleaved stereo frames and a pass count
 * and then hands those frames out through fill or skips past them with skip. After the last frame
 * it moves from Playing to Draining. Each arm returns a token, and end and started act only for
 * the current write's token and only once per write. disarm returns the core to Idle and drops its
 * end callback. The file also tests applyLevel, which scales the left sample by the low 16-bit
 * word of the level and the right sample by the high word, for both int16 and float samples.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <vector>

#include "audio/playback_core.h"

using audio::EndReason;
using audio::PlaybackCore;

namespace {

// Frame i holds (i + 1, -(i + 1)), so any misplaced frame shows.
std::vector<std::int16_t> ramp(std::size_t frames) {
    // Values start at 1 rather than 0, so frame 0 cannot be mistaken for zero-filled output. The
    // ramp is only used with a few frames here, which keeps the int16 casts from wrapping.
    std::vector<std::int16_t> samples(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        samples[2 * i] = static_cast<std::int16_t>(i + 1);
        samples[2 * i + 1] = static_cast<std::int16_t>(-std::int32_t(i + 1));
    }
    return samples;
}

// A core made without a level plays at full level: samples pass unchanged.
using FullLevel = ::testing::Test;

// frames is the length of one pass, and passes is the count handed to arm.
struct WrapCase {
    std::size_t frames;
    std::uint32_t passes;
    std::size_t chunk;  // frames asked per fill
};

class CoreWrap : public FullLevel, public ::testing::WithParamInterface<WrapCase> {};

TEST_P(CoreWrap, HandsOutEveryPassBackToBackThenDrains) {
    const auto [frames, passes, chunk] = GetParam();
    // A pass count of 0 still plays the buffer once, so {10, 0, 4} expects 10 frames.
    const std::uint32_t played = std::max<std::uint32_t>(passes, 1);
    const auto pass = ramp(frames);
    PlaybackCore core;
    core.arm(pass.data(), frames, passes, nullptr);

    std::vector<std::int16_t> out;
    std::vector<std::int16_t> buffer(2 * chunk);
    for (;;) {
        // The loop stops at the first short fill. For {10, 3, 10}, that takes a fourth fill
        // returning 0 after three full ones, which checks the exact end. For {1, 5, 2}, the fills
        // return 2, 2 and 1.
        const std::size_t got = core.fill(buffer.data(), chunk);
        out.insert(out.end(), buffer.begin(), buffer.begin() + 2 * got);
        if (got < chunk) break;
        // This bound makes a core that never runs dry fail the test instead of looping forever.
        ASSERT_LE(out.size(), 2 * frames * played) << "more frames than the passes hold";
    }
    std::vector<std::int16_t> expected;
    for (std::uint32_t p = 0; p < played; ++p)
        expected.insert(expected.end(), pass.begin(), pass.end());
    EXPECT_EQ(out, expected);
    // Once every frame has been handed out, the core is Draining and each further fill returns 0.
    EXPECT_EQ(core.state(), PlaybackCore::State::Draining);
    EXPECT_EQ(core.fill(buffer.data(), chunk), 0u);
}

INSTANTIATE_TEST_SUITE_P(Boundaries, CoreWrap,
                         ::testing::Values(WrapCase{10, 1, 3},  // one pass, chunk straddles nothing
                                           WrapCase{10, 3, 3},  // chunks straddle the pass ends
                                           WrapCase{10, 3, 10},  // chunk equals a pass
                                           WrapCase{10, 3, 7},   // chunk ends one before a pass end
                                           WrapCase{10, 4, 25},  // chunk spans several passes
                                           WrapCase{1, 5, 2},    // one-frame buffer
                                           WrapCase{10, 0, 4}));  // zero passes plays once

// There are 7 frames times 5 passes, giving 35. Skipping 23 frames covers three whole passes and 2
// frames of the fourth. Both cores then give the same 4 frames, leaving 35 - 27 = 8 for the final
// skip.
TEST_F(FullLevel, SkipMovesThroughPassesLikeFill) {
    const auto pass = ramp(7);
    PlaybackCore skipped, filled;
    skipped.arm(pass.data(), 7, 5, nullptr);
    filled.arm(pass.data(), 7, 5, nullptr);
    std::vector<std::int16_t> scratch(2 * 23);
    EXPECT_EQ(skipped.skip(23), 23u);
    ASSERT_EQ(filled.fill(scratch.data(), 23), 23u);
    EXPECT_EQ(skipped.framesLeft(), filled.framesLeft());

    std::int16_t a[8], b[8];
    ASSERT_EQ(skipped.fill(a, 4), 4u);
    ASSERT_EQ(filled.fill(b, 4), 4u);
    EXPECT_TRUE(std::equal(a, a + 8, b));

    EXPECT_EQ(skipped.skip(1000), 35u - 27u);  // only what is left
    EXPECT_EQ(skipped.state(), PlaybackCore::State::Draining);
}

// One pass is one second at 44100 Hz, and 36000 passes make ten hours, or 1,587,600,000 frames.
// The odd skip size of 1,000,000,007 is not a multiple of the pass length. The first skip
// therefore returns it whole and the second returns the remaining 587,599,993, so the total must
// match exactly.
TEST(PlaybackCoreLoop, TenHoursAtFullRateSkipExactly) {
    std::vector<std::int16_t> pass(2 * 44100, 1);
    PlaybackCore core;
    core.arm(pass.data(), 44100, 36000, nullptr);
    EXPECT_EQ(core.framesLeft(), 36000ull * 44100);
    std::uint64_t total = 0;
    while (core.state() == PlaybackCore::State::Playing) total += core.skip(1'000'000'007ull);
    EXPECT_EQ(total, 36000ull * 44100);
}

// end returns true only when it actually ends the current write, and the callback receives that
// write's reason once. The end without a token comes after the write has already ended, so it is
// refused. The first token stays stale after a new arm.
TEST(PlaybackCoreEnd, OnlyTheFirstEndCountsAndStaleTokensAreIgnored) {
    const auto pass = ramp(4);
    PlaybackCore core;
    std::vector<EndReason> ends;
    const auto first = core.arm(pass.data(), 4, 1, [&](EndReason r) { ends.push_back(r); });
    EXPECT_TRUE(core.end(EndReason::Reset, first));
    EXPECT_FALSE(core.end(EndReason::Finished));
    const auto second = core.arm(pass.data(), 4, 1, [&](EndReason r) { ends.push_back(r); });
    EXPECT_NE(first, second);
    EXPECT_FALSE(core.end(EndReason::Finished, first))
        << "a late end of the first write ended the second";
    EXPECT_TRUE(core.end(EndReason::DeviceLost, second));
    EXPECT_EQ(ends, (std::vector<EndReason>{EndReason::Reset, EndReason::DeviceLost}));
}

// started reports each write at most once to the start callback, passing the token and audibleIn.
// It is refused for a stale token, a repeat report, or a write that has already ended.
TEST(PlaybackCoreStart, EachWriteStartsOnceAndOnlyItsOwnReportCounts) {
    const auto pass = ramp(4);
    PlaybackCore core;
    std::vector<std::pair<std::uint64_t, long>> starts;
    core.setStartCallback([&](std::uint64_t token, std::chrono::microseconds audibleIn) {
        starts.emplace_back(token, static_cast<long>(audibleIn.count()));
    });
    const auto first = core.arm(pass.data(), 4, 1, [](EndReason) {});
    EXPECT_TRUE(core.started(first, std::chrono::microseconds(40)));
    EXPECT_FALSE(core.started(first, std::chrono::microseconds(0))) << "reported twice";
    const auto second = core.arm(pass.data(), 4, 1, [](EndReason) {});
    EXPECT_FALSE(core.started(first, std::chrono::microseconds(0)))
        << "a late start of the first write started the second";
    core.end(EndReason::Reset, second);
    EXPECT_FALSE(core.started(second, std::chrono::microseconds(0))) << "started after its end";
    const auto third = core.arm(pass.data(), 4, 1, [](EndReason) {});
    std::int16_t out[8];
    core.fill(out, 4);  // everything handed out: still starting
    EXPECT_TRUE(core.started(third, std::chrono::microseconds(0)));
    EXPECT_EQ(starts, (std::vector<std::pair<std::uint64_t, long>>{{first, 40}, {third, 0}}));
}

TEST(PlaybackCoreEnd, DisarmForgetsTheCallback) {
    const auto pass = ramp(4);
    PlaybackCore core;
    bool called = false;
    core.arm(pass.data(), 4, 1, [&](EndReason) { called = true; });
    // disarm both drops the callback and returns the core to Idle, so a later end has nothing to
    // end.
    core.disarm();
    EXPECT_FALSE(core.end(EndReason::Reset));
    EXPECT_FALSE(called);
    EXPECT_EQ(core.state(), PlaybackCore::State::Idle);
}

// level packs the left channel's gain in its low 16 bits and the right channel's in its high 16
// bits.
struct LevelCase {
    std::uint32_t level;
    std::int16_t inLeft, inRight;
    std::int16_t outLeft, outRight;
};

class Level : public ::testing::TestWithParam<LevelCase> {};

// Each sample is scaled by word / 65535 and truncated toward zero. For 0xAAAAAAAA, each word is
// 2/3, so 32767 becomes 21844.67, truncated to 21844, and -32768 becomes -21845. For 0x11112222,
// the left gain is 0x2222 (2/15), so 15 becomes 2, and the right gain is 0x1111 (1/15), so 15
// becomes 1.
TEST_P(Level, ScalesEachChannelByItsWord) {
    const auto c = GetParam();
    std::int16_t frame[2] = {c.inLeft, c.inRight};
    audio::applyLevel(frame, 1, c.level);
    EXPECT_EQ(frame[0], c.outLeft);
    EXPECT_EQ(frame[1], c.outRight);
}

INSTANTIATE_TEST_SUITE_P(
    Words, Level,
    ::testing::Values(LevelCase{0xFFFFFFFF, 32767, -32768, 32767, -32768},  // full: untouched
                      LevelCase{0xAAAAAAAA, 3, -3, 2, -2},                  // two thirds
                      LevelCase{0xAAAAAAAA, 32767, -32768, 21844, -21845},  // truncated toward zero
                      LevelCase{0x0000FFFF, 1000, 1000, 1000, 0},           // right silent only
                      LevelCase{0xFFFF0000, 1000, 1000, 0, 1000},           // left silent only
                      LevelCase{0x00000000, -32768, 32767, 0, 0},           // silence
                      LevelCase{0x11112222, 15, 15, 2, 1}));                // each word its own

// Float writes: the same passes and level, and either kind of write fills
// either kind of device buffer.
struct SampleKindCase {
    const char* name;
    bool floatWrite;
    bool floatFill;
    std::uint32_t level;
};

class SampleKinds : public ::testing::TestWithParam<SampleKindCase> {};

TEST_P(SampleKinds, EveryPassArrivesConvertedAndLevelled) {
    const auto c = GetParam();
    // Full scale at both ends, a quiet sample that 16 bits cannot hold
    // exactly, and zero.
    const std::vector<float> floats = {1.0f, -1.0f, 0.5f, -0.25f, 1.0e-5f, 0.0f};
    // These are the int16 counterparts of the floats. 1.0 maps to 32767 because 32768 does not
    // fit, and 1.0e-5 times 32768 is about 0.33, which maps to 0. A float write filled into an
    // int16 buffer is expected to produce these values, levelled by applyLevel.
    const std::vector<std::int16_t> ints = {32767, -32768, 16384, -8192, 0, 0};
    const std::atomic<std::uint32_t> level{c.level};
    // This core is built with the level atomic, unlike the FullLevel cores.
    PlaybackCore core(level);
    // The write is 3 frames played twice, so the device sees 6 frames and then runs dry.
    if (c.floatWrite)
        core.arm(floats.data(), 3, 2, nullptr);
    else
        core.arm(ints.data(), 3, 2, nullptr);

    // These are per-channel gains as fractions of 65535. For 0x5555AAAA, left is 0xAAAA, or 2/3,
    // and right is 0x5555, or 1/3.
    const double left = (c.level & 0xFFFF) / 65535.0, right = (c.level >> 16) / 65535.0;
    for (std::size_t pass = 0; pass < 2; ++pass) {
        for (std::size_t frame = 0; frame < 3; ++frame) {
            SCOPED_TRACE(testing::Message() << "pass " << pass << " frame " << frame);
            if (c.floatFill) {
                float out[2];
                ASSERT_EQ(core.fill(out, 1), 1u);
                // From 16 bits, 32768 is 1.0.
                const double inLeft = c.floatWrite ? floats[2 * frame] : ints[2 * frame] / 32768.0;
                const double inRight =
                    c.floatWrite ? floats[2 * frame + 1] : ints[2 * frame + 1] / 32768.0;
                EXPECT_NEAR(out[0], inLeft * left, 1e-7);
                EXPECT_NEAR(out[1], inRight * right, 1e-7);
            } else {
                std::int16_t out[2];
                ASSERT_EQ(core.fill(out, 1), 1u);
                std::int16_t expected[2] = {ints[2 * frame], ints[2 * frame + 1]};
                audio::applyLevel(expected, 1, c.level);
                EXPECT_EQ(out[0], expected[0]);
                EXPECT_EQ(out[1], expected[1]);
            }
        }
    }
    // The final fill uses a float buffer even after int16 fills. Once the core is drained it
    // returns 0 for either buffer kind.
    float rest[2];
    EXPECT_EQ(core.fill(rest, 1), 0u);
    EXPECT_EQ(core.state(), PlaybackCore::State::Draining);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SampleKinds,
    ::testing::Values(SampleKindCase{"FloatIntoFloatFull", true, true, 0xFFFFFFFF},
                      SampleKindCase{"FloatIntoFloatEachWordItsOwn", true, true, 0x5555AAAA},
                      SampleKindCase{"FloatIntoInt16", true, false, 0xFFFFFFFF},
                      SampleKindCase{"FloatIntoInt16Levelled", true, false, 0xAAAAAAAA},
                      SampleKindCase{"Int16IntoFloat", false, true, 0x0000FFFF}),
    [](const auto& info) { return std::string(info.param.name); });

// A full level multiplies by 65535 / 65535, which is exactly 1, so float samples must keep every
// bit. A 0x1111 word is 4369 / 65535, the same step as slider position 1.
TEST(FloatLevel, FullLevelLeavesFloatSamplesBitForBit) {
    float frame[2] = {1.0e-6f, -0.999999f};
    audio::applyLevel(frame, 1, 0xFFFFFFFF);
    EXPECT_EQ(frame[0], 1.0e-6f);
    EXPECT_EQ(frame[1], -0.999999f);
    // A slider step is exactly a fifteenth.
    audio::applyLevel(frame, 1, 0x11111111);
    EXPECT_FLOAT_EQ(frame[0], 1.0e-6f / 15);
    EXPECT_FLOAT_EQ(frame[1], -0.999999f / 15);
}

}  // namespace
