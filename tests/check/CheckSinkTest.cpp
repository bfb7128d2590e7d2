// Whole checks through the check's real player and the audio layer onto the
// simulated backend: listeners judge each presentation by its peak at the
// simulated sink, on the backend's clock.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>

#include "Listeners.h"
#include "SinkRig.h"
#include "audio/service.h"
#include "check/procedure/CheckLevel.h"
#include "check/procedure/CheckSession.h"
#include "check/window/AudioTonePlayer.h"
#include "support/QtPrint.h"

using namespace check;
using checktest::AllFrequencies;
using checktest::expectNoisyThresholdsFound;
using checktest::loudestPlayable;
using checktest::noisyThresholdDb;
using checktest::SinkClock;
using checktest::SinkTone;
using checktest::thresholdDb;

namespace {

// The nearest offered frequency to a pitch.
int nearestOffered(double hz) {
    int best = AllFrequencies.front();
    for (int f : AllFrequencies)
        if (std::abs(f - hz) < std::abs(best - hz)) best = f;
    return best;
}

struct CheckRow {
    int base;
    int outputLevel;
    bool pulsed;
    bool floatTaken;  // the sink takes float samples
};

// A check on a fresh simulated sink, with the real player.
class SinkCheck : public ::testing::Test {
protected:
    void start(const CheckRow& row, std::uint32_t seed = 1) {
        session.reset();
        player.reset();
        clock.reset();
        auto backend = std::make_unique<audio::SimulatedBackend>();
        sink = backend.get();
        sink->outputs = {{.name = "Speakers"}, {.name = "Headphones"}};
        sink->floatSamples = row.floatTaken;
        sink->keepLast = 0;
        audio::useBackend(std::move(backend));
        clock = std::make_unique<SinkClock>(*sink);
        player = std::make_unique<AudioTonePlayer>(*clock);
        session = std::make_unique<CheckSession>(*clock, *player);
        finished.reset();
        session->onFinished = [this](const CheckRecord& record, const QString& why) {
            finished = record;
            failure = why;
        };
        setup = CheckSetup{};
        setup.ears = {Ear::Right, Ear::Left};
        setup.frequencies = AllFrequencies;
        setup.pulsed = row.pulsed;
        setup.baseAmplitude = row.base;
        setup.output = ToneOutput{1, QStringLiteral("Headphones"), 44100, row.outputLevel};
        setup.seed = seed;
    }
    void TearDown() override {
        session.reset();
        player.reset();
        audio::shutdown();
    }

    // Begins and passes the set-up step: the ear of the reference tone is
    // answered once it has ended at the sink. The listener's judgements
    // start with the first presentation after it.
    void begin() {
        auto onOnset = std::move(clock->onOnset);
        auto onEnd = std::move(clock->onEnd);
        clock->onOnset = nullptr;
        clock->onEnd = nullptr;
        ASSERT_EQ(session->begin(setup), QString());
        while (session->settingUp()) {
            const std::size_t before = clock->tones().size();
            while (clock->tones().size() == before) ASSERT_TRUE(clock->runNext()) << "no reference";
            clock->advance(300);  // enough of it to tell the ear
            const SinkTone& reference = clock->tones().back();
            session->answerEar(reference.leftPeak > 0 ? Ear::Left : Ear::Right);
        }
        setupTones = clock->tones().size();
        clock->onOnset = std::move(onOnset);
        clock->onEnd = std::move(onEnd);
    }
    void runToEnd() {
        while (!finished && clock->runNext()) ASSERT_LT(clock->nowMs(), 4 * 3600 * 1000);
        ASSERT_TRUE(finished.has_value());
        EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
    }

    // The sink peak of `levelDb` at `f`, in 16-bit units after the output level.
    double sinkPeak(int f, double levelDb) const {
        const double at = static_cast<double>(amplitudeAtLevel(setup.baseAmplitude, f, 0).peak);
        return at * std::pow(10.0, levelDb / 20.0) * setup.output.outputLevel / 15.0;
    }

