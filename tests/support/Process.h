// Starting helper programs (sound servers, recorders, pactl) from tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace orvane::test {

// Starts `argv` (looked up in PATH) with `environment` ("NAME=value"; empty:
// this process's) and its standard output going to `stdoutFd` (-1: /dev/null).
// Standard error goes to /dev/null. Returns the pid, or -1.
pid_t spawn(const std::vector<std::string>& argv, int stdoutFd = -1,
            const std::vector<std::string>& environment = {});

// Runs `argv` to its end and returns its exit status (-1 when it could not
// start, was killed by a signal or ran longer than `timeout`, in which case it
// is killed). Its standard output goes to `output` when given.
int run(const std::vector<std::string>& argv, std::string* output = nullptr,
        std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Waits for `pid` to end, up to `timeout`. True when it ended (and was reaped).
bool waitForExit(pid_t pid, std::chrono::milliseconds timeout);

// Ends `pid`: `signal` first, SIGKILL if it is still there after `grace`.
void terminate(pid_t pid, int signal, std::chrono::milliseconds grace = std::chrono::seconds(3));

}  // namespace orvane::test
