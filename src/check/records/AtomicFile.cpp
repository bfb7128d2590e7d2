/*
 * Writes files whole and reads them without blocking. openTemporary gives an unnamed O_TMPFILE
 * file, or a named, locked one. writeWhole fills and fsyncs it, claimName gives it its final name
 * without replacing anything, and syncFolder makes that name durable. Reading goes through
 * openRegularFile, which checks type and size before and after opening, and then readDescriptor.
 */
#include "check/records/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QStringDecoder>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace check::atomic_file {

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QByteArray localPath(const QString& path) { return QFile::encodeName(path); }

QString shownName(const QByteArray& name) {
    // Stateless decoding judges each name on its own, so a bad byte in one name cannot carry into
    // the next.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8(name);
    return utf8.hasError() ? QString::fromLatin1(name) : decoded;
}

void Descriptor::reset(int fd) {
    // Any descriptor held before is closed first; the destructor calls this with -1 and leaves
    // nothing open.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

TemporaryFile::~TemporaryFile() {
    // A named file that never got its final name is removed here. claimName clears path once it
    // has, so the finished file stays.
    if (!path.isEmpty()) ::unlink(path.constData());
}

int openTemporary(const QByteArray& folder, const QByteArray& finalName, bool namedOnly,
                  TemporaryFile* file) {
    if (!namedOnly) {
        // An O_TMPFILE file has no name in the folder until claimName links it, so a crash before
        // then leaves nothing behind.
        const int fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) {
            file->fd.reset(fd);
            return 0;
        }
        // Only a file system without unnamed files goes on to a named one.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
    }
    // For finalName "a.json" this is folder/ + prefix + "a.json.XXXXXX", and mkostemp replaces the
    // six X's in place.
    QByteArray name = folder + '/' + OwnTemporaryPrefix + finalName + ".XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    file->fd.reset(fd);
    // With the path set, the destructor unlinks the file on any later failure. fchmod then widens
    // mkostemp's owner-only mode to 0644.
    file->path = name;
    ::flock(fd, LOCK_EX);
    ::fchmod(fd, 0644);
    return 0;
}

int writeWhole(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        // A write of zero bytes would loop forever, so it counts as EIO.
        if (n == 0) return EIO;
        data += n;
        left -= n;
    }
    return ::fsync(fd) == 0 ? 0 : errno;
}

int claimName(TemporaryFile& file, const QByteArray& target) {
    if (file.path.isEmpty()) {
        // The unnamed file is reached through its /proc link. linkat fails with EEXIST rather than
        // replace target.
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
    // Only errors saying the no-replace rename is unsupported go on to link; EEXIST and the rest
    // return here.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    // A file system without renaming that keeps a name: a link never replaces either.
    if (::link(file.path.constData(), target.constData()) != 0) return errno;
    ::unlink(file.path.constData());
    file.path.clear();
    return 0;
}

void syncFolder(const QByteArray& folder) {
    // Descriptor closes the folder on return; a folder that cannot be opened is simply not synced.
    const Descriptor fd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) ::fsync(fd.get());
}

QString kindOfFile(mode_t mode) {
    if (S_ISDIR(mode)) return QStringLiteral("a folder");
    if (S_ISFIFO(mode)) return QStringLiteral("a pipe");
    if (S_ISSOCK(mode)) return QStringLiteral("a socket");
    if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("a device");
    return QStringLiteral("something else");
}

FileBytes readDescriptor(int fd, const SizeCap& cap) {
    // One byte beyond the cap: with a cap of 100, filling all 101 bytes proves the file is larger,
    // whatever stat said.
    QByteArray bytes(cap.largestBytes + 1, Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n =
            ::read(fd, bytes.data() + filled, static_cast<size_t>(bytes.size() - filled));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {{}, systemError(errno)};
        if (n == 0) break;
        filled += n;
    }
    if (filled > cap.largestBytes) return {{}, cap.tooLarge(filled)};
    bytes.truncate(filled);
    return {bytes, {}};
}

int openRegularFile(const QByteArray& path, const SizeCap& cap, QString* error) {
    struct stat status {};
    // stat follows links, so a link to a regular file is accepted.
    if (::stat(path.constData(), &status) != 0) {
        *error = systemError(errno);
        return -1;
    }
    if (!S_ISREG(status.st_mode)) {
        *error = QStringLiteral("not a regular file but %1").arg(kindOfFile(status.st_mode));
        return -1;
    }
    if (status.st_size > cap.largestBytes) {
        *error = cap.tooLarge(status.st_size);
        return -1;
    }
    // O_NONBLOCK keeps the open from waiting if a pipe or device has taken the file's place since
    // stat.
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

FileBytes readRegularFile(const QByteArray& path, const SizeCap& cap) {
    QString error;
    const Descriptor fd(openRegularFile(path, cap, &error));
    if (fd.get() < 0) return {{}, error};
    return readDescriptor(fd.get(), cap);
}

std::vector<QByteArray> namesIn(const QString& folder) {
    std::vector<QByteArray> names;
    DIR* dir = ::opendir(localPath(folder).constData());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    // readdir gives no order, so the names are sorted by their bytes.
    std::sort(names.begin(), names.end());
    return names;
}

bool privateFolder(const QString& folder) {
    const QByteArray path = localPath(folder);
    // EEXIST is accepted because an existing path is then checked. lstat makes a link to a folder
    // fail S_ISDIR.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return false;
    struct stat status {};
    return ::lstat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == ::getuid() && (status.st_mode & 0077) == 0;
}

}  // namespace check::atomic_file
