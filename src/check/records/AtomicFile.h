// Files written whole or not at all, and read without ever waiting on a
// device or a pipe: the POSIX steps under the folder of checks. A file is
// written under a temporary name (or none) and only then given its own, so a
// crash never leaves half a file where a whole one was.
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <vector>

namespace check::atomic_file {

// The reason behind an errno, as the system words it.
QString systemError(int error);
// A path in the file system's own bytes.
QByteArray localPath(const QString& path);
// A file's name as shown: UTF-8 where it is that, else Latin-1, which reads
// every byte as some letter.
QString shownName(const QByteArray& name);

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1);

private:
    int fd_;
};

// Named temporary files begin with this, so that nothing else in the folder
// is ever taken for one: the hidden name also keeps them out of the History.
inline constexpr char OwnTemporaryPrefix[] = ".orvane-saving-";

// A file being written: an unnamed file where the file system has them, else
// .orvane-saving-NAME.XXXXXX, locked while it is written so that no one takes it for a
// leftover, and removed when it goes unless it was given its final name.
struct TemporaryFile {
    Descriptor fd;
    QByteArray path;  // empty for an unnamed file, or once it has its final name

    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile();
};

// Opens the temporary file of `finalName` in `folder`; `namedOnly` skips the
// unnamed kind. 0 or the errno of the failure.
int openTemporary(const QByteArray& folder, const QByteArray& finalName, bool namedOnly,
                  TemporaryFile* file);

// Writes every byte and waits until they are on the disk: a full disk shows
// here, not later when nothing can be done about it. 0 or the errno.
int writeWhole(int fd, const QByteArray& bytes);

// Gives the written file the name `target` unless something has that name
// already: 0, EEXIST, or another errno.
int claimName(TemporaryFile& file, const QByteArray& target);

// Puts the folder's new names on the disk too.
void syncFolder(const QByteArray& folder);

// What lies at a path that is not a regular file, in words.
QString kindOfFile(mode_t mode);

struct FileBytes {
    QByteArray bytes;
    QString error;
};

// A file larger than a reader takes: its cap and the sentence for a file over it.
struct SizeCap {
    qint64 largestBytes;
    QString (*tooLarge)(qint64 size);
};

// Reads at most the cap (one byte more tells that there is more).
FileBytes readDescriptor(int fd, const SizeCap& cap);

// Opens a regular file (after following links) within the cap without ever
// waiting on a device or a pipe: the descriptor, or -1 with `error` set.
int openRegularFile(const QByteArray& path, const SizeCap& cap, QString* error);

FileBytes readRegularFile(const QByteArray& path, const SizeCap& cap);

// The names in `folder` in the file system's own bytes, without "." and "..".
std::vector<QByteArray> namesIn(const QString& folder);

// Makes `folder` if missing; whether it is a folder only this user can reach.
bool privateFolder(const QString& folder);

}  // namespace check::atomic_file
