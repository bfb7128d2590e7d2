/*
 * Stores each hearing check as its own JSON file, and gives a check its final name only after its
 * bytes are written to a temporary file. saveCheck and keepUnsavedCheck write the temporary, then
 * claimFreeName tries the start-time name and its numbered variants until one is free. saveCheckAs
 * instead renames a temporary over a known path. listChecks reads a folder back into HistoryEntry
 * values and checks each one with implausibility. recoverLeftovers and bringBackUnsavedChecks
 * reuse the same claim and save steps for files an earlier run left behind, and file-scope hooks
 * let tests and callers steer these paths.
 */
#include "check/records/CheckStore.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "check/records/AtomicFile.h"
#include "check/records/CheckValidation.h"

namespace check {

namespace {

// Names a check by its start time to the second, adding a suffix from attempt 1 on: for 09:30:05,
// attempt 0 gives ...T09-30-05.json and attempt 1 gives ...T09-30-05-2.json, so the first
// duplicate is numbered 2.
QString fileNameFor(const QDateTime& started, int attempt) {
    QString name = started.toString(QStringLiteral("yyyy-MM-dd'T'HH-mm-ss"));
    if (attempt > 0) name += QStringLiteral("-%1").arg(attempt + 1);
    return name + QStringLiteral(".json");
}

}  // namespace

namespace {
// A function-local static, so the callback exists before any listing runs; while it is empty a
// listing never stops early.
std::function<bool()>& listingInterrupt() {
    static std::function<bool()> interrupt;
    return interrupt;
}
}  // namespace

void setListingInterrupt(std::function<bool()> interrupted) {
    listingInterrupt() = std::move(interrupted);
}

// Falls back to $HOME/.local/share when the variable is unset, empty or relative; for example,
// XDG_DATA_HOME=data is ignored.
QString defaultChecksFolder() {
    // Only an absolute XDG_DATA_HOME counts; a relative one is to be ignored.
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/orvane/checks");
}

namespace {

std::function<void(const QString&)>& beforeClaimHook() {
    static std::function<void(const QString&)> hook;
    return hook;
}
// Test seam: when it is nonzero, writeWholeFile returns this errno instead of writing anything.
int injectedWriteError = 0;
// Test seam that makes every openTemporaryFile call ask for a named temporary file.
bool namedTemporaryOnly = false;

using atomic_file::claimName;
using atomic_file::FileBytes;
using atomic_file::localPath;
using atomic_file::namesIn;
using atomic_file::readDescriptor;
using atomic_file::shownName;
using atomic_file::SizeCap;
using atomic_file::syncFolder;
using atomic_file::systemError;
using atomic_file::TemporaryFile;

// The store's own seams before the file steps.
int openTemporaryFile(const QByteArray& folder, const QByteArray& finalName, bool namedOnly,
                      TemporaryFile* file) {
    // Either the caller's namedOnly or the test flag is enough to force a named temporary.
    return atomic_file::openTemporary(folder, finalName, namedOnly || namedTemporaryOnly, file);
}

int writeWholeFile(int fd, const QByteArray& bytes) {
    if (injectedWriteError != 0) return injectedWriteError;
    return atomic_file::writeWhole(fd, bytes);
}

// Claims the first free name of the check started at `started` in `folder`;
// the path, or empty with `error` set (EEXIST when a thousand are taken).
QString claimFreeName(TemporaryFile& file, const QString& folder, const QDateTime& started,
                      int* error) {
    const QDir dir(folder);
    // At most 1000 names: attempt 0 is the plain start-time name, then the -2 to -1000 variants.
    // Only EEXIST moves on to the next name; any other error ends the search with that error.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const QString path = dir.filePath(fileNameFor(started, attempt));
        // The hook runs just before each claim, so a test can create that name first and force the
        // EEXIST path.
        if (beforeClaimHook()) beforeClaimHook()(path);
        *error = claimName(file, localPath(path));
        if (*error == 0) {
            // The folder is synced after a successful claim, before the path is handed back.
            syncFolder(localPath(folder));
            return path;
        }
        if (*error != EEXIST) return {};
    }
    // Reached only when all 1000 names were taken, so *error still holds EEXIST, which saveCheck
    // turns into its too-many-checks message.
    return {};
}

QString tooLarge(qint64 size) {
    // Integer division: a cap of 1024 * 1024 bytes prints as 1 MB.
    return QStringLiteral("larger than %1 MB (%2 bytes), while a hearing check is a few kilobytes")
        .arg(LargestCheckFileBytes / (1024 * 1024))
        .arg(size);
}

// The one cap for every check file read here; tooLarge supplies the message when a file exceeds
// it.
const SizeCap CheckFileCap{LargestCheckFileBytes, tooLarge};

// A file's text read as a check, refusing results no check can produce.
ParsedCheck readCheck(const QByteArray& bytes) {
    // JSON that parses but fails implausibility becomes a result with no record and that reason,
    // so callers treat it the same as unreadable text.
    ParsedCheck parsed = checkFromJson(bytes);
    if (parsed.record)
        if (std::optional<QString> why = implausibility(*parsed.record))
            return {std::nullopt, *why};
    return parsed;
}

QString couldNotSave(const QString& where, int error) {
    return QStringLiteral("The hearing check could not be saved in %1: %2.")
        .arg(QDir::toNativeSeparators(where), systemError(error));
}

}  // namespace

