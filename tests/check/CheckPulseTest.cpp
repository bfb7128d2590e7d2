// The check's tones as they reach a sink of a private PulseAudio server:
// played by the check's player in float, recorded from the sink's monitor in
// float, their rise and fall, peak and spectrum read off the recording.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <chrono>
#include <cmath>

#include "ToneAnalysis.h"
#include "audio/pulse/PulseBackend.h"
#include "audio/service.h"
#include "check/AudioTonePlayer.h"
#include "check/CheckLevel.h"
#include "check/CheckTone.h"
#include "support/PulseServer.h"

using namespace check;
using namespace checktest;
using orvane::test::MonitorRecorder;
using orvane::test::PulseServer;

namespace {

constexpr int Rate = 44100;

struct Ends final : TonePlayer::Listener {
    int started = 0, ended = 0;
    QString failure;
    void toneStarted(std::int64_t) override { ++started; }
    void toneEnded(std::int64_t) override { ++ended; }
    void playerFailed(const QString& why) override { failure = why; }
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
        QString error;
        EXPECT_TRUE(player.open(ToneOutput{0, QStringLiteral("Check"), Rate, outputLevel}, error))
            << error.toStdString();
        EXPECT_TRUE(player.floatSamples()) << "the server's float stream was refused";
        const int endsBefore = ends.ended;
        EXPECT_TRUE(player.play(PresentationSamples{Rate, presentationSamples(shape)}, error))
            << error.toStdString();
        EXPECT_TRUE(runEventsUntil([&] { return ends.ended > endsBefore; }, 10000));
        // The monitor trails the sink a little.
        QThread::msleep(300);
        recorder.stop();
        player.close();
        EXPECT_TRUE(ends.failure.isEmpty()) << ends.failure.toStdString();
        return recorder.floatSamples();
    }

    PulseServer server{{{"check", "Check_Sink", "float32le"}}};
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

}  // namespace
