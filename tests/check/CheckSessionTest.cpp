// Whole checks against simulated listeners who hear a presentation when its
// peak at the sink reaches their threshold, on a clock the test moves.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <random>

#include "CheckFakes.h"
#include "Listeners.h"
#include "check/CheckLevel.h"
#include "check/CheckSession.h"

using namespace check;
using checktest::AllFrequencies;
using checktest::expectNoisyThresholdsFound;
using checktest::FakeTonePlayer;
using checktest::loudestPlayable;
using checktest::ManualClock;
using checktest::noisyThresholdDb;
using checktest::PlayedTone;
using checktest::thresholdDb;

namespace {

class SessionRig : public ::testing::Test {
protected:
    ManualClock clock;
    FakeTonePlayer player{clock};
    CheckSession session{clock, player};
    std::optional<CheckRecord> finished;
    QString failure;
    int finishes = 0;

    void SetUp() override {
        session.onFinished = [this](const CheckRecord& record, const QString& why) {
            finished = record;
            failure = why;
            ++finishes;
        };
    }

    static CheckSetup setupFor(int base, int outputLevel, bool pulsed, std::uint32_t seed = 1) {
        CheckSetup setup;
        setup.ears = {Ear::Right, Ear::Left};
        setup.frequencies = AllFrequencies;
        setup.pulsed = pulsed;
        setup.baseAmplitude = base;
        setup.output = ToneOutput{3, QStringLiteral("Headphones"), 44100, outputLevel};
        setup.seed = seed;
        return setup;
    }

    void begin(const CheckSetup& setup) {
        QString error;
        ASSERT_TRUE(session.begin(setup, error)) << error.toStdString();
    }

    // The sink peak of `level` dB at `f`, in 16-bit units after the output level.
    static double sinkPeak(const CheckSetup& setup, int f, double levelDb) {
        const double at = static_cast<double>(amplitudeAtLevel(setup.baseAmplitude, f, 0).peak);
        return at * std::pow(10.0, levelDb / 20.0) * setup.output.outputLevel / 15.0;
    }

    // Where a tone sounded and how loud, from what reached the sink.
    static std::pair<Ear, double> earAndPeak(const PlayedTone& tone) {
        return tone.leftPeak > 0 ? std::pair{Ear::Left, tone.leftPeak}
                                 : std::pair{Ear::Right, tone.rightPeak};
    }

    // The frequency under test; a listener knows the pitch it hears.
    int testedFrequency() const { return session.progress()->frequencyHz; }

    // The listener presses `reactionMs` after onset when `hears` says so.
    void listen(std::function<bool(const PlayedTone&)> hears, int reactionMs = 450) {
        player.onPlay = [this, hears, reactionMs](const PlayedTone& tone) {
            if (hears(tone)) clock.callAt(tone.onsetMs + reactionMs, [this] { session.press(); });
        };
    }

    void runToEnd() {
        while (!finished && clock.runNext()) ASSERT_LT(clock.nowMs(), 4 * 3600 * 1000);
        ASSERT_TRUE(finished.has_value());
    }

