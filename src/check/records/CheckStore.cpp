#include "check/records/CheckStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "check/records/CheckValidation.h"

namespace check {

namespace {

QString fileNameFor(const QDateTime& started, int attempt) {
    QString name = started.toString(QStringLiteral("yyyy-MM-dd'T'HH-mm-ss"));
    if (attempt > 0) name += QStringLiteral("-%1").arg(attempt + 1);
    return name + QStringLiteral(".json");
}

}  // namespace

namespace {
std::function<bool()>& listingInterrupt() {
    static std::function<bool()> interrupt;
    return interrupt;
}
}  // namespace

void setListingInterrupt(std::function<bool()> interrupted) {
    listingInterrupt() = std::move(interrupted);
}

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
int injectedWriteError = 0;
bool namedTemporaryOnly = false;

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QByteArray localPath(const QString& path) { return QFile::encodeName(path); }

// A file's name as shown: UTF-8 where it is that, else Latin-1, which reads
// every byte as some letter.
QString shownName(const QByteArray& name) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8(name);
    return utf8.hasError() ? QString::fromLatin1(name) : decoded;
}

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// Named temporary files begin with this, so that nothing else in the folder
// is ever taken for one: the hidden name also keeps them out of the History.
constexpr char OwnTemporaryPrefix[] = ".orvane-saving-";

// A check being written: an unnamed file where the file system has them, else
// .orvane-saving-NAME.json.XXXXXX, locked while it is written so that no one takes it for a
// leftover, and removed when it goes unless it was given its final name.
struct TemporaryFile {
    Descriptor fd;
    QByteArray path;  // empty for an unnamed file, or once it has its final name

    ~TemporaryFile() {
        if (!path.isEmpty()) ::unlink(path.constData());
    }
};

// 0 or the errno of the failure.
int openTemporary(const QByteArray& folder, const QByteArray& finalName, bool namedOnly,
                  TemporaryFile* file) {
    if (!namedOnly && !namedTemporaryOnly) {
        const int fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) {
            file->fd.reset(fd);
            return 0;
        }
        // Only a file system without unnamed files goes on to a named one.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
    }
    QByteArray name = folder + '/' + OwnTemporaryPrefix + finalName + ".XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    file->fd.reset(fd);
    file->path = name;
    ::flock(fd, LOCK_EX);
    ::fchmod(fd, 0644);
    return 0;
}

// Writes every byte and waits until they are on the disk: a full disk shows
// here, not later when nothing can be done about it. 0 or the errno.
int writeWhole(int fd, const QByteArray& bytes) {
    if (injectedWriteError != 0) return injectedWriteError;
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        data += n;
        left -= n;
    }
    return ::fsync(fd) == 0 ? 0 : errno;
}

// Gives the written file the name `target` unless something has that name
// already: 0, EEXIST, or another errno.
int claimName(TemporaryFile& file, const QByteArray& target) {
    if (file.path.isEmpty()) {
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(file.fd.get());
        return ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, target.constData(),
                        AT_SYMLINK_FOLLOW) == 0
                   ? 0
                   : errno;
    }
    if (::renameat2(AT_FDCWD, file.path.constData(), AT_FDCWD, target.constData(),
                    RENAME_NOREPLACE) == 0) {
        file.path.clear();
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    // A file system without renaming that keeps a name: a link never replaces either.
    if (::link(file.path.constData(), target.constData()) != 0) return errno;
    ::unlink(file.path.constData());
    file.path.clear();
    return 0;
}

void syncFolder(const QByteArray& folder) {
    const Descriptor fd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) ::fsync(fd.get());
}

// Claims the first free name of the check started at `started` in `folder`;
// the path, or empty with `error` set (EEXIST when a thousand are taken).
QString claimFreeName(TemporaryFile& file, const QString& folder, const QDateTime& started,
                      int* error) {
    const QDir dir(folder);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const QString path = dir.filePath(fileNameFor(started, attempt));
        if (beforeClaimHook()) beforeClaimHook()(path);
        *error = claimName(file, localPath(path));
        if (*error == 0) {
            syncFolder(localPath(folder));
            return path;
        }
        if (*error != EEXIST) return {};
    }
    return {};
}

