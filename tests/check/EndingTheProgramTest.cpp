// How the program ends while a check runs: a termination signal (SIGTERM,
// SIGINT, or SIGHUP from a closed terminal or a logout) closes the main window
// and saves the check; losing the display saves it without touching a window.
// The same for the program itself, started on a private X server and sound
// server and answered through its keys as a listener would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "CheckWindowSteps.h"
#include "app/TerminationSignals.h"
#include "check/records/CheckFormat.h"
#include "check/records/CheckStore.h"
#include "check/window/HearingCheckWindow.h"
#include "support/CheckFakes.h"
#include "support/MainWindowRig.h"
#include "support/PrivateDisplay.h"
#include "support/Process.h"
#include "support/PulseServer.h"

using namespace check;

namespace {

struct Ending {
    const char* name;
    std::function<void(HearingCheckWindow&)> end;
};

class EndingTheProgram : public MainWindowFixture, public ::testing::WithParamInterface<Ending> {};

TEST_P(EndingTheProgram, SavesTheRunningCheckMarkedIncomplete) {
    QTemporaryDir folder;
    QObject signalContext;
    watchTerminationSignals(&signalContext, [this] { form->close(); });
    trigger("HearingCheck1");
    auto* window = form->findChild<HearingCheckWindow*>();
    ASSERT_NE(window, nullptr);
    auto clock = std::make_unique<checktest::ManualClock>();
    auto player = std::make_unique<checktest::FakeTonePlayer>(*clock);
    checktest::ManualClock* ticks = clock.get();
    checktest::FakeTonePlayer* played = player.get();
    window->useClock(std::move(clock));
    window->usePlayer(std::move(player));
    window->setChecksFolder(folder.path());
    window->setSeed(11);
    QTest::mouseClick(window->findChild<QPushButton*>("BeginButton"), Qt::LeftButton);
    // A check with a result is kept; one stopped before its first is not.
    ASSERT_NO_FATAL_FAILURE(checktest::passSetupAndRunPastFirstResult(*window, *ticks, *played));
    ASSERT_TRUE(window->checkRunning());

    GetParam().end(*window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->checkRunning(); }, 10000));
    EXPECT_FALSE(played->playing);
    const std::vector<HistoryEntry> saved = listChecks(folder.path());
    ASSERT_EQ(saved.size(), 1u);
    ASSERT_TRUE(saved[0].record.has_value()) << saved[0].error.toStdString();
    EXPECT_FALSE(saved[0].record->complete);
    EXPECT_TRUE(presenter.boxes.empty());
}

void raiseSignal(int signal) { ASSERT_EQ(::raise(signal), 0); }

