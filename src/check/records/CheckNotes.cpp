/*
 * Derives warnings about how far to trust a record from its results and counters, and words them
 * for the listener. findResult looks up the first result at an ear and frequency, and it supports
 * both the retest comparison and the comparison between the ears. resultNotes gathers the notes in
 * a fixed order: a stopped check, the retest, presses with no tone, unsettled answers, then
 * cross-hearing.
 */
#include "check/records/CheckNotes.h"

#include <algorithm>
#include <cstdlib>

namespace check {

namespace {

// Returns the first matching result, or null when none matches; the pointer is into
// record.results.
const EarResult* findResult(const CheckRecord& record, Ear ear, int frequencyHz) {
    for (const EarResult& r : record.results)
        if (r.ear == ear && r.frequencyHz == frequencyHz) return &r;
    return nullptr;
}

// {250, 4000} gives "250 Hz, 4000 Hz".
QString listText(const std::vector<int>& frequencies) {
    QStringList parts;
    for (int f : frequencies) parts << QStringLiteral("%1 Hz").arg(f);
    return parts.join(QStringLiteral(", "));
}

}  // namespace

std::optional<int> retestDifferenceDb(const CheckRecord& record) {
    // Gives none unless the retest exists and was measured, and the first test at its ear and
    // frequency was measured too; thresholds of 20 and 27 dB give 7.
    if (!record.retest || !record.retest->thresholdDb) return std::nullopt;
    const EarResult* first = findResult(record, record.retest->ear, record.retest->frequencyHz);
    if (!first || !first->thresholdDb) return std::nullopt;
    return std::abs(*first->thresholdDb - *record.retest->thresholdDb);
}

bool retestDisagrees(const CheckRecord& record) {
    const std::optional<int> difference = retestDifferenceDb(record);
    // A difference of 7 dB disagrees; one of exactly 5 dB still agrees.
    return difference && *difference > RetestAgreesWithinDb;
}

bool manyFalseAlarms(int falseAlarms, int presentations) {
    // A stray press or two is normal; one in ten presentations or more is not.
    return falseAlarms >= 3 && falseAlarms * 10 >= presentations;
}

bool manyFalseAlarms(const CheckRecord& record) {
    // A press in one silent presentation in four, or more, after at least
    // two of them, is guessing rather than a slip.
    const bool catchesAnswered =
        record.catchFalseAlarms >= 2 && record.catchFalseAlarms * 4 >= record.catchPresentations;
    return catchesAnswered || manyFalseAlarms(record.falseAlarms, record.presentations);
}

std::vector<int> crossHearingFrequencies(const CheckRecord& record) {
    std::vector<int> frequencies;
    for (const EarResult& right : record.results) {
        // Each measured right-ear result is paired with the left-ear result at its frequency.
        // Thresholds of 10 and 55 dB differ by 45, so that frequency is listed.
        if (right.ear != Ear::Right || !right.thresholdDb) continue;
        const EarResult* left = findResult(record, Ear::Left, right.frequencyHz);
        if (left && left->thresholdDb &&
            std::abs(*left->thresholdDb - *right.thresholdDb) >= CrossHearingDifferenceDb)
            frequencies.push_back(right.frequencyHz);
    }
    std::sort(frequencies.begin(), frequencies.end());
    return frequencies;
}

QStringList resultNotes(const CheckRecord& record) {
    QStringList notes;
    if (!record.complete)
        notes << QStringLiteral(
            "The check was stopped before its end; what it did not reach is \"not tested\".");
    if (retestDisagrees(record)) {
        // retestDisagrees has already proved that both thresholds and this first result exist, so
        // the dereferences below hold.
        const EarResult* first = findResult(record, record.retest->ear, record.retest->frequencyHz);
        notes << QStringLiteral(
                     "The %1 Hz retest in the %2 ear gave %3 dB, the first test %4 dB. A "
                     "difference of more than 5 dB means the results are not reliable: check "
                     "the headphones and the room, and run the check again.")
                     .arg(record.retest->frequencyHz)
                     .arg(earName(record.retest->ear))
                     .arg(*record.retest->thresholdDb)
                     .arg(*first->thresholdDb);
    }
    if (manyFalseAlarms(record)) {
        // Checks saved before silent presentations existed have none to count.
        const QString inSilence = record.catchPresentations > 0
                                      ? QStringLiteral(", %1 of them in %2 silent presentations")
                                            .arg(record.catchFalseAlarms)
                                            .arg(record.catchPresentations)
                                      : QString();
        notes << QStringLiteral(
                     "\"Heard it\" was pressed %1 times when no tone was playing%2 (%3 tones were "
                     "played). Press only when you hear a tone; the results may read better than "
                     "your hearing is.")
                     .arg(record.falseAlarms)
                     .arg(inSilence)
                     .arg(record.presentations);
    }
    QStringList unsettled;
    // Each result whose search did not settle is named, in the order of results.
    for (const EarResult& r : record.results)
        if (!r.converged)
            unsettled
                << QStringLiteral("%1 Hz in the %2 ear").arg(r.frequencyHz).arg(earName(r.ear));
    if (!unsettled.isEmpty())
        notes << QStringLiteral("The answers did not settle at %1; those results are estimates.")
                     .arg(unsettled.join(QStringLiteral(", ")));
    const std::vector<int> crossing = crossHearingFrequencies(record);
    if (!crossing.empty())
        notes << QStringLiteral(
                     "The ears differ by %1 dB or more at %2. With headphones the better ear "
                     "may have heard the poorer ear's tone there, so the poorer ear's result "
                     "may read better than its hearing is.")
                     .arg(CrossHearingDifferenceDb)
                     .arg(listText(crossing));
    return notes;
}

}  // namespace check
