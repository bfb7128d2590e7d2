// The check's tones as they reach a sink of a private PulseAudio server:
// played by the check's player in float, recorded from the sink's monitor in
// float, their rise and fall, peak and spectrum read off the recording.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <optional>
#include <sstream>

#include "ToneAnalysis.h"
#include "audio/pulse/PulseBackend.h"
#include "audio/service.h"
#include "check/procedure/CheckLevel.h"
#include "check/procedure/CheckSession.h"
#include "check/procedure/CheckTone.h"
#include "check/procedure/RoomMonitor.h"
#include "check/window/AudioTonePlayer.h"
#include "pulse/PulseTestKit.h"
#include "support/PulseServer.h"
#include "support/QtPrint.h"
#include "support/RoomSound.h"

using namespace check;
using namespace checktest;
using orvane::test::MonitorRecorder;
using orvane::test::PulseServer;

namespace {

constexpr int Rate = 44100;

struct Ends final : TonePlayer::Listener {
    int started = 0, ended = 0, cut = 0;
    QString failure, cutWhy;
    std::vector<std::optional<double>> volumes;
    void toneStarted(std::int64_t) override { ++started; }
    void toneEnded(std::int64_t) override { ++ended; }
    void playerFailed(const QString& why) override { failure = why; }
    void toneCut(std::int64_t, const QString& why) override {
        ++cut;
        cutWhy = why;
    }
    void outputVolumeChanged(std::optional<double> volumeDb) override {
        volumes.push_back(volumeDb);
    }
};

bool runEventsUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}

class CheckOnPulse : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        std::string reason;
        auto backend = audio::makePulseBackend(reason);
        ASSERT_TRUE(backend) << reason;
        audio::useBackend(std::move(backend));
        player.setListener(&ends);
    }
    void TearDown() override {
        player.close();
        player.setListener(nullptr);
        audio::shutdown();
        server.stop();
    }

    // Plays one presentation as the check does and returns what the sink's
    // monitor heard, in full scale.
    std::vector<float> playAndRecord(const ToneShape& shape, int outputLevel) {
        MonitorRecorder recorder(server, "check", true);
        EXPECT_TRUE(recorder.start());
        EXPECT_EQ(player.open(ToneOutput{0, QStringLiteral("Check"), Rate, outputLevel}),
                  QString());
        EXPECT_TRUE(player.floatSamples()) << "the server's float stream was refused";
        const int endsBefore = ends.ended;
        EXPECT_EQ(player.play(PresentationSamples{Rate, presentationSamples(shape)}), QString());
        EXPECT_TRUE(runEventsUntil([&] { return ends.ended > endsBefore; }, 10000));
        // The monitor trails the sink a little.
        QThread::msleep(300);
        recorder.stop();
        player.close();
        EXPECT_TRUE(ends.failure.isEmpty()) << ends.failure.toStdString();
        return recorder.floatSamples();
    }

    PulseServer server{{{"check", "Check_Sink", "float32le"}, {"narrow", "Narrow_Sink", "s16le"}}};
    SteadyCheckClock clock;
    AudioTonePlayer player{clock};
    Ends ends;
};

struct SinkRow {
    int base, frequencyHz, levelDb, outputLevel;
    bool pulsed;
    Ear ear;
};