INSTANTIATE_TEST_SUITE_P(
    , EndingTheProgram,
    ::testing::Values(Ending{"SIGTERM", [](HearingCheckWindow&) { raiseSignal(SIGTERM); }},
                      Ending{"SIGINT", [](HearingCheckWindow&) { raiseSignal(SIGINT); }},
                      Ending{"SIGHUP", [](HearingCheckWindow&) { raiseSignal(SIGHUP); }},
                      Ending{"LostDisplay",
                             [](HearingCheckWindow& window) { window.endCheckWithoutDisplay(); }}),
    [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

// ---- the program itself ---------------------------------------------------

using namespace std::chrono_literals;

using orvane::test::PrivateDisplay;

// A stretch of sound at the sink: silences shorter than a pulsed tone's
// gaps belong to it.
struct SoundAtSink {
    std::size_t onset = 0, end = 0;  // frames
    int channel = 0;                 // 0 left, 1 right
    double peak = 0;
    double hz = 0;
};

std::vector<SoundAtSink> soundsIn(const std::vector<float>& stereo) {
    constexpr std::size_t joinedSilence = 44100 * 6 / 10;
    std::vector<SoundAtSink> sounds;
    const std::size_t frames = stereo.size() / 2;
    for (std::size_t i = 0; i < frames; ++i) {
        if (stereo[2 * i] == 0.0f && stereo[2 * i + 1] == 0.0f) continue;
        if (sounds.empty() || i - sounds.back().end > joinedSilence) sounds.push_back({i, i});
        sounds.back().end = i;
    }
    for (SoundAtSink& sound : sounds) {
        double peaks[2] = {0, 0};
        for (std::size_t i = sound.onset; i <= sound.end; ++i)
            for (int c : {0, 1})
                peaks[c] = std::max(peaks[c], std::abs(static_cast<double>(stereo[2 * i + c])));
        sound.channel = peaks[1] > peaks[0] ? 1 : 0;
        sound.peak = peaks[sound.channel];
        int crossings = 0;
        for (std::size_t i = sound.onset + 1; i <= sound.end; ++i)
            crossings +=
                (stereo[2 * (i - 1) + sound.channel] < 0) != (stereo[2 * i + sound.channel] < 0);
        sound.hz = crossings / 2.0 / (static_cast<double>(sound.end - sound.onset + 1) / 44100);
    }
    return sounds;
}

// The program on a private display and sound server, a check begun from its
// menu with the standard method and answered by a listener whose threshold at the first frequency
// is one step under where the search starts; once that frequency has its result (the next one
// sounds), SIGHUP, as a closed terminal sends it. The check is saved, marked incomplete, with that
// result, and the program ends with code 0.
TEST(TheProgram, SavesTheRunningCheckMarkedIncompleteOnHangUp) {
    orvane::test::PulseServer server{{{"check", "Check_Sink", "float32le"}}};
    ASSERT_TRUE(server.start());
    orvane::test::MonitorRecorder sink(server, "check", true);
    ASSERT_TRUE(sink.start());
    const std::string dir = server.runtimeDir();
    PrivateDisplay display(dir);
    ASSERT_TRUE(display.start());

    orvane::test::RunningProgram running(ORVANE_BINARY, display, dir,
                                         {"XDG_DATA_HOME=" + dir + "/data"});
    ASSERT_GT(running.pid, 0);
    ASSERT_FALSE(display.focusWindow("Orvane").empty()) << "the main window did not appear";
    display.xdotool({"key", "alt+h"});
    ASSERT_FALSE(display.focusWindow("Hearing check").empty()) << "the check did not open";
    // The standard method, whose result lies on its 5 dB steps.
    display.xdotool({"key", "alt+m", "Up"});
    display.xdotool({"key", "alt+b"});

    // The listener: the reference tone's ear, then presses for the tones it
    // hears, judged 0.3 s into each as it reaches the sink.
    constexpr std::size_t judgedAfter = 44100 * 3 / 10;
    bool settingUp = true;
    std::size_t answeredAt = 0, judged = 0;
    double firstHz = 0, firstPeak = 0;
    bool firstResult = false;
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (!firstResult && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        const std::vector<float> heard = sink.floatSamples();
        const std::size_t now = heard.size() / 2;
        const std::vector<SoundAtSink> sounds = soundsIn(heard);
        for (std::size_t i = judged; i < sounds.size(); ++i) {
            const SoundAtSink& sound = sounds[i];
            if (now - sound.onset < judgedAfter) break;
            judged = i + 1;
            if (sound.onset < answeredAt) continue;  // the rest of the reference
            if (settingUp) {
                display.xdotool({"key", sound.channel == 0 ? "l" : "r"});
                answeredAt = now;
                settingUp = false;
                continue;
            }
            if (firstHz == 0) {
                firstHz = sound.hz;
                firstPeak = sound.peak;
            }
            if (std::abs(sound.hz - firstHz) > 0.2 * firstHz) {
                firstResult = true;
                break;
            }
            if (20 * std::log10(sound.peak / firstPeak) >= -5.1) display.xdotool({"key", "space"});
        }
    }
    ASSERT_TRUE(firstResult) << (settingUp ? "no reference tone sounded"
                                           : "the first frequency never ended");

    ::kill(running.pid, SIGHUP);
    ASSERT_TRUE(orvane::test::waitForExit(running.pid, 20s)) << "the program did not end";
    running.pid = -1;
    const std::vector<HistoryEntry> saved =
        listChecks(QString::fromStdString(dir + "/data/orvane/checks"));
    ASSERT_EQ(saved.size(), 1u);
    ASSERT_TRUE(saved[0].record.has_value()) << saved[0].error.toStdString();
    const CheckRecord& check = *saved[0].record;
    EXPECT_FALSE(check.complete);
    // The first frequency measured where the listener hears; the rest not
    // reached.
    ASSERT_TRUE(check.setup.has_value());
    int measured = 0;
    for (const EarResult& result : check.results) {
        if (result.status == ResultStatus::NotTested) continue;
        ++measured;
        EXPECT_EQ(result.status, ResultStatus::Measured);
        EXPECT_EQ(result.thresholdDb, check.setup->referenceDb - 5) << result.frequencyHz;
    }
    EXPECT_EQ(measured, 1);
}

// The program opening a long history (the check window reads 10,000 saved
// checks) ends on SIGTERM at once, not when the reading is done.
TEST(TheProgram, EndsOnSigtermWhileItOpensALongHistory) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString checks = dir.filePath(QStringLiteral("data/orvane/checks"));
    ASSERT_TRUE(QDir().mkpath(checks));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("home"))));
    constexpr int SavedChecks = 10000;
    for (int i = 0; i < SavedChecks; ++i) {
        CheckRecord check;
        check.started = QDateTime::fromString("2026-06-01T09:00:00+02:00", Qt::ISODate)
                            .addSecs(-3600LL * 7 * i);
        check.finished = check.started.addSecs(300);
        check.complete = true;
        check.device = QStringLiteral("Simulated output");
        for (int f : {250, 500, 1000, 2000, 4000, 8000}) {
            EarResult r;
            r.frequencyHz = f;
            r.thresholdDb = 5 * ((i * 7 + f / 250) % 9);
            r.status = ResultStatus::Measured;
            check.results.push_back(r);
        }
        QFile file(QStringLiteral("%1/check-%2.json").arg(checks).arg(i));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(checkToJson(check));
    }
    const std::string home = dir.path().toStdString();
    PrivateDisplay display(home);
    ASSERT_TRUE(display.start());
    orvane::test::RunningProgram running(ORVANE_BINARY, display, home,
                                         {"XDG_DATA_HOME=" + home + "/data"});
    ASSERT_GT(running.pid, 0);
    ASSERT_FALSE(display.focusWindow("Orvane").empty()) << "the main window did not appear";
    // How much the program has read so far: the history is being read once
    // this has grown by a few of its files.
    const auto bytesRead = [&running] {
        std::ifstream io("/proc/" + std::to_string(running.pid) + "/io");
        std::string key;
        long long value = 0;
        while (io >> key >> value)
            if (key == "rchar:") return value;
        return 0LL;
    };
    const long long before = bytesRead();
    display.xdotool({"key", "alt+h"});
    const auto reading = std::chrono::steady_clock::now() + 10s;
    while (bytesRead() < before + 200'000 && std::chrono::steady_clock::now() < reading)
        std::this_thread::sleep_for(10ms);
    ::kill(running.pid, SIGTERM);
    // Generous: this proves the signal is obeyed, not how fast.
    EXPECT_TRUE(orvane::test::waitForExit(running.pid, 5s)) << "SIGTERM was not obeyed";
    running.pid = -1;
}

}  // namespace
