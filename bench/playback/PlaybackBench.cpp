// End-to-end figures of the window's playback on a private sound server:
// Play click to the first sample at the sink, Stop click to silence, and the
// CPU time per minute of looped tone; pacat playing the same one-second
// buffer is measured in the same run for comparison.
//
// Times come from the sink's monitor (SinkCapture), so every figure here
// errs on the slow side, for us and for pacat alike.
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "app/MessageBox.h"
#include "audio/service.h"
#include "support/BenchKit.h"
#include "support/Process.h"
#include "wave16/TForm1.h"

using orvane::bench::Clock;
using namespace std::chrono_literals;

// Reads the window's Playing state and the first sample of its ToneBuffer, neither of which the
// benchmark can reach through the window's controls.
class TForm1Access {
public:
    static int Playing(TForm1& f) { return f.Playing; }
    // This pointer is read below for 4 * kRate bytes: one second of 16-bit stereo at 44100 Hz is
    // 44100 × 2 × 2 = 176400 bytes.
    static const std::int16_t* Tone(TForm1& f) { return &f.ToneBuffer[0][0]; }
};

namespace {

using orvane::bench::ms;
using orvane::bench::processCpu;
using orvane::bench::stats;
using orvane::bench::Stats;
constexpr unsigned kRate = orvane::bench::SinkCapture::kRate;

// Answers every message box so that none blocks the offscreen run: each one is logged to stderr,
// counted and answered with OK. Any count above zero marks the figures invalid and makes the exit
// status 1.
class CountingPresenter : public MessageBoxPresenter {
public:
    int showMessage(QWidget*, const QString& text, const QString& caption, unsigned) override {
        std::fprintf(stderr, "message box: %s: %s\n", caption.toUtf8().constData(),
                     text.toUtf8().constData());
        ++shown;
        return IDOK;
    }
    int showModal(QDialog*) override { return 1; }
    int shown = 0;
};

// Polls `done` while keeping the Qt event loop going, so button clicks and timers are handled.
// Each round handles at most about 1 ms of events and sleeps 0.5 ms, which bounds how late a met
// condition is noticed. Returns false only once the timeout has passed with `done` still false.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        std::this_thread::sleep_for(500us);
    }
    return true;
}

// CPU seconds per thread name, from /proc: shows where the time goes.
std::map<std::string, double> threadCpu() {
    std::map<std::string, double> result;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A thread name can hold spaces or parentheses, so the name is taken between the first '('
        // and the last ')'.
        const auto open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string name = text.substr(open + 1, close - open - 1);
        // Skipping ") " leaves the state field first, which /proc numbers 3. Fields 14 and 15 are
        // user and system time in clock ticks; for example, 250 ticks at 100 ticks a second give
        // 2.5 s.
        std::istringstream rest(text.substr(close + 2));
        std::string field;
        double utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) utime = std::stod(field);
            if (i == 15) stime = std::stod(field);
        }
        // Threads that share a name are added together.
        result[name] += (utime + stime) / tick;
    }
    return result;
}

// The condition is never true, so this always runs the event loop for the whole `time`.
void runEvents(std::chrono::milliseconds time) {
    waitUntil([] { return false; }, time);
}

// Raw signed 16-bit little-endian stereo at 44100 Hz to the sink named "first", the layout of the
// tone buffer, so pacat plays the same bytes the window plays.
std::vector<std::string> pacatArgs(const orvane::test::PulseServer& server,
                                   const std::string& file) {
    return {"pacat",          "-s",           server.address(), "-d", "first", "--raw",
            "--format=s16le", "--rate=44100", "--channels=2",   file};
}

}  // namespace

