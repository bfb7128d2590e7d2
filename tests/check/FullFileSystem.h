// A folder on a file system that is full, or nearly: a 64 KiB tmpfs mounted
// over it where this process may mount, filled up to the room asked for.
// Where it may not, mounted() is false and the tests inject the failure.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QString>

namespace check_test {

class FullFileSystem {
public:
    explicit FullFileSystem(const QString& folder)
        : folder_(QFile::encodeName(folder)),
          mounted_(::geteuid() == 0 &&
                   ::mount("tmpfs", folder_.constData(), "tmpfs", 0, "size=64k") == 0) {}
    ~FullFileSystem() {
        if (mounted_) ::umount2(folder_.constData(), MNT_DETACH);
    }
    FullFileSystem(const FullFileSystem&) = delete;
    FullFileSystem& operator=(const FullFileSystem&) = delete;

    bool mounted() const { return mounted_; }

    // Fills what is left but `roomBytes` with a hidden file.
    bool fill(qint64 roomBytes = 0) {
        if (!mounted_) return false;
        QFile filler(QFile::decodeName(folder_) + QStringLiteral("/.filler"));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            return false;
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size()) {
        }
        while (filler.write("x", 1) == 1) {
        }
        return filler.resize(std::max<qint64>(0, filler.size() - roomBytes));
    }

private:
    QByteArray folder_;
    bool mounted_;
};

}  // namespace check_test