    // Judges tone `index` `afterMs` from its onset, by its peak so far and
    // its pitch; `decide` gets the ear, the frequency and the peak.
    void judge(int afterMs, std::function<void(Ear, int, double, const SinkTone&)> decide) {
        clock->onOnset = [this, afterMs, decide](const SinkTone& tone) {
            const std::size_t index = clock->tones().size() - 1;
            clock->callAt(tone.onsetMs + afterMs, [this, index, decide] {
                const SinkTone& now = clock->tones()[index];
                const bool left = now.leftPeak > 0;
                decide(left ? Ear::Left : Ear::Right, nearestOffered(clock->frequencyOf(index)),
                       left ? now.leftPeak : now.rightPeak, now);
            });
        };
    }

    void expectNoToneClipped(bool floatSamples) {
        ASSERT_FALSE(clock->tones().empty());
        for (const SinkTone& tone : clock->tones()) {
            EXPECT_LE(tone.fullScalePeak, 32767.0 / 32768.0);
            EXPECT_EQ(tone.floatSamples, floatSamples);
        }
    }

    audio::SimulatedBackend* sink = nullptr;
    std::unique_ptr<SinkClock> clock;
    std::unique_ptr<AudioTonePlayer> player;
    std::unique_ptr<CheckSession> session;
    CheckSetup setup;
    std::size_t setupTones = 0;  // the set-up step's reference tones, first in tones()
    std::optional<CheckRecord> finished;
    QString failure;
};

TEST_F(SinkCheck, ConsistentListenerIsFoundExactlyOnTheGridEverywhere) {
    const CheckRow rows[] = {{100, 15, false, true},
                             {2000, 10, true, true},
                             {400, 7, false, true},
                             {2000, 15, false, false}};  // 16-bit sink
    for (const CheckRow& row : rows) {
        SCOPED_TRACE(testing::Message() << "base " << row.base << ", level " << row.outputLevel
                                        << (row.floatTaken ? ", float" : ", 16-bit"));
        start(row);
        // Between two grid levels, so only the threshold's level and above are heard.
        judge(250, [this](Ear ear, int f, double peak, const SinkTone&) {
            if (peak >= sinkPeak(f, thresholdDb(ear, f) - 2.5)) session->press();
        });
        begin();
        EXPECT_EQ(player->floatSamples(), row.floatTaken);
        runToEnd();

        const CheckRecord& r = *finished;
        EXPECT_TRUE(r.complete);
        EXPECT_EQ(r.falseAlarms, 0);
        EXPECT_EQ(r.presentations, static_cast<int>(clock->tones().size() - setupTones));
        ASSERT_EQ(r.results.size(), 2 * AllFrequencies.size());
        checktest::expectThresholdsFound(r, row.base, /*loudestKnown=*/false);
        ASSERT_TRUE(r.retest && r.retest->thresholdDb);
        EXPECT_EQ(*r.retest->thresholdDb, thresholdDb(Ear::Right, 1000));
        // Every tone played on the chosen device, at the check's rate.
        for (const auto& play : sink->plays()) {
            EXPECT_EQ(play->device, 1u);
            EXPECT_EQ(play->rate, 44100u);
        }
        expectNoToneClipped(row.floatTaken);
    }
}

TEST_F(SinkCheck, UnreliableListenerIsFoundWithinFiveDecibelsAndItsFalseAlarmsCounted) {
    start({100, 15, false, true}, 99);
    std::mt19937 chance(2024);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::set<std::int64_t> answered;  // onsets of the tones the listener pressed for
    // Within 5 dB above the threshold a tone is missed now and then.
    judge(250, [&](Ear ear, int f, double peak, const SinkTone& tone) {
        const double threshold = sinkPeak(f, noisyThresholdDb(ear, f) - 2.5);
        const bool nearThreshold = peak < threshold * std::pow(10.0, 5.0 / 20.0);
        if (peak >= threshold && !(nearThreshold && unit(chance) < 0.3)) {
            answered.insert(tone.onsetMs);
            clock->callAt(tone.onsetMs + 300 + static_cast<int>(400 * unit(chance)),
                          [this] { session->press(); });
        }
    });
    // Sometimes a press in the silence after the response window of a tone
    // answered (after one not answered, it would be a late answer).
    int gapPresses = 0;
    clock->onEnd = [&](const SinkTone& tone) {
        if (!answered.count(tone.onsetMs) || unit(chance) >= 0.2) return;
        // After the window closes and before the shortest gap ends.
        const int silenceMs = ShortestGapMs - ResponseAfterEndMs - 200;
        clock->callAt(
            tone.endMs + ResponseAfterEndMs + 100 + static_cast<int>(silenceMs * unit(chance)),
            [&] {
                if (session->running()) ++gapPresses;
                session->press();
            });
    };
    begin();
    runToEnd();

    expectNoisyThresholdsFound(*finished, gapPresses);
    expectNoToneClipped(true);
}

TEST_F(SinkCheck, ListenerWhoHearsNothingGetsNoResponseEverywhereAndNoClippedTone) {
    for (const CheckRow& row : {CheckRow{2000, 15, false, true}, CheckRow{30000, 15, false, true},
                                CheckRow{30000, 15, false, false}}) {
        SCOPED_TRACE(testing::Message()
                     << "base " << row.base << (row.floatTaken ? ", float" : ", 16-bit"));
        start(row);
        begin();
        runToEnd();
        for (const EarResult& result : finished->results) {
            EXPECT_EQ(result.status, ResultStatus::NoResponse) << result.frequencyHz;
            EXPECT_EQ(result.loudestDb, loudestPlayable(row.base, result.frequencyHz))
                << result.frequencyHz;
        }
        ASSERT_TRUE(finished->retest.has_value());
        EXPECT_EQ(finished->retest->status, ResultStatus::NoResponse);
        // The loudest tones came close to full scale, and none went past it.
        double loudest = 0;
        for (const SinkTone& tone : clock->tones()) loudest = std::max(loudest, tone.fullScalePeak);
        EXPECT_GT(loudest, 0.5);
        expectNoToneClipped(row.floatTaken);
    }
}

TEST_F(SinkCheck, StopSilencesTheSinkAtOnceAndEndsTheCheckIncomplete) {
    start({100, 15, false, true});
    begin();
    while (clock->tones().size() == setupTones) ASSERT_TRUE(clock->runNext());
    clock->advance(300);
    session->stop();
    ASSERT_TRUE(finished.has_value());
    EXPECT_FALSE(finished->complete);
    EXPECT_TRUE(sink->plays().back()->stopped);
    EXPECT_EQ(sink->openStreams(), 0u);
    // Stopped before its end, the tone is not counted as presented.
    EXPECT_EQ(finished->presentations, 0);
}

TEST_F(SinkCheck, OutputLostDuringAToneStopsTheCheckAtOnceWithTheReason) {
    start({2000, 15, false, true});
    begin();
    while (clock->tones().size() == setupTones) ASSERT_TRUE(clock->runNext());
    clock->advance(200);
    const std::int64_t lostAt = clock->nowMs();
    sink->loseDevice(1);
    // The end reaches the player through the event loop.
    QCoreApplication::processEvents();
    while (!finished && clock->nowMs() < lostAt + 500) ASSERT_TRUE(clock->runNext());
    ASSERT_TRUE(finished.has_value()) << "the check went on after the output was lost";
    EXPECT_FALSE(finished->complete);
    EXPECT_TRUE(failure.startsWith(QStringLiteral("The sound output stopped: ")))
        << failure.toStdString();
    EXPECT_EQ(sink->openStreams(), 0u);
}

// What the player tells its listener, in clock time.
struct Reports final : TonePlayer::Listener {
    std::function<std::int64_t()> now;
    std::vector<std::int64_t> started, ended, cutAt, failedAt;
    std::vector<QString> failures, cuts;
    std::vector<std::optional<double>> volumes;
    void toneStarted(std::int64_t atMs) override { started.push_back(atMs); }
    void toneEnded(std::int64_t atMs) override { ended.push_back(atMs); }
    void playerFailed(const QString& why) override {
        failures.push_back(why);
        failedAt.push_back(now ? now() : -1);
    }
    void toneCut(std::int64_t atMs, const QString& why) override {
        cuts.push_back(why);
        cutAt.push_back(atMs);
    }
    void outputVolumeChanged(std::optional<double> volumeDb) override {
        volumes.push_back(volumeDb);
    }
};

// The player alone on a fresh simulated sink, reporting to `reports`.
class SinkPlayer : public SinkCheck {
protected:
    void SetUp() override {
        start({2000, 15, false, true});
        reports.now = [this] { return clock->nowMs(); };
        player->setListener(&reports);
    }
    void TearDown() override {
        player->close();
        player->setListener(nullptr);
        SinkCheck::TearDown();
    }
    void open() { ASSERT_EQ(player->open(setup.output), QString()); }
    void playSecond() { ASSERT_EQ(player->play(second), QString()); }
    // Moves the sink and the player on by `ms` (in steps of 5 ms while a
    // tone sounds), running the player's own tasks as they fall due.
    void run(std::int64_t ms) {
        clock->advance(ms);
        QCoreApplication::processEvents();
    }

