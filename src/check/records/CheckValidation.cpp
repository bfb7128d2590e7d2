#include "check/records/CheckValidation.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <utility>

namespace check {

namespace {

std::optional<QString> levelFault(const char* what, const std::optional<int>& level) {
    if (!level || (*level >= LowestCheckLevelDb && *level <= HighestCheckLevelDb))
        return std::nullopt;
    return QStringLiteral("a %1 of %2 dB lies outside the levels a check presents (%3 to %4 dB)")
        .arg(QLatin1String(what))
        .arg(*level)
        .arg(LowestCheckLevelDb)
        .arg(HighestCheckLevelDb);
}

std::optional<QString> resultFault(const EarResult& r) {
    if (std::find(std::begin(CheckableFrequencies), std::end(CheckableFrequencies),
                  r.frequencyHz) == std::end(CheckableFrequencies))
        return QStringLiteral("%1 Hz is not a frequency a check offers").arg(r.frequencyHz);
    if (auto fault = levelFault("threshold", r.thresholdDb)) return fault;
    if (auto fault = levelFault("loudest level", r.loudestDb)) return fault;
    if (auto fault = levelFault("quietest level", r.quietestDb)) return fault;
    if (r.intervalDb) {
        if (auto fault = levelFault("interval bound", r.intervalDb->lowDb)) return fault;
        if (auto fault = levelFault("interval bound", r.intervalDb->highDb)) return fault;
        if (r.intervalDb->lowDb > r.intervalDb->highDb)
            return QStringLiteral("an interval at %1 Hz ends below its start").arg(r.frequencyHz);
    }
    return std::nullopt;
}

}  // namespace

std::optional<QString> implausibility(const CheckRecord& record) {
    std::set<std::pair<Ear, int>> seen;
    for (const EarResult& r : record.results) {
        if (auto fault = resultFault(r)) return fault;
        if (!seen.insert({r.ear, r.frequencyHz}).second)
            return QStringLiteral("the %1 ear has more than one result at %2 Hz")
                .arg(earName(r.ear))
                .arg(r.frequencyHz);
    }
    if (record.retest)
        if (auto fault = resultFault(*record.retest)) return fault;
    return std::nullopt;
}

}  // namespace check
