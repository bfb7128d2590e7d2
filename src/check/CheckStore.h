// Saved hearing checks: one JSON file per check in the user's data folder,
// written atomically so that a crash never leaves half a file.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

#include "check/CheckFormat.h"
#include "check/CheckRecord.h"

namespace check {

// $XDG_DATA_HOME/orvane/checks, or ~/.local/share/orvane/checks.
QString defaultChecksFolder();

struct SavedCheck {
    QString path;   // the file written, when it worked
    QString error;  // a sentence for the user, when it did not
    bool ok() const { return error.isEmpty(); }
};
// Writes `record` into `folder` (made if missing) as a new file named by its
// start time; never overwrites another check.
SavedCheck saveCheck(const CheckRecord& record, const QString& folder);
// Writes `record` over the file at `path` (the same check saved again).
SavedCheck saveCheckAs(const CheckRecord& record, const QString& path);

struct HistoryEntry {
    QString path;
    std::optional<CheckRecord> record;
    QString error;  // set when the file cannot be read as a check
};
// Every *.json file of `folder`: readable checks newest first by their start,
// then the unreadable ones by name.
std::vector<HistoryEntry> listChecks(const QString& folder);

}  // namespace check
