/*
 * Compares a user's saved hearing checks over time. comparableChecks filters, sorts and
 * de-duplicates the records. trendSeries turns them into one row of points per ear and frequency.
 * trendMessages walks the checks after a chosen baseline from newest to oldest and applies three
 * rules to each: a sudden change against the check just before it, and an average shift at 2 to 4
 * kHz and a confirmed shift at one frequency, both against the baseline. The text helpers at the
 * end word dates, decibels and frequency lists for the messages.
 */
#include "check/records/HearingTrend.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "check/records/CheckComparison.h"
#include "check/records/RoomNotes.h"
#include "check/records/ShownScale.h"

namespace check {

namespace {

// The frequencies of the average-shift rule; any not measured in both checks drops out of the
// average.
constexpr int UpperFrequenciesHz[] = {2000, 3000, 4000};
constexpr qint64 SecondsPerDay = 24 * 60 * 60;

// Every message ends so: the check cannot tell a change in hearing from a
// change in how it was made, and the user should know what to look at first.
const QString InformalNote = QStringLiteral(
    "Orvane's check is informal, not a medical test: rule out the headphones (the same pair, "
    "worn the same way), the room (as quiet as before) and the volume first.");

bool olderThan(const CheckRecord& a, const CheckRecord& b) { return a.started < b.started; }

QString earTitle(Ear ear) {
    return ear == Ear::Right ? QStringLiteral("Right ear") : QStringLiteral("Left ear");
}

// Only a measured threshold gives a number; no response, below range and not tested give none, so
// they never enter a shift.
std::optional<int> measuredAt(const CheckRecord& record, Ear ear, int frequencyHz) {
    const EarResult* r = resultAt(record, ear, frequencyHz);
    if (!r || r->status != ResultStatus::Measured) return std::nullopt;
    return r->thresholdDb;
}

// Positive when `later` is worse (a higher threshold) than `earlier`.
std::optional<int> shiftAt(const CheckRecord& earlier, const CheckRecord& later, Ear ear,
                           int frequencyHz) {
    // Example: 20 dB at the baseline and 35 dB later gives +15, a worse result; 35 then 20 gives
    // -15.
    const auto before = measuredAt(earlier, ear, frequencyHz);
    const auto after = measuredAt(later, ear, frequencyHz);
    if (!before || !after) return std::nullopt;
    return *after - *before;
}

// The frequencies measured in `ear` in both checks, rising.
std::vector<int> measuredInBoth(const CheckRecord& a, const CheckRecord& b, Ear ear) {
    // A set, so each frequency appears once and the list comes out rising, whatever the order of
    // a's results.
    std::set<int> frequencies;
    for (const EarResult& r : a.results)
        if (r.ear == ear && shiftAt(a, b, ear, r.frequencyHz)) frequencies.insert(r.frequencyHz);
    return {frequencies.begin(), frequencies.end()};
}

QString directionWord(ChangeDirection direction) {
    return direction == ChangeDirection::Worse ? QStringLiteral("worse") : QStringLiteral("better");
}

// A check's date in a message, with the time where another check compared
// shares that day: "3 Mar 2026" alone would not say which of the two.
class DateNames {
public:
    // A date goes into shared_ the second time it is seen, so only days with two or more of
    // `checks` get a time added.
    explicit DateNames(const std::vector<CheckRecord>& checks) {
        std::set<QDate> seen;
        for (const CheckRecord& c : checks)
            if (!seen.insert(c.started.date()).second) shared_.insert(c.started.date());
    }
    QString of(const QDateTime& when) const {
        // Example: a day with checks at 09:15 and 18:40 names each with its time appended, while a
        // check alone on its day shows the date only.
        if (!shared_.count(when.date())) return trendDateText(when);
        return QStringLiteral("%1 %2").arg(trendDateText(when),
                                           when.time().toString(QStringLiteral("HH:mm")));
    }

private:
    std::set<QDate> shared_;
};

TrendMessage message(ChangeRule rule, ChangeDirection direction, Ear ear, const CheckRecord& check,
                     const QString& body) {
    // The rule's wording comes first, then a space and the informal-check advice.
    return {rule, direction, ear, check.started, body + QLatin1Char(' ') + InformalNote};
}

// 10 dB or more on average at 2, 3 and 4 kHz (those of them measured in both,
// if at least two), the shift workplace hearing programmes act on.
std::optional<TrendMessage> averageShift(const CheckRecord& baseline, const CheckRecord& later,
                                         Ear ear, const DateNames& dates) {
    std::vector<int> frequencies;
    int sum = 0;
    for (int hz : UpperFrequenciesHz) {
        if (const auto shift = shiftAt(baseline, later, ear, hz)) {
            frequencies.push_back(hz);
            sum += *shift;
        }
    }
    // The shift must reach AverageShiftDb times the number of frequencies used: shifts of 10, 5
    // and 15 dB sum to 30, which meets 10 × 3, an average of exactly 10. Fewer than two
    // frequencies give no message.
    const int count = static_cast<int>(frequencies.size());
    // Compared as sums, so that exactly 10 dB on average is never lost to rounding.
    if (count < 2 || std::abs(sum) < AverageShiftDb * count) return std::nullopt;
    // The sign of the sum picks the direction. A sum of zero never gets here, because two or more
    // frequencies put the bar at 20 or higher.
    const auto direction = sum > 0 ? ChangeDirection::Worse : ChangeDirection::Better;
    // The average is shown rounded by changeText: a sum of 35 over 3 frequencies reads 12 dB.
    QString body =
        QStringLiteral("%1: %2 %3 on average at %4 than on %5.")
            .arg(earTitle(ear), changeText(std::abs(sum) / double(count)), directionWord(direction),
                 frequencyListText(frequencies), dates.of(baseline.started));
    body += direction == ChangeDirection::Worse
                ? QStringLiteral(
                      " Workplace hearing programmes act on a shift this size: if the "
                      "next check shows it too, have your hearing tested.")
                : QStringLiteral(" This is an improvement.");
    return message(ChangeRule::AverageShift, direction, ear, later, body);
}

// 15 dB or more at a frequency, in this check and in the last check before it
// (after the baseline) that tested that frequency.
std::vector<TrendMessage> confirmedShift(const CheckRecord& baseline,
                                         const std::vector<const CheckRecord*>& after,
                                         std::size_t index, Ear ear, const DateNames& dates) {
    const CheckRecord& later = *after[index];
    std::vector<TrendMessage> found;
    // Each direction is judged on its own, so one check can give both a worse and a better message
    // for an ear.
    for (ChangeDirection direction : {ChangeDirection::Worse, ChangeDirection::Better}) {
        const int sign = direction == ChangeDirection::Worse ? 1 : -1;
        auto beyond = [&](const CheckRecord& check, int hz) {
            const auto shift = shiftAt(baseline, check, ear, hz);
            return shift && sign * *shift >= ConfirmedShiftDb;
        };
        std::vector<int> frequencies;
        const CheckRecord* confirmedBy = nullptr;
        for (int hz : measuredInBoth(baseline, later, ear)) {
            if (!beyond(later, hz)) continue;
            // Walks back through the earlier checks after the baseline, newest first, to the
            // nearest one with a result here other than not tested. That check alone decides: it
            // confirms when it too is at least 15 dB beyond the baseline in the same direction. A
            // no-response or below-range result there has no shift, so it ends the search without
            // confirming. The baseline itself never confirms, and the first check after it (index
            // 0) has none to look back to.
            for (std::size_t i = index; i-- > 0;) {
                const EarResult* r = resultAt(*after[i], ear, hz);
                if (!r || r->status == ResultStatus::NotTested) continue;
                if (beyond(*after[i], hz)) {
                    frequencies.push_back(hz);
                    // Where different checks confirm different frequencies, the message names the
                    // newest of them.
                    if (!confirmedBy || olderThan(*confirmedBy, *after[i])) confirmedBy = after[i];
                }
                break;
            }
        }
        if (frequencies.empty()) continue;
        QString body = QStringLiteral(
                           "%1: %2 dB or more %3 at %4 than on %5, in this check and "
                           "the one of %6.")
                           .arg(earTitle(ear))
                           .arg(ConfirmedShiftDb)
                           .arg(directionWord(direction), frequencyListText(frequencies),
                                dates.of(baseline.started), dates.of(confirmedBy->started));
        body += direction == ChangeDirection::Worse
                    ? QStringLiteral(
                          " This is an early warning sign: protect your ears from loud "
                          "sound and check again.")
                    : QStringLiteral(" This is an improvement.");
        found.push_back(message(ChangeRule::ConfirmedShift, direction, ear, later, body));
    }
    return found;
}

// 30 dB or more at three neighbouring measured frequencies against the check
// before, when that is less than 30 days older: what a sudden hearing loss
// looks like when checks are not daily.
std::vector<TrendMessage> suddenChange(const CheckRecord& before, const CheckRecord& later, Ear ear,
                                       const DateNames& dates) {
    std::vector<TrendMessage> found;
    // Only changes within SuddenChangeWithinDays count: at 30 days, a gap of 2,592,000 seconds or
    // more gives no message.
    const qint64 seconds = before.started.secsTo(later.started);
    if (seconds >= SuddenChangeWithinDays * SecondsPerDay) return found;
    const std::vector<int> frequencies = measuredInBoth(before, later, ear);
    for (ChangeDirection direction : {ChangeDirection::Worse, ChangeDirection::Better}) {
        const int sign = direction == ChangeDirection::Worse ? 1 : -1;
        std::vector<int> changed;
        std::vector<int> run;
        auto endRun = [&] {
            if (run.size() >= 3) changed.insert(changed.end(), run.begin(), run.end());
            run.clear();
        };
        // Runs cover adjacent entries of the rising list of frequencies measured in both checks,
        // so a frequency missing from either check does not break a run. The dereference holds
        // because that list keeps only frequencies with a shift. Example: 1000 Hz beyond 30 dB,
        // 1500 Hz not, then 2000, 3000 and 4000 Hz beyond. The lone 1000 Hz is dropped, and only
        // 2000 to 4000 Hz reach the message.
        for (int hz : frequencies) {
            if (sign * *shiftAt(before, later, ear, hz) >= SuddenChangeDb)
                run.push_back(hz);
            else
                endRun();
        }
        endRun();
        if (changed.empty()) continue;
        // Whole days, rounded down: 47 hours reads 1 day before.
        const qint64 days = seconds / SecondsPerDay;
        const QString ago = days == 0   ? QStringLiteral("the same day")
                            : days == 1 ? QStringLiteral("1 day before")
                                        : QStringLiteral("%1 days before").arg(days);
        const QString earWords =
            ear == Ear::Right ? QStringLiteral("right ear") : QStringLiteral("left ear");
        QString body = QStringLiteral("%1: %2 dB or more %3 at %4 than on %5, %6.")
                           .arg(earTitle(ear))
                           .arg(SuddenChangeDb)
                           .arg(directionWord(direction), frequencyListText(changed),
                                dates.of(before.started), ago);
        body += direction == ChangeDirection::Worse
                    ? QStringLiteral(
                          " This is a large, fast change in the %1. Sudden hearing "
                          "loss is treated best when seen early: see a doctor within "
                          "a day or two.")
                          .arg(earWords)
                    : QStringLiteral(" This is a large, fast improvement in the %1.").arg(earWords);
        found.push_back(message(ChangeRule::SuddenChange, direction, ear, later, body));
    }
    return found;
}

}  // namespace

const EarResult* resultAt(const CheckRecord& record, Ear ear, int frequencyHz) {
    for (const EarResult& r : record.results)
        if (r.ear == ear && r.frequencyHz == frequencyHz) return &r;
    return nullptr;
}

bool sameCheck(const CheckRecord& a, const CheckRecord& b) {
    // The retest must match too, not only the start and the results.
    return a.started == b.started && a.results == b.results && a.retest == b.retest;
}

std::vector<CheckRecord> readableChecks(const std::vector<HistoryEntry>& history) {
    std::vector<CheckRecord> records;
    for (const HistoryEntry& entry : history)
        if (entry.record) records.push_back(*entry.record);
    return records;
}

ComparableChecks comparableChecks(const CheckRecord& reference,
                                  const std::vector<CheckRecord>& records) {
    ComparableChecks sorted;
    // The reference is found with ==, so a second listing of it is dropped here, before sorting.
    bool referenceListed = false;
    for (const CheckRecord& record : records) {
        if (record == reference) {
            if (referenceListed) continue;  // listed twice: count it once
            referenceListed = true;
        }
        // Without a date a check has no place in time.
        if (!record.started.isValid()) {
            sorted.leftOut.push_back({record, QStringLiteral("its start time cannot be read")});
            continue;
        }
        const Comparability c = comparability(reference, record);
        if (c.comparable)
            sorted.checks.push_back(record);
        else
            sorted.leftOut.push_back({record, c.reason});
    }
    // Added when absent so that a check just made is compared with the others; the sort then
    // places it by its start.
    if (!referenceListed) sorted.checks.push_back(reference);
    // Ordered by start; checks with the same start keep their input order.
    std::stable_sort(sorted.checks.begin(), sorted.checks.end(), olderThan);
    std::stable_sort(
        sorted.leftOut.begin(), sorted.leftOut.end(),
        [](const LeftOutCheck& a, const LeftOutCheck& b) { return olderThan(a.record, b.record); });
    // A copy of a check (a backup, a sync tool's second copy) is the same
    // check, and would otherwise confirm its own results. Copies share their
    // start, so they lie side by side once sorted.
    sorted.checks.erase(std::unique(sorted.checks.begin(), sorted.checks.end(), sameCheck),
                        sorted.checks.end());
    sorted.leftOut.erase(std::unique(sorted.leftOut.begin(), sorted.leftOut.end(),
                                     [](const LeftOutCheck& a, const LeftOutCheck& b) {
                                         return sameCheck(a.record, b.record);
                                     }),
                         sorted.leftOut.end());
    return sorted;
}

// Only checks marked complete can be a baseline.
std::vector<CheckRecord> baselineChoices(const std::vector<CheckRecord>& checks) {
    std::vector<CheckRecord> choices;
    for (const CheckRecord& c : checks)
        if (c.complete) choices.push_back(c);
    std::stable_sort(choices.begin(), choices.end(), olderThan);
    return choices;
}

std::vector<TrendSeries> trendSeries(const std::vector<CheckRecord>& checks) {
    // Shown as the audiogram shows them where every check shares one zero;
    // otherwise (checks saved before it among them) on the level scale.
    ShownScale scale = checks.empty() ? ShownScale{} : shownScale(checks.front());
    for (const CheckRecord& c : checks)
        if (c.shownZeroDb != scale.zeroDb) scale = ShownScale{};
    std::vector<TrendSeries> all;
    for (Ear ear : {Ear::Right, Ear::Left}) {
        // The frequencies where any check has a result other than not tested; the set keeps them
        // unique and rising, and the ear loop puts right before left.
        std::set<int> frequencies;
        for (const CheckRecord& c : checks)
            for (const EarResult& r : c.results)
                if (r.ear == ear && r.status != ResultStatus::NotTested)
                    frequencies.insert(r.frequencyHz);
        for (int hz : frequencies) {
            TrendSeries series{ear, hz, {}};
            for (const CheckRecord& c : checks) {
                // A check with no result here still gets a point, a not-tested gap with no level,
                // so each series has one point per check in the same positions.
                TrendPoint point{c.started, ResultStatus::NotTested, std::nullopt};
                if (const EarResult* found = resultAt(c, ear, hz)) {
                    // The result is converted to the chosen scale before its levels are read.
                    const EarResult shown = onScale(*found, scale);
                    const EarResult* r = &shown;
                    point.status = r->status;
                    switch (r->status) {
                        case ResultStatus::Measured:
                            point.levelDb = r->thresholdDb;
                            point.intervalDb = r->intervalDb;
                            break;
                        case ResultStatus::NoResponse:
                            point.levelDb = r->loudestDb;
                            break;
                        case ResultStatus::BelowRange:
                            point.levelDb = r->quietestDb;
                            break;
                        case ResultStatus::NotTested:
                            break;
                    }
                }
                series.points.push_back(point);
            }
            all.push_back(std::move(series));
        }
    }
    return all;
}

std::vector<CheckRecord> checksAfterBaseline(const CheckRecord& baseline,
                                             const std::vector<CheckRecord>& records) {
    std::vector<CheckRecord> after;
    // Only checks that start strictly later pass, so copies of the baseline and checks sharing its
    // start are left out. Each move takes from the temporary list that comparableChecks returned.
    for (CheckRecord& c : comparableChecks(baseline, records).checks)
        if (olderThan(baseline, c)) after.push_back(std::move(c));
    return after;
}

std::vector<TrendMessage> trendMessages(const CheckRecord& baseline,
                                        const std::vector<CheckRecord>& records) {
    const std::vector<CheckRecord> laterChecks = checksAfterBaseline(baseline, records);
    // The baseline and the checks after it, oldest first.
    std::vector<const CheckRecord*> from{&baseline};
    for (const CheckRecord& c : laterChecks) from.push_back(&c);
    std::vector<const CheckRecord*> after(from.begin() + 1, from.end());
    // Dates are named across all comparable checks, including those before the baseline, so a
    // later check that shares a day with any of them shows its time.
    const DateNames dates(comparableChecks(baseline, records).checks);

    std::vector<TrendMessage> messages;
    // Counting down puts the newest check's messages first in the result.
    for (std::size_t i = after.size(); i-- > 0;) {
        const CheckRecord& later = *after[i];
        const CheckRecord& before = *from[i];  // the check just before `later`
        const std::size_t firstOfCheck = messages.size();
        // Each of the two checks is comparable with the baseline, but not necessarily with the
        // other, so the sudden-change rule asks again.
        const bool beforeComparable = comparability(before, later).comparable;
        auto add = [&messages](std::vector<TrendMessage> found) {
            messages.insert(messages.end(), found.begin(), found.end());
        };
        for (Ear ear : {Ear::Right, Ear::Left})
            if (beforeComparable) add(suddenChange(before, later, ear, dates));
        for (Ear ear : {Ear::Right, Ear::Left}) {
            if (auto m = averageShift(baseline, later, ear, dates)) messages.push_back(*m);
            add(confirmedShift(baseline, after, i, ear, dates));
        }
        // Each message of this check gets checkPosition i. Where the room was louder than at the
        // baseline, a sentence naming those frequencies also follows the advice.
        const std::vector<int> louder = louderRoomFrequencies(later, baseline);
        for (std::size_t m = firstOfCheck; m < messages.size(); ++m) {
            messages[m].checkPosition = i;
            if (!louder.empty())
                messages[m].text += QStringLiteral(" That check was made in a louder room at %1.")
                                        .arg(frequencyListText(louder));
        }
    }
    return messages;
}

QString trendDateText(const QDateTime& when) {
    // Fixed English month names: the rest of the interface is English too.
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate d = when.date();
    // An invalid date gets words instead; a valid one has a month from 1 to 12, and that month
    // minus one indexes months.
    if (!d.isValid()) return QStringLiteral("an unknown date");
    return QStringLiteral("%1 %2 %3")
        .arg(d.day())
        .arg(QLatin1String(months[d.month() - 1]))
        .arg(d.year());
}

QString changeText(double db) {
    // Thresholds are whole decibels: a tenth in an average claims a
    // precision the check does not have.
    return QStringLiteral("%1 dB").arg(std::lround(db));
}

QString frequencyListText(const std::vector<int>& frequenciesHz) {
    QString text;
    for (std::size_t i = 0; i < frequenciesHz.size(); ++i) {
        if (i > 0)
            text += i + 1 == frequenciesHz.size() ? QStringLiteral(" and ") : QStringLiteral(", ");
        text += QString::number(frequenciesHz[i]);
    }
    return text + QStringLiteral(" Hz");
}

}  // namespace check