namespace store_testing {
void setBeforeClaim(std::function<void(const QString& path)> hook) {
    beforeClaimHook() = std::move(hook);
}
void setWriteFailure(int error) { injectedWriteError = error; }
void setNamedTemporaryFilesOnly(bool namedOnly) { namedTemporaryOnly = namedOnly; }
}  // namespace store_testing

// Opens a named temporary next to path and renames it over path only after the whole JSON is
// written, so any failure before the rename leaves the old file untouched.
SavedCheck saveCheckAs(const CheckRecord& record, const QString& path) {
    const QFileInfo info(path);
    TemporaryFile file;
    int error =
        openTemporaryFile(localPath(info.absolutePath()), localPath(info.fileName()), true, &file);
    if (error == 0) error = writeWholeFile(file.fd.get(), checkToJson(record));
    // rename replaces an existing file in one step; errno is read right after the failed call,
    // before anything can overwrite it.
    if (error == 0 && ::rename(file.path.constData(), localPath(path).constData()) != 0)
        error = errno;
    if (error != 0)
        return {{},
                QStringLiteral("The hearing check could not be saved to %1: %2. The file is as "
                               "it was.")
                    .arg(QDir::toNativeSeparators(path), systemError(error))};
    // Cleared because the file now lives at path and must be kept, not handled as a leftover
    // temporary.
    file.path.clear();
    syncFolder(localPath(info.absolutePath()));
    return {path, {}};
}

// Unlike saveCheckAs, this never replaces an existing file and may use an unnamed temporary
// (namedOnly false); the name is claimed only after the write succeeds.
SavedCheck saveCheck(const CheckRecord& record, const QString& folder) {
    if (!QDir().mkpath(folder))
        return {
            {},
            QStringLiteral("The hearing check could not be saved: the folder %1 cannot be made.")
                .arg(QDir::toNativeSeparators(folder))};
    TemporaryFile file;
    // The final name passed is the attempt-0 name; the name actually claimed may be a numbered
    // variant.
    int error = openTemporaryFile(localPath(folder), localPath(fileNameFor(record.started, 0)),
                                  false, &file);
    if (error == 0) error = writeWholeFile(file.fd.get(), checkToJson(record));
    if (error != 0) return {{}, couldNotSave(folder, error)};
    const QString path = claimFreeName(file, folder, record.started, &error);
    if (!path.isEmpty()) return {path, {}};
    if (error == EEXIST)
        return {{},
                QStringLiteral("The hearing check could not be saved: %1 holds too many checks of "
                               "the same second.")
                    .arg(QDir::toNativeSeparators(folder))};
    // Any claim failure other than EEXIST is reported with its system error.
    return {{}, couldNotSave(folder, error)};
}

