// What the "Over time" view shows, worked out from the saved checks without
// widgets: a long history is worked out on a thread of its own while the
// window stays answerable, and the view only puts the figures in place.
#pragma once

#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "check/records/CheckRecord.h"
#include "check/records/HearingTrend.h"

namespace check {

struct TrendFigures {
    std::optional<CheckRecord> shown;
    ComparableChecks comparable;
    std::vector<CheckRecord> baselines;  // the complete comparable checks, earliest first
    QStringList baselineNames;
    QStringList checkNames;  // of comparable.checks, in the same order
    std::vector<TrendSeries> series;
    int baselineIndex = 0;               // the baseline chosen, when there is one
    std::vector<TrendMessage> messages;  // against that baseline
};

// Each check's date and time as the lists show it, with the seconds where
// another check shares its minute and a number where one shares its second.
QStringList checkNames(const std::vector<CheckRecord>& checks);

// The figures for `shown` against `records`, the baseline `keep` still chosen
// when it is offered. `stop` is asked between the steps: true leaves the
// work unfinished (the figures are then not to be shown).
TrendFigures workOutTrend(const std::vector<CheckRecord>& records,
                          const std::optional<CheckRecord>& shown,
                          const std::optional<CheckRecord>& keep,
                          const std::function<bool()>& stop = {});

}  // namespace check
