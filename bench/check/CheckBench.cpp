// Figures of a running hearing check on a private sound server: the time
// from each presentation's scheduled onset (the moment the check's clock
// was asked for) to its first sample at the sink, and the CPU time per
// minute of a running check.
//
// Times come from the sink's monitor (SinkCapture), so the onset figures
// err on the slow side.
//
// `check_bench procedure [listeners]` prints, without a server, the
// check's level range on 16-bit and finer outputs, the rounding distortion
// that sets the 16-bit quiet end, and the spread of the thresholds found
// for simulated listeners with and without random presses.
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <vector>

#include "audio/service.h"
#include "check/procedure/CheckClock.h"
#include "check/procedure/CheckLevel.h"
#include "check/procedure/CheckSession.h"
#include "check/window/AudioTonePlayer.h"
#include "support/BenchKit.h"
#include "support/CheckFakes.h"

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
    QString open(const check::ToneOutput& output) override { return inner_.open(output); }
    QString play(const check::PresentationSamples& samples) override {
        double peak = 0;
        for (float s : samples.frames) peak = std::max(peak, std::abs(static_cast<double>(s)));
        lastPeak = peak;
        lastEar = samples.frames.empty() || samples.frames[0] == 0.0f ? check::Ear::Right
                                                                      : check::Ear::Left;
        for (std::size_t i = 0; i + 1 < samples.frames.size(); i += 2)
            if (samples.frames[i] != 0.0f) lastEar = check::Ear::Left;
        dueAt.push_back(clock_.scheduled);
        return inner_.play(samples);
    }
    void stop() override { inner_.stop(); }
    void close() override { inner_.close(); }
    std::optional<double> outputVolumeDb() const override { return inner_.outputVolumeDb(); }
    int deviceSampleBits() const override { return inner_.deviceSampleBits(); }
    bool floatSamples() const { return inner_.floatSamples(); }

    std::vector<Clock::time_point> dueAt;
    double lastPeak = 0;  // full scale, of the presentation last played
    check::Ear lastEar = check::Ear::Right;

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
    void outputVolumeChanged(std::optional<double> volumeDb) override {
        if (listener_) listener_->outputVolumeChanged(volumeDb);
    }

    NotingClock& clock_;
    check::AudioTonePlayer inner_;
};

void runEvents(std::chrono::milliseconds time) {
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}

// The rounding distortion and noise of a sine of `peak` 16-bit steps, relative
// to the sine, at the worst of the check's frequencies at 44.1 and 48 kHz.
double worstRoundingRatio(double peak) {
    double worst = 0;
    for (int rate : {44100, 48000})
        for (int f : {125, 250, 500, 750, 1000, 1500, 2000, 3000, 4000, 6000, 8000}) {
            double error = 0;
            for (int n = 0; n < rate; ++n) {
                const double x = peak * std::sin(2.0 * M_PI * f * n / rate);
                error += (std::nearbyint(x) - x) * (std::nearbyint(x) - x);
            }
            worst = std::max(worst, std::sqrt(error / rate) / (peak / std::sqrt(2.0)));
        }
    return worst;
}

void printRanges() {
    std::printf("Level range at the default settings (base 2000, slider 10)\n");
    for (int bits : {16, 32}) {
        const check::LevelContext context{2000, 10, bits};
        const int reference = check::referenceLevel(context);
        const int typical = reference - check::ComfortableAboveThresholdDb;
        std::printf("%s output: reference %d dB, typical threshold %d dB\n",
                    bits > 16 ? "float/24/32-bit" : "16-bit", reference, typical);
        for (int f : {125, 250, 500, 1000, 2000, 3000, 4000, 6000, 8000}) {
            const check::PresentableLevels r = check::levelRange(context, f);
            std::printf(
                "  %5d Hz  %4d .. %3d dB  (%3d dB wide; typical +%d above quietest, "
                "%d under loudest; quietest peak %.1f dBFS)\n",
                f, r.quietestDb, r.loudestDb, r.loudestDb - r.quietestDb, typical - r.quietestDb,
                r.loudestDb - typical, check::peakDbfs(context, f, r.quietestDb));
        }
    }
    for (double peak : {17.0, 40.0, check::CleanPeakSteps, 100.0})
        std::printf("rounding a sine of peak %5.1f steps: distortion and noise %.2f %% (worst)\n",
                    peak, 100.0 * worstRoundingRatio(peak));
}

struct PressFigures {
    double meanError = 0, sd = 0;
    double offMoreThan5 = 0;  // share of thresholds more than 5 dB off
    double noResponse = 0;    // share of spurious "no response"
    double catches = 0, catchAlarms = 0, falseAlarms = 0, presentations = 0;  // per check
};

