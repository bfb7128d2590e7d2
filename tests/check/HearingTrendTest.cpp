/*
 * Pins down the wording and selection rules of the hearing-trend messages and the helpers around
 * them. Small builders make complete checks on one device and volume. Each parameterised case
 * hands an oldest-first history to trendMessages, with the first check as baseline, and compares
 * the texts newest first after cutting off the shared closing note. Further tests check that
 * improvements never read as warnings, how comparableChecks sorts checks and leaves some out with
 * a reason, how trendSeries lays out each result status per frequency, and that four bundled
 * example files parse and give the expected messages.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <initializer_list>
#include <string>

#include "check/records/CheckFormat.h"
#include "check/records/HearingTrend.h"

using namespace check;

namespace {

// The note every message ends with.
const QString Informal = QStringLiteral(
    "Orvane's check is informal, not a medical test: rule out the headphones (the same pair, "
    "worn the same way), the room (as quiet as before) and the volume first.");

// One result fed to check(), which turns each Level into a measured or a no-response EarResult.
struct Level {
    Ear ear;
    int hz;
    std::optional<int> db;  // none: "no response" at 70 dB
};

// A complete check on the same headphones and volume, at 10:00 (+01:00) on `date`.
CheckRecord check(const char* date, std::initializer_list<Level> levels, double volumeDb = -20.0) {
    CheckRecord r;
    // The fixed +01:00 offset gives every built check the same wall-clock start, so two checks on
    // one day differ only where a case moves started by hand.
    r.started = QDateTime::fromString(QString::fromLatin1(date) + "T10:00:00+01:00", Qt::ISODate);
    r.finished = r.started.addSecs(600);
    // Only complete checks can be a baseline, as baselineChoices shows below, so the builder marks
    // each one complete.
    r.complete = true;
    r.device = QStringLiteral("Headphones");
    // The shared device and volume keep built checks comparable; cases that need a check left out
    // change one of the two afterwards.
    r.outputVolumeDb = volumeDb;
    for (const Level& l : levels) {
        EarResult result;
        result.ear = l.ear;
        result.frequencyHz = l.hz;
        result.thresholdDb = l.db;
        result.status = ResultStatus::Measured;
        // A missing threshold gives a no-response with thresholdDb left empty and 70 dB as the
        // loudest level tried, which the series test later reads back as that point's level.
        if (!l.db) {
            result.status = ResultStatus::NoResponse;
            result.loudestDb = 70;
        }
        r.results.push_back(result);
    }
    return r;
}

// The right ear at 2, 3 and 4 kHz.
CheckRecord upper(const char* date, std::optional<int> at2k, std::optional<int> at3k,
                  std::optional<int> at4k) {
    // Covers exactly the three frequencies the averaging rule looks at, so a case built from
    // upper() reads as three shifts: 0, 5, 10 against 10, 15, 20 is 10 dB at each.
    return check(date,
                 {{Ear::Right, 2000, at2k}, {Ear::Right, 3000, at3k}, {Ear::Right, 4000, at4k}});
}

// One named history and the exact messages expected from it.
struct HistoryCase {
    std::string name;
    std::vector<CheckRecord> history;  // the first is the baseline
    std::vector<QString> expected;     // newest first, without the closing note
};

// Lets googletest name a failing case by its name instead of dumping its records.
void PrintTo(const HistoryCase& c, std::ostream* os) { *os << c.name; }

class TrendRules : public ::testing::TestWithParam<HistoryCase> {};

TEST_P(TrendRules, GiveTheirOwnWordsNewestFirst) {
    const HistoryCase& c = GetParam();
    // The baseline is always the oldest check of the case and also sits in the history; the
    // ACopyOfTheBaselineIsNoLaterCheck case expects neither it nor a copy of it to count as a
    // later check.
    const std::vector<TrendMessage> messages = trendMessages(c.history.front(), c.history);
    std::vector<QString> texts;
    for (const TrendMessage& m : messages) {
        // Every message ends in one space plus the informal note, whatever its rule or direction.
        EXPECT_TRUE(m.text.endsWith(QLatin1Char(' ') + Informal)) << m.text.toStdString();
        // Cutting Informal.size() + 1 characters removes the note and the space before it, leaving
        // the rule's own words.
        texts.push_back(m.text.chopped(Informal.size() + 1));
    }
    // Order matters: newest check first, and within one check the sudden message comes before the
    // average one, which comes before the confirmed 15 dB one, as the sudden and improvement cases
    // show.
    EXPECT_EQ(texts, c.expected);
}

// Rule 1 compares the average threshold at 2, 3 and 4 kHz with the baseline's: 0, 5, 10 against
// 10, 15, 20 averages exactly 10 dB and is reported, while 10, 15, 19 averages 29 / 3 ≈ 9.67 dB
// and is not. Untested and no-response frequencies drop out, and at least two must remain: 14 − 0
// and 16 − 10 give 10 dB, shifts of 10 and 11 give 10.5, shown as 11.
const QString Rule1Advice = QStringLiteral(
    " Workplace hearing programmes act on a shift this size: if the next check shows it too, "
    "have your hearing tested.");
// Rule 2 needs 15 dB or more at one frequency in two consecutive comparable checks: 10, then 30,
// then 25 dB at 6 kHz qualifies (20 and 15 dB), but a normal check between, or a second copy of
// the same off check, confirms nothing. The left ear's 10 dB rise in that case gives no message.
const QString Rule2Advice = QStringLiteral(
    " This is an early warning sign: protect your ears from loud sound and check again.");
// The sudden rule compares with the check just before, not the baseline, and needs 30 dB or more
// at three frequencies that neighbour each other among those the later check tested, less than 30
// days apart: 3 Mar to 1 Apr (29 days) counts, 3 Mar to 2 Apr (30 days) does not, and a rise at
// only 6 and 8 kHz is too narrow.
const QString SuddenRight = QStringLiteral(
    " This is a large, fast change in the right ear. Sudden hearing loss is treated best when "
    "seen early: see a doctor within a day or two.");

// The lambda at the end makes each case's name its test name. Per check the right ear comes first:
// in the last case the right ear's 0 and −20 dB shifts average 10 dB better, and the left's 12 and
// 12 average 12 dB worse.
INSTANTIATE_TEST_SUITE_P(
    Histories, TrendRules,
    ::testing::Values(
        HistoryCase{"AverageShiftOfExactlyTenDecibels",
                    {upper("2026-03-03", 0, 5, 10), upper("2026-06-03", 10, 15, 20)},
                    {"Right ear: 10 dB worse on average at 2000, 3000 and 4000 Hz than on "
                     "3 Mar 2026." +
                     Rule1Advice}},
        // Thresholds are whole decibels: 29 dB over three frequencies is the
        // nearest average below 10 dB.
        HistoryCase{"AverageShiftJustBelowTenDecibels",
                    {upper("2026-03-03", 0, 5, 10), upper("2026-06-03", 10, 15, 19)},
                    {}},
        HistoryCase{"AverageOfTheTwoTestedWhenThreeKilohertzWasNot",
                    {check("2026-03-03", {{Ear::Right, 2000, 0}, {Ear::Right, 4000, 10}}),
                     check("2026-06-03", {{Ear::Right, 2000, 10}, {Ear::Right, 4000, 21}})},
                    {"Right ear: 11 dB worse on average at 2000 and 4000 Hz than on "
                     "3 Mar 2026." +
                     Rule1Advice}},
        // Two checks on the baseline's day: the time says which is meant.
        HistoryCase{"ABaselineSharingItsDayIsNamedWithItsTime",
                    {upper("2026-03-03", 0, 0, 0),
                     [] {
                         CheckRecord sameDay = upper("2026-03-03", 0, 0, 0);
                         // Three hours after the baseline on the same day and otherwise identical,
                         // so the message names the baseline as 3 Mar 2026 10:00 to tell the two
                         // apart.
                         sameDay.started = sameDay.started.addSecs(3 * 3600);
                         return sameDay;
                     }(),
                     upper("2026-06-03", 12, 12, 13)},
                    {"Right ear: 12 dB worse on average at 2000, 3000 and 4000 Hz than on "
                     "3 Mar 2026 10:00." +
                     Rule1Advice}},
        HistoryCase{"NoResponseCountsForNothingInTheAverage",
                    {upper("2026-03-03", 0, 5, 10), upper("2026-06-03", 14, std::nullopt, 16)},
                    {"Right ear: 10 dB worse on average at 2000 and 4000 Hz than on "
                     "3 Mar 2026." +
                     Rule1Advice}},
        HistoryCase{
            "OneMeasuredFrequencyIsNoAverage",
            {upper("2026-03-03", 0, 5, 10), upper("2026-06-03", 40, std::nullopt, std::nullopt)},
            {}},
        HistoryCase{"LargeShiftAtOneFrequencyUnconfirmed",
                    {check("2026-03-03", {{Ear::Right, 6000, 10}}),
                     check("2026-05-03", {{Ear::Right, 6000, 30}})},
                    {}},
        HistoryCase{"LargeShiftConfirmedByTheNextCheck",
                    {check("2026-03-03", {{Ear::Right, 6000, 10}, {Ear::Left, 6000, 10}}),
                     check("2026-05-03", {{Ear::Right, 6000, 30}, {Ear::Left, 6000, 10}}),
                     check("2026-07-03", {{Ear::Right, 6000, 25}, {Ear::Left, 6000, 20}})},
                    {"Right ear: 15 dB or more worse at 6000 Hz than on 3 Mar 2026, in this "
                     "check and the one of 3 May 2026." +
                     Rule2Advice}},
        // A backup or a sync tool's second copy of one off day is that day
        // once, not a confirmation.
        HistoryCase{"ACopyOfACheckDoesNotConfirmIt",
                    {check("2026-03-03", {{Ear::Right, 6000, 10}}),
                     check("2026-05-03", {{Ear::Right, 6000, 30}}),
                     check("2026-05-03", {{Ear::Right, 6000, 30}})},
                    {}},
        HistoryCase{"ACopyOfTheBaselineIsNoLaterCheck",
                    {upper("2026-03-03", 0, 5, 10), upper("2026-03-03", 0, 5, 10),
                     upper("2026-06-03", 10, 15, 20)},
                    {"Right ear: 10 dB worse on average at 2000, 3000 and 4000 Hz than on "
                     "3 Mar 2026." +
                     Rule1Advice}},
        HistoryCase{"LargeShiftWithANormalCheckBetweenIsNotConfirmed",
                    {check("2026-03-03", {{Ear::Right, 6000, 10}}),
                     check("2026-05-03", {{Ear::Right, 6000, 30}}),
                     check("2026-06-03", {{Ear::Right, 6000, 10}}),
                     check("2026-07-03", {{Ear::Right, 6000, 30}})},
                    {}},
        HistoryCase{"SuddenChangeWithinThirtyDays",
                    {upper("2026-03-03", 0, 5, 10), upper("2026-04-01", 30, 35, 40)},
                    {"Right ear: 30 dB or more worse at 2000, 3000 and 4000 Hz than on "
                     "3 Mar 2026, 29 days before." +
                         SuddenRight,
                     "Right ear: 30 dB worse on average at 2000, 3000 and 4000 Hz than on "
                     "3 Mar 2026." +
                         Rule1Advice}},
        HistoryCase{"SameChangeThirtyDaysLaterIsNotSudden",
                    {upper("2026-03-03", 0, 5, 10), upper("2026-04-02", 30, 35, 40)},
                    {"Right ear: 30 dB worse on average at 2000, 3000 and 4000 Hz than on "
                     "3 Mar 2026." +
                     Rule1Advice}},
        HistoryCase{
            "SuddenChangeAtOnlyTwoNeighbouringFrequencies",
            {check("2026-03-03",
                   {{Ear::Right, 4000, 10}, {Ear::Right, 6000, 10}, {Ear::Right, 8000, 10}}),
             check("2026-03-10",
                   {{Ear::Right, 4000, 10}, {Ear::Right, 6000, 40}, {Ear::Right, 8000, 40}})},
            {}},
        HistoryCase{
            "NeighboursSkipAFrequencyTheLaterCheckDidNotTest",
            {check("2026-03-03", {{Ear::Right, 1000, 0},
                                  {Ear::Right, 2000, 0},
                                  {Ear::Right, 3000, 0},
                                  {Ear::Right, 4000, 0}}),
             check("2026-03-10",
                   {{Ear::Right, 1000, 30}, {Ear::Right, 2000, 30}, {Ear::Right, 4000, 30}})},
            {"Right ear: 30 dB or more worse at 1000, 2000 and 4000 Hz than on "
             "3 Mar 2026, 7 days before." +
                 SuddenRight,
             "Right ear: 30 dB worse on average at 2000 and 4000 Hz than on "
             "3 Mar 2026." +
                 Rule1Advice}},
        HistoryCase{"SuddenChangeIsAgainstTheCheckBeforeNotTheBaseline",
                    {upper("2026-03-03", 0, 0, 0), upper("2026-03-23", 10, 10, 10),
                     upper("2026-03-28", 40, 40, 40)},
                    {"Right ear: 30 dB or more worse at 2000, 3000 and 4000 Hz than on "
                     "23 Mar 2026, 5 days before." +
                         SuddenRight,
                     "Right ear: 40 dB worse on average at 2000, 3000 and 4000 Hz than on "
                     "3 Mar 2026." +
                         Rule1Advice,
                     "Right ear: 10 dB worse on average at 2000, 3000 and 4000 Hz than on "
                     "3 Mar 2026." +
                         Rule1Advice}},
        HistoryCase{"ImprovementsAreReportedAsSuch",
                    {check("2026-03-03",
                           {{Ear::Left, 2000, 40}, {Ear::Left, 3000, 40}, {Ear::Left, 4000, 40}}),
                     check("2026-03-08",
                           {{Ear::Left, 2000, 5}, {Ear::Left, 3000, 5}, {Ear::Left, 4000, 10}}),
                     check("2026-05-08",
                           {{Ear::Left, 2000, 5}, {Ear::Left, 3000, 10}, {Ear::Left, 4000, 10}})},
                    {"Left ear: 32 dB better on average at 2000, 3000 and 4000 Hz than on "
                     "3 Mar 2026. This is an improvement.",
                     "Left ear: 15 dB or more better at 2000, 3000 and 4000 Hz than on "
                     "3 Mar 2026, in this check and the one of 8 Mar 2026. This is an "
                     "improvement.",
                     "Left ear: 30 dB or more better at 2000, 3000 and 4000 Hz than on "
                     "3 Mar 2026, 5 days before. This is a large, fast improvement in the left "
                     "ear.",
                     "Left ear: 33 dB better on average at 2000, 3000 and 4000 Hz than on "
                     "3 Mar 2026. This is an improvement."}},
        HistoryCase{"ChecksAtAnotherVolumeOrOnAnotherOutputAreLeftOut",
                    {upper("2026-03-03", 0, 0, 0),
                     [] {
                         CheckRecord louder = upper("2026-04-03", 30, 30, 30);
                         // −26 dB is 6 dB off the baseline's −20 dB, far outside the half decibel
                         // that counts as the same volume, so this 30 dB shift gives no message.
                         louder.outputVolumeDb = -26.0;
                         return louder;
                     }(),
                     [] {
                         CheckRecord speakers = upper("2026-05-03", 30, 30, 30);
                         // Another device name alone is enough to leave a check out.
                         speakers.device = QStringLiteral("Speakers");
                         return speakers;
                     }()},
                    {}},
        HistoryCase{"BothEarsInOneCheckRightFirst",
                    {check("2026-03-03", {{Ear::Left, 2000, 0},
                                          {Ear::Left, 4000, 0},
                                          {Ear::Right, 2000, 0},
                                          {Ear::Right, 4000, 0}}),
                     check("2026-06-03", {{Ear::Left, 2000, 12},
                                          {Ear::Left, 4000, 12},
                                          {Ear::Right, 2000, 0},
                                          {Ear::Right, 4000, -20}})},
                    {"Right ear: 10 dB better on average at 2000 and 4000 Hz than on "
                     "3 Mar 2026. This is an improvement.",
                     "Left ear: 12 dB worse on average at 2000 and 4000 Hz than on 3 Mar 2026." +
                         Rule1Advice}}),
    [](const auto& info) { return info.param.name; });

TEST(TrendRules, ImprovementsAreNeverWarnings) {
    // A 40 dB change within two days is large enough for the average, confirmed and sudden rules;
    // on the better side all of them must read as improvements without alarming words.
    const std::vector<CheckRecord> history = {upper("2026-03-03", 40, 40, 40),
                                              upper("2026-03-05", 0, 0, 0),
                                              upper("2026-03-07", 0, 0, 0)};
    const std::vector<TrendMessage> messages = trendMessages(history.front(), history);
    ASSERT_FALSE(messages.empty());
    for (const TrendMessage& m : messages) {
        EXPECT_EQ(m.direction, ChangeDirection::Better) << m.text.toStdString();
        for (const char* alarm : {"worse", "doctor", "warning"})
            EXPECT_FALSE(m.text.contains(QLatin1String(alarm))) << m.text.toStdString();
    }
}

TEST(ComparableChecks, LeavesOutOtherSettingsWithTheReasonAndSortsByDate) {
    const CheckRecord shown = upper("2026-05-03", 0, 0, 0);
    CheckRecord louder = upper("2026-04-03", 0, 0, 0);
    // −12 dB is 8 dB from the shown check's −20 dB, so this check is left out.
    louder.outputVolumeDb = -12.0;
    CheckRecord closeVolume = upper("2026-02-03", 0, 0, 0);
    closeVolume.outputVolumeDb = -20.5;  // within the half decibel that counts as the same
    CheckRecord slider = upper("2026-01-03", 0, 0, 0);
    // A slider position other than the shown check's leaves a check out even at the same volume in
    // dB.
    slider.outputLevel = 9;
    CheckRecord stopped = upper("2026-03-03", 0, 0, 0);
    // An incomplete check stays comparable, but it is not offered as a baseline below.
    stopped.complete = false;

    // The shown check is not in the list yet: it is still among the comparable ones.
    const ComparableChecks sorted = comparableChecks(shown, {louder, closeVolume, slider, stopped});
    std::vector<QDateTime> dates;
    for (const CheckRecord& c : sorted.checks) dates.push_back(c.started);
    // Kept checks come back sorted by start, oldest first, with the shown check among them.
    EXPECT_EQ(dates, (std::vector<QDateTime>{closeVolume.started, stopped.started, shown.started}));
    ASSERT_EQ(sorted.leftOut.size(), 2u);
    // Left-out checks are sorted by start too, so the January slider check comes before the April
    // louder one.
    EXPECT_EQ(sorted.leftOut[0].record.started, slider.started);
    EXPECT_EQ(sorted.leftOut[0].reason,
              QStringLiteral("made at another Volume slider position: 9"));
    // The volume in the reason uses the Unicode minus sign and one decimal.
    EXPECT_EQ(sorted.leftOut[1].reason, QStringLiteral("made at another volume: \u221212.0 dB"));

    // Only complete checks can be a baseline.
    std::vector<QDateTime> baselines;
    for (const CheckRecord& c : baselineChoices(sorted.checks)) baselines.push_back(c.started);
    EXPECT_EQ(baselines, (std::vector<QDateTime>{closeVolume.started, shown.started}));

    // A check without a readable start has no place in time.
    CheckRecord undated = upper("2026-02-10", 0, 0, 0);
    // A default-constructed QDateTime is invalid, which the reason below reports.
    undated.started = QDateTime();
    const ComparableChecks withUndated = comparableChecks(shown, {undated});
    ASSERT_EQ(withUndated.leftOut.size(), 1u);
    EXPECT_EQ(withUndated.leftOut[0].reason, QStringLiteral("its start time cannot be read"));

    // Listed twice, counted once.
    EXPECT_EQ(comparableChecks(shown, {shown, shown}).checks.size(), 1u);
}

// trendSeries gives one series per ear and frequency with at least one tested result, and one
// point per check, gaps included.
TEST(TrendSeries, HoldsEveryStatusAndGapsForWhatWasNotTested) {
    CheckRecord first = check("2026-03-03", {{Ear::Right, 1000, 5}, {Ear::Right, 8000, 20}});
    // The second check's 1 kHz result is a no-response, whose level is the 70 dB loudest level
    // that check() sets.
    CheckRecord second = check("2026-04-03", {{Ear::Right, 1000, std::nullopt}});
    // Each push_back copies the previous result and then edits it, so carried-over fields must be
    // reset: with loudestDb cleared, the 8 kHz below-range point takes its level from quietestDb,
    // −40.
    second.results.push_back(second.results.back());
    second.results.back().frequencyHz = 8000;
    second.results.back().status = ResultStatus::BelowRange;
    second.results.back().quietestDb = -40;
    second.results.back().loudestDb.reset();
    second.results.push_back(second.results.back());
    second.results.back().ear = Ear::Left;
    second.results.back().frequencyHz = 500;
    second.results.back().status = ResultStatus::NotTested;
    // This copy is left at 500 Hz and NotTested; a left ear with only untested results gets no
    // series.
    second.results.back().quietestDb.reset();
    const std::vector<TrendSeries> series = trendSeries({first, second});

    // The left ear tested nothing, so it has no series.
    ASSERT_EQ(series.size(), 2u);
    // The series come out in frequency order.
    EXPECT_EQ(series[0].frequencyHz, 1000);
    EXPECT_EQ(series[1].frequencyHz, 8000);
    struct Expected {
        ResultStatus status;
        std::optional<int> levelDb;
    };
    // Rows are the 1 and 8 kHz series and columns the two checks; a point's level is the threshold
    // when measured, the loudest level on no response and the quietest level below range.
    const Expected expected[2][2] = {
        {{ResultStatus::Measured, 5}, {ResultStatus::NoResponse, 70}},
        {{ResultStatus::Measured, 20}, {ResultStatus::BelowRange, -40}},
    };
    for (int s = 0; s < 2; ++s) {
        ASSERT_EQ(series[s].points.size(), 2u);
        for (int p = 0; p < 2; ++p) {
            EXPECT_EQ(series[s].points[p].status, expected[s][p].status) << s << ',' << p;
            EXPECT_EQ(series[s].points[p].levelDb, expected[s][p].levelDb) << s << ',' << p;
        }
    }

    // A check without the frequency leaves a gap.
    const std::vector<TrendSeries> gaps =
        trendSeries({first, check("2026-04-03", {{Ear::Right, 1000, 10}})});
    // The 8 kHz series still has one point per check; the second is a NotTested point with no
    // level.
    ASSERT_EQ(gaps[1].points.size(), 2u);
    EXPECT_EQ(gaps[1].points[1].status, ResultStatus::NotTested);
    EXPECT_FALSE(gaps[1].points[1].levelDb);
}

// The example checks of the README's picture: four comparable checks, the
// right ear worse at 2 to 6 kHz in the last two.
TEST(TrendExamples, ReadAsComparableChecksThatShowAChange) {
    // A file that fails to open or to parse stops the test with its number and the parser's error.
    std::vector<CheckRecord> examples;
    for (int i = 1; i <= 4; ++i) {
        QFile file(QStringLiteral(ORVANE_CHECK_TEST_DATA "/example-trend-%1.json").arg(i));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << i;
        const ParsedCheck parsed = checkFromJson(file.readAll());
        ASSERT_TRUE(parsed.record) << i << ": " << parsed.error.toStdString();
        examples.push_back(*parsed.record);
    }
    // With the newest example as the shown check, all four are comparable and none is left out.
    const ComparableChecks sorted = comparableChecks(examples.back(), examples);
    EXPECT_EQ(sorted.checks.size(), 4u);
    EXPECT_TRUE(sorted.leftOut.empty());

    std::vector<QString> texts;
    // The oldest example, of 8 Nov 2025, is the baseline.
    for (const TrendMessage& m : trendMessages(examples.front(), examples))
        texts.push_back(m.text.chopped(Informal.size() + 1));
    EXPECT_EQ(texts, (std::vector<QString>{
                         "Right ear: 15 dB worse on average at 2000, 3000 and 4000 Hz than on "
                         "8 Nov 2025." +
                             Rule1Advice,
                         "Right ear: 15 dB or more worse at 3000, 4000 and 6000 Hz than on "
                         "8 Nov 2025, in this check and the one of 21 Mar 2026." +
                             Rule2Advice,
                         "Right ear: 13 dB worse on average at 2000, 3000 and 4000 Hz than on "
                         "8 Nov 2025." +
                             Rule1Advice}));
}

}  // namespace
