/*
 * Checks that audio::levelFromSliderPosition turns a slider position from 0 to 15 into a level
 * word that repeats the position in all eight hex digits, so both 16-bit channel words carry the
 * same value; for example, position 7 gives 0x77777777. Positions outside 0 to 15 are checked at
 * both integer extremes to confirm they are clamped to 0x00000000 or 0xFFFFFFFF.
 */
#include <gtest/gtest.h>

#include <climits>

#include "audio/output_level.h"

namespace {

struct LevelCase {
    int position;
    DWORD level;
};

class SliderLevel : public ::testing::TestWithParam<LevelCase> {};

TEST_P(SliderLevel, IsThePositionInEveryHexDigitOfBothChannels) {
    EXPECT_EQ(audio::levelFromSliderPosition(GetParam().position), GetParam().level)
        << GetParam().position;
}

// Each step adds 0x11111111, so position 15 is the full word 0xFFFFFFFF.
INSTANTIATE_TEST_SUITE_P(Table, SliderLevel,
                         ::testing::Values(LevelCase{0, 0x00000000u}, LevelCase{1, 0x11111111u},
                                           LevelCase{7, 0x77777777u}, LevelCase{9, 0x99999999u},
                                           LevelCase{10, 0xAAAAAAAAu}, LevelCase{14, 0xEEEEEEEEu},
                                           LevelCase{15, 0xFFFFFFFFu},
                                           // Out of range: held to the nearest end, never wrapped.
                                           LevelCase{-1, 0x00000000u},
                                           LevelCase{INT_MIN, 0x00000000u},
                                           LevelCase{16, 0xFFFFFFFFu},
                                           LevelCase{INT_MAX, 0xFFFFFFFFu}));

}  // namespace