// Checks of listeners with a psychometric function (2 dB spread, 3 % lapses)
// whose thresholds lie anywhere in a 20 dB span, with `pressesPerMinute`
// random presses besides their answers. 1, 2 and 4 kHz in the right ear.
PressFigures randomPressFigures(int listeners, double pressesPerMinute) {
    using namespace check;
    PressFigures out;
    std::vector<double> errors;
    int noResponse = 0;
    for (int i = 0; i < listeners; ++i) {
        checktest::ManualClock clock;
        checktest::FakeTonePlayer player(clock);
        player.sampleBits = 32;
        CheckSession session(clock, player);
        std::mt19937 chance(1000u + static_cast<unsigned>(i));
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        std::optional<CheckRecord> done;
        session.onFinished = [&](const CheckRecord& r, const QString&) { done = r; };
        CheckSetup setup;
        setup.ears = {Ear::Right};
        setup.frequencies = {1000, 2000, 4000};
        setup.output = ToneOutput{0, QStringLiteral("bench"), 44100, 10};
        setup.seed = 500u + static_cast<unsigned>(i);
        double threshold = 0;
        player.onPlay = [&](const checktest::PlayedTone& tone) {
            const auto p = session.progress();
            if (!p) return;
            const double at0 =
                static_cast<double>(amplitudeAtLevel(2000, p->frequencyHz, 0).peak) * 10.0 / 15.0;
            const double level = 20.0 * std::log10(std::max(tone.leftPeak, tone.rightPeak) / at0);
            const double heard = 0.97 / (1.0 + std::exp(-(level - threshold) / 2.0));
            if (unit(chance) < heard)
                clock.callAt(tone.onsetMs + 300 + static_cast<int>(400 * unit(chance)),
                             [&] { session.press(); });
        };
        if (!session.begin(setup).isEmpty()) return out;
        threshold =
            session.referenceLevelDb() - ComfortableAboveThresholdDb - 10.0 + 20.0 * unit(chance);
        clock.advanceTo(player.played.back().endMs + 300);
        session.answerEar(player.played.back().leftPeak > 0 ? Ear::Left : Ear::Right);
        std::exponential_distribution<double> gap(pressesPerMinute / 60000.0);
        std::function<void()> randomPress = [&] {
            if (!session.running()) return;
            session.press();
            clock.callAt(clock.nowMs() + static_cast<std::int64_t>(gap(chance)), randomPress);
        };
        if (pressesPerMinute > 0)
            clock.callAt(clock.nowMs() + static_cast<std::int64_t>(gap(chance)), randomPress);
        while (!done && clock.runNext()) {
        }
        if (!done) continue;
        for (const EarResult& r : done->results) {
            if (r.status == ResultStatus::NoResponse) ++noResponse;
            if (r.thresholdDb) errors.push_back(*r.thresholdDb - threshold);
        }
        out.catches += done->catchPresentations;
        out.catchAlarms += done->catchFalseAlarms;
        out.falseAlarms += done->falseAlarms;
        out.presentations += done->presentations;
    }
    const double n = static_cast<double>(errors.size());
    for (double e : errors) out.meanError += e / n;
    for (double e : errors) {
        out.sd += (e - out.meanError) * (e - out.meanError) / (n - 1);
        if (std::abs(e) > 5) out.offMoreThan5 += 1 / n;
    }
    out.sd = std::sqrt(out.sd);
    out.noResponse = noResponse / (3.0 * listeners);
    for (double* v : {&out.catches, &out.catchAlarms, &out.falseAlarms, &out.presentations})
        *v /= listeners;
    return out;
}

int procedureFigures(int listeners) {
    printRanges();
    std::printf("\nThresholds of %d simulated listeners (1, 2, 4 kHz; fixed seeds)\n", listeners);
    std::printf("%-22s %8s %8s %9s %9s %18s %12s\n", "random presses/min", "mean dB", "SD dB",
                ">5 dB off", "no resp.", "catch (pressed)", "false alarms");
    for (double rate : {0.0, 6.0}) {
        const PressFigures f = randomPressFigures(listeners, rate);
        std::printf(
            "%-22.0f %8.2f %8.2f %8.1f%% %8.1f%% %8.1f (%5.2f) %12.2f  per check, "
            "%.1f tones\n",
            rate, f.meanError, f.sd, 100 * f.offMoreThan5, 100 * f.noResponse, f.catches,
            f.catchAlarms, f.falseAlarms, f.presentations);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc > 1 && QByteArray(argv[1]) == "procedure")
        return procedureFigures(argc > 2 ? std::max(10, std::atoi(argv[2])) : 500);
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
    if (const QString error = session.begin(setup); !error.isEmpty()) {
        std::fprintf(stderr, "the check could not begin: %s\n", error.toUtf8().constData());
        return 1;
    }
    // The set-up step: the listener names the reference tone's ear.
    session.answerEar(player.lastEar);
    player.dueAt.clear();  // the reference tone was not scheduled on the clock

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
