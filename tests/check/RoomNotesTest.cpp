// What the notes and the "Over time" messages say about the room a check
// was made in.
#include <gtest/gtest.h>

#include <functional>

#include "SampleChecks.h"
#include "check/records/HearingTrend.h"
#include "check/records/RoomNotes.h"
#include "support/QtPrint.h"

using namespace check;

namespace {

// A check whose room was watched to the end, every band at -60 dB.
CheckRecord watched(const QDateTime& started = QDateTime(QDate(2026, 12, 15), QTime(9, 30, 12),
                                                         QTimeZone(3600))) {
    // Starts from sampleCheck(), so results, retest and the other fields come from there. The
    // default start is the same 09:30:12 at +01:00, which gives the "15 Dec 2026" that the
    // louder-room note names.
    CheckRecord r = sampleCheck();
    r.started = started;
    // The check lasts 420 s (seven minutes). A change that moves unwatchedFrom stays inside this
    // span: 40 s and 300 s both fall before the end.
    r.finished = started.addSecs(420);
    RoomRecord room;
    room.input = QStringLiteral("Laptop Microphone");
    // Only these four bands exist. A setBand call for any other frequency changes nothing.
    for (const int f : {250, 1000, 4000, 8000}) room.setupBands.push_back({f, -60.0});
    room.inputVolumeDb = -6.0;
    r.room = room;
    return r;
}

// Dereferences r.room, so the check must still have a room. A nullopt level leaves the band in
// place with no level. If no band has frequency f, the record is left as it was.
void setBand(CheckRecord& r, int f, std::optional<double> db) {
    for (RoomBandLevel& band : r.room->setupBands)
        if (band.frequencyHz == f) band.levelDb = db;
}

// One row of the notes table. The change is applied to a fresh watched() check, and expected is
// the whole list roomNotes must return, in order; an empty list means no note at all.
struct NoteRow {
    const char* name;
    std::function<void(CheckRecord&)> change;
    QStringList expected;
};

// Named in test output by the row's name.
void PrintTo(const NoteRow& row, std::ostream* out) { *out << row.name; }

class RoomNote : public testing::TestWithParam<NoteRow> {};

// Every row gets its own watched() copy, so no change leaks into the next row.
TEST_P(RoomNote, SaysWhatTheRoomDid) {
    CheckRecord r = watched();
    GetParam().change(r);
    EXPECT_EQ(roomNotes(r), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RoomNote,
    testing::Values(
        NoteRow{"SavedBeforeTheWatch", [](CheckRecord& r) { r.room.reset(); }, {}},
        NoteRow{"NoneChosen",
                [](CheckRecord& r) {
                    // A room record with no bands, unwatched from the very start. The expected
                    // note shows the reason capitalised and ended with a full stop.
                    r.room = RoomRecord{};
                    r.room->unwatchedFrom = r.started;
                    r.room->unwatchedWhy = QStringLiteral("no microphone was chosen");
                },
                {"The room's noise was not watched. No microphone was chosen."}},
        NoteRow{"QuietRoom", [](CheckRecord&) {}, {}},
        NoteRow{"VoidedAtTwoFrequencies",
                [](CheckRecord& r) {
                    // In sampleCheck, results[0] is right 1000 Hz and results[1] is right 8000 Hz.
                    // The counts add up to 2 + 1 = 3 tones, and both frequencies are named.
                    // VoidedOnce voids only the retest, also at 1000 Hz, and the wording turns
                    // singular.
                    r.results[0].noiseVoided = 2;  // right 1000 Hz
                    r.results[1].noiseVoided = 1;  // right 8000 Hz
                },
                {"Noise in the room may have hidden 3 tones at 1000 and 8000 Hz; they were not "
                 "scored and played again once the room was quiet."}},
        NoteRow{"VoidedOnce",
                [](CheckRecord& r) { r.retest->noiseVoided = 1; },
                {"Noise in the room may have hidden a tone at 1000 Hz; it was not scored and "
                 "played again once the room was quiet."}},
        NoteRow{"MutedAtSetUp",
                [](CheckRecord& r) {
                    // With the set-up bands cleared, the expected note gives no time, even though
                    // unwatchedFrom is 40 s in. LostMidCheck keeps its bands and gets a time.
                    r.room->setupBands.clear();
                    r.room->unwatchedFrom = r.started.addSecs(40);
                    r.room->unwatchedWhy = QStringLiteral("the microphone heard nothing (muted?)");
                },
                {"The room's noise was not watched. The microphone heard nothing (muted?)."}},
        NoteRow{"LostMidCheck",
                [](CheckRecord& r) {
                    // 09:30:12 plus 300 s is 09:35:12, the time printed in the note. It is shown
                    // in the check's own +01:00 offset.
                    r.room->unwatchedFrom = r.started.addSecs(300);
                    r.room->unwatchedWhy = QStringLiteral("the microphone stopped");
                },
                {"The room's noise was not watched from 09:35:12 on: the microphone stopped."}},
        NoteRow{"InputVolumeChanged",
                [](CheckRecord& r) {
                    // The volume goes from -6 dB to 0 dB, but the expected note does not state
                    // either figure.
                    r.room->inputVolumeChanged = true;
                    r.room->inputVolumeChangedToDb = 0.0;
                },
                {"The microphone's volume changed during the check; the room was watched at "
                 "the new volume."}}),
    [](const auto& info) { return std::string(info.param.name); });

// louder lists the frequencies louderRoomFrequencies must return, in ascending order. LouderAtTwo
// sets 4000 Hz before 250 Hz and still expects {250, 4000}.
struct LouderRow {
    const char* name;
    std::function<void(CheckRecord& later, CheckRecord& baseline)> change;
    std::vector<int> louder;
};

// Named in test output by the row's name.
void PrintTo(const LouderRow& row, std::ostream* out) { *out << row.name; }

class LouderRoom : public testing::TestWithParam<LouderRow> {};

TEST_P(LouderRoom, ComparesOnlyTheSameInputAtTheSameVolume) {
    CheckRecord baseline = watched();
    // Both rooms are identical to start with: same input, -6 dB volume and every band at -60 dB.
    // The later check starts 60 days after the baseline.
    CheckRecord later = watched(baseline.started.addDays(60));
    GetParam().change(later, baseline);
    EXPECT_EQ(louderRoomFrequencies(later, baseline), GetParam().louder);
    // Checks the notes only by whether they mention the baseline's date. That phrase must appear
    // exactly when some frequency is louder.
    const QString notes = roomNotes(later, &baseline).join("\n");
    EXPECT_EQ(notes.contains("louder than at the check of 15 Dec 2026"), !GetParam().louder.empty())
        << notes.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LouderRoom,
    testing::Values(LouderRow{"SameRoom", [](CheckRecord&, CheckRecord&) {}, {}},
                    LouderRow{"LouderAtTwo",
                              [](CheckRecord& later, CheckRecord&) {
                                  // 4000 Hz is 7 dB over the baseline's -60 dB and 250 Hz is 20 dB
                                  // over; both are reported. WithinTheMargin is 5.5 dB over and is
                                  // not reported, so the margin lies between 5.5 and 7 dB.
                                  setBand(later, 4000, -53.0);
                                  setBand(later, 250, -40.0);
                              },
                              {250, 4000}},
                    LouderRow{"WithinTheMargin",
                              [](CheckRecord& later, CheckRecord&) { setBand(later, 4000, -54.5); },
                              {}},
                    LouderRow{"QuieterIsNotNoted",
                              [](CheckRecord& later, CheckRecord&) { setBand(later, 4000, -80.0); },
                              {}},
                    LouderRow{"BaselineSilentBand",
                              [](CheckRecord& later, CheckRecord& baseline) {
                                  // A baseline band with no level is still compared: even -90 dB
                                  // in the later check counts as louder.
                                  setBand(baseline, 8000, std::nullopt);
                                  setBand(later, 8000, -90.0);
                              },
                              {8000}},
                    LouderRow{"OtherInput",
                              [](CheckRecord& later, CheckRecord&) {
                                  setBand(later, 4000, -30.0);
                                  // A different input suppresses the comparison, even with 4000 Hz
                                  // 30 dB louder.
                                  later.room->input = QStringLiteral("USB Headset");
                              },
                              {}},
                    LouderRow{"OtherInputVolume",
                              [](CheckRecord& later, CheckRecord&) {
                                  setBand(later, 4000, -30.0);
                                  // The same input at 0 dB instead of -6 dB is not compared
                                  // either.
                                  later.room->inputVolumeDb = 0.0;
                              },
                              {}},
                    LouderRow{"UnknownInputVolume",
                              [](CheckRecord& later, CheckRecord& baseline) {
                                  setBand(later, 4000, -30.0);
                                  // Two unknown volumes are not treated as equal, so nothing is
                                  // compared.
                                  later.room->inputVolumeDb.reset();
                                  baseline.room->inputVolumeDb.reset();
                              },
                              {}},
                    LouderRow{"BaselineNotWatched",
                              [](CheckRecord& later, CheckRecord& baseline) {
                                  setBand(later, 4000, -30.0);
                                  // A baseline saved without a room record gives nothing to
                                  // compare against.
                                  baseline.room.reset();
                              },
                              {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A confirmed 15 dB shift at 1000 Hz in the right ear, in two checks after
// the baseline; the last was made in a room louder at 4000 Hz.
TEST(RoomTrend, MessagesOfACheckInALouderRoomSaySo) {
    const CheckRecord baseline = watched();
    CheckRecord second = watched(baseline.started.addDays(30));
    CheckRecord third = watched(baseline.started.addDays(60));
    // Raises the right 1000 Hz threshold (results[0]) from the baseline's 5 dB to 25 dB in both
    // later checks, so the shift repeats.
    for (CheckRecord* r : {&second, &third}) r->results[0].thresholdDb = 5 + 20;
    // Only the third check gets a louder band: 4000 Hz at -45 dB, 15 dB over the baseline.
    setBand(third, 4000, -45.0);
    // The baseline is passed on its own and also as the first check in the series.
    const std::vector<TrendMessage> messages = trendMessages(baseline, {baseline, second, third});
    ASSERT_FALSE(messages.empty());
    int louder = 0;
    for (const TrendMessage& m : messages) {
        // Messages are tied to checks by start time. The three checks start 0, 30 and 60 days
        // apart, so the times cannot collide.
        const bool inThird = m.checkStarted == third.started;
        EXPECT_EQ(m.text.endsWith(" That check was made in a louder room at 4000 Hz."), inThird)
            << m.text.toStdString();
        // The bool adds 0 or 1, counting the messages that belong to the third check.
        louder += inThird;
    }
    // Without this, the endsWith check could pass with no message from the third check at all.
    EXPECT_GT(louder, 0);
}

}  // namespace
