// The adaptive 1 dB search driven by simulated listeners with fixed seeds:
// thresholds found, honest intervals, no unsafe rise in level, and the ends
// of the range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "Listeners.h"
#include "check/CheckLevel.h"
#include "check/FineSearch.h"

using namespace check;

namespace {

// Low enough that every threshold of the shared listener can be played.
constexpr int BaseAmplitude = 20;
constexpr int FloorDb = -50;

// Answers a presentation at `levelDb`.
using Answerer = std::function<bool(int levelDb)>;

struct SearchRun {
    SearchOutcome outcome;
    std::vector<int> levels;
    std::vector<bool> answers;
};

SearchRun runSearch(FineSearch& search, const Answerer& answerer) {
    SearchRun run;
    while (const std::optional<int> level = search.nextLevel()) {
        const bool heard = answerer(*level);
        run.levels.push_back(*level);
        run.answers.push_back(heard);
        search.answer(heard);
        if (run.levels.size() > 100) break;  // a search that never ends fails below
    }
    run.outcome = search.outcome();
    return run;
}

// No tone more than 10 dB above the loudest heard before it unless the tone
// before it was missed, and none ever more than 10 dB above the loudest
// presented; nothing above where the search started.
void expectSafeLevels(const SearchRun& run, int startDb) {
    ASSERT_FALSE(run.levels.empty());
    EXPECT_LE(run.levels.front(), startDb);
    std::optional<int> loudestHeard;
    int loudestPresented = run.levels.front();
    for (std::size_t i = 1; i < run.levels.size(); ++i) {
        if (run.answers[i - 1])
            loudestHeard = std::max(loudestHeard.value_or(run.levels[i - 1]), run.levels[i - 1]);
        loudestPresented = std::max(loudestPresented, run.levels[i - 1]);
        EXPECT_LE(run.levels[i], loudestPresented + 10) << "presentation " << i;
        if (run.answers[i - 1] && loudestHeard) {
            EXPECT_LE(run.levels[i], *loudestHeard + 10) << "presentation " << i;
        }
    }
}

struct ListenerRow {
    const char* name;
    double spreadDb;  // 0: heard exactly from the threshold up
    double falseAlarms;
    double lapses;
    int allowedErrorDb;
};

const ListenerRow ListenerRows[] = {
    {"consistent listener", 0, 0, 0, 3},
    {"listener with a spread of 3 dB, false alarms and lapses", 3, 0.03, 0.03, 6},
};

TEST(FineSearch, FindsEveryThresholdWithAnHonestIntervalAndSafeLevels) {
    for (const ListenerRow& row : ListenerRows) {
        std::mt19937 random(20261215);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (Ear ear : {Ear::Right, Ear::Left}) {
            std::optional<double> neighbour;
            for (int f : checktest::AllFrequencies) {
                const int threshold = checktest::thresholdDb(ear, f);
                SCOPED_TRACE(testing::Message() << row.name << ", " << earName(ear).toStdString()
                                                << " " << f << " Hz");
                FineLimits limits;
                limits.startDb = threshold + 30;
                limits.floorDb = FloorDb;
                limits.neighbourDb = neighbour;
                FineSearch search(limits, [f](int level) {
                    return amplitudeAtLevel(BaseAmplitude, f, level).playable;
                });
                const SearchRun run = runSearch(search, [&](int level) {
                    if (row.spreadDb == 0) return level >= threshold;
                    const double reached =
                        0.5 * std::erfc(-(level - threshold) / (row.spreadDb * std::sqrt(2.0)));
                    return unit(random) <
                           row.falseAlarms + (1 - row.falseAlarms - row.lapses) * reached;
                });
                expectSafeLevels(run, limits.startDb);
                ASSERT_EQ(run.outcome.status, ResultStatus::Measured);
                ASSERT_TRUE(run.outcome.thresholdDb && run.outcome.intervalDb);
                EXPECT_LE(std::abs(*run.outcome.thresholdDb - threshold), row.allowedErrorDb);
                EXPECT_LE(run.outcome.intervalDb->lowDb, threshold);
                EXPECT_GE(run.outcome.intervalDb->highDb, threshold - 1);
                EXPECT_LE(run.outcome.intervalDb->lowDb, *run.outcome.thresholdDb);
                EXPECT_GE(run.outcome.intervalDb->highDb, *run.outcome.thresholdDb);
                EXPECT_TRUE(run.outcome.converged);
                EXPECT_EQ(search.presentations(), static_cast<int>(run.levels.size()));
                EXPECT_EQ(run.outcome.loudestDb,
                          *std::max_element(run.levels.begin(), run.levels.end()));
                neighbour = *run.outcome.thresholdDb;
            }
        }
    }
}

struct EndRow {
    const char* name;
    int loudestPlayable;
    Answerer answerer;
    ResultStatus status;
    std::optional<int> quietest;
    int missesAtTopAtLeast;
};

const EndRow EndRows[] = {
    {"nothing heard: no response after two misses at the loudest level", 40,
     [](int) { return false; }, ResultStatus::NoResponse, std::nullopt, 2},
    {"heard 10 dB below the quietest level: below range", 40,
     [](int level) { return level >= FloorDb - 10; }, ResultStatus::BelowRange, FloorDb, 0},
    {"the loudest level missed once, then heard: measured", 40,
     [missed = std::make_shared<bool>(false)](int level) {
         if (level == 40 && !*missed) return !(*missed = true);
         return level >= 38;
     },
     ResultStatus::Measured, std::nullopt, 1},
};

TEST(FineSearch, EndsOfTheRange) {
    for (const EndRow& row : EndRows) {
        SCOPED_TRACE(row.name);
        FineLimits limits;
        limits.startDb = 30;
        limits.floorDb = FloorDb;
        const int top = row.loudestPlayable;
        FineSearch search(limits, [top](int level) { return level <= top; });
        const SearchRun run = runSearch(search, row.answerer);
        expectSafeLevels(run, limits.startDb);
        EXPECT_TRUE(search.finished());
        EXPECT_EQ(run.outcome.status, row.status);
        EXPECT_EQ(run.outcome.quietestDb, row.quietest);
        EXPECT_EQ(run.outcome.thresholdDb.has_value(), row.status == ResultStatus::Measured);
        int missesAtTop = 0;
        for (std::size_t i = 0; i < run.levels.size(); ++i)
            missesAtTop += run.levels[i] == top && !run.answers[i];
        EXPECT_GE(missesAtTop, row.missesAtTopAtLeast);
        for (int level : run.levels) {
            EXPECT_GE(level, FloorDb);
            EXPECT_LE(level, top);
        }
    }
}

TEST(FineSearch, NothingPlayableEndsWithoutATone) {
    FineSearch search({}, [](int) { return false; });
    EXPECT_TRUE(search.finished());
    EXPECT_EQ(search.outcome().status, ResultStatus::NoResponse);
    EXPECT_EQ(search.presentations(), 0);
}

TEST(FineSearch, FalseAlarmEstimate) {
    struct Row {
        const char* name;
        int silentAnswered, silentPresented, pressesBetween;
        double msBetween;
        double low, high;
    };
    const Row rows[] = {
        {"nothing seen yet: a small rate", 0, 0, 0, 0, 0.01, 0.05},
        {"every silent presentation answered", 16, 16, 0, 60000, 0.39, 0.4},
        {"none of many answered", 0, 40, 0, 60000, 0.0, 0.01},
        {"six presses a minute between tones count in a 2 s window", 0, 5, 6, 60000, 0.17, 0.2},
    };
    for (const Row& r : rows)
        EXPECT_TRUE([&] {
            const double rate = estimateFalseAlarmRate(r.silentAnswered, r.silentPresented,
                                                       r.pressesBetween, r.msBetween, 2000);
            return rate >= r.low && rate <= r.high;
        }()) << r.name;
}

}  // namespace
