// What a saved check can hold: the results a check can produce. A file with
// anything else was not written by a check and is not shown as one.
#pragma once

#include <QString>
#include <optional>

#include "check/records/CheckRecord.h"

namespace check {

// The frequencies a check offers, in Hz.
inline constexpr int CheckableFrequencies[] = {125, 250, 500, 1000, 2000, 3000, 4000, 6000, 8000};

// Levels a check can present, in dB on its scale; wide enough for every output.
inline constexpr int LowestCheckLevelDb = -150;
inline constexpr int HighestCheckLevelDb = 150;

// Why `record` cannot have come from a check (a frequency the check does not
// offer, a level outside the range, a second result for the same ear and
// frequency), or nothing when it can.
std::optional<QString> implausibility(const CheckRecord& record);

}  // namespace check