TEST_F(CheckOnPulse, ToneAtTheSinkRisesFallsAndPeaksAsTheLevelSaysWithoutClicks) {
    const SinkRow rows[] = {
        {2000, 1000, 0, 15, false, Ear::Right},
        {2000, 250, 10, 9, false, Ear::Left},
        {2000, 4000, -10, 15, true, Ear::Right},
        // Six units of a 16-bit sample: only float keeps its shape.
        {100, 4000, -20, 15, false, Ear::Left},
    };
    for (const SinkRow& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << row.frequencyHz << " Hz at " << row.levelDb << " dB, slider "
                     << row.outputLevel << (row.pulsed ? ", pulsed" : ""));
        const LevelAmplitude amplitude = amplitudeAtLevel(row.base, row.frequencyHz, row.levelDb);
        ASSERT_TRUE(amplitude.playable);
        const ToneShape shape{Rate, row.frequencyHz, fullScalePeak(amplitude), row.ear, row.pulsed};
        const std::vector<float> heard = playAndRecord(shape, row.outputLevel);
        const int channel = row.ear == Ear::Left ? 0 : 1;

        // The other ear hears nothing.
        double other = 0;
        for (std::size_t i = 0; i < heard.size() / 2; ++i)
            other = std::max(other, std::abs(static_cast<double>(heard[2 * i + 1 - channel])));
        EXPECT_EQ(other, 0.0);

        // The peak: the level formula, after the slider's fifteenths.
        const std::vector<double> env = envelopeOf(heard, channel, row.frequencyHz, Rate);
        const double peak = *std::max_element(env.begin(), env.end());
        const double expected = fullScalePeak(amplitude) * row.outputLevel / 15.0;
        EXPECT_NEAR(20.0 * std::log10(peak / expected), 0.0, 0.05)
            << "peak " << peak * 32768 << ", expected " << expected * 32768;

        const Edges edges = edgesOf(env, expected, Rate);
        const std::size_t bursts = row.pulsed ? PulseCount : 1;
        ASSERT_EQ(edges.rises.size(), bursts);
        ASSERT_EQ(edges.falls.size(), bursts);
        for (double ms : edges.rises) {
            EXPECT_GE(ms, 20.0) << "rise";
            EXPECT_LE(ms, 50.0) << "rise";
        }
        for (double ms : edges.falls) {
            EXPECT_GE(ms, 20.0) << "fall";
            EXPECT_LE(ms, 50.0) << "fall";
        }

        // No click: nothing more than an octave away within 60 dB of the tone.
        EXPECT_LE(offOctaveDb(heard, channel, row.frequencyHz, Rate), -60.0);
    }
}

// The check's player on its own, one presentation at a time, on the
// default sink ("check", float) unless told otherwise.
class PlayerOnPulse : public CheckOnPulse {
protected:
    void open(UINT device = 0) {
        ASSERT_EQ(player.open(ToneOutput{device, QStringLiteral("Check"), Rate, 15}), QString());
    }
    // A steady one-second tone in the right ear.
    void play() {
        const LevelAmplitude amplitude = amplitudeAtLevel(2000, 1000, 0);
        const ToneShape shape{Rate, 1000, fullScalePeak(amplitude), Ear::Right, false};
        ASSERT_EQ(player.play(PresentationSamples{Rate, presentationSamples(shape)}), QString());
    }
    bool waitFor(const std::function<bool()>& done, int timeoutMs = 5000) {
        return runEventsUntil(done, timeoutMs);
    }
    // Keeps the event loop going for `ms`, whatever happens.
    void pass(int ms) {
        runEventsUntil([] { return false; }, ms);
    }
};

TEST_F(PlayerOnPulse, ReadsTheSinksVolumeAndSampleSizeAndHearsTheVolumeChange) {
    const struct {
        UINT device;
        int bits;
    } rows[] = {{0, 32}, {1, 16}};  // the float sink, then the 16-bit one
    for (const auto& row : rows) {
        SCOPED_TRACE(row.device);
        open(row.device);
        EXPECT_EQ(player.deviceSampleBits(), row.bits);
        player.close();
    }

    // The server's cubic scale: 50 % is -18.06 dB, 25 % twice that.
    ASSERT_EQ(server.pactl({"set-sink-volume", "check", "50%"}), 0);
    open();
    ASSERT_TRUE(player.outputVolumeDb().has_value());
    EXPECT_NEAR(*player.outputVolumeDb(), -18.06, 0.01);
    ASSERT_EQ(server.pactl({"set-sink-volume", "check", "25%"}), 0);
    ASSERT_TRUE(waitFor([&] { return !ends.volumes.empty(); })) << "the change went unnoticed";
    ASSERT_TRUE(ends.volumes.front().has_value());
    EXPECT_NEAR(*ends.volumes.front(), -36.12, 0.01);
    EXPECT_NEAR(*player.outputVolumeDb(), -36.12, 0.01);
}

