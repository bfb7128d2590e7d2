// What watching the room costs: the band levels alone on a minute of sound,
// then a check's tone playing on a private sound server without and with the
// microphone captured and reduced to band levels, as shares of one core
// (this process, and the sound server's work for it). Run it by hand; an
// argument sets the seconds each live phase lasts (default 20).
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/backend.h"
#include "audio/capture.h"
#include "audio/playback_core.h"
#include "audio/pulse/PulseBackend.h"
#include "audio/service.h"
#include "check/procedure/RoomBandMeter.h"
#include "support/BenchKit.h"
#include "support/PulseServer.h"

namespace {

using orvane::bench::processCpu;
// The nine band centres given to both meters, so the offline pass and the live phase measure the
// same bands.
const std::vector<int> kCheckFrequencies{125, 250, 500, 1000, 2000, 3000, 4000, 6000, 8000};

// CPU time of the calling thread only, so timing the offline band pass leaves out any other thread
// in the process.
double threadCpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// CPU seconds process `pid` has used, from /proc.
double cpuOf(pid_t pid) {
    // A missing process gives an empty text, no ')' is found, and the result is 0.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The name field sits in parentheses and may itself hold spaces or ')', so the search runs
    // from the last ')'; the text two characters later starts at field 3.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long utime = 0, stime = 0;
    // Fields are counted from 3 to match that start, so 14 and 15 are utime and stime in clock
    // ticks.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoul(field);
        if (i == 15) stime = std::stoul(field);
    }
    // Ticks are turned into seconds, e.g. 250 ticks at 100 ticks per second give 2.5 s.
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// A fixed seed feeds identical noise to every run; `rms` is the standard deviation of the
// Gaussian.
std::vector<float> noise(double rms, std::size_t count) {
    std::mt19937 random(5);
    std::normal_distribution<float> gauss(0.0f, float(rms));
    std::vector<float> s(count);
    for (float& v : s) v = gauss(random);
    return s;
}

// A second of a 1 kHz tone then a second of silence, stereo 16-bit.
std::vector<std::int16_t> checkTone() {
    // Two seconds of stereo frames. Only the first 44100 frames are written, so the second second
    // stays zero, which is the silence.
    std::vector<std::int16_t> s(2 * 2 * 44100, 0);
    for (std::size_t n = 0; n < 44100; ++n) {
        const auto v =
            std::int16_t(3000 * std::sin(2 * std::numbers::pi * 1000 * double(n) / 44100));
        // Left and right take the same sample, interleaved; 3000 is the peak against the 16-bit
        // limit of 32767.
        s[2 * n] = s[2 * n + 1] = v;
    }
    return s;
}

// A buffer played on one output at 44100 Hz stereo 16-bit; the stream and core live in the struct,
// so the buffer must stay unchanged while it plays.
struct Loop {
    std::vector<std::int16_t> buffer;
    audio::PlaybackCore core{audio::applicationLevel()};
    std::unique_ptr<audio::OutputStream> stream;
    bool start(audio::Backend& backend, UINT id) {
        std::string reason;
        if (backend.openOutput(id, {44100, 2, audio::SampleType::Int16}, stream, reason) != 0) {
            std::fprintf(stderr, "room_bench: cannot open an output: %s\n", reason.c_str());
            return false;
        }
        // The frame count is half the sample count because the buffer is stereo; the end callback
        // ignores why playback ended.
        core.arm(buffer.data(), buffer.size() / 2, 1000000, [](audio::EndReason) {});
        return stream->play(core, reason) == 0;
    }
};

// CPU over wall time for one phase: `process` for this program, `server` for the sound server
// process.
struct Phase {
    double process = 0;  // share of one core
    double server = 0;
};

// How long from a play to its first sound (the start report plus what the
// device still holds), over `count` short tones on "first", in ms.
std::vector<double> onsetsMs(audio::Backend& backend, int count) {
    // A tenth of a second of stereo frames at a constant level of 1000.
    std::vector<std::int16_t> buffer(2 * 4410, 1000);
    std::unique_ptr<audio::OutputStream> stream;
    std::string reason;
    std::vector<double> onsets;
    if (backend.openOutput(0, {44100, 2, audio::SampleType::Int16}, stream, reason) != 0)
        return onsets;
    audio::PlaybackCore core{audio::applicationLevel()};
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false, ended = false;
    std::chrono::steady_clock::time_point heard;
    core.setStartCallback([&](std::uint64_t, std::chrono::microseconds audibleIn) {
        std::lock_guard lock(mutex);
        // The report arrives before the sound does, so the time still held by the device is added
        // to when the report came.
        heard = std::chrono::steady_clock::now() + audibleIn;
        started = true;
        changed.notify_all();
    });
    for (int i = 0; i < count; ++i) {
        {
            std::lock_guard lock(mutex);
            // Both flags are cleared before each arm, so callbacks from the previous tone cannot
            // end the next wait.
            started = ended = false;
        }
        core.arm(buffer.data(), buffer.size() / 2, 1, [&](audio::EndReason) {
            std::lock_guard lock(mutex);
            ended = true;
            changed.notify_all();
        });
        // Taken just before play, so the onset covers the whole path from the request to the
        // sound.
        const auto asked = std::chrono::steady_clock::now();
        if (stream->play(core, reason) != 0) break;
        std::unique_lock lock(mutex);
        // If start and end have not both come within 5 s, the series stops early and fewer than
        // `count` onsets come back.
        if (!changed.wait_for(lock, std::chrono::seconds(5), [&] { return started && ended; }))
            break;
        onsets.push_back(std::chrono::duration<double, std::milli>(heard - asked).count());
    }
    return onsets;
}

// The main thread only sleeps, so the process CPU counted here is the work of the audio threads;
// e.g. 0.2 s of CPU over 20 s of wall time gives 0.01, printed as 1 %.
Phase measure(const orvane::test::PulseServer& server, int seconds) {
    const double before = processCpu();
    const double serverBefore = cpuOf(server.pid());
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {(processCpu() - before) / wall, (cpuOf(server.pid()) - serverBefore) / wall};
}

}  // namespace

