// Whole checks with the room watched: a fake room says when noise sounded
// during a tone, and simulated listeners miss the tones noise hides.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <random>

#include "Listeners.h"
#include "check/procedure/CheckLevel.h"
#include "check/procedure/CheckSession.h"
#include "support/CheckFakes.h"
#include "support/FakeRoom.h"
#include "support/QtPrint.h"

using namespace check;
using checktest::AllFrequencies;
using checktest::FakeRoom;
using checktest::FakeTonePlayer;
using checktest::ManualClock;
using checktest::PlayedTone;
using checktest::thresholdDb;

namespace {

constexpr int kBase = 2000;

// Fixture that runs a real CheckSession on a ManualClock with a FakeTonePlayer. A simulated
// listener lives in the player's onPlay hook and answers by scheduling presses on the clock, so a
// whole check runs in simulated time. The finished record and every notice are caught through the
// session's callbacks.
class RoomRig : public ::testing::Test {
protected:
    ManualClock clock;
    FakeTonePlayer player{clock};
    CheckSession session{clock, player};
    FakeRoom room;
    // Set only by onFinished; runToEnd stops as soon as it holds a value, so tests that run
    // several checks reset it before each one.
    std::optional<CheckRecord> finished;
    std::vector<QString> notices;
    // Per tone of the searches, in order: frequency and level it was played at.
    std::vector<std::pair<int, double>> tones;

    void SetUp() override {
        session.onFinished = [this](const CheckRecord& record, const QString&) {
            finished = record;
        };
        session.onNotice = [this](const QString& text) { notices.push_back(text); };
    }

    // Both ears and every frequency. Passing nullptr leaves the room unwatched; the seed is handed
    // to the session so a watched and an unwatched run can share the same order of tones.
    static CheckSetup setupFor(RoomMonitor* watched, std::uint32_t seed = 1) {
        CheckSetup setup;
        setup.ears = {Ear::Right, Ear::Left};
        setup.frequencies = AllFrequencies;
        setup.baseAmplitude = kBase;
        setup.output = ToneOutput{3, QStringLiteral("Headphones"), 44100, 15};
        setup.seed = seed;
        setup.room = watched;
        return setup;
    }

    // Peak the listener compares a tone against: the peak at level 0 for frequency f, scaled by
    // 10^(levelDb/20). For example, levelDb 20 gives ten times that peak, and -6 gives about half
    // of it.
    static double sinkPeak(int f, double levelDb) {
        const double at = static_cast<double>(amplitudeAtLevel(kBase, f, 0).peak);
        return at * std::pow(10.0, levelDb / 20.0);
    }

    // Outside the searches there is no progress, so the reference frequency is assumed.
    int testedFrequency() const {
        const std::optional<CheckProgress> p = session.progress();
        return p ? p->frequencyHz : ReferenceHz;
    }

    // A consistent listener who misses every tone of the searches `noisy`
    // says noise hid;
    // the room hears that noise whether or not it is watched.
    void listen(std::function<bool()> noisy = [] { return false; }) {
        // Replaces any earlier hook, so each pass of a looping test installs a fresh listener with
        // its own `noisy`.
        player.onPlay = [this, noisy](const PlayedTone& tone) {
            if (session.settingUp()) return;  // the reference tone, answered by ear
            const auto [ear, peak] = earAndPeak(tone);
            const int f = testedFrequency();
            // Recorded before masking is decided, so voided tones are listed too; the burst tests
            // compare tones[4] with its replay at tones[5].
            tones.emplace_back(f, peak);
            // `noisy` is called exactly once per search tone, which makes counters in it number
            // the search tones from 1.
            room.noisyTone = noisy();
            // Noise masks a tone only in the band around it.
            const bool masked = room.noisyTone && (room.noisyHz == 0 || room.noisyHz == f);
            // Heard when the peak reaches 2.5 dB below the listener's threshold for that ear and
            // frequency. The same tone always gets the same answer, so thresholds can be compared
            // exactly between runs.
            const double threshold = sinkPeak(f, thresholdDb(ear, f) - 2.5);
            if (peak >= threshold && !masked)
                clock.callAt(tone.onsetMs + 450, [this] { session.press(); });
        };
    }

