#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimeZone>

#include <functional>

#include "check/CheckComparison.h"
#include "check/CheckNotes.h"
#include "check/CheckStore.h"

using namespace check;

namespace {

EarResult measured(Ear ear, int frequencyHz, int thresholdDb, int loudestDb, double peakDbfs) {
    EarResult r;
    r.ear = ear;
    r.frequencyHz = frequencyHz;
    r.status = ResultStatus::Measured;
    r.thresholdDb = thresholdDb;
    r.loudestDb = loudestDb;
    r.peakDbfs = peakDbfs;
    return r;
}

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
    r.results.resize(4);
    r.results[0] = measured(Ear::Right, 1000, 5, 30, -61.25);
    r.results[1].ear = Ear::Right;
    r.results[1].frequencyHz = 8000;
    r.results[1].status = ResultStatus::NoResponse;
    r.results[1].loudestDb = 45;
    r.results[1].peakDbfs = -0.5;
    r.results[2].ear = Ear::Left;
    r.results[2].frequencyHz = 250;
    r.results[2].status = ResultStatus::NotTested;
    r.results[3].ear = Ear::Left;
    r.results[3].frequencyHz = 1000;
    r.results[3].status = ResultStatus::BelowRange;
    r.results[3].quietestDb = -60;
    r.results[3].loudestDb = -20;
    r.results[3].peakDbfs = -101.5;
    r.retest = measured(Ear::Right, 1000, 10, 30, -56.25);
    r.falseAlarms = 2;
    r.presentations = 57;
    r.catchPresentations = 7;
    r.catchFalseAlarms = 1;
    r.outputVolumeDb = -12.5;
    r.setup = SetupRecord{1000, -20, QStringLiteral("passed")};
    return r;
}

// The same check as a version-1 file holds it: no volume, set-up or peaks.
CheckRecord versionOneCheck() {
    CheckRecord r = sampleCheck();
    r.formatVersion = 1;
    r.results.pop_back();
    for (EarResult& result : r.results) result.peakDbfs.reset();
    r.retest->peakDbfs.reset();
    r.catchPresentations = r.catchFalseAlarms = 0;
    r.outputVolumeDb.reset();
    r.setup.reset();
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
         {"\"format\": \"orvane-hearing-check\"", "\"version\": 2",
          "\"started\": \"2026-12-15T09:30:12+01:00\"", "\"complete\": true",
          "\"output_level\": 12", "\"duration_ms\": 1000", "\"ramp_ms\": 25", "\"pulsed\": true",
          "\"status\": \"no response\"", "\"threshold_db\": null", "\"false_alarms\": 2",
          "\"presentations\": 57", "\"output_volume_db\": -12.5", "\"reference_hz\": 1000",
          "\"reference_db\": -20", "\"ear_check\": \"passed\"", "\"peak_dbfs\": -61.25",
          "\"status\": \"below range\"", "\"quietest_db\": -60", "\"catch_presentations\": 7",
          "\"catch_false_alarms\": 1", "\"method\": \"standard\""})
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
    newer.replace("\"version\": 2", "\"version\": 3");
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

TEST(CheckStore, VersionOneFilesStillReadAndAreWrittenBackAsVersionOne) {
    const QByteArray json = checkToJson(versionOneCheck());
    EXPECT_TRUE(json.contains("\"version\": 1"));
    for (const char* field : {"output_volume_db", "setup", "peak_dbfs", "catch_", "method"})
        EXPECT_FALSE(json.contains(field)) << field;
    const ParsedCheck parsed = checkFromJson(json);
    ASSERT_TRUE(parsed.record.has_value()) << parsed.error.toStdString();
    EXPECT_EQ(parsed.record->formatVersion, 1);
    EXPECT_EQ(*parsed.record, versionOneCheck());
}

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
        ASSERT_TRUE(json.contains(c.removed)) << c.removed;
        json.replace(c.removed, "");
        const ParsedCheck parsed = checkFromJson(json);
        EXPECT_FALSE(parsed.record.has_value()) << c.named;
        EXPECT_TRUE(parsed.error.contains(c.named)) << parsed.error.toStdString();
    }
    // The set-up object, which is the last field but one.
    QJsonObject o = QJsonDocument::fromJson(good).object();
    o.remove("setup");
    const ParsedCheck noSetup = checkFromJson(QJsonDocument(o).toJson());
    EXPECT_FALSE(noSetup.record.has_value());
    EXPECT_TRUE(noSetup.error.contains("setup")) << noSetup.error.toStdString();
    // "below range" is not a version-1 status.
    QByteArray oldBelow = checkToJson(versionOneCheck());
    oldBelow.replace("\"no response\"", "\"below range\"");
    EXPECT_FALSE(checkFromJson(oldBelow).record.has_value());
}

TEST(CheckStore, AnUnknownVolumeIsWrittenAsNullAndReadBack) {
    CheckRecord r = sampleCheck();
    r.outputVolumeDb.reset();
    const QByteArray json = checkToJson(r);
    EXPECT_TRUE(json.contains("\"output_volume_db\": null"));
    const ParsedCheck parsed = checkFromJson(json);
    ASSERT_TRUE(parsed.record.has_value()) << parsed.error.toStdString();
    EXPECT_EQ(*parsed.record, r);
}

