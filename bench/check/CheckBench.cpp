// Figures of a running hearing check on a private sound server: the time
// from each presentation's scheduled onset (the moment the check's clock
// was asked for) to its first sample at the sink, and the CPU time per
// minute of a running check.
//
// Times come from the sink's monitor (SinkCapture), so the onset figures
// err on the slow side.
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "audio/service.h"
#include "check/AudioTonePlayer.h"
#include "check/CheckClock.h"
#include "check/CheckLevel.h"
#include "check/CheckSession.h"
#include "support/BenchKit.h"

using orvane::bench::Clock;
using namespace std::chrono_literals;

namespace {

using orvane::bench::ms;
using orvane::bench::processCpu;
using orvane::bench::stats;
using orvane::bench::Stats;
constexpr unsigned kRate = orvane::bench::SinkCapture::kRate;

// The real clock, noting for each task the wall time it was scheduled for.
class NotingClock final : public check::CheckClock {
public:
    NotingClock() : originMs_(inner_.nowMs()), origin_(Clock::now()) {}
    std::int64_t nowMs() const override { return inner_.nowMs(); }
    TaskId callAt(std::int64_t atMs, std::function<void()> task) override {
        return inner_.callAt(atMs, [this, atMs, task = std::move(task)] {
            scheduled = origin_ + std::chrono::milliseconds(atMs - originMs_);
            task();
        });
    }
    void cancel(TaskId id) override { inner_.cancel(id); }

    // The scheduled time of the task running now (or last run).
    Clock::time_point scheduled;

private:
    check::SteadyCheckClock inner_;
    std::int64_t originMs_;
    Clock::time_point origin_;
};

// The real player, noting when each presentation was due and what it holds.
class NotingPlayer final : public check::TonePlayer, private check::TonePlayer::Listener {
public:
    NotingPlayer(NotingClock& clock) : clock_(clock), inner_(clock) { inner_.setListener(this); }
    bool open(const check::ToneOutput& output, QString& error) override {
        return inner_.open(output, error);
    }
    bool play(const check::PresentationSamples& samples, QString& error) override {
        double peak = 0;
        for (float s : samples.frames) peak = std::max(peak, std::abs(static_cast<double>(s)));
        lastPeak = peak;
        dueAt.push_back(clock_.scheduled);
        return inner_.play(samples, error);
    }
    void stop() override { inner_.stop(); }
    void close() override { inner_.close(); }
    bool floatSamples() const { return inner_.floatSamples(); }

    std::vector<Clock::time_point> dueAt;
    double lastPeak = 0;  // full scale, of the presentation last played

private:
    void toneStarted(std::int64_t atMs) override {
        if (listener_) listener_->toneStarted(atMs);
    }
    void toneEnded(std::int64_t atMs) override {
        if (listener_) listener_->toneEnded(atMs);
    }
    void playerFailed(const QString& why) override {
        if (listener_) listener_->playerFailed(why);
    }

    NotingClock& clock_;
    check::AudioTonePlayer inner_;
};

void runEvents(std::chrono::milliseconds time) {
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int presentations = 20;
    int cpuSeconds = 60;
    if (argc > 1) presentations = std::max(2, std::atoi(argv[1]));
    if (argc > 2) cpuSeconds = std::max(5, std::atoi(argv[2]));

    orvane::test::PulseServer server({{"first", "First_Sink", "float32le"}});
    orvane::bench::SinkCapture capture;
    if (!orvane::bench::startOnPrivateServer(server, capture)) return 1;

    NotingClock clock;
    NotingPlayer player(clock);
    check::CheckSession session(clock, player);
    QString failure;
    bool finished = false;
    session.onFinished = [&](const check::CheckRecord&, const QString& why) {
        failure = why;
        finished = true;
    };
    check::CheckSetup setup;
    setup.ears = {check::Ear::Right, check::Ear::Left};
    setup.frequencies = {250, 500, 1000, 2000, 4000, 8000};
    setup.baseAmplitude = 2000;
    setup.output = check::ToneOutput{0, QStringLiteral("First_Sink"), static_cast<int>(kRate), 15};
    setup.seed = 7;
    // A listener who hears from 0 dB on, pressing 400 ms after each onset.
    session.onProgress = [&] {
        const auto p = session.progress();
        if (!p || player.dueAt.size() == 0) return;
        const double threshold =
            check::fullScalePeak(check::amplitudeAtLevel(setup.baseAmplitude, p->frequencyHz, 0));
        if (player.lastPeak >= threshold * std::pow(10.0, -2.5 / 20.0))
            clock.callAt(clock.nowMs() + 400, [&] { session.press(); });
    };
    QString error;
    if (!session.begin(setup, error)) {
        std::fprintf(stderr, "the check could not begin: %s\n", error.toUtf8().constData());
        return 1;
    }

    // Scheduled onset to the first sample at the sink.
    std::vector<double> toFirst;
    std::size_t measured = 0;
    while (!finished && static_cast<int>(toFirst.size()) < presentations) {
        runEvents(50ms);
        // Each onset once its sound has had time to arrive.
        while (measured < player.dueAt.size() && Clock::now() > player.dueAt[measured] + 500ms) {
            const auto due = player.dueAt[measured++];
            if (const auto first = capture.firstSoundAfter(due)) {
                // Frame 0 of a presentation is silent; frame 1 is the first sound.
                toFirst.push_back(ms(*first - due) - 1000.0 / kRate);
            }
            capture.forget(due + 400ms);
        }
    }
    capture.stop();

    // CPU per minute of the check going on, with the capture stopped.
    const double before = processCpu();
    const std::size_t tonesBefore = player.dueAt.size();
    runEvents(std::chrono::seconds(cpuSeconds));
    const double perMinute = (processCpu() - before) * 60.0 / cpuSeconds;
    const std::size_t tonesDuring = player.dueAt.size() - tonesBefore;
    const bool ranThrough = !finished;
    session.stop();

    const Stats s = stats(toFirst);
    std::printf(
        "Hearing check on a private server (float null sink, times read from its monitor)\n");
    std::printf("samples written as %s\n", player.floatSamples() ? "32-bit float" : "16-bit");
    std::printf("%-44s %8.1f %8s\n", "scheduled onset to first sample, median ms", s.median,
                "<= 20");
    std::printf("%-44s %4.1f..%-5.1f (jitter %.1f ms)\n", "  range ms", s.low, s.high,
                s.high - s.low);
    std::printf("%-44s %8.3f\n", "CPU s per minute of a running check", perMinute);
    std::printf("(%zu onsets measured; CPU over %d s with %zu presentations%s)\n", toFirst.size(),
                cpuSeconds, tonesDuring, ranThrough ? "" : ", the check ended early");
    if (!failure.isEmpty()) std::printf("the check failed: %s\n", failure.toUtf8().constData());

    audio::shutdown();
    return failure.isEmpty() && !toFirst.empty() ? 0 : 1;
}