    // Starts the check, which plays the reference tone first. It answers with the ear whose
    // channel carried the tone, after the tone has ended. It then empties the logs so that later
    // indices count only search tones.
    void begin(const CheckSetup& setup) {
        ASSERT_EQ(session.begin(setup), QString());
        ASSERT_TRUE(session.settingUp());
        const PlayedTone tone = player.played.back();
        clock.advanceTo(tone.endMs + 500);
        session.answerEar(tone.leftPeak > 0 ? Ear::Left : Ear::Right);
        ASSERT_FALSE(session.settingUp());
        player.played.clear();
        tones.clear();
    }

    // Steps through scheduled clock events one at a time until the record arrives or nothing is
    // left to run. The four-hour bound stops a check that would never end.
    void runToEnd() {
        while (!finished && clock.runNext()) ASSERT_LT(clock.nowMs(), 4 * 3600 * 1000);
        ASSERT_TRUE(finished.has_value());
    }

    // Keyed by ear and frequency; if a record held two results for one key, the later one would
    // win.
    static std::map<std::pair<Ear, int>, std::optional<int>> thresholdsOf(const CheckRecord& r) {
        std::map<std::pair<Ear, int>, std::optional<int>> out;
        for (const EarResult& result : r.results)
            out[{result.ear, result.frequencyHz}] = result.thresholdDb;
        return out;
    }

