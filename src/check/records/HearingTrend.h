// Hearing over time: the saved checks that can be compared with each other,
// their thresholds per ear and frequency by date, and the changes against a
// baseline check that are worth telling the user about. Pure functions over
// records; no widgets.
#pragma once

#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

#include "check/records/CheckRecord.h"
#include "check/records/CheckStore.h"

namespace check {

// The checks of a history that could be read; damaged files stay out.
std::vector<CheckRecord> readableChecks(const std::vector<HistoryEntry>& history);

// Whether `a` and `b` are one check (the same start and results), as a file
// and its copy are.
bool sameCheck(const CheckRecord& a, const CheckRecord& b);

// A check that was not compared, and why.
struct LeftOutCheck {
    CheckRecord record;
    QString reason;  // as the comparability rule words it
};

struct ComparableChecks {
    std::vector<CheckRecord> checks;    // comparable with the reference, oldest first
    std::vector<LeftOutCheck> leftOut;  // the others, oldest first
};

// Sorts `records` into those comparable with `reference` and the others, each
// check once however many copies of it there are. The
// reference itself is among the comparable ones even when `records` lacks it
// (a check just made and not yet listed).
ComparableChecks comparableChecks(const CheckRecord& reference,
                                  const std::vector<CheckRecord>& records);

// The complete checks of `checks` (oldest first): what a baseline can be.
std::vector<CheckRecord> baselineChoices(const std::vector<CheckRecord>& checks);

// One check's result at one ear and frequency in a trend.
struct TrendPoint {
    QDateTime started;
    ResultStatus status = ResultStatus::NotTested;  // not tested also where a check has no result
    // The threshold when measured, the loudest level for "no response", the
    // quietest for "below range"; none for a gap.
    std::optional<int> levelDb;
    std::optional<LevelInterval> intervalDb{};  // a measured threshold's interval
};

struct TrendSeries {
    Ear ear = Ear::Right;
    int frequencyHz = 0;
    std::vector<TrendPoint> points;  // one per check, in the checks' order
};

// A series for every ear and frequency any of `checks` tested: right ear
// first, frequencies rising.
std::vector<TrendSeries> trendSeries(const std::vector<CheckRecord>& checks);

// The result of `record` at `ear` and `frequencyHz`, or null (the 1 kHz retest
// does not count: the first answer does).
const EarResult* resultAt(const CheckRecord& record, Ear ear, int frequencyHz);

enum class ChangeRule {
    SuddenChange,    // 30 dB at three neighbouring frequencies within 30 days
    AverageShift,    // 10 dB on average at 2, 3 and 4 kHz
    ConfirmedShift,  // 15 dB at a frequency in two checks in a row
};

enum class ChangeDirection { Worse, Better };

struct TrendMessage {
    ChangeRule rule = ChangeRule::AverageShift;
    ChangeDirection direction = ChangeDirection::Worse;
    Ear ear = Ear::Right;
    QDateTime checkStarted;  // the check that shows the change
    QString text;            // what the user reads, advice included
    // Which check after the baseline shows it, oldest first: two checks can
    // share their start second.
    std::size_t checkPosition = 0;
};

// The thresholds of the rules, in dB.
inline constexpr int AverageShiftDb = 10;
inline constexpr int ConfirmedShiftDb = 15;
inline constexpr int SuddenChangeDb = 30;
inline constexpr int SuddenChangeWithinDays = 30;

// The checks of `records` comparable with `baseline` and begun after it,
// oldest first, each once: those trendMessages looks at.
std::vector<CheckRecord> checksAfterBaseline(const CheckRecord& baseline,
                                             const std::vector<CheckRecord>& records);

// The changes that the checks after `baseline` show, newest check first; in
// one check the sudden change first, then the right ear before the left.
// Only checks comparable with the baseline and only measured thresholds count.
std::vector<TrendMessage> trendMessages(const CheckRecord& baseline,
                                        const std::vector<CheckRecord>& records);

// "3 Mar 2026".
QString trendDateText(const QDateTime& when);
// "12 dB": a change rounded to whole decibels, as thresholds are measured.
QString changeText(double db);
// "4000 Hz", "2000 and 4000 Hz", "2000, 3000 and 4000 Hz".
QString frequencyListText(const std::vector<int>& frequenciesHz);

}  // namespace check