TEST_F(PlayerOnPulse, SinkUnloadedMidToneFailsThePlayerAtOnceAndTheToneNeverEnds) {
    open();
    QElapsedTimer sincePlay;
    sincePlay.start();
    play();
    ASSERT_TRUE(waitFor([&] { return ends.started == 1; })) << "the tone never started";
    std::printf("[ figure ] tone reported sounding %lld ms after it was written\n",
                static_cast<long long>(sincePlay.elapsed()));
    pass(100);
    QElapsedTimer sinceUnload;
    sinceUnload.start();
    ASSERT_TRUE(server.unloadSink("check"));
    ASSERT_TRUE(waitFor([&] { return !ends.failure.isEmpty(); }));
    std::printf("[ figure ] output loss reported to the check %lld ms after the unload\n",
                static_cast<long long>(sinceUnload.elapsed()));
    EXPECT_TRUE(ends.failure.startsWith(QStringLiteral("The sound output stopped: ")))
        << ends.failure.toStdString();
    pass(1500);  // past the tone's own end
    EXPECT_EQ(ends.ended, 0);
    EXPECT_EQ(ends.cut, 0);
}

struct StallRow {
    const char* name;
    int intoToneMs;  // when the server freezes; negative: before the tone is written
};

TEST_F(PlayerOnPulse, ToneOfAServerStalledForTwentySecondsIsCutAndTheNextPlaysWhole) {
    const StallRow rows[] = {{"between tones", -1}, {"within a tone", 200}};
    for (const StallRow& row : rows) {
        SCOPED_TRACE(row.name);
        ends = Ends{};
        open();
        // A client of the same server: it freezes and catches up with it.
        MonitorRecorder recorder(server, "check", true);
        ASSERT_TRUE(recorder.start());
        QElapsedTimer frozen;
        if (row.intoToneMs < 0) {
            server.signal(SIGSTOP);
            frozen.start();
            play();
        } else {
            play();
            ASSERT_TRUE(waitFor([&] { return ends.started == 1; }));
            pass(row.intoToneMs);
            server.signal(SIGSTOP);
            frozen.start();
        }
        const bool wasCut = waitFor([&] { return ends.cut > 0 || !ends.failure.isEmpty(); }, 20000);
        const qint64 cutAfter = frozen.elapsed();
        pass(static_cast<int>(std::max<qint64>(0, 20000 - frozen.elapsed())));
        server.signal(SIGCONT);
        ASSERT_TRUE(wasCut) << "a tone held up for 20 s was never reported";
        std::printf("[ figure ] %s: tone cut %lld ms into a 20 s stall\n", row.name,
                    static_cast<long long>(cutAfter));
        EXPECT_TRUE(ends.failure.isEmpty()) << ends.failure.toStdString();
        EXPECT_EQ(ends.ended, 0) << "the stalled tone was reported as played";
        EXPECT_EQ(ends.started, row.intoToneMs < 0 ? 0 : 1);

        // The server answers again: the next tone is heard from start to end.
        pass(500);
        const std::size_t resumedAt = recorder.frames();
        const int startedBefore = ends.started;
        play();
        ASSERT_TRUE(waitFor([&] { return ends.ended == 1; }, 8000)) << "the next tone never ended";
        EXPECT_EQ(ends.started, startedBefore + 1);
        EXPECT_EQ(ends.cut, 1);
        EXPECT_TRUE(ends.failure.isEmpty()) << ends.failure.toStdString();
        pass(300);
        recorder.stop();
        // Before the next tone: what was heard of the stalled one, before
        // the stall and as a fragment after it.
        std::size_t before = 0, after = 0;
        const std::vector<float> heard = recorder.floatSamples();
        for (std::size_t i = 0; 2 * i + 1 < heard.size(); ++i)
            (i < resumedAt ? before : after) += heard[2 * i + 1] != 0.0f;
        const auto ms = [](std::size_t frames) { return 1000.0 * double(frames) / Rate; };
        std::printf("[ figure ] %s: stalled tone heard %.0f ms; next tone %.0f ms of 1000\n",
                    row.name, ms(before), ms(after));
        EXPECT_NEAR(ms(after), 1000.0, 30.0) << "the next tone was cut, or joined by the old one";
        // A tone written to a frozen server is never heard, not even in part
        // when the server wakes.
        if (row.intoToneMs < 0) {
            EXPECT_EQ(before, 0u) << "a fragment of the dropped tone sounded";
        }
        player.close();
    }
}

