// A file written whole or not at all, whose every write is checked. Qt's own
// file reports a write cut short by a disk that filled up as a success, and
// its commit does not say when its last flush failed; this one does both, so
// that a failed export never replaces what was there.
#pragma once

#include <QSaveFile>
#include <QString>

namespace check {

class CheckedSaveFile final : public QSaveFile {
public:
    using QSaveFile::QSaveFile;
    // Opens the target's temporary file for writing without a buffer, so that
    // every write is checked where it happens.
    bool open() { return QSaveFile::open(QIODevice::WriteOnly | QIODevice::Unbuffered); }
    // A write has failed (and every later one does nothing).
    bool failed() const { return failed_; }
    // Replaces the target once every byte is on the disk: empty, or why not,
    // in which case the temporary file is gone and what was there stays.
    QString commitChecked();

protected:
    qint64 writeData(const char* data, qint64 length) override;

private:
    bool failed_ = false;
};

// A seam for the tests of the failure paths.
namespace save_testing {
// Every commit fails with this errno (0: they work again).
void setWriteFailure(int error);
}  // namespace save_testing

}  // namespace check
