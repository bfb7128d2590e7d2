// The file steps under the store on their own: what a read refuses and why,
// and that a written file never takes a name something else already has.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "check/records/AtomicFile.h"

using namespace check::atomic_file;

namespace {

// Builds the cap's refusal from the size it was given, so a case can look for the exact size in
// the error; a 17-byte file gives "over the cap: 17".
QString tooLargeForTest(qint64 size) { return QStringLiteral("over the cap: %1").arg(size); }
// A cap of 16 bytes puts the 16-byte case just within it and the 17-byte case one byte over it.
const SizeCap SmallCap{16, tooLargeForTest};

// One read case: make puts something at the path (or, for the missing case, nothing), bytes is
// what the read must return and errorHas is a fragment the error must contain.
struct ReadCase {
    const char* name;
    std::function<void(const QString& path)> make;
    QByteArray bytes;      // what a read gives
    std::string errorHas;  // empty where the read works
};

class AtomicFileRead : public ::testing::TestWithParam<ReadCase> {};

// Each case gets its own temporary folder, so no file or pipe from one case is seen by another.
TEST_P(AtomicFileRead, ReadsARegularFileWithinTheCapAndSaysWhyNotOtherwise) {
    const ReadCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("file"));
    c.make(path);
    // The bytes are compared even when the read is refused, and every refusing case expects empty
    // bytes, so a refused read must return nothing at all.
    const FileBytes read = readRegularFile(localPath(path), SmallCap);
    EXPECT_EQ(read.bytes, c.bytes);
    if (c.errorHas.empty()) {
        EXPECT_TRUE(read.error.isEmpty()) << read.error.toStdString();
    } else {
        EXPECT_TRUE(read.error.contains(QString::fromStdString(c.errorHas)))
            << read.error.toStdString();
    }
}

// A fatal assertion in this void helper ends only the helper, not the test that called it; the
// QFile closes when it goes out of scope.
void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The last lambda turns each case's name into its test's name; the missing case expects the
// system's own text for ENOENT.
INSTANTIATE_TEST_SUITE_P(
    Kinds, AtomicFileRead,
    ::testing::Values(
        ReadCase{"WithinTheCap", [](const QString& p) { write(p, "sixteen bytes..."); },
                 "sixteen bytes...", ""},
        ReadCase{"Empty", [](const QString& p) { write(p, ""); }, "", ""},
        ReadCase{"OneByteOverTheCap", [](const QString& p) { write(p, "seventeen bytes.."); }, "",
                 "over the cap: 17"},
        // A pipe would block a read for ever; it is refused before it is opened.
        ReadCase{"Pipe", [](const QString& p) { ASSERT_EQ(::mkfifo(localPath(p), 0600), 0); }, "",
                 "not a regular file but a pipe"},
        ReadCase{"Folder", [](const QString& p) { ASSERT_TRUE(QDir().mkdir(p)); }, "",
                 "not a regular file but a folder"},
        ReadCase{"Missing", [](const QString&) {}, "", std::strerror(ENOENT)}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs once letting openTemporary choose the kind of temporary and once forcing a named one; an
// unnamed temporary has an empty path, so the prefix is checked only when there is one.
TEST(AtomicFileClaim, AWrittenFileNeverTakesANameInUseAndLeavesNoTemporaryBehind) {
    for (const bool namedOnly : {false, true}) {
        SCOPED_TRACE(namedOnly ? "named temporary file" : "unnamed where the system has them");
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QByteArray folder = localPath(dir.path());
        const QString taken = dir.filePath(QStringLiteral("taken.json"));
        write(taken, "first");
        {
            TemporaryFile file;
            ASSERT_EQ(openTemporary(folder, "taken.json", namedOnly, &file), 0);
            if (!file.path.isEmpty()) {
                EXPECT_TRUE(file.path.contains(OwnTemporaryPrefix)) << file.path.constData();
            }
            ASSERT_EQ(writeWhole(file.fd.get(), "second"), 0);
            // Claiming a name already in use fails with EEXIST and leaves "first" in place; the
            // same temporary can then still claim a free name.
            EXPECT_EQ(claimName(file, localPath(taken)), EEXIST);
            const QString free = dir.filePath(QStringLiteral("free.json"));
            EXPECT_EQ(claimName(file, localPath(free)), 0);
            EXPECT_EQ(readRegularFile(localPath(free), SmallCap).bytes, "second");
        }
        // Once the TemporaryFile has gone out of scope, the taken file still holds "first". Hidden
        // is listed so that any dot-named temporary left behind would show among the two names.
        EXPECT_EQ(readRegularFile(localPath(taken), SmallCap).bytes, "first");
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                  (QStringList{QStringLiteral("free.json"), QStringLiteral("taken.json")}));
    }
}

// A named temporary that never claims a name goes away with its TemporaryFile: stat finds it
// inside the scope and fails once the scope has ended.
TEST(AtomicFileClaim, AnUnclaimedNamedTemporaryGoesWithItsFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QByteArray path;
    {
        TemporaryFile file;
        ASSERT_EQ(openTemporary(localPath(dir.path()), "check.json", true, &file), 0);
        path = file.path;
        ASSERT_FALSE(path.isEmpty());
        struct stat status {};
        EXPECT_EQ(::stat(path.constData(), &status), 0);
    }
    struct stat status {};
    EXPECT_NE(::stat(path.constData(), &status), 0);
}

}  // namespace