QString kindOfFile(mode_t mode) {
    if (S_ISDIR(mode)) return QStringLiteral("a folder");
    if (S_ISFIFO(mode)) return QStringLiteral("a pipe");
    if (S_ISSOCK(mode)) return QStringLiteral("a socket");
    if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("a device");
    return QStringLiteral("something else");
}

struct FileBytes {
    QByteArray bytes;
    QString error;
};

QString tooLarge(qint64 size) {
    return QStringLiteral("larger than %1 MB (%2 bytes), while a hearing check is a few kilobytes")
        .arg(LargestCheckFileBytes / (1024 * 1024))
        .arg(size);
}

// Reads at most LargestCheckFileBytes (one more tells that there is more).
FileBytes readDescriptor(int fd) {
    QByteArray bytes(LargestCheckFileBytes + 1, Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n =
            ::read(fd, bytes.data() + filled, static_cast<size_t>(bytes.size() - filled));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {{}, systemError(errno)};
        if (n == 0) break;
        filled += n;
    }
    if (filled > LargestCheckFileBytes) return {{}, tooLarge(filled)};
    bytes.truncate(filled);
    return {bytes, {}};
}

// Opens a regular file (after following links) of at most
// LargestCheckFileBytes without ever waiting on a device or a pipe.
int openCheckFile(const QByteArray& path, QString* error) {
    struct stat status {};
    if (::stat(path.constData(), &status) != 0) {
        *error = systemError(errno);
        return -1;
    }
    if (!S_ISREG(status.st_mode)) {
        *error = QStringLiteral("not a regular file but %1").arg(kindOfFile(status.st_mode));
        return -1;
    }
    if (status.st_size > LargestCheckFileBytes) {
        *error = tooLarge(status.st_size);
        return -1;
    }
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *error = systemError(errno);
        return -1;
    }
    // It may have been replaced between the look and the open.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        *error = QStringLiteral("not a regular file");
        return -1;
    }
    return fd;
}

FileBytes readCheckFile(const QByteArray& path) {
    QString error;
    const Descriptor fd(openCheckFile(path, &error));
    if (fd.get() < 0) return {{}, error};
    return readDescriptor(fd.get());
}

// A file's text read as a check, refusing results no check can produce.
ParsedCheck readCheck(const QByteArray& bytes) {
    ParsedCheck parsed = checkFromJson(bytes);
    if (parsed.record)
        if (std::optional<QString> why = implausibility(*parsed.record))
            return {std::nullopt, *why};
    return parsed;
}

