/*
 * Exercises the check store end to end: saving a CheckRecord as JSON under a name taken from its
 * start time, reading files back through checkFromJson and listChecks, and recovering what
 * interrupted saves left behind. Most tests build a record with sampleCheck() or
 * versionOneCheck(), write it into a QTemporaryDir, and compare either the record read back or the
 * sentence given as the error. The store_testing hooks and setListingInterrupt are process-wide
 * state, and each test that sets one resets it before it ends, so later tests see the default
 * behaviour. The FullFolder fixture surrounds a folder that already holds one check with a full
 * file system, or with injected ENOSPC write failures.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimeZone>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>

#include <functional>
#include <limits>

#include "FullFileSystem.h"
#include "SampleChecks.h"
#include "check/procedure/CheckLevel.h"
#include "check/records/CheckStore.h"
#include "check/records/CheckValidation.h"
#include "support/QtPrint.h"

using namespace check;

namespace {

// Yields an empty array when the file cannot be opened, so a comparison against expected bytes
// fails as a mismatch instead of aborting the test.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE inside a void helper returns only from this helper, not from the calling test, so a
// failed open is reported while the caller carries on. WriteOnly truncates, so this also
// overwrites an existing file.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

}  // namespace

// Saves into a subfolder that does not exist yet, so saveCheck must create it. The file name is
// the start time with its colons turned into hyphens. The fields are matched against the exact
// written text, so the spacing of each "key": value pair is part of what is tested.
TEST(CheckStore, SavedFileReadsBackAsTheSameCheckWithTheDocumentedFields) {
    QTemporaryDir dir;
    const SavedCheck saved = saveCheck(sampleCheck(), dir.path() + "/checks");
    ASSERT_TRUE(saved.ok()) << saved.error.toStdString();
    EXPECT_TRUE(saved.path.endsWith("/checks/2026-12-15T09-30-12.json"));

    const QByteArray json = readAll(saved.path);
    // Two fields spell "status", one with no response and one with below range. As plain
    // substrings they show only that each spelling appears somewhere, not which object holds it.
    for (const char* field : {"\"format\": \"orvane-hearing-check\"",
                              "\"version\": 2",
                              "\"started\": \"2026-12-15T09:30:12+01:00\"",
                              "\"complete\": true",
                              "\"output_level\": 12",
                              "\"duration_ms\": 1000",
                              "\"ramp_ms\": 25",
                              "\"pulsed\": true",
                              "\"status\": \"no response\"",
                              "\"threshold_db\": null",
                              "\"false_alarms\": 2",
                              "\"presentations\": 57",
                              "\"output_volume_db\": -12.5",
                              "\"reference_hz\": 1000",
                              "\"reference_db\": -20",
                              "\"ear_check\": \"passed\"",
                              "\"peak_dbfs\": -61.25",
                              "\"status\": \"below range\"",
                              "\"quietest_db\": -60",
                              "\"catch_presentations\": 7",
                              "\"catch_false_alarms\": 1",
                              "\"method\": \"standard\""})
        EXPECT_TRUE(json.contains(field)) << field;

    // Comparing the parsed record with a fresh sampleCheck() shows the round trip loses nothing,
    // as far as CheckRecord's equality compares.
    const ParsedCheck parsed = checkFromJson(json);
    ASSERT_TRUE(parsed.record) << parsed.error.toStdString();
    EXPECT_EQ(*parsed.record, sampleCheck());
}

// Both saves share one start time and so want the same name. The second must choose another name
// instead of overwriting, which leaves two files.
TEST(CheckStore, ASecondCheckOfTheSameSecondGetsItsOwnFile) {
    QTemporaryDir dir;
    const SavedCheck first = saveCheck(sampleCheck(), dir.path());
    const SavedCheck second = saveCheck(sampleCheck(), dir.path());
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_NE(first.path, second.path);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);
}

// A regular file named blocker stands where a folder would have to be made, so creating
// blocker/checks fails whatever the permissions are. The error must still begin with the
// user-facing sentence.
TEST(CheckStore, AnUnwritableFolderGivesASentenceAndNoFile) {
    QTemporaryDir dir;
    writeFile(dir.path() + "/blocker", "a file where the folder should be");
    const SavedCheck saved = saveCheck(sampleCheck(), dir.path() + "/blocker/checks");
    EXPECT_FALSE(saved.ok());
    EXPECT_TRUE(saved.error.startsWith("The hearing check could not be saved"))
        << saved.error.toStdString();
}

TEST(CheckStore, FilesThatAreNotChecksOfThisVersionSayWhy) {
    // Each bad case is the good output with one substring swapped, so every failure comes from
    // that single change. The reason is matched as a substring of the error.
    const QByteArray good = checkToJson(sampleCheck());
    QByteArray newer = good;
    // A version above the supported one gets its own reason, distinct from the one for a foreign
    // format.
    newer.replace("\"version\": 2", "\"version\": 3");
    QByteArray badLevel = good;
    // The good file uses level 12; 16 is one the reader must refuse.
    badLevel.replace("\"output_level\": 12", "\"output_level\": 16");
    QByteArray badStatus = good;
    badStatus.replace("\"no response\"", "\"maybe\"");
    // The first case is cut off mid-object, the second is valid JSON but an array, and the third
    // is an object of another format.
    const struct {
        QByteArray json;
        const char* reason;
    } cases[] = {
        {"{\"format\": \"orvane-hearing-check\", ", "not valid JSON"},
        {"[1, 2]", "not a hearing check file"},
        {"{\"format\": \"something-else\", \"version\": 1}", "not a hearing check file"},
        {newer, "newer Orvane"},
        {badLevel, "output_level"},
        {badStatus, "status"},
    };
    for (const auto& c : cases) {
        const ParsedCheck parsed = checkFromJson(c.json);
        EXPECT_FALSE(parsed.record) << c.reason;
        EXPECT_TRUE(parsed.error.contains(c.reason)) << parsed.error.toStdString();
    }
}

// The two checks are thirty days apart and saved oldest first, so the listing order cannot simply
// follow the save order. The folder also holds one broken .json file and one .txt file.
TEST(CheckStore, HistoryListsChecksNewestFirstAndUnreadableFilesWithTheirReason) {
    QTemporaryDir dir;
    CheckRecord older = sampleCheck();
    older.started = older.started.addDays(-30);
    ASSERT_TRUE(saveCheck(older, dir.path()).ok());
    ASSERT_TRUE(saveCheck(sampleCheck(), dir.path()).ok());
    writeFile(dir.path() + "/broken.json", "{");
    writeFile(dir.path() + "/notes.txt", "not listed");

    const std::vector<HistoryEntry> entries = listChecks(dir.path());
    // notes.txt is not listed, while broken.json is, after both readable checks and carrying its
    // error.
    ASSERT_EQ(entries.size(), 3u);
    ASSERT_TRUE(entries[0].record && entries[1].record);
    EXPECT_EQ(entries[0].record->started, sampleCheck().started);
    EXPECT_EQ(entries[1].record->started, older.started);
    EXPECT_FALSE(entries[2].record);
    EXPECT_TRUE(entries[2].path.endsWith("broken.json"));
    EXPECT_FALSE(entries[2].error.isEmpty());
}

TEST(CheckStore, DefaultFolderFollowsAnAbsoluteXdgDataHomeOnly) {
    // The old value is saved and restored afterwards, or unset if it was absent, so the rest of
    // the process keeps its environment. EXPECT failures do not return early, so the restore
    // always runs.
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", "/srv/data");
    EXPECT_EQ(defaultChecksFolder(), "/srv/data/orvane/checks");
    // A relative value is ignored in favour of the home folder's .local/share.
    qputenv("XDG_DATA_HOME", "relative/data");
    EXPECT_EQ(defaultChecksFolder(), QDir::homePath() + "/.local/share/orvane/checks");
    if (saved.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", saved);
}

TEST(CheckStore, AnUnsettledResultKeepsItsMarkAndOlderFilesReadAsSettled) {
    CheckRecord r = sampleCheck();
    // converged is written only when it is false. A count of 1 shows the settled results carry no
    // such field, which is exactly what the second parse relies on to read them as settled.
    r.results[0].converged = false;
    const QByteArray json = checkToJson(r);
    EXPECT_TRUE(json.contains("\"converged\": false"));
    EXPECT_EQ(json.count("converged"), 1);
    const ParsedCheck parsed = checkFromJson(json);
    ASSERT_TRUE(parsed.record.has_value()) << parsed.error.toStdString();
    EXPECT_EQ(*parsed.record, r);
    // Files without the field were all settled.
    const ParsedCheck old = checkFromJson(checkToJson(sampleCheck()));
    ASSERT_TRUE(old.record.has_value());
    EXPECT_TRUE(old.record->results[0].converged);
}

TEST(CheckStore, VersionOneFilesStillReadAndAreWrittenBackAsVersionOne) {
    // A record with formatVersion 1 is written in the older layout, without the fields a version-2
    // file carries. It reads back unchanged, including its version, so a save never raises the
    // version.
    const QByteArray json = checkToJson(versionOneCheck());
    EXPECT_TRUE(json.contains("\"version\": 1"));
    for (const char* field : {"output_volume_db", "setup", "peak_dbfs", "catch_", "method"})
        EXPECT_FALSE(json.contains(field)) << field;
    const ParsedCheck parsed = checkFromJson(json);
    ASSERT_TRUE(parsed.record.has_value()) << parsed.error.toStdString();
    EXPECT_EQ(parsed.record->formatVersion, 1);
    EXPECT_EQ(*parsed.record, versionOneCheck());
}

// Checks saved before there was a choice of method were all searched by the
// standard one: a file of either version without "method" reads so.
TEST(CheckStore, AFileWithoutAMethodWasSearchedByTheStandardOne) {
    // record is a copy in each iteration, so changing its method leaves the sample functions
    // untouched. It is set to Fine first, so reading back Standard proves the default was applied
    // rather than the written value.
    for (CheckRecord record : {versionOneCheck(), sampleCheck()}) {
        SCOPED_TRACE(record.formatVersion);
        record.method = SearchMethodKind::Fine;
        QJsonObject o = QJsonDocument::fromJson(checkToJson(record)).object();
        // An empty object would mean the writer's output did not parse, which would make the rest
        // of the test meaningless.
        ASSERT_FALSE(o.isEmpty());
        o.remove(QStringLiteral("method"));
        const ParsedCheck parsed = checkFromJson(QJsonDocument(o).toJson());
        ASSERT_TRUE(parsed.record.has_value()) << parsed.error.toStdString();
        EXPECT_EQ(parsed.record->method, SearchMethodKind::Standard);
        // Once the expectation is switched to Standard the whole record must match, showing that
        // removing the key changed nothing else.
        record.method = SearchMethodKind::Standard;
        EXPECT_EQ(*parsed.record, record);
    }
}

// Each case deletes a whole written line, trailing comma included, so the text stays valid JSON
// and the only fault is the missing field.
TEST(CheckStore, AVersionTwoFileMissingANewFieldIsUnreadableWithTheFieldNamed) {
    const QByteArray good = checkToJson(sampleCheck());
    ASSERT_TRUE(checkFromJson(good).record.has_value());
    const struct {
        const char* removed;  // a line of the written file
        const char* named;
    } cases[] = {
        {"\"output_volume_db\": -12.5,", "output_volume_db"},
        {"\"peak_dbfs\": -61.25,", "peak_dbfs"},
        {"\"quietest_db\": -60,", "quietest_db"},
    };
    for (const auto& c : cases) {
        QByteArray json = good;
        // Asserts the line is present first, so a change in the writer's layout fails loudly
        // instead of leaving the JSON unchanged and the case passing for nothing.
        ASSERT_TRUE(json.contains(c.removed)) << c.removed;
        json.replace(c.removed, "");
        const ParsedCheck parsed = checkFromJson(json);
        EXPECT_FALSE(parsed.record.has_value()) << c.named;
        EXPECT_TRUE(parsed.error.contains(c.named)) << parsed.error.toStdString();
    }
    // The set-up object, which is the last field but one.
    QJsonObject o = QJsonDocument::fromJson(good).object();
    // setup is an object spread over several lines, so it is removed through QJsonObject rather
    // than by editing text.
    o.remove("setup");
    const ParsedCheck noSetup = checkFromJson(QJsonDocument(o).toJson());
    EXPECT_FALSE(noSetup.record.has_value());
    EXPECT_TRUE(noSetup.error.contains("setup")) << noSetup.error.toStdString();
    // "below range" is not a version-1 status.
    QByteArray oldBelow = checkToJson(versionOneCheck());
    oldBelow.replace("\"no response\"", "\"below range\"");
    // Only the rejection is checked here, not the wording of its reason.
    EXPECT_FALSE(checkFromJson(oldBelow).record.has_value());
}

TEST(CheckStore, AnUnknownVolumeIsWrittenAsNullAndReadBack) {
    CheckRecord r = sampleCheck();
    // An emptied optional volume must be written as an explicit null, because leaving the field
    // out makes a version-2 file unreadable, and it must read back as empty.
    r.outputVolumeDb.reset();
    const QByteArray json = checkToJson(r);
    EXPECT_TRUE(json.contains("\"output_volume_db\": null"));
    const ParsedCheck parsed = checkFromJson(json);
    ASSERT_TRUE(parsed.record.has_value()) << parsed.error.toStdString();
    EXPECT_EQ(*parsed.record, r);
}

// ---- what the disk, the folder and other programs do to the store -------

namespace {

QStringList jsonFilesIn(const QString& folder) {
    // Returns only files matching *.json, sorted by name. Without QDir::Hidden, dot-files such as
    // temporary files are left out.
    return QDir(folder).entryList({"*.json"}, QDir::Files, QDir::Name);
}

// Every name in a folder, temporary files included.
QStringList everythingIn(const QString& folder) {
    // QDir::Hidden brings in dot-files such as the store's temporary files, and QDir::System
    // brings in pipes, sockets and broken links, so nothing left behind escapes a comparison.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// A folder whose file system is full (or, where no tmpfs may be mounted, where
// every write fails as on a full disk), holding one check saved before it filled.
class FullFolder : public ::testing::Test {
protected:
    // Order matters: the existing check is saved and its bytes read before the disk is filled or
    // the failure injected, so it holds what a working save produced. before is taken last, so it
    // includes that file.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        folder = dir.filePath("checks");
        ASSERT_TRUE(QDir().mkpath(folder));
        disk = std::make_unique<check_test::FullFileSystem>(folder);
        const SavedCheck existing = saveCheck(sampleCheck(), folder);
        ASSERT_TRUE(existing.ok()) << existing.error.toStdString();
        existingPath = existing.path;
        existingBytes = readAll(existingPath);
        // Where the tmpfs could be mounted it is filled for real. Otherwise the store is told to
        // fail its writes with ENOSPC, so both ways give the same error text.
        if (disk->mounted())
            ASSERT_TRUE(disk->fill());
        else
            store_testing::setWriteFailure(ENOSPC);
        before = everythingIn(folder);
    }
    // gtest runs TearDown even after a fatal failure in the test body, so both hooks are always
    // reset. disk is destroyed here, before the QTemporaryDir member goes away.
    void TearDown() override {
        store_testing::setWriteFailure(0);
        store_testing::setNamedTemporaryFilesOnly(false);
        disk.reset();
    }

    QTemporaryDir dir;
    QString folder, existingPath;
    // Set in SetUp and reset in TearDown, so it is gone while dir still exists.
    std::unique_ptr<check_test::FullFileSystem> disk;
    QByteArray existingBytes;
    // Every name in the folder once it was full; each failing save is compared against it.
    QStringList before;
};

// Three ways to save onto a full disk. Each must fail with the standard sentence plus the system's
// text for ENOSPC, and must leave no file added, removed or changed.
TEST_F(FullFolder, ASaveReportsTheFullDiskAndLeavesEveryFileAsItWas) {
    // Records which kind of fullness was used, since the test passes either way.
    RecordProperty("full_file_system", disk->mounted() ? "tmpfs" : "injected write failure");
    CheckRecord another = sampleCheck();
    // One minute later, so its default name differs from the existing check's name.
    another.started = another.started.addSecs(60);
    const struct {
        const char* name;
        bool namedTemporaryFiles;
        std::function<SavedCheck()> save;
    } cases[] = {
        {"a new check", false, [&] { return saveCheck(another, folder); }},
        {"a new check, named temporary files", true, [&] { return saveCheck(another, folder); }},
        {"the same check saved over its file", true,
         [&] { return saveCheckAs(another, existingPath); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The second and third cases switch the store to named temporary files; TearDown turns
        // this off again.
        store_testing::setNamedTemporaryFilesOnly(c.namedTemporaryFiles);
        const SavedCheck saved = c.save();
        EXPECT_FALSE(saved.ok());
        EXPECT_TRUE(saved.error.startsWith("The hearing check could not be saved"))
            << saved.error.toStdString();
        EXPECT_TRUE(saved.error.contains(QString::fromLocal8Bit(std::strerror(ENOSPC))))
            << saved.error.toStdString();
        // Comparing every name, hidden ones included, shows that no temporary file was left
        // behind.
        EXPECT_EQ(everythingIn(folder), before);
        EXPECT_EQ(readAll(existingPath), existingBytes);
    }
}

// Files a checks folder may hold besides checks; each is listed at once with
// what it is, and a name in Latin-1 is shown as such.
TEST(CheckStore, HostileFilesAreListedAtOnceWithTheirReason) {
    // Creates one file of each awkward kind: a symlink to a device, a FIFO, an 8 GiB sparse file,
    // two names in raw Latin-1 bytes, and a directory with a .json name.
    QTemporaryDir dir;
    const QString folder = dir.path();
    const QByteArray local = QFile::encodeName(folder);
    // ::symlink and ::mkfifo take the path in the local 8-bit encoding, which QFile::encodeName
    // produces.
    ASSERT_EQ(::symlink("/dev/zero", (local + "/zero.json").constData()), 0);
    // Opening a FIFO for reading blocks until a writer appears, so a listing that opened it would
    // hang. The timeout below guards against that.
    ASSERT_EQ(::mkfifo((local + "/pipe.json").constData(), 0600), 0);
    {
        QFile big(folder + "/big.json");
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        // resize creates an 8 GiB file with no data blocks, so it takes almost no disk space but
        // is far over the size limit.
        ASSERT_TRUE(big.resize(8LL * 1024 * 1024 * 1024));  // sparse
    }
    // Writes through ::open so the name bytes reach the file system unconverted, which gives names
    // that are not valid UTF-8.
    const auto writeRaw = [&](const QByteArray& name, const QByteArray& bytes) {
        const int fd = ::open((local + '/' + name).constData(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.constData(), bytes.size()), bytes.size());
        ::close(fd);
    };
    writeRaw("H\xf6rtest.json", checkToJson(sampleCheck()));  // Latin-1 "Hörtest"
    // A second Latin-1 name, this one holding broken JSON.
    writeRaw("H\xf6rtest-kaputt.json", "{");
    ASSERT_TRUE(QDir(folder).mkdir("folder.json"));

    // Runs the listing on its own thread, so a read that blocks on the FIFO or reads a device
    // without end shows up as a timeout instead of a hung test.
    auto listing = std::async(std::launch::async, [&] { return listChecks(folder); });
    // A std::async future's destructor waits for its thread, so on a timeout the blocked reader
    // must be released before FAIL returns.
    if (listing.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Free the reader before failing, or the test never ends.
        ::close(::open((local + "/pipe.json").constData(), O_WRONLY | O_NONBLOCK));
        FAIL() << "listing the folder blocked";
    }
    const std::vector<HistoryEntry> entries = listing.get();

    const struct {
        QString name;
        bool readable;
        const char* reason;
    } cases[] = {
        {QStringLiteral("Hörtest.json"), true, ""},
        {QStringLiteral("Hörtest-kaputt.json"), false, "not valid JSON"},
        {QStringLiteral("zero.json"), false, "not a regular file but a device"},
        {QStringLiteral("pipe.json"), false, "not a regular file but a pipe"},
        {QStringLiteral("big.json"), false, "larger than 1 MB"},
    };
    ASSERT_EQ(entries.size(), std::size(cases));  // the folder is not listed
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // Matches on the file name decoded from the entry's path, so the Latin-1 names must come
        // back as the same QString the literals give.
        const auto entry = std::find_if(entries.begin(), entries.end(), [&](const auto& e) {
            return QFileInfo(e.path).fileName() == c.name;
        });
        ASSERT_NE(entry, entries.end());
        EXPECT_EQ(entry->record.has_value(), c.readable);
        // An empty reason matches any error, so for the readable file this checks only that a
        // record was read.
        EXPECT_TRUE(entry->error.contains(QLatin1String(c.reason))) << entry->error.toStdString();
    }
    // What is listed under a Latin-1 name is also deleted under it.
    const auto latin1 = std::find_if(entries.begin(), entries.end(), [](const auto& e) {
        return e.path.endsWith(QStringLiteral("Hörtest.json"));
    });
    // removeCheckFile returns an empty string on success. ::access on the raw Latin-1 bytes then
    // proves the file itself is gone, not some re-encoded twin of its name.
    EXPECT_EQ(removeCheckFile(*latin1), QString());
    EXPECT_NE(::access((local + "/H\xf6rtest.json").constData(), F_OK), 0);
}

// Another store takes the name in the moment between choosing it and claiming
// it: that check stays as it is and this one takes the next name.
TEST(CheckStore, ANameTakenJustBeforeTheClaimIsNeverReplaced) {
    // Runs once with each kind of temporary file, resetting the hook state inside the loop so the
    // second run starts clean.
    for (bool namedTemporaryFiles : {false, true}) {
        SCOPED_TRACE(namedTemporaryFiles ? "named temporary files" : "unnamed temporary files");
        QTemporaryDir dir;
        store_testing::setNamedTemporaryFilesOnly(namedTemporaryFiles);
        int claims = 0;
        // The hook runs before each claim of a final name. Only the first call writes a competing
        // file into that path, so the store must move on to the -2 name without touching that
        // file.
        store_testing::setBeforeClaim([&](const QString& path) {
            if (claims++ == 0) writeFile(path, "the other store's check");
        });
        const SavedCheck saved = saveCheck(sampleCheck(), dir.path());
        store_testing::setBeforeClaim(nullptr);
        store_testing::setNamedTemporaryFilesOnly(false);
        ASSERT_TRUE(saved.ok()) << saved.error.toStdString();
        EXPECT_TRUE(saved.path.endsWith("2026-12-15T09-30-12-2.json")) << saved.path.toStdString();
        EXPECT_EQ(readAll(dir.filePath("2026-12-15T09-30-12.json")), "the other store's check");
        // Exactly two names and no hidden ones, so the temporary file from the lost claim did not
        // linger.
        EXPECT_EQ(everythingIn(dir.path()),
                  QStringList({"2026-12-15T09-30-12-2.json", "2026-12-15T09-30-12.json"}));
    }
}

// Two processes saving checks of the same second as fast as they can: every
// save reported is a file of its own.
TEST(CheckStore, TwoProcessesSavingTheSameSecondKeepEveryCheck) {
    // Parent and child run the same loop of 100 saves with the same start time into one folder at
    // the same moment. The child reports its failures only through its exit status.
    QTemporaryDir dir;
    constexpr int savesEach = 100;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    int failed = 0;
    for (int i = 0; i < savesEach; ++i) failed += saveCheck(sampleCheck(), dir.path()).ok() ? 0 : 1;
    // _exit skips stack unwinding and exit handlers, so the child's copy of dir is never
    // destroyed. Destroying it would remove the folder the parent still checks.
    if (child == 0) ::_exit(failed == 0 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(failed, 0);
    // 200 .json files mean no save overwrote another, even though both processes race for the same
    // names and suffixes.
    EXPECT_EQ(jsonFilesIn(dir.path()).size(), 2 * savesEach);
    EXPECT_EQ(everythingIn(dir.path()).size(), 2 * savesEach);  // no temporary file left
}

// Plants four files with the store's temporary prefix: a complete check, one cut to 100 bytes, an
// empty one with no check name, and one held under an exclusive flock as if a save were still
// running.
TEST(CheckStore, LeftoversOfInterruptedSavesAreRecoveredOrRemoved) {
    QTemporaryDir dir;
    const QString folder = dir.path();
    const QString own = folder + "/.orvane-saving-";
    ASSERT_TRUE(saveCheck(sampleCheck(), folder).ok());  // takes the leftover's first name
    // A complete check under the temporary prefix, the one that should be recovered.
    writeFile(own + "2026-12-15T09-30-12.json.Ab12Cd", checkToJson(sampleCheck()));
    // Cut to 100 bytes this is not a whole check, so it should be removed, not recovered.
    writeFile(own + "2026-12-15T09-30-12.json.Ef34Gh", checkToJson(sampleCheck()).left(100));
    writeFile(own + "notes.json.Ij56Kl", "");
    // A save in progress holds its temporary file locked.
    writeFile(own + "2026-12-15T09-30-12.json.Mn78Op", "{\"format\"");
    // flock locks belong to the open file description, so this lock on a separate descriptor makes
    // the file look busy to the store when it tries to lock it.
    const int busy =
        ::open(QFile::encodeName(own + "2026-12-15T09-30-12.json.Mn78Op"), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(busy, 0);
    ASSERT_EQ(::flock(busy, LOCK_EX), 0);

    const LeftoverReport report = recoverLeftovers(folder);
    ::close(busy);
    // Only the complete copy is recovered. The plain name already exists, so it takes the next
    // free name, the -2 suffix.
    EXPECT_EQ(report.recovered, QStringList{folder + "/2026-12-15T09-30-12-2.json"});
    // The truncated and the empty leftovers count as removed; the locked one is neither recovered
    // nor removed.
    EXPECT_EQ(report.removed, 2);
    EXPECT_TRUE(report.errors.isEmpty()) << report.errors.join('\n').toStdString();
    // The locked temporary file remains beside the two checks.
    EXPECT_EQ(everythingIn(folder),
              QStringList({".orvane-saving-2026-12-15T09-30-12.json.Mn78Op",
                           "2026-12-15T09-30-12-2.json", "2026-12-15T09-30-12.json"}));
    const std::vector<HistoryEntry> entries = listChecks(folder);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0].record && entries[1].record);

    // Once the other save is done with it, the next start removes it.
    const LeftoverReport later = recoverLeftovers(folder);
    EXPECT_TRUE(later.recovered.isEmpty());
    // Closing busy released the flock, so the half-written file is now removed, not recovered,
    // since it is not a whole check.
    EXPECT_EQ(later.removed, 1);
}

// A listing stops between two files once the program is ending, so that a
// long history never holds up a termination signal.
TEST(CheckStore, AListingStopsWhenTheProgramIsEnding) {
    QTemporaryDir dir;
    CheckRecord check = sampleCheck();
    // Five checks a minute apart get five distinct names.
    for (int i = 0; i < 5; ++i) {
        check.started = check.started.addSecs(60);
        ASSERT_TRUE(saveCheck(check, dir.path()).ok());
    }
    int asked = 0;
    // The counter returns false on its first two calls and true from the third on, which leaves
    // two entries listed.
    setListingInterrupt([&] { return ++asked > 2; });
    const std::size_t listed = listChecks(dir.path()).size();
    // Cleared before the checks, so the second listing reads all five and no other test sees the
    // hook.
    setListingInterrupt(nullptr);
    EXPECT_EQ(listed, 2u);
    EXPECT_EQ(listChecks(dir.path()).size(), 5u);
}

// Only the temporary files a save made are Orvane's to remove: files of the
// user's or of other programs that look like them stay, and the visible ones
// are listed as unreadable with the reason.
TEST(CheckStore, FilesThatAreNotOwnLeftoversStayWhereTheyAre) {
    // A copy of the sample with version 99 stands for a file from a newer release.
    QJsonObject newer = QJsonDocument::fromJson(checkToJson(sampleCheck())).object();
    newer.insert("version", 99);
    const struct {
        const char* name;
        QByteArray bytes;
        const char* listedAs;  // the reason in the History; null: not listed
    } files[] = {
        {"notes.json.backup", "my own notes", "not a name Orvane saves a check under"},
        {"2026-12-15T09-30-12.json.Ab12Cd", checkToJson(sampleCheck()),
         "not a name Orvane saves a check under"},
        {"from-a-newer-orvane.json", QJsonDocument(newer).toJson(), "made by a newer Orvane"},
        // A sync tool's file on its way in.
        {".2026-12-15T09-30-12.json.Qr90St", checkToJson(sampleCheck()), nullptr},
    };
    QTemporaryDir dir;
    // Written directly rather than through saveCheck, so none of them uses the prefix of the
    // store's temporary files.
    for (const auto& f : files) writeFile(dir.filePath(f.name), f.bytes);

    // None of these has the store's temporary prefix, so recovery must neither recover nor delete
    // any of them.
    const LeftoverReport report = recoverLeftovers(dir.path());
    EXPECT_TRUE(report.recovered.isEmpty());
    EXPECT_EQ(report.removed, 0);
    const std::vector<HistoryEntry> entries = listChecks(dir.path());
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        // The bytes stay unchanged for every file, whether it is listed or not.
        EXPECT_EQ(readAll(dir.filePath(f.name)), f.bytes);
        const auto listed = std::find_if(entries.begin(), entries.end(), [&](const auto& e) {
            return QFileInfo(e.path).fileName() == QLatin1String(f.name);
        });
        // A null reason marks the hidden sync-tool file, which must not appear in the listing at
        // all.
        if (!f.listedAs) {
            EXPECT_EQ(listed, entries.end());
            continue;
        }
        ASSERT_NE(listed, entries.end());
        EXPECT_FALSE(listed->record);
        EXPECT_TRUE(listed->error.contains(QLatin1String(f.listedAs)))
            << listed->error.toStdString();
    }
}

// Results no check can produce make the file unreadable, with the reason.
TEST(CheckStore, ImpossibleResultsMakeTheFileUnreadable) {
    using Edit = std::function<void(QJsonObject & file, QJsonArray & results)>;
    // Builds an edit that sets one key in the first result. QJsonArray elements are values, so the
    // object is copied out, changed and stored back.
    const auto setFirst = [](const char* key, QJsonValue value) -> Edit {
        return [=](QJsonObject&, QJsonArray& results) {
            QJsonObject first = results[0].toObject();
            first.insert(QLatin1String(key), value);
            results[0] = first;
        };
    };
    const struct {
        const char* name;
        Edit edit;
        const char* reason;
    } cases[] = {
        {"1 Hz", setFirst("frequency_hz", 1), "1 Hz is not a frequency a check offers"},
        {"100 kHz", setFirst("frequency_hz", 100000), "100000 Hz is not a frequency"},
        {"1500 Hz", setFirst("frequency_hz", 1500), "1500 Hz is not a frequency"},
        {"+1000 dB", setFirst("threshold_db", 1000), "outside the levels a check presents"},
        {"-1000 dB", setFirst("threshold_db", -1000), "outside the levels a check presents"},
        {"1e308 dB", setFirst("threshold_db", 1e308), "threshold_db"},
        {"-1e308 dB", setFirst("threshold_db", -1e308), "threshold_db"},
        {"loudest 999 dB", setFirst("loudest_db", 999), "loudest level of 999 dB"},
        {"1e308 Hz", setFirst("frequency_hz", 1e308), "frequency_hz"},
        {"the same ear and frequency three times",
         [](QJsonObject&, QJsonArray& results) {
             // Appending results[0] twice gives three entries for the same ear and frequency.
             results.append(results[0]);
             results.append(results[0]);
         },
         "the right ear has more than one result at 1000 Hz"},
        {"version 1.9", [](QJsonObject& file, QJsonArray&) { file.insert("version", 1.9); },
         "\"version\" 1.9 is not a whole number"},
        {"begun in the year 1",
         [](QJsonObject& file, QJsonArray&) { file.insert("started", "0001-01-01T09:00:00Z"); },
         "before Orvane saved any check"},
        {"begun in 9999",
         [](QJsonObject& file, QJsonArray&) { file.insert("started", "9999-12-31T09:00:00Z"); },
         "in the future"},
        {"finished in 9999",
         [](QJsonObject& file, QJsonArray&) { file.insert("finished", "9999-12-31T09:00:00Z"); },
         "\"finished\" is 9999-12-31T09:00:00Z, in the future"},
        {"150 dB", setFirst("threshold_db", 150), "a threshold of 150 dB at 1000 Hz is a level"},
        {"peak of 500 dBFS", setFirst("peak_dbfs", 500), "\"peak_dbfs\" of 500"},
        {"an interval of [100, 140] around 5 dB", setFirst("interval_db", QJsonArray{100, 140}),
         "\"interval_db\" at 1000 Hz does not hold its threshold of 5 dB"},
        {"a retest at 7 Hz",
         [](QJsonObject& file, QJsonArray&) {
             // QJsonObject is a value type, so the retest object is copied, changed and put back.
             QJsonObject retest = file.value("retest").toObject();
             retest.insert("frequency_hz", 7);
             file.insert("retest", retest);
         },
         "7 Hz is not a frequency"},
    };
    QTemporaryDir dir;
    // Each case starts from a fresh sample and is written under its own name, and a single listing
    // then reads them all.
    for (const auto& c : cases) {
        QJsonObject file = QJsonDocument::fromJson(checkToJson(sampleCheck())).object();
        QJsonArray results = file.value("results").toArray();
        c.edit(file, results);
        // The edited array must be put back, because results was taken out as a copy.
        file.insert("results", results);
        writeFile(dir.filePath(QString::fromUtf8(c.name) + ".json"), QJsonDocument(file).toJson());
    }
    const std::vector<HistoryEntry> entries = listChecks(dir.path());
    ASSERT_EQ(entries.size(), std::size(cases));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto entry = std::find_if(entries.begin(), entries.end(), [&](const auto& e) {
            // completeBaseName drops only the last suffix, so a name like "version 1.9" keeps its
            // inner dot.
            return QFileInfo(e.path).completeBaseName() == QString::fromUtf8(c.name);
        });
        ASSERT_NE(entry, entries.end());
        EXPECT_FALSE(entry->record);
        EXPECT_TRUE(entry->error.contains(QLatin1String(c.reason))) << entry->error.toStdString();
    }
}

// A device name as long as a file may hold, or of many lines, is read cut to
// one short line; the file keeps it whole.
TEST(CheckStore, AHugeDeviceNameIsReadCutToOneShortLine) {
    // With L for LongestDeviceNameChars, the million x's read as L-1 x's plus an ellipsis, L
    // characters in all. The 200,000 lines read as L/2-1 pairs of "a ", one more a and the
    // ellipsis, which is L characters when L is even. A tab becomes a single space.
    const struct {
        const char* name;
        QString device;
        QString read;
    } rows[] = {
        {"a million letters", QString(1000 * 1000, u'x'),
         QString(LongestDeviceNameChars - 1, u'x') + QChar(0x2026)},
        {"200,000 lines", QStringLiteral("a\n").repeated(200000),
         QStringLiteral("a ").repeated(LongestDeviceNameChars / 2 - 1) + QStringLiteral("a") +
             QChar(0x2026)},
        {"a name of the usual kind", QStringLiteral("USB Headphones\tAnalog Stereo"),
         QStringLiteral("USB Headphones Analog Stereo")},
    };
    QTemporaryDir dir;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CheckRecord check = sampleCheck();
        check.device = row.device;
        const QByteArray bytes = checkToJson(check);
        // The written file must not exceed LargestCheckFileBytes, so the file itself stays
        // readable and only the name is cut.
        ASSERT_LE(bytes.size(), LargestCheckFileBytes);
        const QString path = dir.filePath(QString::fromUtf8(row.name) + ".json");
        writeFile(path, bytes);
        // Earlier rows' files stay in the folder and are listed too, so the entry is found by its
        // full path.
        const std::vector<HistoryEntry> entries = listChecks(dir.path());
        const auto entry = std::find_if(entries.begin(), entries.end(),
                                        [&](const HistoryEntry& e) { return e.path == path; });
        ASSERT_NE(entry, entries.end());
        ASSERT_TRUE(entry->record) << entry->error.toStdString();
        EXPECT_EQ(entry->record->device, row.read);
        // The bytes on disk are unchanged, so the cutting happens only when the file is read.
        EXPECT_EQ(readAll(path), bytes);
    }
}

// The levels some output can play are plausible at every frequency the check
// offers: the loudest a check presents at the smallest base amplitude and the
// quietest at the largest on a 24-bit device (within the scale's ends). One
// grid step louder than the first cannot be played by any output, nor can
// 150 dB.
TEST(CheckStore, EveryLevelSomeOutputCanPlayIsPlausibleAndNoOther) {
    // Builds a check with one measured result at the given ear, frequency and level and no retest,
    // so implausibility sees only that result.
    const auto checkAt = [](Ear ear, int hz, int levelDb) {
        CheckRecord r = sampleCheck();
        r.retest.reset();
        r.results = {measured(ear, hz, levelDb, std::max(levelDb, 0), -20)};
        return r;
    };
    for (Ear ear : {Ear::Left, Ear::Right})
        for (int hz : CheckableFrequencies) {
            SCOPED_TRACE(hz);
            // levelRange gets {1, 15, 16} for the loudest end and {int32 max, 15, 24} for the
            // quietest, the smallest base amplitude and the largest on a 24-bit device in the
            // comment's terms.
            const int loudest = levelRange({1, 15, 16}, hz).loudestDb;
            // The quietest is clamped at LowestCheckLevelDb, the bottom of the scale.
            const int quietest = std::max(
                LowestCheckLevelDb,
                levelRange({std::numeric_limits<std::int32_t>::max(), 15, 24}, hz).quietestDb);
            ASSERT_LT(quietest, loudest);
            for (int level : {loudest, quietest})
                EXPECT_EQ(implausibility(checkAt(ear, hz, level)), std::nullopt) << level;
            // One LevelStepDb above the loudest, and also 150 dB, must both be called unplayable
            // by any output.
            for (int level : {loudest + LevelStepDb, 150}) {
                const std::optional<QString> why = implausibility(checkAt(ear, hz, level));
                ASSERT_TRUE(why.has_value()) << level;
                EXPECT_TRUE(why->contains("no output can play")) << why->toStdString();
            }
            // A level below LowestCheckLevelDb is implausible too; its reason is not checked.
            EXPECT_TRUE(implausibility(checkAt(ear, hz, LowestCheckLevelDb - 1)).has_value());
        }
}

}  // namespace