TEST(CheckComparison, OnlyChecksMadeTheSameWayCompareAndTheOthersSayWhy) {
    struct Row {
        const char* name;
        std::function<void(CheckRecord&)> change;
        bool comparable;
        const char* reason;
    };
    const Row rows[] = {
        {"the same settings", [](CheckRecord&) {}, true, ""},
        {"a volume 0.4 dB away", [](CheckRecord& r) { r.outputVolumeDb = -12.1; }, true, ""},
        {"another volume", [](CheckRecord& r) { r.outputVolumeDb = -6.0; }, false,
         "made at another volume: \u22126.0 dB"},
        {"another output", [](CheckRecord& r) { r.device = "Speakers"; }, false,
         "made on another output: Speakers"},
        {"another slider position", [](CheckRecord& r) { r.outputLevel = 9; }, false,
         "made at another Volume slider position: 9"},
        {"another base amplitude", [](CheckRecord& r) { r.baseAmplitude = 100; }, false,
         "made with another base amplitude: 100"},
        {"another sample rate", [](CheckRecord& r) { r.sampleRate = 48000; }, false,
         "made at another sample rate: 48000 Hz"},
        {"a volume that could not be read", [](CheckRecord& r) { r.outputVolumeDb.reset(); },
         false, "made with an output volume that could not be read"},
        {"a version-1 file", [](CheckRecord& r) { r = versionOneCheck(); }, false,
         "made before volumes were recorded"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CheckRecord other = sampleCheck();
        row.change(other);
        const Comparability c = comparability(sampleCheck(), other);
        EXPECT_EQ(c.comparable, row.comparable);
        EXPECT_EQ(c.reason, QString::fromUtf8(row.reason));
    }
    // Version-1 files compare among themselves on the same terms.
    CheckRecord oldOther = versionOneCheck();
    EXPECT_TRUE(comparability(versionOneCheck(), oldOther).comparable);
    oldOther.outputLevel = 3;
    EXPECT_FALSE(comparability(versionOneCheck(), oldOther).comparable);
}

TEST(CheckNotes, TheRetestDisagreesOnlyBeyondFiveDecibels) {
    const struct {
        std::optional<int> first, retest;
        std::optional<int> difference;
        bool disagrees;
    } rows[] = {
        {5, 5, 0, false},  {5, 10, 5, false}, {5, 0, 5, false},
        {5, 15, 10, true}, {15, 5, 10, true}, {5, std::nullopt, std::nullopt, false},
        {std::nullopt, 5, std::nullopt, false},
    };
    for (const auto& row : rows) {
        CheckRecord r = sampleCheck();
        r.results[0].thresholdDb = row.first;
        r.results[0].status = row.first ? ResultStatus::Measured : ResultStatus::NoResponse;
        r.retest->thresholdDb = row.retest;
        EXPECT_EQ(retestDifferenceDb(r), row.difference);
        EXPECT_EQ(retestDisagrees(r), row.disagrees);
        EXPECT_EQ(resultNotes(r).join("\n").contains("retest"), row.disagrees);
    }
}

TEST(CheckNotes, EarsFortyDecibelsApartGetTheCrossHearingNote) {
    const struct {
        int right, left;
        bool noted;
    } rows[] = {{0, 39, false}, {0, 40, true}, {50, 5, true}, {20, 20, false}};
    for (const auto& row : rows) {
        CheckRecord r = sampleCheck();
        r.results[3] = measured(Ear::Left, 1000, row.left, 60, -40.0);
        r.results[0].thresholdDb = row.right;
        r.retest->thresholdDb = row.right;
        EXPECT_EQ(crossHearingFrequencies(r), row.noted ? std::vector<int>{1000} : std::vector<int>{});
        const QString notes = resultNotes(r).join("\n");
        EXPECT_EQ(notes.contains("the better ear may have heard the poorer ear's tone"), row.noted)
            << notes.toStdString();
        if (row.noted) {
            EXPECT_TRUE(notes.contains("at 1000 Hz"));
        }
    }
}

TEST(CheckNotes, PressesWithNoToneAreNotedFromTheGapsOrTheCatchPresentations) {
    const struct {
        int falseAlarms, presentations, catches, catchAlarms;
        bool noted;
    } rows[] = {{0, 60, 8, 0, false}, {2, 60, 8, 0, false}, {6, 60, 8, 0, true},
                {2, 60, 8, 2, true},  {2, 60, 9, 2, false}, {1, 60, 2, 1, false}};
    for (const auto& row : rows) {
        CheckRecord r = sampleCheck();
        r.falseAlarms = row.falseAlarms;
        r.presentations = row.presentations;
        r.catchPresentations = row.catches;
        r.catchFalseAlarms = row.catchAlarms;
        EXPECT_EQ(manyFalseAlarms(r), row.noted) << row.falseAlarms << " " << row.catchAlarms;
        const QString notes = resultNotes(r).join("\n");
        EXPECT_EQ(notes.contains("silent presentations"), row.noted) << notes.toStdString();
    }
}
