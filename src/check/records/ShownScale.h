// Where 0 lies on the results as the window, the charts and the exports show
// them. A check saved with a reference shows its levels from 30 dB under the
// set-up tone: the set-up puts a typical threshold about there, so a listener
// with typical hearing who set up as asked reads near 0. Checks saved before
// it show threshold_db itself, the level on the main window's dB modifier
// scale, as they always did. The saved threshold_db never changes.
#pragma once

#include <QString>
#include <optional>

#include "check/records/CheckRecord.h"

namespace check {

// How far under the set-up tone a typical threshold lies once the tone is
// set soft but clearly heard (the procedure's ComfortableAboveThresholdDb).
inline constexpr int ShownZeroUnderSetUpDb = 30;

struct ShownScale {
    // The threshold_db level shown as 0; none: threshold_db is shown as it is.
    std::optional<int> zeroDb;

    int shown(int levelDb) const { return levelDb - zeroDb.value_or(0); }
    // What 0 is, for the level axis and the table's heading.
    QString name() const;
    // The same for a column of numbers (a CSV header).
    QString columnName() const;
};

// The scale a check's own results are shown on.
ShownScale shownScale(const CheckRecord& record);
// A result, or a whole check, with every level moved onto `scale`: what
// the charts, the table and the exports show. A comparison is shown on the
// scale of the check it is compared with.
EarResult onScale(EarResult result, const ShownScale& scale);
CheckRecord onScale(CheckRecord record, const ShownScale& scale);

}  // namespace check
