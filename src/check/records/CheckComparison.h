// Which saved checks can be compared: only those made with the same output,
// sample rate, base amplitude, slider position and output volume, so that a
// difference between them is a difference in hearing. Everything that
// compares checks (the grey overlay, trends, change rules) asks this.
#pragma once

#include <QString>

#include "check/records/CheckRecord.h"

namespace check {

// Volumes closer than this count as the same setting.
inline constexpr double SameVolumeWithinDb = 0.5;

struct Comparability {
    bool comparable = false;
    // Why not, for the user: "made at another volume: −12.0 dB".
    QString reason;
};

// Whether `other` can be compared with `reference`; the reason names
// `other`'s differing setting.
Comparability comparability(const CheckRecord& reference, const CheckRecord& other);

}  // namespace check
