// The ascending method on scripted answers, and the order of a whole check.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "check/procedure/CheckProcedure.h"
#include "check/procedure/ThresholdSearch.h"

using namespace check;

namespace {

// One scripted listener: the answers in order, the levels the search must present for them, and
// the outcome it must reach. A level is playable only from quietestPlayable up to loudestPlayable.
// The limits give start, floor and most presentations, as in {30, -20, 30}; {} keeps the defaults,
// which start at 30 in the rows that use them.
struct SearchRow {
    const char* name;
    int loudestPlayable;  // levels above this would clip
    SearchLimits limits;
    std::vector<bool> answers;
    std::vector<int> levels;  // presented, in order
    ResultStatus status;
    std::optional<int> threshold;
    std::optional<int> loudest;
    // Whether the search settled; unsettled rows still give a status, such as the estimate of 15
    // after six presentations.
    bool converged;
    std::optional<int> quietest = std::nullopt;  // below range: the quietest level presented
    // Far below any level tried, so rows that leave it unset have no lower bound on playability.
    int quietestPlayable = -1000;                // levels under this are not clean
};

// The traces show the modified ascending method: down 10 dB after each response, up 5 after each
// miss, and a threshold at a level heard on two ascending runs. In the first row 30 and 20 are
// heard, 10 is missed, 15 is heard going up, then 5 and 10 are missed and 15 is heard again, so 15
// settles. The second row climbs in 10 dB steps to a response at 50, yet presents 50 twice more
// before settling, so that first response does not count.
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
    {"tries the loudest clean level between the 10 dB steps, three times, then no response",
     45,
     {},
     {false, false, false, false, false},
     {30, 40, 45, 45, 45},
     ResultStatus::NoResponse,
     std::nullopt,
     45,
     true},
    {"no response when the loudest level is missed a third time",
     40,
     {},
     {false, false, false, false},
     {30, 40, 40, 40},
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
    {"heard four times at the floor: below range, never measured there",
     90,
     {30, -20, 30},
     {true, true, true, true, true, true, true, true, true},
     {30, 20, 10, 0, -10, -20, -20, -20, -20},
     ResultStatus::BelowRange,
     std::nullopt,
     30,
     true,
     -20},
    {"heard at the quietest clean level: below range at that level",
     90,
     {30, -50, 30},
     {true, true, true, true, true, true},
     {30, 20, 15, 15, 15, 15},
     ResultStatus::BelowRange,
     std::nullopt,
     30,
     true,
     15,
     15},
    {"where presses with no tone are common, four of five at the floor are not below range",
     90,
     {30, -20, 30, 0.25},
     {true, true, true, true, true, true, true, false, true, true, true, false, true},
     {30, 20, 10, 0, -10, -20, -20, -20, -15, -20, -20, -20, -15},
     ResultStatus::Measured,
     -15,
     30,
     true},
    {"one miss at the loudest level is a lapse: asked again, heard, found",
     40,
     {40, -50, 30},
     {false, true, false, true, false, false, true},
     {40, 40, 30, 35, 25, 30, 35},
     ResultStatus::Measured,
     35,
     40,
     true},
    {"each miss on the way up adds 10 dB until the first response",
     90,
     {0, -50, 30},
     {false, false, false, true, false, true, false, false, true},
     {0, 10, 20, 30, 20, 25, 15, 20, 25},
     ResultStatus::Measured,
     25,
     30,
     true},
    {"a start under the clean range begins at its quietest level",
     90,
     {-40, -50, 30},
     {false, true, false, true, false, true},
     {-20, -10, -20, -15, -20, -15},
     ResultStatus::Measured,
     -15,
     -10,
     true,
     std::nullopt,
     -20},
    {"unsettled after the most presentations: the best estimate, marked",
     90,
     {30, -50, 6},
     {true, true, false, true, false, false},
     {30, 20, 10, 15, 5, 10},
     ResultStatus::Measured,
     15,
     30,
     false},
    {"two chance presses at the floor do not make below range",
     90,
     {30, -20, 30},
     {true, true, true, true, true, true, true, false, false, true, false, false, true},
     {30, 20, 10, 0, -10, -20, -20, -20, -15, -10, -20, -15, -10},
     ResultStatus::Measured,
     -10,
     30,
     true},
    {"two chance presses at the loudest level do not make a threshold there",
     40,
     {30, -50, 30},
     {false, false, true, false, false, true, false, false, true, false, false, false, false,
      false},
     {30, 40, 40, 30, 35, 40, 30, 35, 40, 30, 35, 40, 40, 40},
     ResultStatus::NoResponse,
     std::nullopt,
     40,
     false},
    {"misses at the loudest clean level until three responses are out of reach",
     20,
     {},
     {true, false, false, false, false, false},
     {20, 10, 15, 20, 20, 20},
     ResultStatus::NoResponse,
     std::nullopt,
     20,
     false},
};

// Each answer is given only after nextLevel has a value, so a search that ends early fails the
// row. In the clipping row the start of 30 is not playable under a loudest clean level of 15, so
// 15 comes first and is heard; 5 is missed, 10 heard going up, 0 and 5 missed, and 10 heard again,
// giving 10.
TEST(ThresholdSearch, FollowsTheModifiedAscendingMethod) {
    for (const SearchRow& row : SearchRows) {
        const int top = row.loudestPlayable;
        const int bottom = row.quietestPlayable;
        // In the quietest-clean-level row 10 falls under 15, so after 20 is heard the search
        // presents 15 and hears it four times, which is below range at 15.
        ThresholdSearch search(
            row.limits, [top, bottom](int level) { return level <= top && level >= bottom; });
        // When the start of -40 is under the quietest clean level of -20, the first tone is at
        // -20. Its miss climbs 10 dB to -10, the loudest presented, and -15 is then heard on two
        // ascents.
        std::vector<int> levels;
        for (bool heard : row.answers) {
            ASSERT_TRUE(search.nextLevel().has_value()) << row.name;
            levels.push_back(*search.nextLevel());
            search.answer(heard);
        }
        // With floor -20 and every answer a press, -20 is heard four times and the outcome is
        // below range there; rows that mix misses in at the floor climb back and measure -15 or
        // -10 instead.
        EXPECT_TRUE(search.finished()) << row.name;
        EXPECT_EQ(levels, row.levels) << row.name;
        const SearchOutcome outcome = search.outcome();
        // With a loudest clean level of 45 the climb goes 30, 40, then 45 in place of 50, and
        // three misses at 45 end in no response. With 40, the second step already reaches it, so
        // 30 is followed by three 40s.
        EXPECT_EQ(outcome.status, row.status) << row.name;
        EXPECT_EQ(outcome.thresholdDb, row.threshold) << row.name;
        EXPECT_EQ(outcome.loudestDb, row.loudest) << row.name;
        EXPECT_EQ(outcome.converged, row.converged) << row.name;
        // Set only for below-range outcomes, to the quietest level presented: the floor, -20, in
        // one row and the quietest clean level, 15, in the other.
        EXPECT_EQ(outcome.quietestDb, row.quietest) << row.name;
        EXPECT_EQ(search.presentations(), static_cast<int>(row.answers.size())) << row.name;
    }
}

// Tries all 4096 twelve-bit patterns, bit (presented % 12) answering each tone, so each pattern
// repeats every 12 tones. With start 30, floor -30, at most 30 presentations and clean levels up
// to 60, every level must stay on the 5 dB grid between -30 and 60, and the loop fails if a search
// takes a 31st answer.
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

// Each pair is the chosen frequencies and their test order. From 1 kHz the order goes up through
// the higher frequencies, then down through the lower ones. A repeated 1000 is tested once, 8000
// and 125 without 1 kHz keep their given order, and an empty choice tests nothing.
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
    // Records the first trial of each step when stepIndex changes, the retest included, and
    // answers heard exactly when the level reaches the threshold.
    int step = -1;
    while (const std::optional<Trial> trial = procedure.current()) {
        if (firsts && procedure.stepIndex() != step) firsts->push_back(*trial);
        step = procedure.stepIndex();
        procedure.answer(trial->levelDb >= threshold);
    }
}

