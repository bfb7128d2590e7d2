// The ascending method on scripted answers, and the order of a whole check.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "check/CheckProcedure.h"
#include "check/ThresholdSearch.h"

using namespace check;

namespace {

struct SearchRow {
    const char* name;
    int loudestPlayable;  // levels above this would clip
    SearchLimits limits;
    std::vector<bool> answers;
    std::vector<int> levels;  // presented, in order
    ResultStatus status;
    std::optional<int> threshold;
    std::optional<int> loudest;
    bool converged;
};

const SearchRow SearchRows[] = {
    {"heard at the start, settles two ascending responses later",
     90,
     {},
     {true, true, false, true, false, false, true},
     {30, 20, 10, 15, 5, 10, 15},
     ResultStatus::Measured,
     15,
     30,
     true},
    {"goes up in 10 dB steps to the first response",
     90,
     {},
     {false, false, true, false, false, true, false, false, true},
     {30, 40, 50, 40, 45, 50, 40, 45, 50},
     ResultStatus::Measured,
     50,
     50,
     true},
    {"a miss on an ascending run does not spoil two responses out of three",
     90,
     {},
     {true, false, true, false, false, false, true, false, true},
     {30, 20, 25, 15, 20, 25, 30, 20, 25},
     ResultStatus::Measured,
     25,
     30,
     true},
    {"a level missed on two ascending runs is passed over",
     90,
     {},
     {true, false, false, true, false, false, true},
     {30, 20, 25, 30, 20, 25, 30},
     ResultStatus::Measured,
     30,
     30,
     true},
    {"starts at the loudest clean level when +30 dB would clip",
     15,
     {},
     {true, false, true, false, false, true},
     {15, 5, 10, 0, 5, 10},
     ResultStatus::Measured,
     10,
     15,
     true},
    {"tries the loudest clean level between the 10 dB steps, then no response",
     45,
     {},
     {false, false, false},
     {30, 40, 45},
     ResultStatus::NoResponse,
     std::nullopt,
     45,
     true},
    {"no response when the next step up would clip",
     40,
     {},
     {false, false},
     {30, 40},
     ResultStatus::NoResponse,
     std::nullopt,
     40,
     true},
    {"nothing playable: no response without a tone",
     -60,
     {},
     {},
     {},
     ResultStatus::NoResponse,
     std::nullopt,
     std::nullopt,
     true},
    {"heard at the floor: the floor is the threshold",
     90,
     {30, -20, 30},
     {true, true, true, true, true, true, true},
     {30, 20, 10, 0, -10, -20, -20},
     ResultStatus::Measured,
     -20,
     30,
     true},
    {"unsettled after the most presentations: the best estimate, marked",
     90,
     {30, -50, 6},
     {true, true, false, true, false, false},
     {30, 20, 10, 15, 5, 10},
     ResultStatus::Measured,
     15,
     30,
     false},
    {"misses at the loudest clean level until two responses are out of reach",
     20,
     {},
     {true, false, false, false, false},
     {20, 10, 15, 20, 20},
     ResultStatus::NoResponse,
     std::nullopt,
     20,
     false},
};

TEST(ThresholdSearch, FollowsTheModifiedAscendingMethod) {
    for (const SearchRow& row : SearchRows) {
        const int top = row.loudestPlayable;
        ThresholdSearch search(row.limits, [top](int level) { return level <= top; });
        std::vector<int> levels;
        for (bool heard : row.answers) {
            ASSERT_TRUE(search.nextLevel().has_value()) << row.name;
            levels.push_back(*search.nextLevel());
            search.answer(heard);
        }
        EXPECT_TRUE(search.finished()) << row.name;
        EXPECT_EQ(levels, row.levels) << row.name;
        const SearchOutcome outcome = search.outcome();
        EXPECT_EQ(outcome.status, row.status) << row.name;
        EXPECT_EQ(outcome.thresholdDb, row.threshold) << row.name;
        EXPECT_EQ(outcome.loudestDb, row.loudest) << row.name;
        EXPECT_EQ(outcome.converged, row.converged) << row.name;
        EXPECT_EQ(search.presentations(), static_cast<int>(row.answers.size())) << row.name;
    }
}

TEST(ThresholdSearch, EndsForEveryListenerWithinItsPresentations) {
    // Whatever the answers, a search ends, on the grid, inside the limits.
    for (unsigned pattern = 0; pattern < 4096; ++pattern) {
        ThresholdSearch search({30, -30, 30}, [](int level) { return level <= 60; });
        int presented = 0;
        while (!search.finished()) {
            const int level = *search.nextLevel();
            ASSERT_EQ(level % 5, 0);
            ASSERT_GE(level, -30);
            ASSERT_LE(level, 60);
            search.answer((pattern >> (presented % 12)) & 1u);
            ASSERT_LE(++presented, 30) << pattern;
        }
    }
}

TEST(CheckProcedure, TestOrderStartsAt1kHzGoesUpThenDown) {
    const std::pair<std::vector<int>, std::vector<int>> rows[] = {
        {{250, 500, 1000, 2000, 4000, 8000}, {1000, 2000, 4000, 8000, 500, 250}},
        {{125, 250, 500, 1000, 2000, 3000, 4000, 6000, 8000},
         {1000, 2000, 3000, 4000, 6000, 8000, 500, 250, 125}},
        {{8000, 125}, {8000, 125}},
        {{750, 1000, 1500, 1000}, {1000, 750, 1500}},
        {{}, {}},
    };
    for (const auto& [chosen, order] : rows) EXPECT_EQ(CheckProcedure::testOrder(chosen), order);
}

// Answers as a listener whose threshold is `threshold` dB at every frequency.
void runConsistent(CheckProcedure& procedure, int threshold, std::vector<Trial>* firsts) {
    int step = -1;
    while (const std::optional<Trial> trial = procedure.current()) {
        if (firsts && procedure.stepIndex() != step) firsts->push_back(*trial);
        step = procedure.stepIndex();
        procedure.answer(trial->levelDb >= threshold);
    }
}

TEST(CheckProcedure, FirstEarWithRetestThenSecondEar) {
    CheckProcedure procedure({{Ear::Right, Ear::Left}, {250, 1000, 4000}, {}},
                             [](int, int level) { return level <= 60; });
    EXPECT_EQ(procedure.stepCount(), 7);
    std::vector<Trial> firsts;
    runConsistent(procedure, 10, &firsts);
    ASSERT_EQ(firsts.size(), 7u);
    const std::pair<Ear, int> expected[] = {
        {Ear::Right, 1000}, {Ear::Right, 4000}, {Ear::Right, 250}, {Ear::Right, 1000},
        {Ear::Left, 1000},  {Ear::Left, 4000},  {Ear::Left, 250}};
    for (std::size_t i = 0; i < firsts.size(); ++i) {
        EXPECT_EQ(firsts[i].ear, expected[i].first) << i;
        EXPECT_EQ(firsts[i].frequencyHz, expected[i].second) << i;
        EXPECT_EQ(firsts[i].retest, i == 3) << i;
        EXPECT_EQ(firsts[i].levelDb, 30) << i;
    }
    EXPECT_TRUE(procedure.finished());
    const std::vector<EarResult> results = procedure.results();
    ASSERT_EQ(results.size(), 6u);
    const int frequencies[] = {250, 1000, 4000};
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].ear, i < 3 ? Ear::Right : Ear::Left);
        EXPECT_EQ(results[i].frequencyHz, frequencies[i % 3]);
        EXPECT_EQ(results[i].status, ResultStatus::Measured);
        EXPECT_EQ(results[i].thresholdDb, 10);
    }
    ASSERT_TRUE(procedure.retest().has_value());
    EXPECT_EQ(procedure.retest()->ear, Ear::Right);
    EXPECT_EQ(procedure.retest()->thresholdDb, 10);
}