// The check's real player, seen by a listener: each presentation's ear and
// peak as written, and when it starts sounding and how it ends.
class HeardPlayer final : public TonePlayer, private TonePlayer::Listener {
public:
    explicit HeardPlayer(AudioTonePlayer& player) : player_(player) { listen(); }
    ~HeardPlayer() override { player_.setListener(nullptr); }
    // Takes the real player's reports (again).
    void listen() { player_.setListener(this); }

    struct Tone {
        Ear ear = Ear::Right;
        double peak = 0;  // full scale, before the slider
        bool started = false, ended = false, cut = false;
    };
    // Called when a tone starts sounding; an answer made later belongs to
    // it while soundingSerial() has not moved on.
    std::function<void(const Tone&)> onStarted;
    const std::vector<Tone>& tones() const { return tones_; }
    std::size_t soundingSerial() const { return serial_; }

    QString open(const ToneOutput& output) override { return player_.open(output); }
    QString play(const PresentationSamples& samples) override {
        Tone tone;
        double left = 0, right = 0;
        for (std::size_t i = 0; i + 1 < samples.frames.size(); i += 2) {
            left = std::max(left, std::abs(static_cast<double>(samples.frames[i])));
            right = std::max(right, std::abs(static_cast<double>(samples.frames[i + 1])));
        }
        tone.ear = left > right ? Ear::Left : Ear::Right;
        tone.peak = std::max(left, right);
        ++serial_;
        tones_.push_back(tone);
        return player_.play(samples);
    }
    void stop() override {
        ++serial_;
        player_.stop();
    }
    void close() override {
        ++serial_;
        player_.close();
    }
    std::optional<double> outputVolumeDb() const override { return player_.outputVolumeDb(); }
    int deviceSampleBits() const override { return player_.deviceSampleBits(); }

private:
    void toneStarted(std::int64_t atMs) override {
        tones_.back().started = true;
        if (listener_) listener_->toneStarted(atMs);
        if (onStarted) onStarted(tones_.back());
    }
    void toneEnded(std::int64_t atMs) override {
        tones_.back().ended = true;
        if (listener_) listener_->toneEnded(atMs);
    }
    void playerFailed(const QString& why) override {
        if (listener_) listener_->playerFailed(why);
    }
    void toneCut(std::int64_t atMs, const QString& why) override {
        tones_.back().cut = true;
        if (listener_) listener_->toneCut(atMs, why);
    }
    void outputVolumeChanged(std::optional<double> volumeDb) override {
        if (listener_) listener_->outputVolumeChanged(volumeDb);
    }

    AudioTonePlayer& player_;
    std::vector<Tone> tones_;
    std::size_t serial_ = 0;  // moves on with every play, stop and close
};

// A whole check on the private server, in real time: one ear at one
// frequency, answered by a consistent listener who says which ear the
// reference tone is in and presses for every tone at or above its
// threshold, a moment after it starts sounding.
class WholeCheckOnPulse : public CheckOnPulse {
protected:
    static constexpr int FrequencyHz = 2000;
    static constexpr int AnswerAfterMs = 400;

