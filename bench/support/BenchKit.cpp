/*
 * Sets up the benchmarks' private sound server and turns their measurements into printed figures.
 * startOnPrivateServer must succeed before any capture or playback. It starts the server, then the
 * monitor recording, then gives the audio layer a PulseAudio backend, stopping at the first step
 * that fails. stats, ms and the CPU helpers are plain conversions of the times and resource usage
 * the benchmarks collect.
 */
#include "BenchKit.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "audio/pulse/PulseBackend.h"
#include "audio/service.h"

namespace orvane::bench {

bool startOnPrivateServer(test::PulseServer& server, SinkCapture& capture) {
    if (!server.start()) {
        std::fprintf(stderr, "cannot start a private sound server\n");
        return false;
    }
    if (!capture.start("first.monitor")) {
        std::fprintf(stderr, "cannot record the sink's monitor\n");
        return false;
    }
    std::string reason;
    auto backend = audio::makePulseBackend(reason);
    if (!backend) {
        std::fprintf(stderr, "no sound server: %s\n", reason.c_str());
        return false;
    }
    audio::useBackend(std::move(backend));
    return true;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Sorts its own copy. An even count takes the mean of the two middle values, so {1, 3, 5, 9} gives
// 4; low and high are the smallest and largest values.
Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return {-1, -1, -1};
    return {v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2, v.front(),
            v.back()};
}

// Adds user and system time; microsecond parts that together pass a million still add correctly,
// because they are divided rather than carried.
double cpuSeconds(const rusage& r) {
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

double processCpu() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return cpuSeconds(r);
}

}  // namespace orvane::bench
