#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include "check/CheckStore.h"

using namespace check;

namespace {

CheckRecord sampleCheck() {
    CheckRecord r;
    r.started = QDateTime(QDate(2026, 12, 15), QTime(9, 30, 12), QTimeZone(3600));
    r.finished = r.started.addSecs(420);
    r.complete = true;
    r.device = QStringLiteral("Headphones");
    r.sampleRate = 44100;
    r.baseAmplitude = 2000;
    r.outputLevel = 12;
    r.tone = {1000, 25, true};
    const auto result = [](Ear ear, int frequencyHz, std::optional<int> thresholdDb,
                           ResultStatus status, std::optional<int> loudestDb) {
        EarResult e;
        e.ear = ear;
        e.frequencyHz = frequencyHz;
        e.thresholdDb = thresholdDb;
        e.status = status;
        e.loudestDb = loudestDb;
        return e;
    };
    r.results = {result(Ear::Right, 1000, 5, ResultStatus::Measured, 30),
                 result(Ear::Right, 8000, std::nullopt, ResultStatus::NoResponse, 45),
                 result(Ear::Left, 250, std::nullopt, ResultStatus::NotTested, std::nullopt)};
    r.retest = result(Ear::Right, 1000, 10, ResultStatus::Measured, 30);
    r.falseAlarms = 2;
    r.presentations = 57;
    return r;
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

}  // namespace

TEST(CheckStore, SavedFileReadsBackAsTheSameCheckWithTheDocumentedFields) {
    QTemporaryDir dir;
    const SavedCheck saved = saveCheck(sampleCheck(), dir.path() + "/checks");
    ASSERT_TRUE(saved.ok()) << saved.error.toStdString();
    EXPECT_TRUE(saved.path.endsWith("/checks/2026-12-15T09-30-12.json"));

    const QByteArray json = readAll(saved.path);
    for (const char* field :
         {"\"format\": \"orvane-hearing-check\"", "\"version\": 1",
          "\"started\": \"2026-12-15T09:30:12+01:00\"", "\"complete\": true",
          "\"output_level\": 12", "\"duration_ms\": 1000", "\"ramp_ms\": 25", "\"pulsed\": true",
          "\"status\": \"no response\"", "\"threshold_db\": null", "\"false_alarms\": 2",
          "\"presentations\": 57"})
        EXPECT_TRUE(json.contains(field)) << field;

    const ParsedCheck parsed = checkFromJson(json);
    ASSERT_TRUE(parsed.record) << parsed.error.toStdString();
    EXPECT_EQ(*parsed.record, sampleCheck());
}

TEST(CheckStore, ASecondCheckOfTheSameSecondGetsItsOwnFile) {
    QTemporaryDir dir;
    const SavedCheck first = saveCheck(sampleCheck(), dir.path());
    const SavedCheck second = saveCheck(sampleCheck(), dir.path());
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_NE(first.path, second.path);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);
}

TEST(CheckStore, AnUnwritableFolderGivesASentenceAndNoFile) {
    QTemporaryDir dir;
    writeFile(dir.path() + "/blocker", "a file where the folder should be");
    const SavedCheck saved = saveCheck(sampleCheck(), dir.path() + "/blocker/checks");
    EXPECT_FALSE(saved.ok());
    EXPECT_TRUE(saved.error.startsWith("The hearing check could not be saved"))
        << saved.error.toStdString();
}

TEST(CheckStore, FilesThatAreNotChecksOfThisVersionSayWhy) {
    const QByteArray good = checkToJson(sampleCheck());
    QByteArray newer = good;
    newer.replace("\"version\": 1", "\"version\": 2");
    QByteArray badLevel = good;
    badLevel.replace("\"output_level\": 12", "\"output_level\": 16");
    QByteArray badStatus = good;
    badStatus.replace("\"no response\"", "\"maybe\"");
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

TEST(CheckStore, HistoryListsChecksNewestFirstAndUnreadableFilesWithTheirReason) {
    QTemporaryDir dir;
    CheckRecord older = sampleCheck();
    older.started = older.started.addDays(-30);
    ASSERT_TRUE(saveCheck(older, dir.path()).ok());
    ASSERT_TRUE(saveCheck(sampleCheck(), dir.path()).ok());
    writeFile(dir.path() + "/broken.json", "{");
    writeFile(dir.path() + "/notes.txt", "not listed");

    const std::vector<HistoryEntry> entries = listChecks(dir.path());
    ASSERT_EQ(entries.size(), 3u);
    ASSERT_TRUE(entries[0].record && entries[1].record);
    EXPECT_EQ(entries[0].record->started, sampleCheck().started);
    EXPECT_EQ(entries[1].record->started, older.started);
    EXPECT_FALSE(entries[2].record);
    EXPECT_TRUE(entries[2].path.endsWith("broken.json"));
    EXPECT_FALSE(entries[2].error.isEmpty());
}

TEST(CheckStore, DefaultFolderFollowsAnAbsoluteXdgDataHomeOnly) {
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", "/srv/data");
    EXPECT_EQ(defaultChecksFolder(), "/srv/data/orvane/checks");
    qputenv("XDG_DATA_HOME", "relative/data");
    EXPECT_EQ(defaultChecksFolder(), QDir::homePath() + "/.local/share/orvane/checks");
    if (saved.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", saved);
}

TEST(CheckStore, AnUnsettledResultKeepsItsMarkAndOlderFilesReadAsSettled) {
    CheckRecord r = sampleCheck();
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