    const PresentationSamples second{44100, std::vector<float>(2 * 44100, 0.25f)};
    Reports reports;
};

struct FaultRow {
    const char* fault;
    std::function<void(audio::SimulatedBackend&)> inject;  // 200 ms into the tone
    bool failed;                // else cut, and the output takes the next tone
    std::int64_t reportedByMs;  // clock time by which it is reported
};

TEST_F(SinkPlayer, ToneTheOutputLosesCutsOrHoldsUpIsReportedAndNeverEnds) {
    const FaultRow rows[] = {
        {"device lost", [](audio::SimulatedBackend& s) { s.loseDevice(1); }, true, 205},
        {"stall watchdog", [](audio::SimulatedBackend& s) { s.stallDevice(1); }, false, 205},
        // A gap in the middle: the tone plays on, and is cut at its end.
        {"underrun", [](audio::SimulatedBackend& s) { s.underrunDevice(1); }, false, 1000 + 5},
        // The end comes 3 s late: cut a second after it was due.
        {"held up", [](audio::SimulatedBackend& s) { s.latency = std::chrono::seconds(3); }, false,
         2000 + 5},
    };
    for (const FaultRow& row : rows) {
        SCOPED_TRACE(row.fault);
        TearDown();
        SetUp();
        reports = Reports{};
        reports.now = [this] { return clock->nowMs(); };
        open();
        playSecond();
        run(200);
        ASSERT_EQ(reports.started, std::vector<std::int64_t>{5});
        row.inject(*sink);
        QCoreApplication::processEvents();  // what the output posted, as the event loop would
        run(3500);
        EXPECT_TRUE(reports.ended.empty());
        if (row.failed) {
            ASSERT_EQ(reports.failures.size(), 1u);
            EXPECT_TRUE(
                reports.failures[0].startsWith(QStringLiteral("The sound output stopped: ")))
                << reports.failures[0].toStdString();
            EXPECT_LE(reports.failedAt[0], row.reportedByMs);
            EXPECT_TRUE(reports.cuts.empty());
            continue;
        }
        EXPECT_TRUE(reports.failures.empty());
        ASSERT_EQ(reports.cuts.size(), 1u);
        EXPECT_LE(reports.cutAt[0], row.reportedByMs);
        // The rest of a held-up tone is silenced, not played late.
        EXPECT_TRUE(sink->plays().back()->ended || sink->plays().back()->stopped);
        // The output takes the next tone, which plays to its end.
        sink->latency = std::chrono::milliseconds(0);
        const std::int64_t again = clock->nowMs();
        playSecond();
        run(1100);
        ASSERT_EQ(reports.started.size(), 2u);
        EXPECT_EQ(reports.started[1], again + 5);
        EXPECT_EQ(reports.ended, std::vector<std::int64_t>{again + 1000});
        EXPECT_EQ(reports.cuts.size(), 1u);
    }
}

TEST_F(SinkPlayer, TwoStallsWithNothingSoundingBetweenFailTheOutput) {
    open();
    playSecond();
    run(100);
    sink->stallDevice(1);
    run(10);
    ASSERT_EQ(reports.cuts.size(), 1u);
    playSecond();
    sink->stallDevice(1);  // before anything of it was taken
    run(10);
    ASSERT_EQ(reports.failures.size(), 1u);
    EXPECT_TRUE(reports.failures[0].startsWith(QStringLiteral("The sound output stopped: ")));
    EXPECT_EQ(reports.started.size(), 1u);
}

TEST_F(SinkPlayer, StartCountsWhenTheFirstSampleReachesTheDeviceAfterItsLatency) {
    sink->startLatency = std::chrono::milliseconds(40);
    open();
    playSecond();
    run(40);
    EXPECT_TRUE(reports.started.empty()) << "reported before the device sounds it";
    run(10);
    EXPECT_EQ(reports.started, std::vector<std::int64_t>{45});
}

TEST_F(SinkPlayer, VolumeIsReadAndItsChangesReportedForTheOpenOutputOnly) {
    sink->outputs[1].systemVolumeDb = -12.5;
    open();
    EXPECT_EQ(player->outputVolumeDb(), std::optional<double>(-12.5));
    sink->setSystemVolume(1, -20.0);
    sink->setSystemVolume(0, -3.0);  // another output: not ours
    sink->setSystemVolume(1, std::nullopt);
    QCoreApplication::processEvents();
    EXPECT_EQ(reports.volumes, (std::vector<std::optional<double>>{-20.0, std::nullopt}));
    EXPECT_EQ(player->outputVolumeDb(), std::nullopt);
    player->close();
    sink->setSystemVolume(1, -6.0);
    QCoreApplication::processEvents();
    EXPECT_EQ(reports.volumes.size(), 2u) << "a closed output still reports";
    EXPECT_EQ(player->outputVolumeDb(), std::nullopt);
}

struct BitsRow {
    bool floatTaken;            // the stream takes float samples
    std::optional<int> device;  // what the device takes (none: as the stream)
    int expected;
};

TEST_F(SinkPlayer, SampleBitsAreWhatReachesTheDevice) {
    const BitsRow rows[] = {
        {true, std::nullopt, 32},
        {true, 24, 24},
        {true, 16, 16},   // float rounded to 16 bits on the way
        {false, 24, 16},  // 16-bit writes carry 16 bits whatever the device takes
    };
    for (const BitsRow& row : rows) {
        SCOPED_TRACE(testing::Message() << (row.floatTaken ? "float" : "16-bit")
                                        << " stream, device " << row.device.value_or(0));
        player->close();
        sink->floatSamples = row.floatTaken;
        sink->outputs[1].deviceBits = row.device;
        open();
        EXPECT_EQ(player->floatSamples(), row.floatTaken);
        EXPECT_EQ(player->deviceSampleBits(), row.expected);
    }
}

TEST_F(SinkCheck, AStoppedTonesLateDoneNeverEndsTheNextTone) {
    start({100, 15, false, true});
    Reports reports;
    player->setListener(&reports);
    const PresentationSamples tone{44100, std::vector<float>(2 * 44100, 0.25f)};
    ASSERT_EQ(player->open(setup.output), QString());
    ASSERT_EQ(player->play(tone), QString());
    sink->advance(std::chrono::milliseconds(100));
    // Stopped, closed and opened again before the event loop runs: the
    // stopped write's done message is still on its way.
    player->stop();
    player->close();
    ASSERT_EQ(player->open(setup.output), QString());
    ASSERT_EQ(player->play(tone), QString());
    QCoreApplication::processEvents();
    EXPECT_TRUE(reports.ended.empty()) << "the stopped tone's done ended the new one";
    // A start counts when the sink takes the first frames, not when queued;
    // the stopped tone's start report does not count for the new one.
    EXPECT_TRUE(reports.started.empty());
    sink->advance(std::chrono::milliseconds(10));
    QCoreApplication::processEvents();
    EXPECT_EQ(reports.started, std::vector<std::int64_t>{110});
    sink->advance(std::chrono::milliseconds(990));
    QCoreApplication::processEvents();
    EXPECT_EQ(reports.ended, std::vector<std::int64_t>{1100});
    player->close();
    player->setListener(nullptr);
}

}  // namespace
