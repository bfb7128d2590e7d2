/*
 * Wraps QSaveFile so that a failed write, flush or fsync, or an error injected by a test, becomes
 * a reason sentence. When that happens the save is cancelled instead of committed.
 */
#include "check/records/CheckedSaveFile.h"

#include <unistd.h>

#include <cerrno>

#include "check/records/AtomicFile.h"

namespace check {

namespace {
int injectedWriteError = 0;
}  // namespace

namespace save_testing {
void setWriteFailure(int error) { injectedWriteError = error; }
}  // namespace save_testing

qint64 CheckedSaveFile::writeData(const char* data, qint64 length) {
    // The rest of a short write is tried, which either goes through or fails
    // with the reason.
    qint64 done = 0;
    // failed_ sticks: once it is set, every later writeData call returns -1 without writing.
    while (!failed_ && done < length) {
        const qint64 written = QSaveFile::writeData(data + done, length - done);
        if (written <= 0)
            failed_ = true;
        else
            done += written;
    }
    return failed_ ? -1 : done;
}

QString CheckedSaveFile::commitChecked() {
    QString why;
    if (injectedWriteError != 0)
        why = atomic_file::systemError(injectedWriteError);
    else if (failed_ || error() != QFileDevice::NoError || !flush())
        why = error() != QFileDevice::NoError ? errorString()
                                              : QStringLiteral("the file was cut short");
    else if (::fsync(handle()) != 0)
        why = atomic_file::systemError(errno);
    if (why.isEmpty() && commit()) return {};
    // Reached when commit itself fails; every failure path ends in cancelWriting, so no partial
    // file replaces the target.
    if (why.isEmpty()) why = errorString();
    cancelWriting();
    return why;
}

}  // namespace check