    void expectNoToneClipped() {
        for (const PlayedTone& tone : player.played) EXPECT_LE(tone.bufferPeak, 32767.0 / 32768.0);
    }
};

struct ListenerRow {
    int base, outputLevel;
    bool pulsed;
};

TEST_F(SessionRig, ConsistentListenerIsFoundExactlyOnTheGridEverywhere) {
    const ListenerRow rows[] = {{100, 15, false}, {2000, 10, true}, {400, 7, false}};
    for (const ListenerRow& row : rows) {
        SCOPED_TRACE(testing::Message() << "base " << row.base << ", level " << row.outputLevel);
        finished.reset();
        player.played.clear();
        const CheckSetup setup = setupFor(row.base, row.outputLevel, row.pulsed);
        // Between two grid levels, so only the threshold's level and above are heard.
        std::map<std::pair<Ear, int>, double> thresholds;
        for (Ear ear : {Ear::Left, Ear::Right})
            for (int f : AllFrequencies)
                thresholds[{ear, f}] = sinkPeak(setup, f, thresholdDb(ear, f) - 2.5);
        listen([&](const PlayedTone& tone) {
            const auto [ear, peak] = earAndPeak(tone);
            return peak >= thresholds.at({ear, testedFrequency()});
        });
        begin(setup);
        runToEnd();

        const CheckRecord& r = *finished;
        EXPECT_TRUE(r.complete);
        EXPECT_EQ(r.falseAlarms, 0);
        EXPECT_EQ(r.presentations, static_cast<int>(player.played.size()));
        EXPECT_EQ(r.device, "Headphones");
        EXPECT_EQ(r.outputLevel, row.outputLevel);
        EXPECT_EQ(r.baseAmplitude, row.base);
        EXPECT_EQ(r.tone, (ToneSettings{row.pulsed ? 225 : 1000, 25, row.pulsed}));
        ASSERT_EQ(r.results.size(), 2 * AllFrequencies.size());
        checktest::expectThresholdsFound(r, row.base, /*loudestKnown=*/true);
        ASSERT_TRUE(r.retest.has_value());
        EXPECT_EQ(r.retest->ear, Ear::Right);
        const int retestExpected = thresholdDb(Ear::Right, 1000);
        EXPECT_EQ(r.retest->thresholdDb, retestExpected <= loudestPlayable(row.base, 1000)
                                             ? std::optional<int>(retestExpected)
                                             : std::nullopt);
        expectNoToneClipped();
    }
}

TEST_F(SessionRig, UnreliableListenerIsFoundWithinFiveDecibelsAndItsFalseAlarmsCounted) {
    const CheckSetup setup = setupFor(100, 15, false, 99);
    std::mt19937 chance(2024);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int gapPresses = 0;
    player.onPlay = [&](const PlayedTone& tone) {
        const auto [ear, peak] = earAndPeak(tone);
        const int f = testedFrequency();
        const double threshold = sinkPeak(setup, f, noisyThresholdDb(ear, f) - 2.5);
        // Within 5 dB above the threshold a tone is missed now and then.
        const bool nearThreshold = peak < threshold * std::pow(10.0, 5.0 / 20.0);
        if (peak >= threshold && !(nearThreshold && unit(chance) < 0.3))
            clock.callAt(tone.onsetMs + 300 + static_cast<int>(400 * unit(chance)),
                         [this] { session.press(); });
        // Sometimes a press in the silence after the response window.
        if (unit(chance) < 0.2) {
            clock.callAt(tone.endMs + 1100 + static_cast<int>(350 * unit(chance)), [&] {
                // The last tone's gap comes after the check has ended.
                if (session.running()) ++gapPresses;
                session.press();
            });
        }
    };
    begin(setup);
    runToEnd();

    EXPECT_EQ(finished->presentations, static_cast<int>(player.played.size()));
    expectNoisyThresholdsFound(*finished, gapPresses);
    expectNoToneClipped();
}

TEST_F(SessionRig, ListenerWhoHearsNothingGetsNoResponseEverywhereAndNoClippedTone) {
    for (int base : {2000, 100, 30000}) {
        SCOPED_TRACE(base);
        finished.reset();
        player.played.clear();
        listen([](const PlayedTone&) { return false; });
        begin(setupFor(base, 15, false));
        runToEnd();
        const CheckRecord& r = *finished;
        EXPECT_TRUE(r.complete);
        for (const EarResult& result : r.results) {
            EXPECT_EQ(result.status, ResultStatus::NoResponse) << result.frequencyHz;
            EXPECT_EQ(result.thresholdDb, std::nullopt);
            // The loudest clean tone was tried before giving up.
            EXPECT_EQ(result.loudestDb, loudestPlayable(base, result.frequencyHz))
                << result.frequencyHz;
        }
        ASSERT_TRUE(r.retest.has_value());
        EXPECT_EQ(r.retest->status, ResultStatus::NoResponse);
        EXPECT_FALSE(player.played.empty());
        expectNoToneClipped();
    }
}

TEST_F(SessionRig, PressesCountFromOnsetUntilOneSecondAfterTheEnd) {
    struct Row {
        const char* when;
        bool fromEnd;
        int offsetMs;
        bool answers;  // else a false alarm
    };
    const Row rows[] = {{"at onset", false, 0, true},
                        {"during the tone", false, 500, true},
                        {"just before the window closes", true, 999, true},
                        {"just after the window closes", true, 1001, false},
                        {"before the onset", false, -1, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.when);
        finished.reset();
        player.played.clear();
        bool pressed = false;
        player.onPlay = [&](const PlayedTone& tone) {
            if (pressed) return;
            pressed = true;
            const std::int64_t at = (row.fromEnd ? tone.endMs : tone.onsetMs) + row.offsetMs;
            clock.callAt(std::max<std::int64_t>(at, clock.nowMs()), [this] { session.press(); });
        };
        if (row.offsetMs < 0) {
            player.onPlay = nullptr;
            begin(setupFor(100, 15, false));
            clock.advance(1400);  // the first onset comes no sooner than 1.5 s
            session.press();
        } else {
            begin(setupFor(100, 15, false));
        }
        while (player.played.size() < 2) ASSERT_TRUE(clock.runNext());
        const double ratio = player.played[1].rightPeak / player.played[0].rightPeak;
        // Heard: 10 dB down next; missed: 10 dB up.
        EXPECT_NEAR(ratio, row.answers ? std::pow(10.0, -0.5) : std::pow(10.0, 0.5), 1e-3);
        EXPECT_EQ(session.record().falseAlarms, row.answers ? 0 : 1);
        session.stop();
    }
}

TEST_F(SessionRig, SecondPressForTheSameToneIsNeitherAnswerNorFalseAlarm) {
    player.onPlay = [this](const PlayedTone& tone) {
        clock.callAt(tone.onsetMs + 200, [this] { session.press(); });
        clock.callAt(tone.onsetMs + 700, [this] { session.press(); });
    };
    begin(setupFor(100, 15, false));
    runToEnd();
    EXPECT_EQ(finished->falseAlarms, 0);
}

TEST_F(SessionRig, GapsAreRandomWithinTheirRangeAndRepeatWithTheSeed) {
    auto onsets = [this](std::uint32_t seed) {
        finished.reset();
        player.played.clear();
        listen([](const PlayedTone&) { return true; });
        begin(setupFor(100, 15, false, seed));
        runToEnd();
        std::vector<std::int64_t> gaps;
        for (std::size_t i = 1; i < player.played.size(); ++i)
            gaps.push_back(player.played[i].onsetMs - player.played[i - 1].endMs);
        return gaps;
    };
    const std::vector<std::int64_t> first = onsets(5);
    ASSERT_GT(first.size(), 20u);
    for (std::int64_t gap : first) {
        EXPECT_GE(gap, 1500);
        EXPECT_LE(gap, 3500);
    }
    EXPECT_GT(*std::max_element(first.begin(), first.end()) -
                  *std::min_element(first.begin(), first.end()),
              1000);
    EXPECT_EQ(onsets(5), first);
    EXPECT_NE(onsets(6), first);
}

TEST_F(SessionRig, PresentationsLastOneSecondOrThreePulses) {
    for (bool pulsed : {false, true}) {
        finished.reset();
        player.played.clear();
        begin(setupFor(100, 15, pulsed));
        while (player.played.empty()) ASSERT_TRUE(clock.runNext());
        EXPECT_EQ(player.played[0].frames, pulsed ? 49613u : 44100u);
        EXPECT_EQ(player.played[0].sampleRate, 44100);
        EXPECT_EQ(player.output.device, 3u);
        session.stop();
    }
}

TEST_F(SessionRig, StopSilencesAtOnceAndEndsIncomplete) {
    listen([](const PlayedTone&) { return true; });
    begin(setupFor(100, 15, false));
    while (player.played.size() < 12) ASSERT_TRUE(clock.runNext());
    clock.advance(300);  // into the twelfth tone
    ASSERT_TRUE(player.playing);
    session.stop();
    EXPECT_FALSE(player.playing);
    EXPECT_TRUE(player.played.back().stopped);
    EXPECT_FALSE(player.opened);
    ASSERT_TRUE(finished.has_value());
    EXPECT_FALSE(finished->complete);
    EXPECT_FALSE(session.running());
    EXPECT_EQ(finished->presentations, 12);
    // 1 kHz in the right ear was measured; what came after was not reached.
    int measured = 0, notTested = 0;
    for (const EarResult& r : finished->results) {
        measured += r.status == ResultStatus::Measured;
        notTested += r.status == ResultStatus::NotTested;
    }
    EXPECT_GE(measured, 1);
    EXPECT_EQ(measured + notTested, static_cast<int>(finished->results.size()));
    EXPECT_EQ(finished->retest->status, ResultStatus::NotTested);
    // Nothing more plays, and the end is reported once.
    clock.advance(60000);
    EXPECT_EQ(player.played.size(), 12u);
    session.stop();
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(clock.pending(), 0u);
}

TEST_F(SessionRig, AnOutputThatCannotOpenRefusesTheBegin) {
    player.openError = QStringLiteral("no such device");
    QString error;
    EXPECT_FALSE(session.begin(setupFor(100, 15, false), error));
    EXPECT_EQ(error, "no such device");
    EXPECT_FALSE(session.running());
    EXPECT_EQ(finishes, 0);
    clock.advance(10000);
    EXPECT_TRUE(player.played.empty());
}

}  // namespace