std::vector<HistoryEntry> listChecks(const QString& folder) {
    std::vector<HistoryEntry> entries;
    // The prefix always ends in exactly one slash, so shown paths join the same way whether or not
    // folder had one.
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    const QByteArray localPrefix = localPath(prefix);
    // Matches a .json name followed by a dot and six letters or digits, such as x.json.Ab12Cd.
    static const QRegularExpression copyOrTemporary(QStringLiteral("\\.json\\.[A-Za-z0-9]{6}$"));
    for (const QByteArray& name : namesIn(folder)) {
        // The program is ending: what is listed so far is enough.
        if (listingInterrupt() && listingInterrupt()()) break;
        // Hidden names are skipped, and that includes the leftover temporaries of interrupted
        // saves that recoverLeftovers deals with.
        if (name.startsWith('.')) continue;
        // localPath is built from the raw name bytes, so a file whose name is not UTF-8 can still
        // be opened even though its shown path is only a decoding.
        HistoryEntry entry{prefix + shownName(name), std::nullopt, {}, localPrefix + name};
        // A copy, a backup or another program's temporary file: shown so
        // that the person knows of it, and never read, renamed or removed.
        if (!name.endsWith(".json")) {
            // Any other name that does not end in .json is skipped silently.
            if (copyOrTemporary.match(shownName(name)).hasMatch()) {
                entry.error = QStringLiteral(
                    "not a name Orvane saves a check under (a copy, or another program's file); "
                    "Orvane leaves it as it is");
                entries.push_back(std::move(entry));
            }
            continue;
        }
        struct stat status {};
        // Folders are not listed; whatever else bears the name is, readable or not.
        if (::stat(entry.localPath.constData(), &status) == 0 && S_ISDIR(status.st_mode)) continue;
        // A read error and a parse or plausibility error both fill error; record is set only when
        // both steps succeed.
        const FileBytes file = atomic_file::readRegularFile(entry.localPath, CheckFileCap);
        if (!file.error.isEmpty()) {
            entry.error = file.error;
        } else {
            ParsedCheck parsed = readCheck(file.bytes);
            entry.record = std::move(parsed.record);
            entry.error = parsed.error;
        }
        entries.push_back(std::move(entry));
    }
    // A stable sort: entries with a record come first, newest start first, and recordless entries
    // keep the order in which they were listed.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const HistoryEntry& a, const HistoryEntry& b) {
                         if (a.record.has_value() != b.record.has_value())
                             return a.record.has_value();
                         // When neither entry has a record, this returns false, so both stay where
                         // they were; two equal start times also keep their order.
                         return a.record && a.record->started > b.record->started;
                     });
    return entries;
}

QString removeCheckFile(const HistoryEntry& entry) {
    // Uses the raw path bytes when the entry has them; an entry built without them falls back to
    // converting its shown path.
    const QByteArray path = entry.localPath.isEmpty() ? localPath(entry.path) : entry.localPath;
    if (::unlink(path.constData()) == 0) return {};
    return systemError(errno);
}