TEST(CheckProcedure, FirstEarWithRetestThenSecondEar) {
    // With 1 kHz in the plan the first ear gets a retest, so three frequencies per ear give 3 + 1
    // + 3 = 7 steps.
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
        // Index 3 is the right ear's 1 kHz retest, run after that ear's other frequencies and
        // before the left ear begins.
        EXPECT_EQ(firsts[i].retest, i == 3) << i;
        // Each ear's first search at the plan's start, later ones 30 dB above
        // the ear's previous threshold.
        EXPECT_EQ(firsts[i].levelDb, i == 0 || i == 4 ? 30 : 40) << i;
    }
    EXPECT_TRUE(procedure.finished());
    // One result per ear and frequency, in ascending frequency; the retest is reported apart
    // through retest().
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
    // Finish the first frequency only, heard down to the floor.
    while (procedure.stepIndex() == 0) procedure.answer(true);
    const std::vector<EarResult> results = procedure.results();
    // Results come in frequency order, not test order: the unreached 500 Hz is NotTested, and 2000
    // Hz is below range at -50, the floor under the default limits here.
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].frequencyHz, 500);
    EXPECT_EQ(results[0].status, ResultStatus::NotTested);
    EXPECT_EQ(results[1].frequencyHz, 2000);
    EXPECT_EQ(results[1].status, ResultStatus::BelowRange);
    EXPECT_EQ(results[1].quietestDb, -50);
}

