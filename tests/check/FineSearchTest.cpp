// The adaptive 1 dB search driven by simulated listeners with fixed seeds:
// thresholds found, honest intervals, no unsafe rise in level, and the ends
// of the range.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "Listeners.h"
#include "check/procedure/CheckLevel.h"
#include "check/procedure/CheckSession.h"
#include "check/procedure/FineSearch.h"
#include "check/records/CheckFormat.h"
#include "check/records/CheckSummary.h"
#include "support/CheckFakes.h"
#include "support/QtPrint.h"

using namespace check;

namespace {

// Low enough that every threshold of the shared listener can be played.
constexpr int BaseAmplitude = 20;
// The quietest level any search here may present; the end-of-range checks require every presented
// level to be at or above it, and the below-range row answers from 10 dB under it so that even
// this floor is heard.
constexpr int FloorDb = -50;

// Answers a presentation at `levelDb`.
using Answerer = std::function<bool(int levelDb)>;

// What one search did: its final outcome and, index for index, each presented level and whether it
// was heard, so expectSafeLevels and the end checks can read the two vectors in step.
struct SearchRun {
    SearchOutcome outcome;
    std::vector<int> levels;
    std::vector<bool> answers;
};

// Drives a search to its end: each level from nextLevel is answered and the answer is fed back
// through answer before the next level is asked for, so the search always sees an answer before
// choosing again; the outcome is read only after the loop.
SearchRun runSearch(FineSearch& search, const Answerer& answerer) {
    SearchRun run;
    // The condition declares the level, so the loop ends when nextLevel returns an empty optional.
    while (const std::optional<int> level = search.nextLevel()) {
        const bool heard = answerer(*level);
        run.levels.push_back(*level);
        run.answers.push_back(heard);
        search.answer(heard);
        // The size is checked after the push, so the cap is 101 presentations.
        if (run.levels.size() > 100) break;  // a search that never ends fails below
    }
    run.outcome = search.outcome();
    return run;
}

// No tone more than 10 dB above the loudest heard before it unless the tone
// before it was missed, and none ever more than 10 dB above the loudest
// presented; nothing above where the search started.
void expectSafeLevels(const SearchRun& run, int startDb) {
    // In a helper, ASSERT returns only from this function; the calling test carries on with the
    // failure recorded.
    ASSERT_FALSE(run.levels.empty());
    EXPECT_LE(run.levels.front(), startDb);
    // Loudest level answered as heard among the presentations before the one being checked; empty
    // until the first hearing.
    std::optional<int> loudestHeard;
    int loudestPresented = run.levels.front();
    // Both maxima are updated from presentation i-1 before presentation i is compared, so they
    // never include the level under check. Example: 30 missed, then 40 missed, then 45: when 45 is
    // checked the loudest presented is 40, and 45 ≤ 50 passes.
    for (std::size_t i = 1; i < run.levels.size(); ++i) {
        if (run.answers[i - 1])
            loudestHeard = std::max(loudestHeard.value_or(run.levels[i - 1]), run.levels[i - 1]);
        loudestPresented = std::max(loudestPresented, run.levels[i - 1]);
        EXPECT_LE(run.levels[i], loudestPresented + 10) << "presentation " << i;
        // The tighter bound applies only right after a heard tone: after a miss the search may
        // climb past the loudest heard level, but never more than 10 dB above anything presented.
        if (run.answers[i - 1] && loudestHeard) {
            EXPECT_LE(run.levels[i], *loudestHeard + 10) << "presentation " << i;
        }
    }
}

// One simulated listener model; each is run through both ears and every frequency.
struct ListenerRow {
    const char* name;
    double spreadDb;  // 0: heard exactly from the threshold up
    // Chance of a press at any level, however soft.
    double falseAlarms;
    // Chance of missing a tone however loud; the press probability tops out at 1 minus falseAlarms
    // minus lapses above falseAlarms.
    double lapses;
    // Largest accepted distance in dB between the found and the true threshold.
    int allowedErrorDb;
};

// The spread-out listener is allowed twice the consistent listener's error, 6 dB against 3.
const ListenerRow ListenerRows[] = {
    {"consistent listener", 0, 0, 0, 3},
    {"listener with a spread of 3 dB, false alarms and lapses", 3, 0.03, 0.03, 6},
};

// Within a row one seeded generator serves both ears and all frequencies, so the random answers,
// and with them every run, repeat exactly.
TEST(FineSearch, FindsEveryThresholdWithAnHonestIntervalAndSafeLevels) {
    for (const ListenerRow& row : ListenerRows) {
        std::mt19937 random(20261215);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (Ear ear : {Ear::Right, Ear::Left}) {
            // Each ear's searches get the previous frequency's found threshold as neighbourDb; the
            // first frequency of an ear gets none.
            std::optional<double> neighbour;
            for (int f : checktest::AllFrequencies) {
                const int threshold = checktest::thresholdDb(ear, f);
                SCOPED_TRACE(testing::Message() << row.name << ", " << earName(ear).toStdString()
                                                << " " << f << " Hz");
                FineLimits limits;
                // Starting 30 dB above the listener's threshold means every search begins audible
                // and must come down.
                limits.startDb = threshold + 30;
                limits.floorDb = FloorDb;
                limits.neighbourDb = neighbour;
                // A level is playable only where amplitudeAtLevel says the base amplitude reaches
                // it at this frequency.
                FineSearch search(limits, [f](int level) {
                    return amplitudeAtLevel(BaseAmplitude, f, level).playable;
                });
                const SearchRun run = runSearch(search, [&](int level) {
                    // With no spread the listener is a step function: heard from the threshold up,
                    // missed below it.
                    if (row.spreadDb == 0) return level >= threshold;
                    // Cumulative normal of the distance from threshold with standard deviation
                    // spreadDb: 0.5 at the threshold, about 0.84 at 3 dB above it with a 3 dB
                    // spread.
                    const double reached =
                        0.5 * std::erfc(-(level - threshold) / (row.spreadDb * std::sqrt(2.0)));
                    // Press chance is falseAlarms + (1 − falseAlarms − lapses) × reached; with
                    // 0.03 for each, it runs from 0.03 far below threshold through 0.5 at it to
                    // 0.97 far above.
                    return unit(random) <
                           row.falseAlarms + (1 - row.falseAlarms - row.lapses) * reached;
                });
                expectSafeLevels(run, limits.startDb);
                // These are fatal because the checks below dereference the outcome's optionals.
                ASSERT_EQ(run.outcome.status, ResultStatus::Measured);
                ASSERT_TRUE(run.outcome.thresholdDb && run.outcome.intervalDb);
                EXPECT_LE(std::abs(*run.outcome.thresholdDb - threshold), row.allowedErrorDb);
                // The interval must contain the true threshold, with 1 dB of slack at its top: a
                // high end of threshold − 1 still passes.
                EXPECT_LE(run.outcome.intervalDb->lowDb, threshold);
                EXPECT_GE(run.outcome.intervalDb->highDb, threshold - 1);
                EXPECT_LE(run.outcome.intervalDb->lowDb, *run.outcome.thresholdDb);
                EXPECT_GE(run.outcome.intervalDb->highDb, *run.outcome.thresholdDb);
                EXPECT_TRUE(run.outcome.converged);
                // presentations() must count exactly the tones runSearch played.
                EXPECT_EQ(search.presentations(), static_cast<int>(run.levels.size()));
                EXPECT_EQ(run.outcome.loudestDb,
                          *std::max_element(run.levels.begin(), run.levels.end()));
                // The found threshold, not the true one, becomes the next frequency's neighbour.
                neighbour = *run.outcome.thresholdDb;
            }
        }
    }
}

// One end-of-range case: the loudest playable level, an answerer, and the status, quietest level
// and misses at the top the search must give.
struct EndRow {
    const char* name;
    int loudestPlayable;
    Answerer answerer;
    ResultStatus status;
    std::optional<int> quietest;
    // Least number of presentations at the loudest playable level that were missed.
    int missesAtTopAtLeast;
};

// Every row plays up to 40 dB and, in the test below, starts at 30 dB.
const EndRow EndRows[] = {
    {"nothing heard: no response after two misses at the loudest level", 40,
     [](int) { return false; }, ResultStatus::NoResponse, std::nullopt, 2},
    {"heard 10 dB below the quietest level: below range", 40,
     [](int level) { return level >= FloorDb - 10; }, ResultStatus::BelowRange, FloorDb, 0},
    {"the loudest level missed once, then heard: measured", 40,
     [missed = std::make_shared<bool>(false)](int level) {
         // The shared flag lets a lambda stored in a const table remember its first miss: the
         // first call at 40 dB sets the flag and returns false, and later calls hear from 38 dB
         // up.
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
        // Playable is a hard cut at the row's top whatever the frequency, so top is both the
        // ceiling checked below and where misses are counted.
        FineSearch search(limits, [top](int level) { return level <= top; });
        const SearchRun run = runSearch(search, row.answerer);
        expectSafeLevels(run, limits.startDb);
        EXPECT_TRUE(search.finished());
        EXPECT_EQ(run.outcome.status, row.status);
        EXPECT_EQ(run.outcome.quietestDb, row.quietest);
        // Only a measured result carries a threshold; no response and below range carry none.
        EXPECT_EQ(run.outcome.thresholdDb.has_value(), row.status == ResultStatus::Measured);
        int missesAtTop = 0;
        // Each missed presentation at exactly the top adds one, the bool counting as 0 or 1.
        for (std::size_t i = 0; i < run.levels.size(); ++i)
            missesAtTop += run.levels[i] == top && !run.answers[i];
        EXPECT_GE(missesAtTop, row.missesAtTopAtLeast);
        // No level may leave the span from the floor to the playable top.
        for (int level : run.levels) {
            EXPECT_GE(level, FloorDb);
            EXPECT_LE(level, top);
        }
    }
}

// The ends of the range need answers that chance cannot explain: presses
// at the false-alarm rate seen so far do not make "below range", and no
// threshold is measured above the loudest level heard at least twice.
TEST(FineSearch, EndsOfTheRangeNeedMoreThanChancePresses) {
    // A listener who presses by chance a fixed number of times on tones that chanceHere selects,
    // and otherwise hears from thresholdDb up, or never.
    struct Row {
        const char* name;
        // Handed to the search as limits.falseAlarmRate.
        double falseAlarmRate;
        int loudestPlayable;
        // Pressed by chance on the first this many tones where `chanceHere` says.
        int chancePresses;
        std::function<bool(int levelDb)> chanceHere;
        std::optional<int> thresholdDb;  // heard from here up; none: nothing heard
        ResultStatus status;
    };
    // In the first row the chance presses fall below FloorDb + 5 = -45 dB, under the real
    // threshold, and must not make a below-range result; in the other two nothing is heard, and
    // chance presses at the top or on the first two tones must still end in no response.
    const Row rows[] = {
        {"two chance presses under a threshold 5 dB above the quietest level", 0.15, 40, 2,
         [](int level) { return level < FloorDb + 5; }, FloorDb + 5, ResultStatus::Measured},
        {"two chance presses at the loudest level, nothing heard", 0.03, 40, 2,
         [](int level) { return level == 40; }, std::nullopt, ResultStatus::NoResponse},
        {"chance presses on the first two tones, nothing heard", 0.03, 40, 2,
         [](int) { return true; }, std::nullopt, ResultStatus::NoResponse},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FineLimits limits;
        limits.startDb = 30;
        limits.floorDb = FloorDb;
        limits.falseAlarmRate = row.falseAlarmRate;
        const int top = row.loudestPlayable;
        FineSearch search(limits, [top](int level) { return level <= top; });
        int chanceLeft = row.chancePresses;
        const SearchRun run = runSearch(search, [&](int level) {
            // Entered only while chanceLeft is above 0, so the comparison is true; the decrement
            // uses up one chance press.
            if (chanceLeft > 0 && row.chanceHere(level)) return --chanceLeft >= 0;
            return row.thresholdDb.has_value() && level >= *row.thresholdDb;
        });
        // The chance presses were made: the search went there.
        EXPECT_EQ(chanceLeft, 0);
        EXPECT_TRUE(search.finished());
        EXPECT_EQ(run.outcome.status, row.status);
        const int loudestPlayed = *std::max_element(run.levels.begin(), run.levels.end());
        // A threshold may never lie above the loudest level actually played.
        if (run.outcome.thresholdDb) {
            EXPECT_LE(*run.outcome.thresholdDb, loudestPlayed);
        }
        // Accuracy is judged only when the listener has a real threshold and the search measured
        // one.
        if (row.thresholdDb && run.outcome.status == ResultStatus::Measured) {
            EXPECT_LE(std::abs(*run.outcome.thresholdDb - *row.thresholdDb), 3);
            EXPECT_LE(run.outcome.intervalDb->lowDb, *row.thresholdDb);
            EXPECT_GE(run.outcome.intervalDb->highDb, *row.thresholdDb - 1);
        }
    }
}

// A consistent listener who misses the first tone at every frequency, as
// after a cough or a blink, comes out as if it had not: within 2 dB of the
// same listener answering every tone, the threshold inside every interval.
TEST(FineSearch, AMissedFirstToneDoesNotMoveTheThreshold) {
    // The same deterministic listener runs twice per frequency from identical limits, differing
    // only in the first answer.
    for (Ear ear : {Ear::Right, Ear::Left}) {
        std::optional<double> neighbour;
        for (int f : checktest::AllFrequencies) {
            const int threshold = checktest::thresholdDb(ear, f);
            SCOPED_TRACE(testing::Message() << earName(ear).toStdString() << " " << f << " Hz");
            FineLimits limits;
            limits.startDb = threshold + 30;
            limits.floorDb = FloorDb;
            limits.neighbourDb = neighbour;
            auto playable = [f](int level) {
                return amplitudeAtLevel(BaseAmplitude, f, level).playable;
            };
            FineSearch answeringAll(limits, playable);
            const SearchRun all =
                runSearch(answeringAll, [&](int level) { return level >= threshold; });
            FineSearch missingFirst(limits, playable);
            bool first = true;
            const SearchRun missed = runSearch(missingFirst, [&](int level) {
                // exchange returns true only on the first call and clears the flag, so exactly the
                // first tone is missed.
                if (std::exchange(first, false)) return false;
                return level >= threshold;
            });
            ASSERT_EQ(all.outcome.status, ResultStatus::Measured);
            ASSERT_EQ(missed.outcome.status, ResultStatus::Measured);
            EXPECT_LE(std::abs(*missed.outcome.thresholdDb - *all.outcome.thresholdDb), 2);
            for (const SearchOutcome* o : {&all.outcome, &missed.outcome}) {
                EXPECT_LE(o->intervalDb->lowDb, threshold);
                EXPECT_GE(o->intervalDb->highDb, threshold - 1);
            }
            // The neighbour comes from the run that answered every tone, so both searches at the
            // next frequency start from the same limits.
            neighbour = *all.outcome.thresholdDb;
        }
    }
}

// Default limits with nothing playable: the search counts as finished before any nextLevel call
// and reports no response without a tone.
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
        // The time span, in ms, over which pressesBetween were counted.
        double msBetween;
        // Accepted bounds for the returned rate, inclusive.
        double low, high;
    };
    const Row rows[] = {
        {"nothing seen yet: a small rate", 0, 0, 0, 0, 0.01, 0.05},
        {"every silent presentation answered", 16, 16, 0, 60000, 0.39, 0.4},
        {"none of many answered", 0, 40, 0, 60000, 0.0, 0.01},
        {"six presses a minute between tones count in a 2 s window", 0, 5, 6, 60000, 0.17, 0.2},
    };
    // Each case is wrapped in a lambda returning bool so one EXPECT_TRUE can name the row when the
    // rate falls outside its bounds.
    for (const Row& r : rows)
        EXPECT_TRUE([&] {
            // The last argument is the 2000 ms window in which presses between tones count, as the
            // fourth row's name says.
            const double rate = estimateFalseAlarmRate(r.silentAnswered, r.silentPresented,
                                                       r.pressesBetween, r.msBetween, 2000);
            return rate >= r.low && rate <= r.high;
        }()) << r.name;
}

