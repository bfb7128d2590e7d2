// The window playing through the real PulseAudio path: a private server with
// two null sinks whose monitors are recorded, checked sample for sample.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "audio/pulse/PulseBackend.h"
#include "support/MainWindowRig.h"
#include "support/PrivateDisplay.h"
#include "support/Process.h"
#include "support/PulseServer.h"

namespace {

using namespace std::chrono_literals;
using orvane::test::firstSoundingFrame;
using orvane::test::lastSoundingFrame;
using orvane::test::MonitorRecorder;
using orvane::test::PulseServer;

constexpr std::size_t kRate = 44100;
// After Stop or close the sink must be silent within 50 ms.
constexpr std::ptrdiff_t kSilenceFrames = 50 * kRate / 1000;

// Runs the event loop until `done` holds or `timeout` passes.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

void pause(std::chrono::milliseconds time) {
    waitUntil([] { return false; }, time);
}

// `recording` holds `expected` (interleaved) from frame `at` on, as often as
// it fits up to its last sounding frame (a buffer repeated back to back
// when `repeat`), then only silence.
testing::AssertionResult holdsFrom(const std::vector<std::int16_t>& recording, std::ptrdiff_t at,
                                   const std::vector<std::int16_t>& expected, bool repeat) {
    const std::ptrdiff_t last = lastSoundingFrame(recording);
    if (at < 0 || last < at) return testing::AssertionFailure() << "nothing was played";
    const std::size_t end = 2 * static_cast<std::size_t>(last + 1);
    const std::size_t begin = 2 * static_cast<std::size_t>(at);
    if (!repeat && end - begin > expected.size()) {
        // Say whether the surplus repeats the buffer's tail: a sink or
        // recorder artefact rather than extra audio from us.
        const std::size_t extra = end - begin - expected.size();
        const bool tail =
            extra <= expected.size() && std::equal(recording.begin() + begin + expected.size(),
                                                   recording.begin() + end, expected.end() - extra);
        const bool head =
            extra <= expected.size() && std::equal(recording.begin() + begin + expected.size(),
                                                   recording.begin() + end, expected.begin());
        return testing::AssertionFailure()
               << "sound " << extra / 2 << " frames past the end of the buffer"
               << (tail ? " (a repeat of its last frames)" : "")
               << (head ? " (a repeat of its first frames)" : "");
    }
    if (!repeat && recording.size() < begin + expected.size())
        return testing::AssertionFailure()
               << "only " << (recording.size() - begin) / 2 << " frames recorded";
    for (std::size_t i = begin; i < end; ++i) {
        const std::size_t k = (i - begin) % expected.size();
        if (recording[i] != expected[k])
            return testing::AssertionFailure()
                   << "frame " << (i - begin) / 2 << (i % 2 ? " right" : " left") << " is "
                   << recording[i] << ", expected " << expected[k] << " (pass "
                   << (i - begin) / expected.size() << ")";
    }
    return testing::AssertionSuccess();
}

class PulseWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        first = std::make_unique<MonitorRecorder>(server, "first");
        second = std::make_unique<MonitorRecorder>(server, "second");
        ASSERT_TRUE(first->start());
        ASSERT_TRUE(second->start());
        std::string reason;
        auto backend = audio::makePulseBackend(reason);
        ASSERT_TRUE(backend) << reason;
        rig = std::make_unique<MainWindowRig>(std::move(backend));
        ASSERT_EQ(rig->deviceNames(), (QStringList{"First_Sink", "Second_Sink"}));
        rig->setAmplitude("32000");
    }
    void TearDown() override {
        rig.reset();
        first.reset();
        second.reset();
        server.stop();
    }

    bool waitIdle(std::chrono::milliseconds timeout = 5s) {
        return waitUntil([&] { return rig->playing() == 0; }, timeout);
    }
    static bool waitForSound(const MonitorRecorder& sink, std::size_t from,
                             std::chrono::milliseconds timeout) {
        return waitUntil(
            [&] {
                const auto s = sink.samples();
                return std::any_of(s.begin() + std::min(s.size(), 2 * from), s.end(),
                                   [](std::int16_t v) { return v != 0; });
            },
            timeout);
    }
    std::vector<std::int16_t> tone(std::size_t frames, DWORD level) const {
        std::vector<std::int16_t> t(rig->tone(), rig->tone() + 2 * frames);
        const int factor = static_cast<int>(level & 0xFFFF);
        for (auto& s : t) s = static_cast<std::int16_t>(s * factor / 0xFFFF);
        return t;
    }

    PulseServer server;
    std::unique_ptr<MonitorRecorder> first, second;
    std::unique_ptr<MainWindowRig> rig;
};