TEST(CheckProcedure, AFrequencyWithNothingPlayableIsSkippedAsNoResponse) {
    CheckProcedure procedure({{Ear::Right}, {125, 1000}, {}},
                             [](int f, int level) { return f != 125 && level <= 60; });
    // Nothing at 125 Hz is playable, so that step ends in no response with no loudest level; 1 kHz
    // still measures 0.
    runConsistent(procedure, 0, nullptr);
    const std::vector<EarResult> results = procedure.results();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].status, ResultStatus::NoResponse);
    EXPECT_EQ(results[0].loudestDb, std::nullopt);
    EXPECT_EQ(results[1].thresholdDb, 0);
}

TEST(CheckProcedure, EachSearchStartsAboutThirtyDecibelsAboveTheEarsPreviousResult) {
    struct Row {
        const char* name;
        std::vector<int> thresholds;  // the listener's, per frequency in test order (1, 2, 4 kHz)
        int loudest;
        std::vector<int> firstLevels;  // 1, 2, 4 kHz, then the 1 kHz retest
    };
    // Limits {-10, -40, 30} start at -10 with floor -40. In the first row 1 kHz is found at 0, so
    // 2 kHz starts at 30 and 4 kHz at 10 + 30 = 40. The retest starts at 10, no more than 10 dB
    // above the loudest 1 kHz tone, 0. In the other rows a loudest clean level of 35 caps 4 kHz at
    // 35, a 2 kHz no response at 45 starts 4 kHz at 45, and a 2 kHz below range at -40 starts it
    // at -40 + 30 = -10.
    const Row rows[] = {
        {"measured: 30 dB above it", {0, 10, 20}, 90, {-10, 30, 40, 10}},
        {"more than the range allows: the loudest level", {0, 10, 20}, 35, {-10, 30, 35, 10}},
        {"no response: from the loudest level presented", {0, 200, 20}, 45, {-10, 30, 45, 10}},
        {"below range: 30 dB above the quietest level", {0, -60, 20}, 90, {-10, 30, -10, 10}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int loudest = row.loudest;
        CheckProcedure procedure({{Ear::Right}, {1000, 2000, 4000}, {-10, -40, 30}},
                                 [loudest](int, int level) { return level <= loudest; });
        std::vector<int> firsts;
        int step = -1;
        while (const std::optional<Trial> trial = procedure.current()) {
            if (procedure.stepIndex() != step) firsts.push_back(trial->levelDb);
            step = procedure.stepIndex();
            // The retest step, index 3, is answered with the 1 kHz threshold.
            procedure.answer(trial->levelDb >=
                             row.thresholds[static_cast<std::size_t>(step < 3 ? step : 0)]);
        }
        EXPECT_EQ(firsts, row.firstLevels);
    }
}

TEST(CheckProcedure, ASecondSearchAtAFrequencyStartsNoMoreThan10dBAboveItsLoudestTone) {
    // The retest follows 500 Hz, whose threshold would start it at 60 dB;
    // 1 kHz was heard at 0 dB and never presented above 20 dB.
    CheckProcedure procedure({{Ear::Right}, {1000, 500}, {20, -40, 30}},
                             [](int, int level) { return level <= 90; });
    const int thresholds[] = {0, 30};
    while (const std::optional<Trial> trial = procedure.current()) {
        // The cap gives 20 + 10 = 30, under the 60 that the 500 Hz threshold would give.
        if (trial->retest) {
            EXPECT_EQ(trial->levelDb, 30);
            break;
        }
        // 1 kHz is heard from 0 dB and 500 Hz from 30 dB; the loop stops at the retest's first
        // trial, so the retest is never answered.
        procedure.answer(trial->levelDb >= thresholds[procedure.stepIndex()]);
    }
}

TEST(CheckProcedure, PlugsInTheSearchMethodItIsGiven) {
    // A method that always presents 7 dB and settles on the first answer.
    class FixedSearch final : public SearchMethod {
    public:
        std::optional<int> nextLevel() const override {
            return done_ ? std::nullopt : std::optional<int>(7);
        }
        void answer(bool) override { done_ = true; }
        SearchOutcome outcome() const override {
            SearchOutcome o;
            o.status = ResultStatus::Measured;
            o.thresholdDb = 7;
            o.intervalDb = LevelInterval{4, 9};
            return o;
        }
        int presentations() const override { return done_ ? 1 : 0; }
        int maxPresentations() const override { return 1; }

    private:
        bool done_ = false;
    };
    CheckPlan plan{{Ear::Left}, {2000}, {}};  // no 1 kHz, so no retest
    // makeSearch replaces the method at every step; the procedure takes the level, threshold and
    // interval from whatever search it is given.
    plan.makeSearch = [](const SearchLimits&, std::function<bool(int)>) {
        return std::make_unique<FixedSearch>();
    };
    CheckProcedure procedure(plan, [](int, int) { return true; });
    ASSERT_EQ(procedure.current()->levelDb, 7);
    procedure.answer(true);
    ASSERT_TRUE(procedure.finished());
    EXPECT_EQ(procedure.results()[0].thresholdDb, 7);
    // The outcome's interval reaches the result unchanged.
    EXPECT_EQ(procedure.results()[0].intervalDb, (LevelInterval{4, 9}));
}

// Each search is told the false-alarm rate the check has seen so far and the
// threshold at the nearest other frequency measured in the same ear: not one
// that went unmeasured, and never the retest's own frequency.
TEST(CheckProcedure, EachSearchIsToldWhatTheCheckHasLearnt) {
    // Settles on its first answer with the outcome it was made with.
    class SettledSearch final : public SearchMethod {
    public:
        explicit SettledSearch(SearchOutcome outcome) : outcome_(outcome) {}
        std::optional<int> nextLevel() const override {
            return done_ ? std::nullopt : std::optional<int>(0);
        }
        void answer(bool) override { done_ = true; }
        SearchOutcome outcome() const override { return outcome_; }
        int presentations() const override { return done_ ? 1 : 0; }
        int maxPresentations() const override { return 1; }

    private:
        SearchOutcome outcome_;
        bool done_ = false;
    };
    const struct {
        int frequencyHz;                 // in the order tested
        std::optional<int> thresholdDb;  // none: no response
        std::optional<double> neighbourDb;
        std::optional<double> falseAlarmRate;
    } rows[] = {
        {1000, 10, std::nullopt, std::nullopt},
        {2000, std::nullopt, 10, std::nullopt},
        {4000, 30, 10, 0.2},  // 2000 Hz gave no threshold
        {500, 5, 10, 0.2},    // 1000 Hz is an octave away, 4000 Hz three
        {1000, 12, 5, 0.05},  // the retest: 500 Hz, not the first 1000 Hz
    };
    // The limits each search was made with, in the order the searches were made.
    std::vector<SearchLimits> told;
    std::size_t made = 0;
    CheckPlan plan{{Ear::Right}, {500, 1000, 2000, 4000}, {}};
    plan.makeSearch = [&](const SearchLimits& limits, std::function<bool(int)>) {
        told.push_back(limits);
        SearchOutcome outcome;
        // The index is clamped, so a sixth search would reuse the last row rather than read past
        // the table.
        const auto& row = rows[std::min(made++, std::size(rows) - 1)];
        outcome.status = row.thresholdDb ? ResultStatus::Measured : ResultStatus::NoResponse;
        outcome.thresholdDb = row.thresholdDb;
        outcome.loudestDb = 60;
        return std::make_unique<SettledSearch>(outcome);
    };
    CheckProcedure procedure(plan, [](int, int) { return true; });
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(testing::Message() << "search " << i);
        ASSERT_TRUE(procedure.current());
        EXPECT_EQ(procedure.current()->frequencyHz, rows[i].frequencyHz);
        // Reading current() for step i has made exactly i + 1 searches, so each search is made
        // only once the one before has settled.
        ASSERT_EQ(told.size(), i + 1);
        EXPECT_EQ(told[i].neighbourDb, rows[i].neighbourDb);
        EXPECT_EQ(told[i].falseAlarmRate, rows[i].falseAlarmRate);
        // The rate is set before the answer that makes the next search: 0.2, set during search 1,
        // shows from search 2 on, and 0.05, set during search 3, shows in the retest.
        if (i == 1) procedure.setFalseAlarmRate(0.2);
        if (i == 3) procedure.setFalseAlarmRate(0.05);
        procedure.answer(true);
    }
    EXPECT_TRUE(procedure.finished());
}

}  // namespace
