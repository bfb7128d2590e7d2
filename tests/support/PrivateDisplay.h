// A private X server, so that the real program can be driven by keys and
// clicks without the host's display.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace orvane::test {

class PrivateDisplay {
public:
    // The server writes its display number into a file in `dir`.
    explicit PrivateDisplay(const std::string& dir, std::string screen = "1366x768x24");
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    testing::AssertionResult start();
    // ":N", once started.
    const std::string& name() const { return name_; }

    // Runs xdotool on this display; its output, or "" when it fails.
    std::string xdotool(std::vector<std::string> args,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // The first visible window whose caption is exactly `caption`, focused;
    // "" when none shows within 20 s.
    std::string focusWindow(const std::string& caption) const;

private:
    std::string file_, screen_, name_;
    pid_t pid_ = -1;
};

// The program at `binary` on `display`, with `dir` as its home, runtime and
// sound-server folder (a PulseServer's runtime folder), plus `environment`;
// killed when this ends unless `pid` was set to -1 (reaped elsewhere).
struct RunningProgram {
    RunningProgram(const std::string& binary, const PrivateDisplay& display, const std::string& dir,
                   std::vector<std::string> environment = {});
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;
    pid_t pid = -1;
};

}  // namespace orvane::test
