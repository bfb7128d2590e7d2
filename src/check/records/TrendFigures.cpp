/*
 * Works out the "Over time" figures in a fixed order: the comparable checks, the baselines and
 * their names, the check names, the series, and last the messages against the chosen baseline.
 * `stop` is asked between these steps, and a stopped run returns the figures only partly filled.
 * checkNames gives each check a label that tells it apart from the others in the same list.
 */
#include "check/records/TrendFigures.h"

#include <map>

#include "check/records/CheckSummary.h"

namespace check {

QStringList checkNames(const std::vector<CheckRecord>& checks) {
    // A first pass counts the checks sharing each minute and each second. In the second pass, two
    // checks in the same minute get their seconds, and two in the same second are numbered "(1 of
    // 2)" and "(2 of 2)" in list order.
    std::map<QString, int> perMinute, perSecond, numbered;
    const auto secondOf = [](const CheckRecord& c) {
        return checkDateText(c) + c.started.time().toString(QStringLiteral(":ss"));
    };
    for (const CheckRecord& c : checks) {
        ++perMinute[checkDateText(c)];
        ++perSecond[secondOf(c)];
    }
    QStringList names;
    for (const CheckRecord& c : checks) {
        QString name = perMinute[checkDateText(c)] > 1 ? secondOf(c) : checkDateText(c);
        if (perSecond[secondOf(c)] > 1)
            name += QStringLiteral(" (%1 of %2)")
                        .arg(++numbered[secondOf(c)])
                        .arg(perSecond[secondOf(c)]);
        names << name;
    }
    return names;
}

TrendFigures workOutTrend(const std::vector<CheckRecord>& records,
                          const std::optional<CheckRecord>& shown,
                          const std::optional<CheckRecord>& keep,
                          const std::function<bool()>& stop) {
    const auto stopped = [&stop] { return stop && stop(); };
    TrendFigures figures;
    figures.shown = shown;
    // With no shown check, the figures stay empty apart from `shown`.
    if (!shown) return figures;
    figures.comparable = comparableChecks(*shown, records);
    if (stopped()) return figures;
    figures.baselines = baselineChoices(figures.comparable.checks);
    figures.baselineNames = check::checkNames(figures.baselines);
    if (stopped()) return figures;
    figures.checkNames = check::checkNames(figures.comparable.checks);
    if (stopped()) return figures;
    figures.series = trendSeries(figures.comparable.checks);
    if (stopped()) return figures;
    // If `keep` equals a baseline, that index is chosen, the last one if several are equal;
    // otherwise the index stays 0, the earliest baseline.
    for (std::size_t i = 0; keep && i < figures.baselines.size(); ++i)
        if (figures.baselines[i] == *keep) figures.baselineIndex = static_cast<int>(i);
    if (!figures.baselines.empty())
        figures.messages =
            trendMessages(figures.baselines[static_cast<std::size_t>(figures.baselineIndex)],
                          figures.comparable.checks);
    return figures;
}

}  // namespace check