struct PlayCase {
    const char* name;
    int device;
    int slider;
};

std::ostream& operator<<(std::ostream& out, const PlayCase& c) { return out << c.name; }

// Suites named Sound... run against PipeWire's pulse server too.
using SoundWindow = PulseWindow;

class PlayOnce : public PulseWindow, public ::testing::WithParamInterface<PlayCase> {};

TEST_P(PlayOnce, PutsExactlyOneSecondOfTheBufferOnTheChosenSinkAndChannel) {
    const PlayCase& c = GetParam();
    rig->setSlider(c.slider);
    rig->devices()->setCurrentIndex(c.device);
    rig->click("PlayButton");
    ASSERT_TRUE(rig->presenter.boxes.empty()) << rig->presenter.boxes[0].text.toStdString();
    ASSERT_EQ(rig->playing(), 1);
    ASSERT_TRUE(waitIdle());
    pause(300ms);  // let the recorders catch up

    MonitorRecorder& heard = c.device == 0 ? *first : *second;
    MonitorRecorder& silent = c.device == 0 ? *second : *first;
    const auto recording = heard.samples();
    // Frame 0 of the tone is silent (phase 0); frame 1 is the first sound.
    const std::ptrdiff_t start = firstSoundingFrame(recording) - 1;
    EXPECT_EQ(lastSoundingFrame(silent.samples()), -1);
    EXPECT_TRUE(rig->presenter.boxes.empty());
    EXPECT_HEARD(server, holdsFrom(recording, start,
                                   tone(kRate, audio::levelFromSliderPosition(c.slider)), false));
}

