// What the end-to-end benchmarks share: a private sound server with the
// program's backend on it and its first sink recorded, and the figures they
// print (medians and ranges of times, CPU seconds).
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <vector>

#include "SinkCapture.h"
#include "support/PulseServer.h"

namespace orvane::bench {

// Starts `server`, records "first.monitor" into `capture` and hands the
// program's audio layer a backend on that server; says on stderr what
// failed and returns false.
bool startOnPrivateServer(test::PulseServer& server, SinkCapture& capture);

double ms(Clock::duration d);

struct Stats {
    double median, low, high;  // all -1 without samples
};
Stats stats(std::vector<double> values);

double cpuSeconds(const rusage& usage);
// CPU seconds this process has used so far.
double processCpu();

}  // namespace orvane::bench
