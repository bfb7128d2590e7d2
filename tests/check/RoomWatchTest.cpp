// The room watch for one check on the simulated backend: the test says how
// loud the room is in which band and hands that sound to a simulated
// microphone; the watch gives the set-up reference and judges presentations.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "audio/capture.h"
#include "audio/service.h"
#include "check/procedure/RoomBandMeter.h"
#include "check/procedure/RoomBands.h"
#include "check/procedure/RoomWatch.h"
#include "support/RoomSound.h"
#include "support/SimulatedBackend.h"

namespace {

using orvane::test::roomSound;

// The nine bands the meter and the watch split the sound into. A frequency outside this list, such
// as 750 Hz, has no band.
const std::vector<int> kFrequencies{125, 250, 500, 1000, 2000, 3000, 4000, 6000, 8000};
// The band level that silence gives, as from a muted input.
constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();

// A quiet room: every band at -70 dB.
std::vector<std::pair<int, double>> quietRoom(double db = -70.0) {
    // Every band gets the same level, -70 dB unless another is given.
    std::vector<std::pair<int, double>> levels;
    for (const int hz : kFrequencies) levels.emplace_back(hz, db);
    return levels;
}

// Takes the levels by value and returns the changed copy. A frequency not in the list leaves them
// unchanged.
std::vector<std::pair<int, double>> with(std::vector<std::pair<int, double>> levels, int hz,
                                         double db) {
    for (auto& [f, level] : levels)
        if (f == hz) level = db;
    return levels;
}

struct SoundRow {
    int hz;
    double db;
};

class RoomSoundLevels : public testing::TestWithParam<SoundRow> {};

TEST_P(RoomSoundLevels, TheMeterReadsTheLevelAskedFor) {
    const SoundRow row = GetParam();
    check::RoomBandMeter meter(audio::kCaptureRate, kFrequencies);
    // The mark comes before the feed, so levelsSince covers only the 3 s of generated sound.
    const auto from = meter.mark();
    const auto sound = roomSound({{row.hz, row.db}}, 3.0);
    meter.feed(sound.data(), sound.size());
    const check::RoomLevels levels = meter.levelsSince(from);
    for (std::size_t b = 0; b < kFrequencies.size(); ++b) {
        // The asked-for band must read within 0.3 dB. Every other band must stay more than 40 dB
        // lower: 4000 Hz at -20 dB needs 3000 Hz and 6000 Hz below -60 dB.
        if (kFrequencies[b] == row.hz)
            EXPECT_NEAR(levels.bandDb[b], row.db, 0.3) << row.hz << " Hz";
        else
            EXPECT_LT(levels.bandDb[b], row.db - 40) << kFrequencies[b] << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, RoomSoundLevels,
                         testing::Values(SoundRow{125, -60}, SoundRow{250, -30},
                                         SoundRow{1000, -70}, SoundRow{4000, -20},
                                         SoundRow{8000, -50}));

class RoomWatchOnSimulatedInput : public testing::Test {
protected:
    void SetUp() override {
        // The raw pointer is taken before the unique_ptr is moved into the audio layer, so the
        // test can still drive input 0.
        auto made = std::make_unique<audio::SimulatedBackend>();
        sim = made.get();
        sim->inputs = {audio::SimInput{"Laptop Microphone"}};
        // Sets the input to -3 dB, which volumeAtStartDb is later expected to read.
        sim->inputs[0].volumeDb = -3.0;
        audio::useBackend(std::move(made));
    }
    void TearDown() override {
        // The watch is stopped before the audio layer is shut down.
        watch.stop();
        audio::shutdown();
    }

    void hear(const std::vector<std::pair<int, double>>& levels, double seconds,
              unsigned seed = 1) {
        // All sound goes to simulated input 0. The seed varies the generated noise between
        // stretches.
        sim->captureSamples(0, roomSound(levels, seconds, seed));
    }

    // The set-up step: a few seconds of the room while no tone plays.
    check::RoomReference setUp(const std::vector<std::pair<int, double>>& levels) {
        std::string reason;
        EXPECT_TRUE(watch.start(audio::kDefaultInput, reason)) << reason;
        // The mark is taken after start and before the sound, so the reference covers exactly the
        // 4 s of room.
        const auto from = watch.mark();
        hear(levels, 4.0);
        return watch.referenceSince(from);
    }

    // One presentation of `hz`: tone and response window in `levels`, then
    // the blocks the watch lets settle.
    check::RoomVerdict present(int hz, const std::vector<std::pair<int, double>>& levels,
                               const check::RoomReference& reference, unsigned seed) {
        // The mark at the tone's start is what judge measures from. The following 2 s stand for
        // the tone and the response window.
        const auto toneStart = watch.mark();
        hear(levels, 2.0, seed);
        const auto end = watch.mark();
        // A second of quiet room after the window, with its own seed. It must supply at least
        // kSettleBlocks blocks before judge is called.
        hear(quietRoom(), 1.0, seed + 100);
        EXPECT_GE(watch.blocksSince(end), check::RoomWatch::kSettleBlocks);
        return watch.judge(hz, toneStart, reference);
    }

    audio::SimulatedBackend* sim = nullptr;
    check::RoomWatch watch{kFrequencies};
};

TEST_F(RoomWatchOnSimulatedInput, ASteadyQuietRoomVoidsNothing) {
    const check::RoomReference reference = setUp(quietRoom());
    ASSERT_FALSE(reference.silent);
    ASSERT_EQ(reference.bandDb.size(), kFrequencies.size());
    // With nothing but the room playing, each reference band must land within 0.5 dB of -70.
    for (const double db : reference.bandDb) EXPECT_NEAR(db, -70.0, 0.5);
    unsigned seed = 10;
    for (const int hz : kFrequencies) {
        // Seeds 11 to 19, one per frequency, so no presentation replays the set-up's noise.
        const check::RoomVerdict verdict = present(hz, quietRoom(), reference, ++seed);
        EXPECT_TRUE(verdict.measured) << hz;
        EXPECT_FALSE(verdict.masked) << hz << " Hz at " << verdict.bandDb;
        // After a quiet presentation, the band is already back near the reference.
        EXPECT_TRUE(watch.quietAgain(hz, reference)) << hz;
    }
}

struct BurstRow {
    const char* what;
    int burstHz;
    // Added to the room's -70 dB: 30 gives a burst at -40 dB.
    double burstDb;  // over the -70 dB room
    int toneHz;
    bool masked;
};

class RoomWatchBurst : public RoomWatchOnSimulatedInput,
                       public testing::WithParamInterface<BurstRow> {};

TEST_P(RoomWatchBurst, VoidsOnlyWhatNoiseInTheTonesBandMayHaveMasked) {
    const BurstRow row = GetParam();
    const check::RoomReference reference = setUp(quietRoom());
    const check::RoomVerdict verdict =
        present(row.toneHz, with(quietRoom(), row.burstHz, -70.0 + row.burstDb), reference, 5);
    EXPECT_TRUE(verdict.measured) << row.what;
    EXPECT_EQ(verdict.masked, row.masked) << row.what << ": " << verdict.bandDb;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RoomWatchBurst,
    testing::Values(BurstRow{"a loud burst in the band", 4000, 30, 4000, true},
                    BurstRow{"a burst just over the margin", 1000, 10, 1000, true},
                    BurstRow{"a rise under the margin", 1000, 3, 1000, false},
                    BurstRow{"a burst in a low band", 125, 30, 125, true},
                    BurstRow{"a loud burst in another band", 250, 40, 4000, false},
                    BurstRow{"a burst in the next band up", 6000, 30, 4000, false}));

TEST_F(RoomWatchOnSimulatedInput, TheToneComesAgainOnceTheBandIsBackNearTheReference) {
    const check::RoomReference reference = setUp(quietRoom());
    // 2000 Hz is 20 dB over its reference, so only that band is not yet quiet; 1000 Hz is.
    hear(with(quietRoom(), 2000, -50.0), 1.0);
    EXPECT_FALSE(watch.quietAgain(2000, reference));
    EXPECT_TRUE(watch.quietAgain(1000, reference));
    // 5 dB over is still too loud to play the tone again.
    hear(with(quietRoom(), 2000, -65.0), 1.0, 2);  // still 5 dB over
    EXPECT_FALSE(watch.quietAgain(2000, reference));
    hear(quietRoom(), 1.0, 3);
    // One second back at -70 dB is enough for the band to count as quiet again.
    EXPECT_TRUE(watch.quietAgain(2000, reference));
}

TEST_F(RoomWatchOnSimulatedInput, AMutedInputIsSilentAtSetUp) {
    std::string reason;
    ASSERT_TRUE(watch.start(audio::kDefaultInput, reason));
    const auto from = watch.mark();
    // Four seconds of pure zeros: the reference is marked silent and every band reads minus
    // infinity.
    sim->captureSamples(0, std::vector<float>(4 * audio::kCaptureRate, 0.0f));
    const check::RoomReference reference = watch.referenceSince(from);
    EXPECT_TRUE(reference.silent);
    for (const double db : reference.bandDb) EXPECT_EQ(db, kMinusInfinity);
    // Sound against a silent reference is never taken for quiet.
    const check::RoomVerdict verdict = present(1000, quietRoom(), reference, 3);
    // Even the -70 dB quiet room counts as masking when judged against a silent reference.
    EXPECT_TRUE(verdict.masked);
}

TEST_F(RoomWatchOnSimulatedInput, ALostInputStopsTheMeasuring) {
    const check::RoomReference reference = setUp(quietRoom());
    EXPECT_FALSE(watch.lost());
    const auto toneStart = watch.mark();
    // lost() turns true as soon as the input is lost. The -20 dB burst that follows would void
    // 1000 Hz if it were heard, but the verdict is neither measured nor masked.
    sim->loseInput(0);
    EXPECT_TRUE(watch.lost());
    hear(with(quietRoom(), 1000, -20.0), 2.0);  // never reaches the watch
    const check::RoomVerdict verdict = watch.judge(1000, toneStart, reference);
    EXPECT_FALSE(verdict.measured);
    EXPECT_FALSE(verdict.masked);
}

struct OpenFailureRow {
    const char* what;
    bool noInputs;
    MMRESULT openError;
    const char* reason;
};

class RoomWatchCannotStart : public RoomWatchOnSimulatedInput,
                             public testing::WithParamInterface<OpenFailureRow> {};

TEST_P(RoomWatchCannotStart, SaysWhyAndWatchesNothing) {
    const OpenFailureRow row = GetParam();
    // With the input list empty, the start fails before any open. Otherwise input 0 fails to open
    // with the row's error and reason.
    if (row.noInputs) sim->inputs.clear();
    if (row.openError != MMSYSERR_NOERROR) {
        sim->inputs[0].openError = row.openError;
        sim->inputs[0].openReason = row.reason;
    }
    std::string reason;
    EXPECT_FALSE(watch.start(audio::kDefaultInput, reason)) << row.what;
    EXPECT_FALSE(watch.capturing()) << row.what;
    // A reason is always given. Its exact text is checked only when the open error supplies one.
    EXPECT_FALSE(reason.empty()) << row.what;
    if (row.openError != MMSYSERR_NOERROR) {
        EXPECT_EQ(reason, row.reason) << row.what;
    }
    // A failed start leaves no capture open on the backend.
    EXPECT_EQ(sim->openCaptures(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, RoomWatchCannotStart,
                         testing::Values(OpenFailureRow{"no input at all", true, MMSYSERR_NOERROR,
                                                        ""},
                                         OpenFailureRow{"a busy input", false, MMSYSERR_ALLOCATED,
                                                        "the device is in use"},
                                         OpenFailureRow{"a broken input", false, MMSYSERR_NODRIVER,
                                                        "the driver failed"}));

TEST_F(RoomWatchOnSimulatedInput, TheInputsVolumeIsReadAndAChangeNotedNotUndone) {
    setUp(quietRoom());
    EXPECT_EQ(watch.volumeAtStartDb(), -3.0);
    EXPECT_FALSE(watch.volumeChanged());
    // Changing the volume behind the watch's back: the start value stays at -3 dB, and the input
    // is left at -9 dB.
    sim->setInputVolume(0, -9.0);
    EXPECT_EQ(watch.volumeNowDb(), -9.0);
    EXPECT_TRUE(watch.volumeChanged());
    EXPECT_EQ(watch.volumeAtStartDb(), -3.0);
    EXPECT_EQ(sim->inputs[0].volumeDb, -9.0);
}

TEST_F(RoomWatchOnSimulatedInput, AFrequencyWithoutABandIsNeverVoided) {
    const check::RoomReference reference = setUp(quietRoom());
    // 750 Hz has no band, so even a loud burst at 1000 Hz is neither measured nor counted as
    // masking. The band also counts as quiet again at once.
    const check::RoomVerdict verdict = present(750, with(quietRoom(), 1000, -20.0), reference, 4);
    EXPECT_FALSE(verdict.measured);
    EXPECT_FALSE(verdict.masked);
    EXPECT_TRUE(watch.quietAgain(750, reference));
}

}  // namespace