// The names in `folder` in the file system's own bytes, without "." and "..".
std::vector<QByteArray> namesIn(const QString& folder) {
    std::vector<QByteArray> names;
    DIR* dir = ::opendir(localPath(folder).constData());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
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

SavedCheck saveCheckAs(const CheckRecord& record, const QString& path) {
    const QFileInfo info(path);
    TemporaryFile file;
    int error =
        openTemporary(localPath(info.absolutePath()), localPath(info.fileName()), true, &file);
    if (error == 0) error = writeWhole(file.fd.get(), checkToJson(record));
    if (error == 0 && ::rename(file.path.constData(), localPath(path).constData()) != 0)
        error = errno;
    if (error != 0)
        return {{},
                QStringLiteral("The hearing check could not be saved to %1: %2. The file is as "
                               "it was.")
                    .arg(QDir::toNativeSeparators(path), systemError(error))};
    file.path.clear();
    syncFolder(localPath(info.absolutePath()));
    return {path, {}};
}

SavedCheck saveCheck(const CheckRecord& record, const QString& folder) {
    if (!QDir().mkpath(folder))
        return {
            {},
            QStringLiteral("The hearing check could not be saved: the folder %1 cannot be made.")
                .arg(QDir::toNativeSeparators(folder))};
    TemporaryFile file;
    int error =
        openTemporary(localPath(folder), localPath(fileNameFor(record.started, 0)), false, &file);
    if (error == 0) error = writeWhole(file.fd.get(), checkToJson(record));
    if (error != 0) return {{}, couldNotSave(folder, error)};
    const QString path = claimFreeName(file, folder, record.started, &error);
    if (!path.isEmpty()) return {path, {}};
    if (error == EEXIST)
        return {{},
                QStringLiteral("The hearing check could not be saved: %1 holds too many checks of "
                               "the same second.")
                    .arg(QDir::toNativeSeparators(folder))};
    return {{}, couldNotSave(folder, error)};
}

std::vector<HistoryEntry> listChecks(const QString& folder) {
    std::vector<HistoryEntry> entries;
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    const QByteArray localPrefix = localPath(prefix);
    static const QRegularExpression copyOrTemporary(QStringLiteral("\\.json\\.[A-Za-z0-9]{6}$"));
    for (const QByteArray& name : namesIn(folder)) {
        // The program is ending: what is listed so far is enough.
        if (listingInterrupt() && listingInterrupt()()) break;
        if (name.startsWith('.')) continue;
        HistoryEntry entry{prefix + shownName(name), std::nullopt, {}, localPrefix + name};
        // A copy, a backup or another program's temporary file: shown so
        // that the person knows of it, and never read, renamed or removed.
        if (!name.endsWith(".json")) {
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
        const FileBytes file = readCheckFile(entry.localPath);
        if (!file.error.isEmpty()) {
            entry.error = file.error;
        } else {
            ParsedCheck parsed = readCheck(file.bytes);
            entry.record = std::move(parsed.record);
            entry.error = parsed.error;
        }
        entries.push_back(std::move(entry));
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const HistoryEntry& a, const HistoryEntry& b) {
                         if (a.record.has_value() != b.record.has_value())
                             return a.record.has_value();
                         return a.record && a.record->started > b.record->started;
                     });
    return entries;
}

QString removeCheckFile(const HistoryEntry& entry) {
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
        if (!leftover.match(shownName(name)).hasMatch()) continue;
        TemporaryFile file;
        file.path = localFolder + '/' + name;
        struct stat status {};
        if (::lstat(file.path.constData(), &status) != 0 || !S_ISREG(status.st_mode)) {
            file.path.clear();  // not something a save makes
            continue;
        }
        QString error;
        file.fd.reset(openCheckFile(file.path, &error));
        // A save still writing holds its lock: neither read nor removed.
        if (file.fd.get() >= 0 && ::flock(file.fd.get(), LOCK_EX | LOCK_NB) != 0) {
            file.path.clear();
            continue;
        }
        const FileBytes bytes =
            file.fd.get() >= 0 ? readDescriptor(file.fd.get()) : FileBytes{{}, error};
        const ParsedCheck parsed =
            bytes.error.isEmpty() ? readCheck(bytes.bytes) : ParsedCheck{std::nullopt, {}};
        if (!parsed.record) {
            ++report.removed;  // the file goes with `file`
            continue;
        }
        int claimError = 0;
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
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return {state + QStringLiteral("/orvane/unsaved-checks"),
            QDir::tempPath() + QStringLiteral("/orvane-unsaved-checks-%1").arg(::getuid())};
}

namespace {

// A folder only this user can reach: the temporary folder is shared.
bool privateFolder(const QString& folder) {
    const QByteArray path = localPath(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return false;
    struct stat status {};
    return ::lstat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == ::getuid() && (status.st_mode & 0077) == 0;
}

}  // namespace

QString keepUnsavedCheck(const CheckRecord& record) {
    for (const QString& folder : unsavedChecksFolders()) {
        if (!QDir().mkpath(QFileInfo(folder).absolutePath()) || !privateFolder(folder)) continue;
        const SavedCheck kept = saveCheck(record, folder);
        if (kept.ok()) return kept.path;
    }
    return {};
}

BroughtBack bringBackUnsavedChecks(const QString& folder) {
    BroughtBack report;
    for (const QString& kept : unsavedChecksFolders()) {
        if (!QFileInfo(kept).isDir()) continue;
        for (const HistoryEntry& entry : listChecks(kept)) {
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
            if (const QString error = removeCheckFile(entry); !error.isEmpty())
                report.errors << QStringLiteral("%1 could not be removed: %2.")
                                     .arg(QDir::toNativeSeparators(entry.path), error);
        }
    }
    return report;
}

}  // namespace check