    // The thresholds of the same listener in a quiet room with no microphone.
    std::map<std::pair<Ear, int>, std::optional<int>> quietThresholds(std::uint32_t seed) {
        ManualClock otherClock;
        FakeTonePlayer otherPlayer{otherClock};
        CheckSession other{otherClock, otherPlayer};
        std::optional<CheckRecord> done;
        other.onFinished = [&](const CheckRecord& r, const QString&) { done = r; };
        otherPlayer.onPlay = [&](const PlayedTone& tone) {
            const auto [ear, peak] = earAndPeak(tone);
            const std::optional<CheckProgress> p = other.progress();
            const int f = p ? p->frequencyHz : ReferenceHz;
            if (peak >= sinkPeak(f, thresholdDb(ear, f) - 2.5))
                otherClock.callAt(tone.onsetMs + 450, [&] { other.press(); });
        };
        EXPECT_EQ(other.begin(setupFor(nullptr, seed)), QString());
        const PlayedTone ref = otherPlayer.played.back();
        otherClock.advanceTo(ref.endMs + 500);
        other.answerEar(ref.leftPeak > 0 ? Ear::Left : Ear::Right);
        while (!done && otherClock.runNext()) {
        }
        EXPECT_TRUE(done.has_value());
        // If the check never finished, an empty map is returned instead of dereferencing, so the
        // caller's comparison fails.
        return done ? thresholdsOf(*done) : decltype(thresholdsOf(*done)){};
    }
};

// The fake room stays quiet at -62 dB in every band, so nothing is voided and the levels match a
// check with no microphone at all.
TEST_F(RoomRig, QuietRoomVoidsNothingAndKeepsItsLevels) {
    listen();
    begin(setupFor(&room));
    runToEnd();
    const CheckRecord& r = *finished;
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(session.noiseVoided(), 0);
    EXPECT_EQ(thresholdsOf(r), quietThresholds(1));
    ASSERT_TRUE(r.room.has_value());
    EXPECT_EQ(r.room->input, "Laptop Microphone");
    EXPECT_EQ(r.room->setupBands.size(), AllFrequencies.size());
    for (const RoomBandLevel& band : r.room->setupBands) EXPECT_EQ(band.levelDb, -62.0);
    EXPECT_EQ(r.room->inputVolumeDb, -6.0);
    EXPECT_FALSE(r.room->inputVolumeChanged);
    EXPECT_FALSE(r.room->unwatchedFrom.has_value());
    for (const EarResult& result : r.results) {
        EXPECT_EQ(result.noiseVoided, 0);
        ASSERT_TRUE(result.roomBandDb.has_value()) << result.frequencyHz;
        EXPECT_NEAR(*result.roomBandDb, -62.0, 1e-9);
    }
    // Every tone was judged, and the first came only after the room's quiet was measured.
    EXPECT_EQ(room.references, 1);
    EXPECT_EQ(room.judged, r.presentations);
}

struct BurstRow {
    const char* name;
    // Doubles as the expected count of voided tones for the row.
    int noisyHz;  // 0: the band of the tone under test
    int voided;
};

// Named in test output by the row's name.
void PrintTo(const BurstRow& row, std::ostream* out) { *out << row.name; }

class RoomBursts : public RoomRig, public testing::WithParamInterface<BurstRow> {};

// Only the fifth search tone is noisy. Whether it is voided depends on whether the noise lies in
// that tone's band.
TEST_P(RoomBursts, BurstDuringTheFifthToneVoidsItOnlyInItsBand) {
    const BurstRow row = GetParam();
    int n = 0;
    listen([&] { return ++n == 5; });
    bool sawWaiting = false;
    // The wait for quiet must be shown as a pause carrying the noise message.
    session.onProgress = [&] {
        if (session.waitingForQuiet()) {
            sawWaiting = true;
            EXPECT_TRUE(session.paused());
            EXPECT_EQ(session.pauseMessage(), NoiseWaitMessage);
        }
    };
    begin(setupFor(&room));
    // 4000 Hz: another band than the fifth tone's, which is early in the check.
    room.noisyHz = row.noisyHz;
    runToEnd();
    EXPECT_EQ(session.noiseVoided(), row.voided);
    EXPECT_EQ(sawWaiting, row.voided > 0);
    EXPECT_EQ(thresholdsOf(*finished), quietThresholds(1));
    EXPECT_EQ(finished->falseAlarms, 0);
    if (row.voided > 0) {
        ASSERT_GE(tones.size(), 6u);
        // The replay has the same frequency and level, so the voided tone leaves the search
        // unchanged.
        EXPECT_EQ(tones[5], tones[4]) << "the voided tone is presented again as it was";
        // Voided tones are played but are not counted as presentations.
        EXPECT_EQ(finished->presentations, static_cast<int>(tones.size()) - row.voided);
        int voidedAt = 0;
        for (const EarResult& result : finished->results) voidedAt += result.noiseVoided;
        EXPECT_EQ(voidedAt, row.voided);
    }
}

INSTANTIATE_TEST_SUITE_P(Bands, RoomBursts,
                         testing::Values(BurstRow{"TestedBand", 0, 1},
                                         BurstRow{"OtherBand", 4000, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Random bursts hide a quarter of the tones from the listener: without the
// watch the misses raise thresholds; with it every hidden tone is voided and
// played again, and the thresholds are those of a quiet room.
TEST_F(RoomRig, RandomBurstsBiasThresholdsOnlyWithoutTheWatch) {
    // Each seed gets its own burst sequence. The generator is rebuilt inside the inner loop, so
    // the watched and the unwatched run hide the same tones.
    for (const std::uint32_t seed : {3u, 11u, 29u}) {
        SCOPED_TRACE(seed);
        const auto quiet = quietThresholds(seed);
        for (const bool watched : {false, true}) {
            SCOPED_TRACE(watched ? "watched" : "not watched");
            // Cleared so runToEnd waits for this pass's record instead of stopping on the last
            // one.
            finished.reset();
            std::mt19937 noise(seed * 7919u);
            std::bernoulli_distribution burst(0.25);
            listen([&] { return burst(noise); });
            begin(setupFor(watched ? &room : nullptr, seed));
            runToEnd();
            const auto got = thresholdsOf(*finished);
            int raised = 0;
            for (const auto& [key, threshold] : got) {
                const auto expected = quiet.at(key);
                if (watched) {
                    EXPECT_EQ(threshold, expected) << key.second << " Hz";
                } else if (threshold && expected) {
                    // Misses only ever make a threshold look worse.
                    EXPECT_GE(*threshold, *expected) << key.second << " Hz";
                    // Counts the thresholds the hidden tones pushed up.
                    raised += *threshold > *expected;
                } else if (expected) {
                    ++raised;  // not found at all
                }
            }
            if (!watched) {
                // Without the watch, each seed must show at least one raised or lost threshold.
                EXPECT_GT(raised, 0);
            }
            EXPECT_TRUE(finished->complete);
        }
    }
}

struct SilentRow {
    const char* name;
    // The answer given when the session asks about a silent microphone: true goes on unwatched,
    // false measures the room again.
    bool goOnWithout;
};

// Named in test output by the row's name.
void PrintTo(const SilentRow& row, std::ostream* out) { *out << row.name; }

class MutedMicrophone : public RoomRig, public testing::WithParamInterface<SilentRow> {};

TEST_P(MutedMicrophone, IsReportedAndTheCheckGoesOnWithOrWithoutIt) {
    const SilentRow row = GetParam();
    // Silent from the start, so the first room measurement hears nothing and the session asks.
    room.silent = true;
    int asked = 0;
    session.onMicrophoneSilent = [&] {
        ++asked;
        // Unmuted before the room is measured again.
        if (!row.goOnWithout) room.silent = false;
        return row.goOnWithout;
    };
    listen();
    begin(setupFor(&room));
    runToEnd();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(finished->complete);
    ASSERT_TRUE(finished->room.has_value());
    if (row.goOnWithout) {
        // Going on without the microphone leaves one room measurement and judges no tone;
        // measuring again makes two and judges every tone.
        EXPECT_EQ(room.references, 1);
        EXPECT_EQ(room.judged, 0);
        EXPECT_TRUE(finished->room->unwatchedFrom.has_value());
        EXPECT_TRUE(finished->room->unwatchedWhy.contains("heard nothing"));
        EXPECT_TRUE(finished->room->setupBands.empty());
    } else {
        EXPECT_EQ(room.references, 2);
        EXPECT_EQ(room.judged, finished->presentations);
        EXPECT_FALSE(finished->room->unwatchedFrom.has_value());
        EXPECT_EQ(finished->room->setupBands.size(), AllFrequencies.size());
    }
    EXPECT_EQ(thresholdsOf(*finished), quietThresholds(1));
}

INSTANTIATE_TEST_SUITE_P(Answers, MutedMicrophone,
                         testing::Values(SilentRow{"GoOnWithout", true},
                                         SilentRow{"MeasureAgain", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The microphone is lost as the tenth search tone starts, so only the nine before it are judged.
// The check ends unwatched, with the loss reported in a single notice.
TEST_F(RoomRig, LostMicrophoneIsSaidOnceAndTheCheckGoesOnUnwatched) {
    int n = 0;
    listen([&] {
        if (++n == 10) room.lostNow = true;
        return false;
    });
    begin(setupFor(&room));
    runToEnd();
    EXPECT_TRUE(finished->complete);
    EXPECT_EQ(std::count(notices.begin(), notices.end(), MicrophoneLostNotice), 1);
    ASSERT_TRUE(finished->room.has_value());
    ASSERT_TRUE(finished->room->unwatchedFrom.has_value());
    // The moment the watch stopped lies within the check.
    EXPECT_GE(*finished->room->unwatchedFrom, finished->started);
    EXPECT_LE(*finished->room->unwatchedFrom, finished->finished);
    EXPECT_EQ(room.judged, 9);
    EXPECT_EQ(thresholdsOf(*finished), quietThresholds(1));
}

TEST_F(RoomRig, NoiseThatGoesOnOffersToStopAndNoKeepsWaiting) {
    int n = 0;
    listen([&] { return ++n == 3; });
    // Noise lasts a little longer than two offer periods, so the session offers to stop twice.
    room.pollsUntilQuiet = 2 * NoiseWaitOfferMs / RoomPollMs + 5;
    std::vector<std::int64_t> offers;
    // The first offer answers no, so the session keeps waiting; the second answers yes, so the
    // check stops incomplete.
    session.onLongNoise = [&] {
        offers.push_back(clock.nowMs());
        return offers.size() == 2;
    };
    begin(setupFor(&room));
    // Presses while waiting answer nothing and count as nothing.
    session.onProgress = [&] {
        if (session.waitingForQuiet()) session.press();
    };
    runToEnd();
    ASSERT_EQ(offers.size(), 2u);
    EXPECT_NEAR(static_cast<double>(offers[1] - offers[0]), NoiseWaitOfferMs, RoomPollMs);
    EXPECT_FALSE(finished->complete);
    EXPECT_EQ(finished->falseAlarms, 0);
    // Only the two tones before the noisy third were counted.
    EXPECT_EQ(finished->presentations, 2);
}

// Turned up by 10 dB during the set-up step (the reference is measured at
// the new volume) or during the searches (noted; the reference follows).
TEST_F(RoomRig, InputVolumeChangeIsNotedAndDoesNotReadAsNoise) {
    for (const int changedAtTone : {0, 8}) {
        SCOPED_TRACE(changedAtTone);
        finished.reset();
        // Each pass starts from the room's starting volume, because the fake is never set back.
        room.volumeNow = room.volumeStart;
        int n = 0;
        listen([&] {
            // n starts at 1, so a value of 0 never matches here; the set-up case changes the
            // volume below instead, before the ear is answered.
            if (++n == changedAtTone) room.volumeNow = 4.0;
            return false;
        });
        ASSERT_EQ(session.begin(setupFor(&room)), QString());
        if (changedAtTone == 0) room.volumeNow = 4.0;
        const PlayedTone tone = player.played.back();
        clock.advanceTo(tone.endMs + 500);
        session.answerEar(tone.leftPeak > 0 ? Ear::Left : Ear::Right);
        runToEnd();
        EXPECT_EQ(session.noiseVoided(), 0);
        ASSERT_TRUE(finished->room.has_value());
        // A change during set-up becomes the recorded volume; a later change keeps the starting -6
        // dB and notes the 4 dB it moved to.
        EXPECT_EQ(finished->room->inputVolumeDb, changedAtTone == 0 ? 4.0 : -6.0);
        EXPECT_EQ(finished->room->inputVolumeChanged, changedAtTone != 0);
        if (changedAtTone != 0) {
            EXPECT_EQ(finished->room->inputVolumeChangedToDb, 4.0);
        }
        EXPECT_EQ(room.volumeNow, 4.0) << "read, never set back";
    }
}

struct NoMicrophoneRow {
    const char* name;
    // Name of the input as it would appear in the record.
    QString input;
    // Reason for the missing watch that the record should keep.
    QString unavailable;
    // Whether the record should carry a room section at all.
    bool roomKept;
};

// Named in test output by the row's name.
void PrintTo(const NoMicrophoneRow& row, std::ostream* out) { *out << row.name; }

class NoMicrophone : public RoomRig, public testing::WithParamInterface<NoMicrophoneRow> {};

// With no monitor, the check runs as if unwatched. Naming an input or giving a reason keeps a room
// section marked unwatched, with no measured bands.
TEST_P(NoMicrophone, RunsAsWithoutTheWatch) {
    const NoMicrophoneRow row = GetParam();
    listen();
    CheckSetup setup = setupFor(nullptr);
    setup.roomInput = row.input;
    setup.roomUnavailable = row.unavailable;
    begin(setup);
    runToEnd();
    EXPECT_TRUE(finished->complete);
    EXPECT_EQ(finished->room.has_value(), row.roomKept);
    if (row.roomKept) {
        EXPECT_EQ(finished->room->input, row.input);
        ASSERT_TRUE(finished->room->unwatchedFrom.has_value());
        EXPECT_LE(*finished->room->unwatchedFrom, finished->finished);
        EXPECT_EQ(finished->room->unwatchedWhy, row.unavailable);
        EXPECT_TRUE(finished->room->setupBands.empty());
    }
    // Without a monitor, no result has a room level for its band.
    for (const EarResult& result : finished->results) EXPECT_FALSE(result.roomBandDb.has_value());
    EXPECT_EQ(thresholdsOf(*finished), quietThresholds(1));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoMicrophone,
    testing::Values(NoMicrophoneRow{"NotMentioned", QString(), QString(), false},
                    NoMicrophoneRow{"NoneChosen", QString(), "no microphone was chosen", true},
                    NoMicrophoneRow{"FailedToOpen", "USB Microphone",
                                    "the input could not be opened", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