    void SetUp() override {
        CheckOnPulse::SetUp();
        if (HasFatalFailure()) return;
        heard.listen();
        heard.onStarted = [this](const HeardPlayer::Tone& tone) {
            const std::size_t serial = heard.soundingSerial();
            const bool settingUp = session.settingUp();
            if (!settingUp && !hears(tone)) return;
            const Ear ear = tone.ear;
            QTimer::singleShot(AnswerAfterMs, &context, [this, serial, settingUp, ear] {
                if (heard.soundingSerial() != serial) return;  // stopped meanwhile
                if (settingUp)
                    session.answerEar(ear);
                else
                    session.press();
            });
        };
        session.onFinished = [this](const CheckRecord& record, const QString& why) {
            finished = record;
            failure = why;
        };
        setup.ears = {Ear::Right};
        setup.frequencies = {FrequencyHz};
        setup.output = ToneOutput{0, QStringLiteral("Check"), Rate, 15};
        setup.seed = 5;
    }
    void TearDown() override {
        session.stop();
        CheckOnPulse::TearDown();
    }

    // The listener's threshold: one step under where the search starts.
    int thresholdDb() const { return session.referenceLevelDb() - LevelStepDb; }
    bool hears(const HeardPlayer::Tone& tone) const {
        const LevelContext context{setup.baseAmplitude, setup.output.outputLevel,
                                   heard.deviceSampleBits()};
        return 20.0 * std::log10(tone.peak) >= peakDbfs(context, FrequencyHz, thresholdDb()) - 0.05;
    }
    // Sounding tones of the searches that started, the set-up's left out.
    int searchTonesStarted() const {
        int started = 0;
        for (std::size_t i = setupTones; i < heard.tones().size(); ++i)
            started += heard.tones()[i].started;
        return started;
    }
    void beginAndPassSetup() {
        ASSERT_EQ(session.begin(setup), QString());
        ASSERT_TRUE(runEventsUntil([&] { return !session.settingUp(); }, 20000))
            << "the set-up step was never passed";
        ASSERT_TRUE(session.running()) << failure.toStdString();
        setupTones = heard.tones().size();
    }
    void expectCompleteWithTheThreshold() {
        ASSERT_TRUE(runEventsUntil([&] { return finished.has_value(); }, 50000))
            << "the check did not end";
        EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
        EXPECT_TRUE(finished->complete);
        ASSERT_EQ(finished->results.size(), 1u);
        EXPECT_EQ(finished->results[0].status, ResultStatus::Measured);
        EXPECT_EQ(finished->results[0].thresholdDb, thresholdDb());
        // Only tones that sounded to their end were scored, unless noise in
        // the room may have hidden them.
        int whole = 0;
        for (std::size_t i = setupTones; i < heard.tones().size(); ++i)
            whole += heard.tones()[i].ended;
        int voided = 0;
        for (const EarResult& r : finished->results) voided += r.noiseVoided;
        if (finished->retest) voided += finished->retest->noiseVoided;
        EXPECT_EQ(finished->presentations + voided, whole);
    }

    HeardPlayer heard{player};
    CheckSession session{clock, heard};
    CheckSetup setup;
    QObject context;  // the listener's answers go with it
    std::size_t setupTones = 0;
    std::optional<CheckRecord> finished;
    QString failure;
};