TEST(CheckProcedure, NoRetestWithout1kHzAndUnreachedStepsAreNotTested) {
    CheckProcedure procedure({{Ear::Left}, {500, 2000}, {}},
                             [](int, int level) { return level <= 60; });
    EXPECT_EQ(procedure.stepCount(), 2);
    EXPECT_FALSE(procedure.retest().has_value());
    // Finish the first frequency only.
    while (procedure.stepIndex() == 0) procedure.answer(true);
    const std::vector<EarResult> results = procedure.results();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].frequencyHz, 500);
    EXPECT_EQ(results[0].status, ResultStatus::NotTested);
    EXPECT_EQ(results[1].frequencyHz, 2000);
    EXPECT_EQ(results[1].status, ResultStatus::Measured);
}

TEST(CheckProcedure, AFrequencyWithNothingPlayableIsSkippedAsNoResponse) {
    CheckProcedure procedure({{Ear::Right}, {125, 1000}, {}},
                             [](int f, int level) { return f != 125 && level <= 60; });
    runConsistent(procedure, 0, nullptr);
    const std::vector<EarResult> results = procedure.results();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].status, ResultStatus::NoResponse);
    EXPECT_EQ(results[0].loudestDb, std::nullopt);
    EXPECT_EQ(results[1].thresholdDb, 0);
}

}  // namespace