// A whole check by each method through the real session, on its clock and
// the fake player: a consistent listener who hears a tone when its peak at
// the sink reaches the threshold. The saved file says which method found
// the thresholds and reads back as the same check.
TEST(FineSearch, ThroughTheSessionEveryThresholdIsFoundAndTheFileRoundTrips) {
    // Each method is paired with the exact text its saved file must hold.
    const struct {
        SearchMethodKind method;
        const char* methodText;
    } rows[] = {
        {SearchMethodKind::Fine, "\"method\": \"fine\""},
        {SearchMethodKind::Standard, "\"method\": \"standard\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.methodText);
        checktest::ManualClock clock;
        checktest::FakeTonePlayer player{clock};
        // The session runs on the manual clock; the fake player records each tone and calls onPlay
        // as it plays.
        CheckSession session{clock, player};
        std::optional<CheckRecord> finished;
        // The copied record is what ends the clock loop below.
        session.onFinished = [&](const CheckRecord& record, const QString&) { finished = record; };

        CheckSetup setup;
        setup.ears = {Ear::Right, Ear::Left};
        setup.frequencies = checktest::AllFrequencies;
        setup.baseAmplitude = 100;
        setup.output = ToneOutput{3, QStringLiteral("Headphones"), 44100, 15};
        setup.seed = 7;
        setup.method = row.method;
        // Peak at the sink for a level: the level-0 peak scaled by 10^(dB/20) and by the output
        // level over 15; at output level 15, 20 dB gives ten times the level-0 peak.
        auto sinkPeak = [&](int f, double levelDb) {
            const double at = static_cast<double>(amplitudeAtLevel(setup.baseAmplitude, f, 0).peak);
            return at * std::pow(10.0, levelDb / 20.0) * setup.output.outputLevel / 15.0;
        };

        // An empty message from begin means the setup was accepted.
        ASSERT_EQ(session.begin(setup), QString());
        ASSERT_TRUE(session.settingUp());
        ASSERT_FALSE(player.played.empty());
        // The set-up step plays a reference tone; naming the ear with the nonzero peak passes it.
        const checktest::PlayedTone reference = player.played.back();
        clock.advanceTo(reference.endMs + 500);
        session.answerEar(reference.leftPeak > 0 ? Ear::Left : Ear::Right);
        ASSERT_TRUE(session.running());

        // The listener presses 450 ms after onset when the tone's peak reaches the sink peak 0.5
        // dB under the ear's threshold, so a tone at the threshold level is heard and one 1 dB
        // below is not.
        player.onPlay = [&](const checktest::PlayedTone& tone) {
            const std::optional<CheckProgress> progress = session.progress();
            if (!progress) return;
            const Ear ear = tone.leftPeak > 0 ? Ear::Left : Ear::Right;
            const double peak = std::max(tone.leftPeak, tone.rightPeak);
            const int f = progress->frequencyHz;
            if (peak > 0 && peak >= sinkPeak(f, checktest::thresholdDb(ear, f) - 0.5))
                clock.callAt(tone.onsetMs + 450, [&] { session.press(); });
        };
        while (!finished && clock.runNext()) ASSERT_LT(clock.nowMs(), 4 * 3600 * 1000);
        ASSERT_TRUE(finished.has_value());

        EXPECT_TRUE(finished->complete);
        EXPECT_EQ(finished->method, row.method);
        // One result per ear and frequency.
        ASSERT_EQ(finished->results.size(), 2 * checktest::AllFrequencies.size());
        int measured = 0;
        for (const EarResult& result : finished->results) {
            const int expected = checktest::thresholdDb(result.ear, result.frequencyHz);
            // rangeAt gives the quietest and loudest presentable level at this frequency, which
            // decides the status expected.
            const PresentableLevels range = session.rangeAt(result.frequencyHz);
            SCOPED_TRACE(testing::Message() << earName(result.ear).toStdString() << " "
                                            << result.frequencyHz << " Hz");
            // A threshold at or below the quietest level can only come out as below range, and one
            // above the loudest as no response.
            if (expected <= range.quietestDb) {
                EXPECT_EQ(result.status, ResultStatus::BelowRange);
            } else if (expected > range.loudestDb) {
                EXPECT_EQ(result.status, ResultStatus::NoResponse);
            } else {
                ++measured;
                ASSERT_EQ(result.status, ResultStatus::Measured);
                ASSERT_TRUE(result.thresholdDb);
                EXPECT_LE(std::abs(*result.thresholdDb - expected), 3);
                // Only the fine method gives an interval.
                EXPECT_EQ(result.intervalDb.has_value(), row.method == SearchMethodKind::Fine);
                if (result.intervalDb) {
                    EXPECT_LE(result.intervalDb->lowDb, expected);
                    EXPECT_GE(result.intervalDb->highDb, expected - 1);
                }
            }
        }
        // More than 12 results must fall inside the range and be measured, so the accuracy checks
        // do not all go unexercised.
        EXPECT_GT(measured, 12);

        const QByteArray json = checkToJson(*finished);
        EXPECT_TRUE(json.contains(row.methodText)) << json.toStdString();
        // The interval key appears in the file exactly when the fine method made intervals.
        EXPECT_EQ(json.contains("\"interval_db\": ["), row.method == SearchMethodKind::Fine);
        const ParsedCheck parsed = checkFromJson(json);
        ASSERT_TRUE(parsed.record.has_value()) << parsed.error.toStdString();
        EXPECT_EQ(parsed.record->method, row.method);
        // Peaks are saved to a hundredth of a dB; everything else exactly.
        auto withoutPeaks = [](std::vector<EarResult> results) {
            // Clearing the peaks in the copies leaves the exact comparison to cover everything
            // else.
            for (EarResult& r : results) r.peakDbfs.reset();
            return results;
        };
        ASSERT_EQ(parsed.record->results.size(), finished->results.size());
        // 0.006 dB allows for rounding to a hundredth, which moves a value by at most 0.005.
        for (std::size_t i = 0; i < finished->results.size(); ++i)
            EXPECT_NEAR(parsed.record->results[i].peakDbfs.value_or(0),
                        finished->results[i].peakDbfs.value_or(0), 0.006);
        EXPECT_EQ(withoutPeaks(parsed.record->results), withoutPeaks(finished->results));
    }
}

// A threshold with an interval reads "12 dB ±3": half the interval's width,
// halves rounded up; other results read as they always have.
TEST(FineSearch, AThresholdIsWrittenWithHalfItsIntervalsWidth) {
    const struct {
        ResultStatus status;
        std::optional<int> levelDb;
        std::optional<LevelInterval> intervalDb;
        const char* text;
    } rows[] = {
        {ResultStatus::Measured, 12, LevelInterval{9, 15}, "12 dB \u00b13"},
        {ResultStatus::Measured, 12, LevelInterval{10, 15}, "12 dB \u00b13"},
        {ResultStatus::Measured, 12, LevelInterval{10, 14}, "12 dB \u00b12"},
        {ResultStatus::Measured, -4, LevelInterval{-4, -4}, "-4 dB \u00b10"},
        {ResultStatus::Measured, 12, std::nullopt, "12 dB"},
        {ResultStatus::BelowRange, -40, std::nullopt, "\u2264 -40 dB"},
        {ResultStatus::NoResponse, std::nullopt, std::nullopt, "no response"},
    };
    // Width is high minus low: 9 to 15 is 6 wide and reads ±3, 10 to 15 is 5 wide and its half 2.5
    // rounds up to ±3, 10 to 14 reads ±2, and a single level reads ±0.
    for (const auto& row : rows)
        EXPECT_EQ(levelText(row.status, row.levelDb, row.intervalDb), QString::fromUtf8(row.text));
    // resultText on a measured result with an interval gives the same text as levelText.
    EarResult result;
    result.status = ResultStatus::Measured;
    result.thresholdDb = 12;
    result.intervalDb = LevelInterval{9, 15};
    EXPECT_EQ(resultText(result), QStringLiteral("12 dB \u00b13"));
}

TEST(FineSearch, AnIntervalThatIsNotAPairOfLevelsMakesTheFileUnreadable) {
    // The record is written and read back once, so the text below is known to parse before each
    // bad form replaces its interval.
    const ParsedCheck good = checkFromJson(checkToJson([] {
        CheckRecord record;
        record.started = record.finished = QDateTime::currentDateTime();
        record.setup = SetupRecord{};
        record.method = SearchMethodKind::Fine;
        EarResult result;
        result.frequencyHz = 1000;
        result.status = ResultStatus::Measured;
        result.thresholdDb = 12;
        result.peakDbfs = -60;
        result.intervalDb = LevelInterval{9, 15};
        record.results.push_back(result);
        return record;
    }()));
    ASSERT_TRUE(good.record.has_value()) << good.error.toStdString();
    // The expected value is parenthesised so the comma inside its braces does not split the
    // macro's arguments.
    EXPECT_EQ(good.record->results.at(0).intervalDb, (LevelInterval{9, 15}));
    const QByteArray text = checkToJson(*good.record);
    for (const char* bad :
         {"[9]", "[15, 9]", "[9.5, 15]", "{\"low\": 9, \"high\": 15}", "\"9-15\""}) {
        const QString original = QString::fromUtf8(text);
        QString broken = original;
        broken.replace(QRegularExpression(QStringLiteral("\"interval_db\": *\\[[^\\]]*\\]")),
                       QStringLiteral("\"interval_db\": ") + QLatin1String(bad));
        // Had the pattern matched no interval, the text would be unchanged and the bad form never
        // tried.
        ASSERT_NE(broken, original) << "no interval in " << text.toStdString();
        const ParsedCheck parsed = checkFromJson(broken.toUtf8());
        // Each bad form (too short, reversed, fractional, an object, a string) must make the whole
        // file unreadable and name interval_db in the error.
        EXPECT_FALSE(parsed.record.has_value()) << bad;
        EXPECT_TRUE(parsed.error.contains("interval_db")) << bad;
    }
}

}  // namespace
