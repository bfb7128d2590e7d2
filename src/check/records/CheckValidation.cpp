/*
 * Decides whether a parsed record could have come from a real check, returning the first reason it
 * could not. implausibility checks both timestamps against a window from EarliestCheckDate to one
 * day past now. It then passes each result and the retest to resultFault, which checks the
 * frequency list, each level through levelFault, and the interval and peak. Checks run in a fixed
 * order and stop at the first fault, so a record yields at most one message.
 */
#include "check/records/CheckValidation.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <set>
#include <utility>

#include "shared/AmplitudeCalculator.h"
#include "shared/Exceptions.h"

namespace check {

const QDateTime EarliestCheckDate(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);

namespace {

// Whether some output could have played `levelDb` at `frequencyHz`: without
// clipping at the smallest base amplitude, and above a 24-bit device's
// smallest step at the largest.
// The level is turned into an amplitude as the check's tones are (the main
// window's dB modifier at that frequency).
bool playableOnSomeOutput(int frequencyHz, int levelDb) {
    constexpr std::int32_t LargestSample = 32767;     // of a 16-bit sink
    constexpr long double SmallestStep = 1.0L / 256;  // a 24-bit step in 16-bit units
    try {
        const float multiplier =
            ScaleMultiplier(ModifierFactor(levelDb),
                            DecibelFactor(ThresholdOfHearing(static_cast<float>(frequencyHz))));
        // Both bounds must hold. At base amplitude 1 the level must fit a 16-bit sample, and at
        // the largest 32-bit base it must still reach one 24-bit step. long double keeps the int32
        // maximum times the multiplier from overflowing.
        return AmplitudeFor(1, multiplier) <= LargestSample &&
               static_cast<long double>(std::numeric_limits<std::int32_t>::max()) * multiplier >=
                   SmallestStep;
    } catch (const EMathError&) {
        return false;  // off every display's scale
    }
}

std::optional<QString> levelFault(const char* what, const std::optional<int>& level,
                                  int frequencyHz) {
    // A level the result does not have is not a fault.
    if (!level) return std::nullopt;
    // The range test comes first, so the playability test only ever sees levels from -150 to 150
    // dB.
    if (*level < LowestCheckLevelDb || *level > HighestCheckLevelDb)
        return QStringLiteral(
                   "a %1 of %2 dB lies outside the levels a check presents (%3 to %4 dB)")
            .arg(QLatin1String(what))
            .arg(*level)
            .arg(LowestCheckLevelDb)
            .arg(HighestCheckLevelDb);
    if (!playableOnSomeOutput(frequencyHz, *level))
        return QStringLiteral("a %1 of %2 dB at %3 Hz is a level no output can play")
            .arg(QLatin1String(what))
            .arg(*level)
            .arg(frequencyHz);
    return std::nullopt;
}

std::optional<QString> resultFault(const EarResult& r) {
    if (std::find(std::begin(CheckableFrequencies), std::end(CheckableFrequencies),
                  r.frequencyHz) == std::end(CheckableFrequencies))
        return QStringLiteral("%1 Hz is not a frequency a check offers").arg(r.frequencyHz);
    const int f = r.frequencyHz;
    // Levels are checked in the order threshold, loudest, quietest, and the first fault found is
    // returned.
    if (auto fault = levelFault("threshold", r.thresholdDb, f)) return fault;
    if (auto fault = levelFault("loudest level", r.loudestDb, f)) return fault;
    if (auto fault = levelFault("quietest level", r.quietestDb, f)) return fault;
    if (r.intervalDb) {
        // The interval is a statistical one: it may reach past what was played.
        for (int bound : {r.intervalDb->lowDb, r.intervalDb->highDb})
            if (bound < LowestCheckLevelDb || bound > HighestCheckLevelDb)
                return QStringLiteral(
                           "\"interval_db\" at %1 Hz lies outside the levels a check "
                           "presents")
                    .arg(f);
        if (r.intervalDb->lowDb > r.intervalDb->highDb)
            return QStringLiteral("an interval at %1 Hz ends below its start").arg(f);
        // A threshold outside its own interval is refused; for example, a threshold of 20 dB with
        // an interval of 10 to 15 dB.
        if (r.thresholdDb &&
            (*r.thresholdDb < r.intervalDb->lowDb || *r.thresholdDb > r.intervalDb->highDb))
            return QStringLiteral("\"interval_db\" at %1 Hz does not hold its threshold of %2 dB")
                .arg(f)
                .arg(*r.thresholdDb);
    }
    // Peaks up to 0.5 dBFS pass, and anything below LowestPeakDbfs fails.
    if (r.peakDbfs && (*r.peakDbfs > 0.5 || *r.peakDbfs < LowestPeakDbfs))
        return QStringLiteral("\"peak_dbfs\" of %1 at %2 Hz is a peak no output can play")
            .arg(*r.peakDbfs)
            .arg(f);
    return std::nullopt;
}

}  // namespace

std::optional<QString> implausibility(const CheckRecord& record) {
    // One day of slack past the current UTC time is allowed.
    const QDateTime latest = QDateTime::currentDateTimeUtc().addDays(1);
    for (const auto& [what, when] :
         {std::pair{"started", record.started}, std::pair{"finished", record.finished}}) {
        // An invalid timestamp is skipped rather than reported as a fault.
        if (!when.isValid()) continue;
        if (when < EarliestCheckDate)
            return QStringLiteral("\"%1\" is %2, before Orvane saved any check")
                .arg(QLatin1String(what), when.toString(Qt::ISODate));
        if (when > latest)
            return QStringLiteral("\"%1\" is %2, in the future")
                .arg(QLatin1String(what), when.toString(Qt::ISODate));
    }
    // Keyed by ear and frequency, so the same frequency may appear once in each ear, but a second
    // result in one ear is refused.
    std::set<std::pair<Ear, int>> seen;
    for (const EarResult& r : record.results) {
        if (auto fault = resultFault(r)) return fault;
        if (!seen.insert({r.ear, r.frequencyHz}).second)
            return QStringLiteral("the %1 ear has more than one result at %2 Hz")
                .arg(earName(r.ear))
                .arg(r.frequencyHz);
    }
    // The retest is checked on its own and never added to seen, so it may repeat a frequency that
    // the results already have.
    if (record.retest)
        if (auto fault = resultFault(*record.retest)) return fault;
    return std::nullopt;
}

}  // namespace check