LeftoverReport recoverLeftovers(const QString& folder) {
    static const QRegularExpression leftover(
        QStringLiteral("^\\.orvane-saving-.*\\.json\\.[A-Za-z0-9]{6}$"));
    LeftoverReport report;
    const QByteArray localFolder = localPath(folder);
    for (const QByteArray& name : namesIn(folder)) {
        // Only hidden save temporaries match here; the listChecks pattern has no such prefix and
        // never removes anything.
        if (!leftover.match(shownName(name)).hasMatch()) continue;
        TemporaryFile file;
        file.path = localFolder + '/' + name;
        struct stat status {};
        // lstat rather than stat, so a symlink or anything else that is not a regular file is left
        // alone.
        if (::lstat(file.path.constData(), &status) != 0 || !S_ISREG(status.st_mode)) {
            file.path.clear();  // not something a save makes
            continue;
        }
        QString error;
        // If the open fails (for example, the file is too large), fd stays negative and error
        // carries the reason; the file then counts as removed below.
        file.fd.reset(atomic_file::openRegularFile(file.path, CheckFileCap, &error));
        // A save still writing holds its lock: neither read nor removed.
        if (file.fd.get() >= 0 && ::flock(file.fd.get(), LOCK_EX | LOCK_NB) != 0) {
            file.path.clear();
            continue;
        }
        const FileBytes bytes =
            file.fd.get() >= 0 ? readDescriptor(file.fd.get(), CheckFileCap) : FileBytes{{}, error};
        const ParsedCheck parsed =
            bytes.error.isEmpty() ? readCheck(bytes.bytes) : ParsedCheck{std::nullopt, {}};
        // Unreadable, oversized or implausible contents are all counted as removed.
        if (!parsed.record) {
            ++report.removed;  // the file goes with `file`
            continue;
        }
        int claimError = 0;
        // The check is claimed under its own start time, so it gets the same name a normal
        // saveCheck would have given it.
        const QString path = claimFreeName(file, folder, parsed.record->started, &claimError);
        if (!path.isEmpty()) {
            report.recovered << path;
        } else {
            report.errors << QStringLiteral(
                                 "%1 holds a hearing check that could not be "
                                 "recovered: %2.")
                                 .arg(QDir::toNativeSeparators(folder + QLatin1Char('/') +
                                                               shownName(name)),
                                      systemError(claimError));
            file.path.clear();  // kept for another try
        }
    }
    return report;
}

QStringList unsavedChecksFolders() {
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // Uses the same absolute-only rule as defaultChecksFolder; the second folder sits in the
    // temporary folder with the user id as suffix, for example -1000.
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return {state + QStringLiteral("/orvane/unsaved-checks"),
            QDir::tempPath() + QStringLiteral("/orvane-unsaved-checks-%1").arg(::getuid())};
}

QString keepUnsavedCheck(const CheckRecord& record) {
    for (const QString& folder : unsavedChecksFolders()) {
        // Only the parent folder is made here; if privateFolder refuses the folder itself, the
        // next candidate is tried.
        if (!QDir().mkpath(QFileInfo(folder).absolutePath()) || !atomic_file::privateFolder(folder))
            continue;
        // saveCheck's own mkpath then finds the folder already there.
        const SavedCheck kept = saveCheck(record, folder);
        if (kept.ok()) return kept.path;
    }
    return {};
}

// A kept file is removed only after its copy has been saved, so a failure at any step leaves at
// least one copy on disk.
BroughtBack bringBackUnsavedChecks(const QString& folder) {
    BroughtBack report;
    for (const QString& kept : unsavedChecksFolders()) {
        if (!QFileInfo(kept).isDir()) continue;
        for (const HistoryEntry& entry : listChecks(kept)) {
            // Entries without a record (unreadable or implausible) are left in the kept folder
            // untouched.
            if (!entry.record) continue;
            const SavedCheck saved = saveCheck(*entry.record, folder);
            if (!saved.ok()) {
                report.errors << QStringLiteral(
                                     "A hearing check that could not be saved is kept in %1 "
                                     "until it can be: %2")
                                     .arg(QDir::toNativeSeparators(entry.path), saved.error);
                continue;
            }
            report.saved << saved.path;
            // If the removal fails, the check exists in both places, and the next start saves it
            // again under a new free name.
            if (const QString error = removeCheckFile(entry); !error.isEmpty())
                report.errors << QStringLiteral("%1 could not be removed: %2.")
                                     .arg(QDir::toNativeSeparators(entry.path), error);
        }
    }
    return report;
}

}  // namespace check
