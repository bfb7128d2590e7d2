/*
 * Turns check records and history entries into short English phrases for display. levelText holds
 * the core wording of a result, resultText picks which level belongs to a status, and
 * reportedResultText adds the loudest level to a no-response. historyText joins checkDateText and
 * earsText into one line, and reliabilityText builds its retest sentence from retestDifferenceDb
 * and retestDisagrees.
 */
#include "check/records/CheckSummary.h"

#include <QFileInfo>
#include <cstdlib>

#include "check/records/CheckNotes.h"

namespace check {

namespace {

bool hasEar(const CheckRecord& record, Ear ear) {
    for (const EarResult& r : record.results)
        if (r.ear == ear) return true;
    return false;
}

}  // namespace

QString checkDateText(const CheckRecord& record) {
    // Fixed English month names: the rest of the interface is English too.
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate d = record.started.date();
    // Only a valid date has a month from 1 to 12, so this check keeps the index into months within
    // 0 to 11.
    if (!d.isValid()) return QStringLiteral("unknown date");
    return QStringLiteral("%1 %2 %3 %4")
        .arg(d.day())
        .arg(QLatin1String(months[d.month() - 1]))
        .arg(d.year())
        .arg(record.started.time().toString(QStringLiteral("HH:mm")));
}

QString earsText(const CheckRecord& record) {
    // An ear counts when it has any result, whatever that result's status; a record with no
    // results gives "no ear".
    const bool right = hasEar(record, Ear::Right);
    const bool left = hasEar(record, Ear::Left);
    if (right && left) return QStringLiteral("both ears");
    if (right) return QStringLiteral("right ear");
    if (left) return QStringLiteral("left ear");
    return QStringLiteral("no ear");
}

QString levelText(ResultStatus status, std::optional<int> levelDb,
                  std::optional<LevelInterval> intervalDb) {
    switch (status) {
        case ResultStatus::Measured:
            if (intervalDb) {
                // Half the width, halves rounded up: an interval of 5 dB reads ±3.
                const int half = (std::abs(intervalDb->highDb - intervalDb->lowDb) + 1) / 2;
                // A Measured result with no level prints as 0 dB, because of value_or(0).
                return QStringLiteral("%1 dB \u00b1%2").arg(levelDb.value_or(0)).arg(half);
            }
            return QStringLiteral("%1 dB").arg(levelDb.value_or(0));
        case ResultStatus::NoResponse:
            return QStringLiteral("no response");
        case ResultStatus::BelowRange:
            return QStringLiteral("\u2264 %1 dB").arg(levelDb.value_or(0));
        case ResultStatus::NotTested:
            // NotTested, and any status value not listed here, falls through to "not tested".
            break;
    }
    return QStringLiteral("not tested");
}

QString resultText(const EarResult& result) {
    // BelowRange shows the quietest level played; every other status shows the threshold.
    return levelText(
        result.status,
        result.status == ResultStatus::BelowRange ? result.quietestDb : result.thresholdDb,
        result.intervalDb);
}

QString historyText(const HistoryEntry& entry) {
    if (!entry.record)
        return QStringLiteral("%1: unreadable (%2)")
            .arg(QFileInfo(entry.path).fileName(), entry.error);
    const CheckRecord& r = *entry.record;
    return QStringLiteral("%1, %2, %3")
        .arg(checkDateText(r), earsText(r),
             r.complete ? QStringLiteral("complete") : QStringLiteral("incomplete"));
}

QString reliabilityText(const CheckRecord& record) {
    QString retest = QStringLiteral("no 1 kHz retest");
    if (record.retest) {
        // If the retest exists but no difference can be computed, the sentence says there is no
        // threshold to compare.
        if (const std::optional<int> difference = retestDifferenceDb(record)) {
            retest = retestDisagrees(record)
                         ? QStringLiteral(
                               "the 1 kHz retest differs by %1 dB, more than 5 dB: "
                               "the results may be unreliable")
                               .arg(*difference)
                         : QStringLiteral("the 1 kHz retest agrees within 5 dB");
        } else {
            retest = QStringLiteral("the 1 kHz retest has no threshold to compare");
        }
    }
    // The plural is added by hand: 1 gives "1 press", 2 gives "2 presses".
    const QString presses =
        record.falseAlarms == 0
            ? QStringLiteral("no presses with no tone")
            : QStringLiteral("%1 press%2 with no tone")
                  .arg(record.falseAlarms)
                  .arg(record.falseAlarms == 1 ? QString() : QStringLiteral("es"));
    return QStringLiteral("Reliability: %1; %2 in %3 presentations.")
        .arg(retest, presses)
        .arg(record.presentations);
}

QString reportedResultText(const EarResult& result) {
    // The loudest level is added only to a no-response that has one; every other result reads as
    // resultText.
    if (result.status == ResultStatus::NoResponse && result.loudestDb)
        return QStringLiteral("%1 at %2 dB").arg(resultText(result)).arg(*result.loudestDb);
    return resultText(result);
}

}  // namespace check