int main(int argc, char** argv) {
    // A missing or non-numeric argument gives 20 or 2 respectively, since atoi returns 0 and the
    // minimum is 2 seconds.
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 20;

    // The band levels alone: a minute of the microphone at the capture rate,
    // handed on in tenths of a second as the sound server does.
    {
        check::RoomBandMeter meter(audio::kCaptureRate, kCheckFrequencies);
        const std::size_t minute = 60 * audio::kCaptureRate;
        const std::vector<float> sound = noise(0.01, minute);
        // Chunks of a tenth of a second; the std::min below shortens the last one if the minute
        // does not divide evenly.
        const std::size_t chunk = audio::kCaptureRate / 10;
        const double before = threadCpu();
        for (std::size_t at = 0; at < minute; at += chunk)
            meter.feed(sound.data() + at, std::min(chunk, minute - at));
        const double used = threadCpu() - before;
        // The used CPU is divided by the 60 seconds of sound, giving the share of one core the
        // meter would take in real time.
        std::printf("%-52s %8.3f %%  (%llu blocks of %.0f ms)\n",
                    "band levels alone, share of one core", 100.0 * used / 60.0,
                    static_cast<unsigned long long>(meter.blocks()), meter.blockSeconds() * 1000);
    }

    orvane::test::PulseServer server({{"first", "First_Sink"}, {"room", "Room_Sink"}});
    if (!server.start()) {
        std::fprintf(stderr, "room_bench: the private sound server did not start\n");
        return 1;
    }
    // The microphone is a remap of the "room" sink's monitor, so the capture hears only what is
    // played into "room".
    if (server.pactl({"load-module", "module-remap-source", "master=room.monitor",
                      "source_name=microphone",
                      "source_properties=device.description=Microphone"}) != 0) {
        std::fprintf(stderr, "room_bench: no microphone could be made\n");
        return 1;
    }
    std::string reason;
    auto made = audio::makePulseBackend(reason);
    if (!made) {
        std::fprintf(stderr, "room_bench: %s\n", reason.c_str());
        return 1;
    }
    // The reference is taken before ownership moves into useBackend, and it stays usable until
    // audio::shutdown at the end.
    audio::Backend& backend = *made;
    audio::useBackend(std::move(made));

    // The check's tone on "first" and the room's noise in "room" throughout.
    Loop tone;
    tone.buffer = checkTone();
    Loop room;
    {
        // Four seconds of noise turned into stereo 16-bit; a deviation of 0.003 scales to about 98
        // counts.
        const std::vector<float> n = noise(0.003, 4 * 44100);
        for (const float v : n) {
            const auto s = std::int16_t(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767));
            room.buffer.push_back(s);
            room.buffer.push_back(s);
        }
    }
    constexpr int kOnsets = 30;
    // Measured with nothing else playing and before any capture is open.
    const orvane::bench::Stats onsetWithout = orvane::bench::stats(onsetsMs(backend, kOnsets));

    // Id 0 is the output onsetsMs calls "first"; id 1 carries the noise into "room" and so into
    // the microphone.
    if (!tone.start(backend, 0) || !room.start(backend, 1)) return 1;
    // A second of settling, so the CPU spent starting the streams stays out of the baseline.
    std::this_thread::sleep_for(std::chrono::seconds(1));

    const Phase without = measure(server, seconds);

    check::RoomBandMeter meter(audio::kCaptureRate, kCheckFrequencies);
    audio::HCAPTURE capture = 0;
    audio::CaptureWatch watch;
    // The meter is fed from the capture's callback, so it must outlive the capture, which is
    // closed before main returns.
    watch.samples = [&meter](const float* s, std::size_t n) { meter.feed(s, n); };
    if (audio::openCapture(capture, audio::kDefaultInput, watch, &reason) != 0) {
        std::fprintf(stderr, "room_bench: cannot capture: %s\n", reason.c_str());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const Phase with = measure(server, seconds);
    // The loops stop before the second onset series, so it differs from the first only by the open
    // capture.
    tone.stream->stop();
    room.stream->stop();
    const orvane::bench::Stats onsetWith = orvane::bench::stats(onsetsMs(backend, kOnsets));
    audio::closeCapture(capture);

    std::printf("\n%-40s %12s %12s %12s\n",
                ("share of one core, over " + std::to_string(seconds) + " s").c_str(), "without",
                "with", "watch costs");
    // The third column is the difference between with and without, i.e. what the watch costs.
    std::printf("%-40s %11.3f%% %11.3f%% %11.3f%%\n", "this process", 100 * without.process,
                100 * with.process, 100 * (with.process - without.process));
    std::printf("%-40s %11.3f%% %11.3f%% %11.3f%%\n", "the sound server", 100 * without.server,
                100 * with.server, 100 * (with.server - without.server));
    std::printf("%-40s %11.3f%% %11.3f%% %11.3f%%\n", "both",
                100 * (without.process + without.server), 100 * (with.process + with.server),
                100 * (with.process + with.server - without.process - without.server));
    std::printf("(target: the watch costs at most 2 %% of one core)\n");
    std::printf("\n%-40s %12s %12s\n", "a tone's onset after its play, ms", "without", "with");
    std::printf("%-40s %12.1f %12.1f\n", "median", onsetWithout.median, onsetWith.median);
    std::printf("%-40s %5.1f-%-6.1f %5.1f-%-6.1f\n", "range", onsetWithout.low, onsetWithout.high,
                onsetWith.low, onsetWith.high);
    std::printf("(target: no later with the watch than without)\n");
    // The backend is shut down while the sound server it talks to is still running.
    audio::shutdown();
    server.stop();
    return 0;
}
