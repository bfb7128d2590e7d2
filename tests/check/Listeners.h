// The simulated listener's hearing, shared by the check's session tests on a
// fake player and on the simulated sink.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <vector>

#include "check/procedure/CheckLevel.h"
#include "check/records/CheckRecord.h"

namespace checktest {

inline const std::vector<int> AllFrequencies = {125, 250, 500, 1000, 2000, 3000, 4000, 6000, 8000};

// The listener's thresholds in dB on the check's own scale, per ear.
inline const std::map<int, int> RightThresholds = {{125, -10}, {250, 5},   {500, 0},
                                                   {1000, 10}, {2000, -5}, {3000, 15},
                                                   {4000, 20}, {6000, 35}, {8000, 45}};
inline const std::map<int, int> LeftThresholds = {{125, 20}, {250, -15}, {500, 10},
                                                  {1000, 0}, {2000, 15}, {3000, -20},
                                                  {4000, 5}, {6000, 10}, {8000, 25}};

inline int thresholdDb(check::Ear ear, int f) {
    return ear == check::Ear::Left ? LeftThresholds.at(f) : RightThresholds.at(f);
}

// The loudest level on the grid that does not clip.
inline int loudestPlayable(int base, int f) {
    int level = 200;
    while (!check::amplitudeAtLevel(base, f, level).playable) level -= check::LevelStepDb;
    return level;
}

// The levels a session presents at a frequency (CheckSession::rangeAt).
using RangeAt = std::function<check::PresentableLevels(int frequencyHz)>;

// Every result of a finished check is the listener's threshold where that
// level can be played, "no response" where it would clip, and "below range"
// at the quietest level where the threshold is at or under it; with
// `loudestKnown` a no-response also names the loudest level tried. A
// consistent listener's searches always settle. `thresholdOf` gives the
// listener's thresholds (the shared table when empty).
inline void expectThresholdsFound(const check::CheckRecord& record, int base, bool loudestKnown,
                                  const RangeAt& rangeAt = {},
                                  std::function<int(check::Ear, int)> thresholdOf = {}) {
    using check::ResultStatus;
    if (!thresholdOf) thresholdOf = thresholdDb;
    for (const check::EarResult& result : record.results) {
        const int expected = thresholdOf(result.ear, result.frequencyHz);
        const int top = loudestPlayable(base, result.frequencyHz);
        SCOPED_TRACE(testing::Message() << check::earName(result.ear).toStdString() << " "
                                        << result.frequencyHz << " Hz");
        if (rangeAt && expected <= rangeAt(result.frequencyHz).quietestDb) {
            EXPECT_EQ(result.status, ResultStatus::BelowRange);
            EXPECT_EQ(result.thresholdDb, std::nullopt);
            EXPECT_EQ(result.quietestDb, rangeAt(result.frequencyHz).quietestDb);
        } else if (expected <= top) {
            EXPECT_EQ(result.status, ResultStatus::Measured);
            EXPECT_EQ(result.thresholdDb, expected);
        } else {
            EXPECT_EQ(result.status, ResultStatus::NoResponse);
            if (loudestKnown) {
                EXPECT_EQ(result.loudestDb, top);
            }
        }
        EXPECT_TRUE(result.converged);
    }
}

// The unreliable listener's threshold: well inside the playable range, so a
// tone missed near it can be made up.
inline int noisyThresholdDb(check::Ear ear, int f) { return std::min(thresholdDb(ear, f), 20); }

// A finished check of the unreliable listener: every threshold, the 1 kHz
// retest's too, within 5 dB of the listener's, and each press in a gap
// counted as a false alarm.
// Where the range stops short of the threshold, "below range" at its quietest
// level within 5 dB of the threshold is as good as a measurement.
inline void expectNoisyThresholdsFound(const check::CheckRecord& record, int gapPresses,
                                       const RangeAt& rangeAt = {}) {
    using check::Ear;
    EXPECT_TRUE(record.complete);
    EXPECT_GT(gapPresses, 5);
    EXPECT_EQ(record.falseAlarms, gapPresses);
    for (const check::EarResult& result : record.results) {
        SCOPED_TRACE(testing::Message() << check::earName(result.ear).toStdString() << " "
                                        << result.frequencyHz << " Hz");
        const int expected = noisyThresholdDb(result.ear, result.frequencyHz);
        if (rangeAt && expected <= rangeAt(result.frequencyHz).quietestDb + 5 &&
            result.status == check::ResultStatus::BelowRange) {
            EXPECT_EQ(result.quietestDb, rangeAt(result.frequencyHz).quietestDb);
            continue;
        }
        ASSERT_EQ(result.status, check::ResultStatus::Measured);
        EXPECT_LE(std::abs(*result.thresholdDb - noisyThresholdDb(result.ear, result.frequencyHz)),
                  5);
    }
    ASSERT_TRUE(record.retest && record.retest->thresholdDb);
    EXPECT_LE(std::abs(*record.retest->thresholdDb - noisyThresholdDb(Ear::Right, 1000)), 5);
}

}  // namespace checktest