INSTANTIATE_TEST_SUITE_P(Sound, PlayOnce,
                         ::testing::Values(PlayCase{"first_sink_full_level", 0, 15},
                                           PlayCase{"first_sink_default_level", 0, 10},
                                           PlayCase{"second_sink_full_level", 1, 15}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SoundWindow, StartRepeatsGaplesslyUntilStopThenTheNextStartWorks) {
    rig->setSlider(15);
    rig->click("StartButton");
    ASSERT_EQ(rig->playing(), 1);
    ASSERT_TRUE(waitForSound(*first, 0, 10s));
    pause(2600ms);  // past two pass boundaries
    const std::size_t atStop = first->frames();
    rig->click("StopButton");
    ASSERT_TRUE(waitIdle(2s));
    pause(300ms);

    const auto recording = first->samples();
    const std::ptrdiff_t start = firstSoundingFrame(recording) - 1;
    const std::ptrdiff_t last = lastSoundingFrame(recording);
    EXPECT_GE(last - start, static_cast<std::ptrdiff_t>(2 * kRate))
        << "fewer than two passes were heard";
    const testing::AssertionResult gapless = holdsFrom(recording, start, tone(kRate, 0xFFFF), true);
    // What was recorded by the click lags the sink, so this overstates the delay.
    EXPECT_LE(last - static_cast<std::ptrdiff_t>(atStop), kSilenceFrames)
        << "sound went on " << (last - static_cast<std::ptrdiff_t>(atStop)) * 1000 / 44100
        << " ms after Stop";

    const std::size_t before = first->frames();
    rig->click("StartButton");
    EXPECT_EQ(rig->playing(), 1);
    EXPECT_TRUE(waitForSound(*first, before, 10s));
    rig->click("StopButton");
    EXPECT_TRUE(waitIdle(2s));
    EXPECT_TRUE(rig->presenter.boxes.empty());
    EXPECT_HEARD(server, gapless);
}

TEST_F(SoundWindow, HalfRatePlaysOneSecondAndLoopsWithoutGaps) {
    rig->trigger("N2205kHz1");
    rig->setSlider(15);
    rig->click("PlayButton");
    ASSERT_TRUE(waitIdle());
    pause(300ms);
    auto recording = first->samples();
    // The server resamples to the sink's 44100: one second is 44100 frames
    // there, give or take the resampler's filter edges.
    const std::ptrdiff_t span = lastSoundingFrame(recording) - firstSoundingFrame(recording) + 1;
    EXPECT_NEAR(static_cast<double>(span), 44100.0, 100.0);

    const std::size_t before = first->frames();
    rig->click("StartButton");
    ASSERT_TRUE(waitForSound(*first, before, 10s));
    pause(2500ms);
    rig->click("StopButton");
    ASSERT_TRUE(waitIdle(2s));
    pause(200ms);
    recording = first->samples();
    recording.erase(recording.begin(), recording.begin() + 2 * before);
    const std::ptrdiff_t from = firstSoundingFrame(recording), to = lastSoundingFrame(recording);
    ASSERT_GT(to - from, static_cast<std::ptrdiff_t>(2 * kRate));
    // A 1000 Hz tone crosses zero every 22 frames; a silent run any longer
    // than a few frames is a gap between passes.
    std::ptrdiff_t run = 0, longest = 0;
    for (std::ptrdiff_t i = from; i <= to; ++i) {
        run = recording[2 * i] == 0 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    EXPECT_LE(longest, 2);
}

TEST_F(SoundWindow, ClosingTheWindowWhilePlayingSilencesTheSink) {
    rig->click("StartButton");
    ASSERT_TRUE(waitForSound(*first, 0, 10s));
    pause(300ms);
    const std::size_t atClose = first->frames();
    EXPECT_TRUE(rig->form->close());
    EXPECT_FALSE(rig->form->isVisible());
    audio::shutdown();  // as the program does once its loop has ended
    pause(300ms);
    const std::ptrdiff_t last = lastSoundingFrame(first->samples());
    EXPECT_LE(last - static_cast<std::ptrdiff_t>(atClose), kSilenceFrames);
}

// ---- the program itself ---------------------------------------------------

using orvane::test::PrivateDisplay;

// Exit status of `pid`, or -1 if it has not ended within `timeout`.
int exitCode(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(2ms);
    }
}

TEST(Program, EndsAtOnceWithCodeZeroWhenClosedWhilePlaying) {
    PulseServer server;
    ASSERT_TRUE(server.start());
    MonitorRecorder first(server, "first");
    ASSERT_TRUE(first.start());
    PrivateDisplay display(server.runtimeDir(), "1024x768x24");
    ASSERT_TRUE(display.start());

    const std::string dir = server.runtimeDir();
    orvane::test::RunningProgram running(ORVANE_BINARY, display, dir);
    const pid_t program = running.pid;
    ASSERT_GT(program, 0);
    // Viewable, not only named: a click before the window is mapped goes to
    // the root window, which a busy machine makes likely.
    std::string window =
        display.xdotool({"search", "--sync", "--onlyvisible", "--name", "^Orvane$"});
    window = window.substr(0, window.find('\n'));
    ASSERT_FALSE(window.empty()) << "the main window did not appear";

    // The Start button sits at 176, 288 (75 x 25) in the client area, which
    // begins below the menu bar: the window's height beyond 358.
    std::istringstream geometry(display.xdotool({"getwindowgeometry", "--shell", window}));
    int height = 0;
    for (std::string line; std::getline(geometry, line);)
        if (line.rfind("HEIGHT=", 0) == 0) height = std::stoi(line.substr(7));
    ASSERT_GE(height, 358);
    const int menuBar = height - 358;
    display.xdotool({"mousemove", "--window", window, std::to_string(176 + 37),
                     std::to_string(menuBar + 288 + 12), "click", "1"});
    ASSERT_TRUE(waitUntil([&] { return lastSoundingFrame(first.samples()) >= 0; }, 5s))
        << "clicking Start played nothing; the windows shown:\n"
        << display.xdotool({"search", "--onlyvisible", "--name", ".", "getwindowname", "%@"});
    std::this_thread::sleep_for(500ms);

    const std::size_t atSignal = first.frames();
    ::kill(program, SIGTERM);
    const auto signalled = std::chrono::steady_clock::now();
    const int code = exitCode(program, 3s);
    const auto ended = std::chrono::steady_clock::now() - signalled;
    if (code >= 0) running.pid = -1;  // reaped
    EXPECT_EQ(code, 0);
    EXPECT_LT(ended, 1s) << "the program took "
                         << std::chrono::duration_cast<std::chrono::milliseconds>(ended).count()
                         << " ms to end";
    std::this_thread::sleep_for(300ms);
    const std::ptrdiff_t last = lastSoundingFrame(first.samples());
    EXPECT_LE(last - static_cast<std::ptrdiff_t>(atSignal), kSilenceFrames);
}

TEST_F(SoundWindow, ReportListsTheServersDevicesAndThePlayingTone) {
    rig->click("StartButton");
    ASSERT_TRUE(waitForSound(*first, 0, 10s));
    rig->trigger("Devicecapabilities1");
    const QStringList report = rig->report();
    rig->click("StopButton");
    ASSERT_TRUE(waitIdle(2s));
    for (const QString& line : report) std::printf("| %s\n", line.toUtf8().constData());

    const qsizetype outputs = report.indexOf("*** waveOut devices ***");
    const qsizetype inputs = report.indexOf("*** waveIn devices ***");
    const qsizetype mixers = report.indexOf("*** 'Mixer' devices ***");
    ASSERT_TRUE(outputs == 3 && inputs > outputs && mixers > inputs)
        << report.join('\n').toStdString();
    EXPECT_EQ(report[outputs + 1], "First_Sink");
    EXPECT_TRUE(report.mid(outputs, inputs - outputs).contains("Second_Sink"));
    // Null sinks have monitors only: no input device.
    EXPECT_EQ(inputs + 2, mixers);
    // Each sink is a mixer whose speakers destination carries the streams
    // playing to it: the tone on the first, nothing on the second.
    const QStringList mixerLines = report.mid(mixers + 1);
    const qsizetype firstMixer = mixerLines.indexOf("First_Sink  (1 'destinations')");
    const qsizetype secondMixer = mixerLines.indexOf("Second_Sink  (1 'destinations')");
    ASSERT_GE(firstMixer, 0);
    ASSERT_GE(secondMixer, 0);
    EXPECT_TRUE(mixerLines[firstMixer + 1].contains("*DST_SPEAKERS*:  (1 'connections')"))
        << mixerLines[firstMixer + 1].toStdString();
    EXPECT_TRUE(mixerLines[firstMixer + 2].startsWith("  i/p "))
        << mixerLines[firstMixer + 2].toStdString();
    EXPECT_TRUE(mixerLines[secondMixer + 1].contains("*DST_SPEAKERS*:  (0 'connections')"))
        << mixerLines[secondMixer + 1].toStdString();
}

// A server that stops answering is not a machine without devices: the
// chosen sink stays chosen, Play says why it cannot open, the report says
// its lists may be incomplete; once the server answers the tone goes to the
// chosen sink, not to whichever one an empty list would have led to.
TEST_F(PulseWindow, AStalledServerKeepsTheChosenDeviceAndSaysSo) {
    rig->devices()->setCurrentIndex(1);
    server.signal(SIGSTOP);
    rig->dropDown();
    EXPECT_EQ(rig->deviceNames(), (QStringList{"First_Sink", "Second_Sink"}));
    EXPECT_EQ(rig->devices()->currentIndex(), 1);

    rig->trigger("Devicecapabilities1");
    const QStringList report = rig->report();
    ASSERT_GE(report.size(), 4);
    EXPECT_EQ(report[2], "The sound server did not answer; the lists below may be incomplete.");
    EXPECT_EQ(report[4], "*** waveOut devices ***");
    EXPECT_TRUE(report.contains("Second_Sink"));

    rig->click("PlayButton");
    ASSERT_EQ(rig->presenter.boxes.size(), 1u);
    EXPECT_TRUE(rig->presenter.boxes[0].text.contains("did not answer"))
        << rig->presenter.boxes[0].text.toStdString();
    EXPECT_EQ(rig->playing(), 0);

    server.signal(SIGCONT);
    pause(2100ms);  // the wait the stall was given has lapsed
    const std::size_t before = second->frames();
    rig->click("PlayButton");
    EXPECT_EQ(rig->presenter.boxes.size(), 1u);
    EXPECT_EQ(rig->devices()->currentIndex(), 1);
    EXPECT_TRUE(waitForSound(*second, before, 10s)) << "the chosen sink stayed silent";
    EXPECT_TRUE(waitIdle(3s));
    EXPECT_EQ(firstSoundingFrame(first->samples()), -1) << "the tone went to another sink";
    rig->trigger("Devicecapabilities1");
    EXPECT_FALSE(rig->report().contains(
        "The sound server did not answer; the lists below may be incomplete."));
}

}  // namespace
