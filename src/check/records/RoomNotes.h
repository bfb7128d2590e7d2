// What a check's notes say about its room: whether the noise was watched,
// what noise voided, and whether the room at set-up was louder than at the
// baseline check.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "check/records/CheckRecord.h"

namespace check {

// A band this much louder at set-up than at the baseline check makes the
// room louder there: the watch's own margin (RoomNoiseMarginDb), noise
// enough to mask a tone near threshold by a whole level step.
inline constexpr double RoomLouderByDb = 6.0;

// The frequencies (rising) at which the room at set-up of `check` was louder
// than at `baseline`'s by more than RoomLouderByDb. Only checks that both
// measured their room with the same input at the same input volume compare;
// otherwise none.
std::vector<int> louderRoomFrequencies(const CheckRecord& check, const CheckRecord& baseline);

// The check whose room `record`'s is compared with: the oldest complete
// check of `checks` comparable with it, begun before it; none when it is
// the first.
std::optional<CheckRecord> roomBaseline(const CheckRecord& record,
                                        const std::vector<CheckRecord>& checks);

// The notes on the room of `record` (none for a check saved before the room
// was watched); `baseline` (may be null) is the check
// its room is compared with.
QStringList roomNotes(const CheckRecord& record, const CheckRecord* baseline = nullptr);

}  // namespace check
