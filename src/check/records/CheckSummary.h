// Short texts about a saved check, shared by the history list, the table,
// the exports' header and the chart's legend.
#pragma once

#include <QString>
#include <optional>

#include "check/records/CheckRecord.h"
#include "check/records/CheckStore.h"

namespace check {

// "15 Dec 2026 09:30", in the time zone the check was made in.
QString checkDateText(const CheckRecord& record);
// "both ears", "right ear", "left ear" or "no ear", from the ears that have results.
QString earsText(const CheckRecord& record);
// "15 dB", "no response", "≤ -40 dB" or "not tested": a status with its level
// (the threshold, or the quietest level for "below range"). A threshold with
// a 90 % interval reads "15 dB ±3", half the interval's width rounded.
QString levelText(ResultStatus status, std::optional<int> levelDb,
                  std::optional<LevelInterval> intervalDb = std::nullopt);
// A result as levelText words it.
QString resultText(const EarResult& result);
// A result for a printed report: as resultText, with the loudest level of a
// "no response" where it is known ("no response at 50 dB").
QString reportedResultText(const EarResult& result);
// A line of the history list: date, time, ears, complete or not; or the file
// name and why it cannot be read.
QString historyText(const HistoryEntry& entry);
// How far to trust the results: the 1 kHz retest's difference (more than 5 dB
// is flagged) and the presses with no tone.
QString reliabilityText(const CheckRecord& record);

}  // namespace check