TEST_F(WholeCheckOnPulse, VolumeChangedDuringTheCheckPausesItUntilSetBack) {
    ASSERT_EQ(server.pactl({"set-sink-volume", "check", "100%"}), 0);
    ASSERT_NO_FATAL_FAILURE(beginAndPassSetup());
    ASSERT_TRUE(session.record().outputVolumeDb.has_value());
    ASSERT_TRUE(runEventsUntil([&] { return searchTonesStarted() >= 2; }, 20000));

    ASSERT_EQ(server.pactl({"set-sink-volume", "check", "50%"}), 0);
    ASSERT_TRUE(runEventsUntil([&] { return session.paused(); }, 5000))
        << "the change went unnoticed";
    EXPECT_EQ(
        session.pauseMessage(),
        QStringLiteral("The volume changed from 0.0 dB (100 %) to \u221218.1 dB (50 %) during the "
                       "check. "
                       "Set it back to continue, or stop the check."));
    // Nothing sounds while it waits.
    const std::size_t tonesAtPause = heard.tones().size();
    runEventsUntil([] { return false; }, 4000);
    EXPECT_TRUE(session.paused());
    EXPECT_EQ(heard.tones().size(), tonesAtPause);

    ASSERT_EQ(server.pactl({"set-sink-volume", "check", "100%"}), 0);
    ASSERT_TRUE(runEventsUntil([&] { return !session.paused(); }, 5000))
        << "the check did not go on by itself";
    ASSERT_NO_FATAL_FAILURE(expectCompleteWithTheThreshold());
    ASSERT_TRUE(finished->outputVolumeDb.has_value());
    EXPECT_NEAR(*finished->outputVolumeDb, 0.0, 0.01);
}

TEST_F(WholeCheckOnPulse, ServerStalledForTwentySecondsDuringAToneNeitherScoresNorStopsTheCheck) {
    ASSERT_NO_FATAL_FAILURE(beginAndPassSetup());
    ASSERT_TRUE(runEventsUntil([&] { return searchTonesStarted() >= 2; }, 20000));
    const std::size_t stalled = heard.tones().size() - 1;
    runEventsUntil([] { return false; }, 200);
    server.signal(SIGSTOP);
    QElapsedTimer frozen;
    frozen.start();
    runEventsUntil([&] { return !session.running(); }, 20000);
    server.signal(SIGCONT);
    ASSERT_TRUE(session.running()) << "the stall ended the check: " << failure.toStdString();
    EXPECT_TRUE(heard.tones()[stalled].cut) << "the stalled tone was not cut";
    EXPECT_FALSE(heard.tones()[stalled].ended);

    // The cut tone is presented again, at its level, before the search moves on.
    ASSERT_TRUE(runEventsUntil(
        [&] {
            for (std::size_t i = stalled + 1; i < heard.tones().size(); ++i)
                if (heard.tones()[i].ended) return true;
            return false;
        },
        15000))
        << "no tone sounded to its end after the stall";
    std::size_t next = stalled + 1;
    while (!heard.tones()[next].ended) ++next;
    EXPECT_DOUBLE_EQ(heard.tones()[next].peak, heard.tones()[stalled].peak);
    ASSERT_NO_FATAL_FAILURE(expectCompleteWithTheThreshold());
}

// A whole check with its room watched: a null sink "room" stands for the
// room, its monitor remapped into an ordinary source "Microphone" that the
// check captures as any input; the test plays the room's steady noise, and
// bursts of band noise, into "room".
class RoomCheckOnPulse : public WholeCheckOnPulse {
protected:
    void SetUp() override {
        WholeCheckOnPulse::SetUp();
        if (HasFatalFailure()) return;
        std::string output;
        ASSERT_EQ(server.pactl({"load-module", "module-null-sink", "sink_name=room",
                                "sink_properties=device.description=Room_Sink"}),
                  0);
        ASSERT_EQ(server.pactl(
                      {"load-module", "module-remap-source", "master=room.monitor",
                       "source_name=microphone", "source_properties=device.description=Microphone"},
                      &output),
                  0);
        microphoneModule = output.substr(0, output.find_first_not_of("0123456789"));
        ASSERT_TRUE(runEventsUntil([&] { return !audio::captureInputs().empty(); }, 5000));
        // The room's own steady noise, about -60 dB in every band.
        room = playIntoRoom(orvane::test::roomSound(bandsAt(-60.0), 4.0), 100000);
    }
    void TearDown() override {
        session.stop();
        watch.stop();
        noise.clear();
        WholeCheckOnPulse::TearDown();
    }

