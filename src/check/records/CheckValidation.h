// What a saved check can hold: the results a check can produce. A file with
// anything else was not written by a check and is not shown as one.
#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

#include "check/records/CheckRecord.h"

namespace check {

// The frequencies a check offers, in Hz.
inline constexpr int CheckableFrequencies[] = {125, 250, 500, 1000, 2000, 3000, 4000, 6000, 8000};

// Levels a check can present, in dB on its scale; wide enough for every output.
inline constexpr int LowestCheckLevelDb = -150;
inline constexpr int HighestCheckLevelDb = 150;

// No check was saved before this, and none starts more than a day from now.
extern const QDateTime EarliestCheckDate;

// A peak far under anything a device resolves (a 24-bit step is -138 dBFS).
inline constexpr double LowestPeakDbfs = -200;

// Why `record` cannot have come from a check (a date before the first check
// or in the future, a frequency the check does not offer, a level no output
// can play, an interval that misses its threshold, a second result for the
// same ear and frequency), or nothing when it can.
std::optional<QString> implausibility(const CheckRecord& record);

}  // namespace check
