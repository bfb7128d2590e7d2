// Saved hearing checks: one JSON file per check in the user's data folder,
// written atomically so that a crash never leaves half a file.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "check/records/CheckFormat.h"
#include "check/records/CheckRecord.h"

namespace check {

// $XDG_DATA_HOME/orvane/checks, or ~/.local/share/orvane/checks.
QString defaultChecksFolder();

// A check file is a few kilobytes; anything this large is not one, and is
// not read into memory.
inline constexpr qint64 LargestCheckFileBytes = 1024 * 1024;

struct SavedCheck {
    QString path;   // the file written, when it worked
    QString error;  // a sentence for the user, when it did not
    bool ok() const { return error.isEmpty(); }
};
// Writes `record` into `folder` (made if missing) as a new file named by its
// start time. The name is claimed atomically, so another check (also one
// another Orvane saves at the same moment) is never replaced: a taken name
// moves on to the next free one. Nothing is reported saved unless every byte
// reached the disk.
SavedCheck saveCheck(const CheckRecord& record, const QString& folder);
// Writes `record` over the file at `path` (the same check saved again); the
// old file stays as it was unless the new one was written whole.
SavedCheck saveCheckAs(const CheckRecord& record, const QString& path);

struct HistoryEntry {
    HistoryEntry(QString shownPath = {}, std::optional<CheckRecord> check = std::nullopt,
                 QString why = {}, QByteArray pathBytes = {})
        : path(std::move(shownPath)),
          record(std::move(check)),
          error(std::move(why)),
          localPath(std::move(pathBytes)) {}

    // The path as shown; a name that is not UTF-8 is read as Latin-1.
    QString path;
    std::optional<CheckRecord> record;
    QString error;  // set when the file cannot be read as a check
    // The path in the file system's own bytes (what opens or deletes it).
    QByteArray localPath;
};
// Every *.json file of `folder`: readable checks newest first by their start,
// then the unreadable ones by name. Visible NAME.json.XXXXXX files (copies,
// other programs' temporary files) are listed as unreadable and never read. Only regular files up
// to LargestCheckFileBytes are read, and nothing waits on a device or a pipe; anything else is
// listed as unreadable with the reason.
std::vector<HistoryEntry> listChecks(const QString& folder);
// Asked between the files of a listing: true stops it early (the program is
// ending and must not wait for thousands of files).
void setListingInterrupt(std::function<bool()> interrupted);
// Deletes the entry's file: empty, or why it could not be deleted.
[[nodiscard]] QString removeCheckFile(const HistoryEntry& entry);

// What an interrupted save left in a checks folder (temporary files named
// .orvane-saving-NAME.json.XXXXXX, made where the file system has no unnamed
// ones; nothing else is touched): whole
// checks are moved to a free name of their own, the rest removed. A file
// another save is still writing is left alone.
struct LeftoverReport {
    QStringList recovered;  // the paths the recovered checks now have
    int removed = 0;
    QStringList errors;  // sentences for what could not be done
};
LeftoverReport recoverLeftovers(const QString& folder);

// Where a check that could not be saved goes when the program ends:
// $XDG_STATE_HOME/orvane/unsaved-checks (~/.local/state/...), and failing
// that a folder of the user's own under the temporary folder.
QStringList unsavedChecksFolders();
// Writes `record` into the first of unsavedChecksFolders() that takes it:
// the file written, or empty when none did.
QString keepUnsavedCheck(const CheckRecord& record);
// Saves into `folder` the checks kept by keepUnsavedCheck, removing each
// kept file once its check is saved. The paths saved, and sentences for
// what could not be done (the kept file stays for the next start).
struct BroughtBack {
    QStringList saved;
    QStringList errors;
};
BroughtBack bringBackUnsavedChecks(const QString& folder);

// Seams for the tests of the store's failure paths.
namespace store_testing {
// Called with the name a save is about to claim, just before claiming it.
void setBeforeClaim(std::function<void(const QString& path)> hook);
// Every write of a check file fails with this errno (0: writes work again).
void setWriteFailure(int error);
// Unnamed temporary files are not used, as on file systems without them.
void setNamedTemporaryFilesOnly(bool namedOnly);
}  // namespace store_testing

}  // namespace check