int main(int argc, char** argv) {
    // Set before QApplication is built, because QApplication reads it; the window then needs no
    // display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int runs = 20;
    int cpuSecondsOfLoop = 30;
    // A non-numeric argument gives 0 from atoi and is raised to 1.
    if (argc > 1) runs = std::max(1, std::atoi(argv[1]));
    if (argc > 2) cpuSecondsOfLoop = std::max(1, std::atoi(argv[2]));

    orvane::test::PulseServer server;
    orvane::bench::SinkCapture capture;
    if (!orvane::bench::startOnPrivateServer(server, capture)) return 1;
    CountingPresenter presenter;
    // Installed before the window is built, so a box shown while the window starts is counted too.
    setMessageBoxPresenter(&presenter);

    TForm1 form(nullptr);
    form.show();
    auto* play = form.findChild<QPushButton*>("PlayButton");
    auto* start = form.findChild<QPushButton*>("StartButton");
    auto* stop = form.findChild<QPushButton*>("StopButton");
    // Fixed settings, so every run plays the same tone.
    form.findChild<QLineEdit*>("AmpEdit")->setText("32000");
    form.findChild<QSlider*>("AttenTrack")->setValue(15);
    auto idle = [&] { return TForm1Access::Playing(form) == 0; };

    // Play click to the first sample at the sink (one warm-up first).
    std::vector<double> toFirst;
    // Makes runs + 1 passes: pass 0 warms up and is left out of the figures by the i > 0 test.
    for (int i = 0; i <= runs; ++i) {
        capture.clear();
        // Clearing on both sides of a 50 ms pause drops sound still arriving from the previous
        // pass, so firstSound can only date this click's tone.
        runEvents(50ms);
        capture.clear();
        const auto clicked = Clock::now();
        QTest::mouseClick(play, Qt::LeftButton);
        // A pass with no sound within 3 s leaves `first` empty and adds no figure.
        waitUntil([&] { return capture.firstSound().has_value(); }, 3s);
        const auto first = capture.firstSound();
        // The next pass waits until this Play has ended.
        waitUntil(idle, 3s);
        // Frame 0 of the tone is silent; frame 1 is the first sound.
        if (first && i > 0) toFirst.push_back(ms(*first - clicked) - 1000.0 / kRate);
    }

    // Stop click to silence at the sink.
    std::vector<double> toSilence;
    // Each pass plays the looped tone for 400 ms after its first sound, then clears the capture so
    // lastSound can only date sound read after the Stop click.
    for (int i = 0; i < runs; ++i) {
        QTest::mouseClick(start, Qt::LeftButton);
        waitUntil([&] { return capture.firstSound().has_value(); }, 3s);
        runEvents(400ms);
        capture.clear();
        const auto clicked = Clock::now();
        QTest::mouseClick(stop, Qt::LeftButton);
        waitUntil(idle, 3s);
        // Gives the capture thread time to read the tail that was still on its way to the monitor.
        runEvents(150ms);
        const auto last = capture.lastSound();
        // If no sound is read after the click, the pass counts as 0 ms; a last sound dated just
        // before the click is raised to 0.
        toSilence.push_back(last ? std::max(0.0, ms(*last - clicked)) : 0.0);
        capture.clear();
    }

    // The tone buffer as pacat will play it.
    const std::string one = server.runtimeDir() + "/tone-1s.raw";
    // Holds cpuSecondsOfLoop copies of the one-second buffer (30 s with the default argument), the
    // same length the window's loop is measured over.
    const std::string thirty = server.runtimeDir() + "/tone-30s.raw";
    {
        const char* bytes = reinterpret_cast<const char*>(TForm1Access::Tone(form));
        std::ofstream(one, std::ios::binary).write(bytes, 4 * kRate);
        std::ofstream many(thirty, std::ios::binary);
        for (int p = 0; p < cpuSecondsOfLoop; ++p) many.write(bytes, 4 * kRate);
    }

    // pacat: launch to the first sample.
    std::vector<double> pacatFirst;
    // Uses the same warm-up and clearing as the window's passes; nothing here needs the Qt event
    // loop, so plain sleeps are used.
    for (int i = 0; i <= runs; ++i) {
        capture.clear();
        std::this_thread::sleep_for(50ms);
        capture.clear();
        const auto launched = Clock::now();
        const pid_t pid = orvane::test::spawn(pacatArgs(server, one));
        const auto deadline = Clock::now() + 3s;
        while (!capture.firstSound() && Clock::now() < deadline) std::this_thread::sleep_for(200us);
        const auto first = capture.firstSound();
        // Waits for pacat to end so its one-second play does not overlap the next pass.
        orvane::test::waitForExit(pid, 5s);
        if (first && i > 0) pacatFirst.push_back(ms(*first - launched) - 1000.0 / kRate);
    }

    // CPU per minute: the capture thread is stopped so only playback counts.
    capture.stop();
    const double before = processCpu();
    const auto threadsBefore = threadCpu();
    QTest::mouseClick(start, Qt::LeftButton);
    {
        // The program's own event loop, as while a user listens.
        QEventLoop loop;
        QTimer::singleShot(std::chrono::seconds(cpuSecondsOfLoop), &loop, &QEventLoop::quit);
        loop.exec();
    }
    // CPU seconds are scaled to a minute: 0.1 s over 30 s gives 0.2 s per minute.
    const double ours = (processCpu() - before) * 60.0 / cpuSecondsOfLoop;
    const auto threadsAfter = threadCpu();
    QTest::mouseClick(stop, Qt::LeftButton);
    waitUntil(idle, 3s);

    // Stays -1 if wait4 does not report pacat.
    double theirs = -1;
    {
        const pid_t pid = orvane::test::spawn(pacatArgs(server, thirty));
        int status = 0;
        rusage usage{};
        // wait4 blocks until pacat has played the whole file and returns pacat's own CPU use, so
        // the two figures cover the same length of sound.
        if (wait4(pid, &status, 0, &usage) == pid)
            theirs = orvane::bench::cpuSeconds(usage) * 60.0 / cpuSecondsOfLoop;
    }

    const Stats a = stats(toFirst), b = stats(toSilence), c = stats(pacatFirst);
    std::printf("Orvane playback on a private server (null sink, times read from its monitor)\n");
    std::printf("%-34s %10s %10s %8s %8s\n", "", "orvane", "pacat", "ratio", "target");
    // The ratio is ours over pacat's, so a value below 1 means the window took less time.
    std::printf("%-34s %10.1f %10.1f %8.2f %8s\n", "to first sample, median ms", a.median, c.median,
                a.median / c.median, "<= 15");
    std::printf("%-34s %4.1f..%-5.1f %4.1f..%-5.1f\n", "  range ms", a.low, a.high, c.low, c.high);
    std::printf("%-34s %10.1f %10s %8s %8s\n", "Stop to silence, median ms", b.median, "-", "-",
                "<= 20");
    std::printf("%-34s %4.1f..%-5.1f\n", "  range ms", b.low, b.high);
    std::printf("%-34s %10.3f %10.3f %8.2f %8s\n", "CPU s per minute of looped tone", ours, theirs,
                ours / theirs, "<= 0.25");
    std::printf("(%d runs each; CPU from %d s of loop)\n", runs, cpuSecondsOfLoop);
    std::printf("CPU s per minute by thread:");
    // Threads started during the loop count in full; threads that ended before the second reading
    // are missing from threadsAfter and are not printed.
    for (const auto& [name, seconds] : threadsAfter) {
        const auto was = threadsBefore.find(name);
        const double used = seconds - (was == threadsBefore.end() ? 0.0 : was->second);
        if (used > 0) std::printf("  %s %.3f", name.c_str(), used * 60.0 / cpuSecondsOfLoop);
    }
    std::printf("\n");
    if (presenter.shown)
        std::printf("%d message boxes were shown: the figures are not valid\n", presenter.shown);

    setMessageBoxPresenter(nullptr);
    audio::shutdown();
    // Any message box makes the run fail.
    return presenter.shown ? 1 : 0;
}
