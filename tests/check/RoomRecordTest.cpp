// The room a check was made in, as its file keeps it: the new fields of
// version 2 are added beside the old ones and a file without them reads as
// before.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <functional>

#include "SampleChecks.h"
#include "check/records/CheckFormat.h"
#include "support/QtPrint.h"

using namespace check;

namespace {

// Fills every room field, including a band with no level, a volume change and a mid-check loss, so
// one round trip covers them all.
CheckRecord roomCheck() {
    CheckRecord r = sampleCheck();
    RoomRecord room;
    room.input = QStringLiteral("Built-in Audio Analog Stereo");
    // The 4000 Hz band has no level and must be written as "level_db": null.
    room.setupBands = {{125, -48.5}, {1000, -61.2}, {4000, std::nullopt}};
    room.inputVolumeDb = -3.0;
    room.inputVolumeChanged = true;
    room.inputVolumeChangedToDb = 2.5;
    // 300 s after 09:30:12+01:00 gives the "2026-12-15T09:35:12+01:00" that the JSON is expected
    // to contain.
    room.unwatchedFrom = r.started.addSecs(300);
    room.unwatchedWhy = QStringLiteral("the microphone stopped");
    r.room = room;
    r.results[0].roomBandDb = -60.4;
    r.results[0].noiseVoided = 2;
    return r;
}

TEST(RoomRecord, ReadsBackWithTheDocumentedFields) {
    // Matches the raw JSON text, so the spacing after each colon and the whole-number form "-3"
    // are part of what is checked.
    const QByteArray json = checkToJson(roomCheck());
    for (const char* field : {"\"version\": 2", "\"input\": \"Built-in Audio Analog Stereo\"",
                              "\"setup_bands\"", "\"level_db\": -48.5", "\"level_db\": null",
                              "\"input_volume_db\": -3", "\"input_volume_changed_to_db\": 2.5",
                              "\"unwatched_from\": \"2026-12-15T09:35:12+01:00\"",
                              "\"unwatched_why\": \"the microphone stopped\"",
                              "\"room_band_db\": -60.4", "\"noise_voided\": 2"})
        EXPECT_TRUE(json.contains(field)) << field;
    const ParsedCheck parsed = checkFromJson(json);
    ASSERT_TRUE(parsed.record) << parsed.error.toStdString();
    // The record read back must equal a freshly built roomCheck() in every field.
    EXPECT_EQ(*parsed.record, roomCheck());
}

TEST(RoomRecord, AWatchedRoomToTheEndSavesNoLossAndNoChange) {
    CheckRecord r = roomCheck();
    r.room->unwatchedFrom.reset();
    r.room->unwatchedWhy.clear();
    r.room->inputVolumeChanged = false;
    r.room->inputVolumeChangedToDb.reset();
    const QByteArray json = checkToJson(r);
    // Even when nothing was lost, unwatched_from is written as null, while the changed-to volume
    // is left out entirely.
    EXPECT_TRUE(json.contains("\"unwatched_from\": null"));
    EXPECT_FALSE(json.contains("input_volume_changed_to_db"));
    const ParsedCheck parsed = checkFromJson(json);
    ASSERT_TRUE(parsed.record) << parsed.error.toStdString();
    EXPECT_EQ(*parsed.record, r);
}

// Files saved before the room was watched, and checks made without a
// microphone, carry none of its fields and read as they always did.
TEST(RoomRecord, AVersionTwoFileWithoutTheRoomReadsAsBefore) {
    // sampleCheck has no room, zero voided tones and no band levels. A plain substring search for
    // "room" also catches room_band_db.
    const QByteArray json = checkToJson(sampleCheck());
    for (const char* field : {"room", "noise_voided", "setup_bands", "input_volume"})
        EXPECT_FALSE(json.contains(field)) << field;
    const ParsedCheck parsed = checkFromJson(json);
    ASSERT_TRUE(parsed.record) << parsed.error.toStdString();
    EXPECT_EQ(*parsed.record, sampleCheck());
    EXPECT_FALSE(parsed.record->room.has_value());
    // The missing fields read back as no band level and a voided count of 0.
    for (const EarResult& r : parsed.record->results) {
        EXPECT_FALSE(r.roomBandDb.has_value());
        EXPECT_EQ(r.noiseVoided, 0);
    }
}

TEST(RoomRecord, AMalformedRoomMakesTheFileUnreadableWithTheFieldNamed) {
    const struct {
        const char* name;
        std::function<void(QJsonObject&)> spoil;
        const char* named;
    } cases[] = {
        {"not an object", [](QJsonObject& o) { o["room"] = 3; }, "room"},
        {"bands not a list",
         [](QJsonObject& o) {
             // toObject() hands back a copy, so each nested object is edited and then assigned
             // back into its parent.
             QJsonObject room = o["room"].toObject();
             room["setup_bands"] = "loud";
             o["room"] = room;
         },
         "setup_bands"},
        {"level out of range",
         [](QJsonObject& o) {
             QJsonObject room = o["room"].toObject();
             // A volume far outside any range the reader accepts. The error must name
             // input_volume_db, not just "room".
             room["input_volume_db"] = 1e9;
             o["room"] = room;
         },
         "input_volume_db"},
        {"negative voided count",
         [](QJsonObject& o) {
             QJsonArray results = o["results"].toArray();
             QJsonObject first = results[0].toObject();
             first["noise_voided"] = -1;
             results[0] = first;
             o["results"] = results;
         },
         "noise_voided"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh, valid roomCheck() document, so only the one spoiled field
        // can cause the failure.
        QJsonObject o = QJsonDocument::fromJson(checkToJson(roomCheck())).object();
        c.spoil(o);
        const ParsedCheck parsed = checkFromJson(QJsonDocument(o).toJson());
        EXPECT_FALSE(parsed.record.has_value());
        // A rejected file gives no record, and its error text names the field at fault.
        EXPECT_TRUE(parsed.error.contains(c.named)) << parsed.error.toStdString();
    }
}

}  // namespace