    static std::vector<std::pair<int, double>> bandsAt(double db) {
        return {{500, db}, {1000, db}, {2000, db}, {4000, db}};
    }

    // Loops `mono` (at the capture rate) into the room `passes` times.
    orvane::test::Playback* playIntoRoom(const std::vector<float>& mono, std::uint32_t passes) {
        auto p = std::make_unique<orvane::test::Playback>();
        for (const float v : mono) {
            const auto sample =
                static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
            p->buffer.push_back(sample);
            p->buffer.push_back(sample);
        }
        UINT id = 0;
        const UINT outputs = waveOutGetNumDevs();
        for (UINT i = 0; i < outputs; ++i) {
            WAVEOUTCAPS caps{};
            if (waveOutGetDevCapsA(i, &caps, sizeof caps) == MMSYSERR_NOERROR &&
                std::string(caps.szPname) == "Room_Sink")
                id = i;
        }
        if (p->open(audio::backend(), id, audio::kCaptureRate) != MMSYSERR_NOERROR) return nullptr;
        p->play(passes);
        noise.push_back(std::move(p));
        return noise.back().get();
    }

    // Watches the room through "Microphone" for the check.
    void watchTheRoom() {
        std::string reason;
        ASSERT_TRUE(watch.start(0, reason)) << reason;
        setup.room = &monitor;
    }

    int voided() const {
        int n = 0;
        for (const EarResult& r : finished->results) n += r.noiseVoided;
        return n;
    }

    check::RoomWatch watch{{1000, FrequencyHz}};
    check::RoomWatchMonitor monitor{watch, QStringLiteral("Microphone")};
    std::string microphoneModule;
    std::vector<std::unique_ptr<orvane::test::Playback>> noise;
    orvane::test::Playback* room = nullptr;
};

struct RoomRow {
    const char* name;
    int burstHz;  // 0: none
    bool leak;    // the check's tone reaches the room from the headphones
    bool voids;
};

// Named in test output by the row's name.
void PrintTo(const RoomRow& row, std::ostream* out) { *out << row.name; }

class RoomCheckRows : public RoomCheckOnPulse, public testing::WithParamInterface<RoomRow> {};

TEST_P(RoomCheckRows, OnlyNoiseInTheTestedBandVoidsATone) {
    const RoomRow row = GetParam();
    if (row.leak) {
        std::string output;
        ASSERT_EQ(
            server.pactl({"load-module", "module-loopback", "source=check.monitor", "sink=room",
                          "latency_msec=40", "sink_input_properties=media.name=Leak"}),
            0);
        // 30 dB down, as headphones leak into a laptop's microphone at most.
        std::string inputs, leak;
        ASSERT_TRUE(runEventsUntil(
            [&] {
                server.pactl({"list", "sink-inputs"}, &inputs);
                std::istringstream lines(inputs);
                std::string current;
                for (std::string line; std::getline(lines, line);) {
                    if (line.rfind("Sink Input #", 0) == 0) current = line.substr(12);
                    if (line.find("media.name = \"Leak\"") != std::string::npos) leak = current;
                }
                return !leak.empty();
            },
            5000));
        ASSERT_EQ(server.pactl({"set-sink-input-volume", leak, "0.0316"}), 0);
    }
    ASSERT_NO_FATAL_FAILURE(watchTheRoom());
    if (row.burstHz != 0) {
        // A burst about 25 dB over the room in its band, while the second
        // tone of the search sounds.
        heard.onStarted = [this, row, listen = heard.onStarted](const HeardPlayer::Tone& tone) {
            listen(tone);
            if (!session.settingUp() && searchTonesStarted() == 2)
                playIntoRoom(orvane::test::roomSound({{row.burstHz, -35.0}}, 1.5, 7), 1);
        };
    }
    ASSERT_NO_FATAL_FAILURE(beginAndPassSetup());
    ASSERT_NO_FATAL_FAILURE(expectCompleteWithTheThreshold());
    ASSERT_TRUE(finished->room.has_value());
    EXPECT_EQ(finished->room->input, "Microphone");
    EXPECT_FALSE(finished->room->unwatchedFrom.has_value())
        << finished->room->unwatchedWhy.toStdString();
    EXPECT_EQ(finished->room->setupBands.size(), 2u);
    EXPECT_EQ(voided() > 0, row.voids) << voided() << " voided";
    if (row.voids) {
        // Played again: the search's tones outnumber its scored presentations.
        EXPECT_GT(searchTonesStarted(), finished->presentations);
    }
}

