// Notes on how far to trust a check's results, shared by the check's window
// and the exports: the retest, presses with no tone, answers that did not
// settle, a stopped check, and where one ear may have heard for the other.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "check/records/CheckRecord.h"

namespace check {

// The 1 kHz retest and the first test may differ by this much and agree.
inline constexpr int RetestAgreesWithinDb = 5;
// Thresholds this far apart between the ears may be the better ear hearing
// the poorer ear's tone through the head.
inline constexpr int CrossHearingDifferenceDb = 40;

// How far the retest's threshold lies from the first test's at the same ear
// and frequency; none unless both were measured.
std::optional<int> retestDifferenceDb(const CheckRecord& record);
// Whether the retest differs from the first test by more than RetestAgreesWithinDb.
bool retestDisagrees(const CheckRecord& record);

// Whether "Heard it" was pressed often with no tone: in the gaps, or in the
// silent catch presentations.
bool manyFalseAlarms(const CheckRecord& record);
bool manyFalseAlarms(int falseAlarms, int presentations);

// The frequencies (rising) where both ears were measured and differ by at
// least CrossHearingDifferenceDb.
std::vector<int> crossHearingFrequencies(const CheckRecord& record);

// Notes for the listener; empty when there is nothing to say.
QStringList resultNotes(const CheckRecord& record);

}  // namespace check