INSTANTIATE_TEST_SUITE_P(Rooms, RoomCheckRows,
                         testing::Values(RoomRow{"SteadyQuietRoom", 0, false, false},
                                         RoomRow{"ToneLeaksIntoTheRoom", 0, true, false},
                                         RoomRow{"BurstInTheTestedBand", 2000, false, true},
                                         RoomRow{"BurstInAnotherBand", 500, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RoomCheckOnPulse, AMicrophoneLostMidCheckLeavesTheCheckUnwatchedFromThen) {
    ASSERT_NO_FATAL_FAILURE(watchTheRoom());
    std::vector<QString> notices;
    session.onNotice = [&](const QString& text) { notices.push_back(text); };
    ASSERT_NO_FATAL_FAILURE(beginAndPassSetup());
    ASSERT_TRUE(runEventsUntil([&] { return searchTonesStarted() >= 2; }, 20000));
    ASSERT_EQ(server.pactl({"unload-module", microphoneModule}), 0);
    ASSERT_NO_FATAL_FAILURE(expectCompleteWithTheThreshold());
    ASSERT_TRUE(finished->room.has_value());
    ASSERT_TRUE(finished->room->unwatchedFrom.has_value());
    EXPECT_GT(*finished->room->unwatchedFrom, finished->started);
    EXPECT_EQ(std::count(notices.begin(), notices.end(), MicrophoneLostNotice), 1);
}

TEST_F(RoomCheckOnPulse, AMutedMicrophoneIsAskedAboutAndTheCheckGoesOnWithoutIt) {
    ASSERT_EQ(server.pactl({"set-source-mute", "microphone", "1"}), 0);
    ASSERT_NO_FATAL_FAILURE(watchTheRoom());
    int asked = 0;
    session.onMicrophoneSilent = [&] {
        ++asked;
        return true;
    };
    ASSERT_NO_FATAL_FAILURE(beginAndPassSetup());
    ASSERT_NO_FATAL_FAILURE(expectCompleteWithTheThreshold());
    EXPECT_EQ(asked, 1);
    ASSERT_TRUE(finished->room.has_value());
    EXPECT_TRUE(finished->room->unwatchedWhy.contains("heard nothing"));
    EXPECT_TRUE(finished->room->setupBands.empty());
}

TEST_F(RoomCheckOnPulse, NoInputAtAllRunsTheCheckAsWithoutAMicrophone) {
    ASSERT_EQ(server.pactl({"unload-module", microphoneModule}), 0);
    ASSERT_TRUE(runEventsUntil([&] { return audio::captureInputs().empty(); }, 5000));
    std::string reason;
    EXPECT_FALSE(watch.start(audio::kDefaultInput, reason));
    setup.roomInput = QStringLiteral("Microphone");
    setup.roomUnavailable = QString::fromStdString(reason);
    ASSERT_NO_FATAL_FAILURE(beginAndPassSetup());
    ASSERT_NO_FATAL_FAILURE(expectCompleteWithTheThreshold());
    ASSERT_TRUE(finished->room.has_value());
    EXPECT_TRUE(finished->room->unwatchedFrom.has_value());
}

}  // namespace
