/*
 * Starts a virtual X server, learns its display number from a file it writes, runs xdotool against
 * that display, and launches the program under test with an environment aimed at that display and
 * at a test directory. start() must succeed before name() holds ":N", and before xdotool,
 * focusWindow or a RunningProgram can reach the display. The server gets SIGTERM when the object
 * ends and the program gets SIGKILL, and terminate reaps both.
 */
#include "support/PrivateDisplay.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/Process.h"

namespace orvane::test {

using namespace std::chrono_literals;

PrivateDisplay::PrivateDisplay(const std::string& dir, std::string screen)
    : file_(dir + "/display"), screen_(std::move(screen)) {}

PrivateDisplay::~PrivateDisplay() {
    if (pid_ > 0) terminate(pid_, SIGTERM);
}

testing::AssertionResult PrivateDisplay::start() {
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // -displayfd 1 makes Xvfb write its display number to its standard output, which spawn sends
    // into the file opened above; the parent closes its own copy right after, since the child
    // holds its own descriptor.
    pid_ = spawn({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", screen_}, fd);
    ::close(fd);
    if (pid_ < 0) return testing::AssertionFailure() << "cannot start Xvfb";
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(file_);
        std::string number;
        // The number shows up only once the server is ready, so a missing or empty first line
        // means poll again every 20 ms for up to 10 s; a line "99" gives the name ":99".
        if (std::getline(in, number) && !number.empty()) {
            name_ = ":" + number;
            return testing::AssertionSuccess();
        }
        std::this_thread::sleep_for(20ms);
    }
    return testing::AssertionFailure() << "Xvfb gave no display number";
}

std::string PrivateDisplay::xdotool(std::vector<std::string> args,
                                    std::chrono::milliseconds timeout) const {
    std::vector<std::string> argv{"env", "DISPLAY=" + name_, "xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    // A nonzero exit status or a timeout gives "", never partial output.
    return run(argv, &out, timeout) == 0 ? out : "";
}

std::string PrivateDisplay::focusWindow(const std::string& caption) const {
    std::string window =
        xdotool({"search", "--sync", "--onlyvisible", "--name", "^" + caption + "$"}, 20s);
    // Several matches arrive one window id per line; only the first is kept and focused.
    window = window.substr(0, window.find('\n'));
    if (!window.empty()) xdotool({"windowfocus", "--sync", window});
    return window;
}

RunningProgram::RunningProgram(const std::string& binary, const PrivateDisplay& display,
                               const std::string& dir, std::vector<std::string> environment) {
    const char* path = std::getenv("PATH");
    // Appended after the caller's entries; PATH falls back to /usr/bin:/bin when unset so the
    // binary can still be looked up.
    environment.insert(
        environment.end(),
        {"PATH=" + std::string(path ? path : "/usr/bin:/bin"), "HOME=" + dir + "/home",
         "DISPLAY=" + display.name(), "QT_QPA_PLATFORM=xcb", "XDG_RUNTIME_DIR=" + dir,
         "PULSE_RUNTIME_PATH=" + dir, "PULSE_CLIENTCONFIG=" + dir + "/client.conf"});
    pid = spawn({binary}, -1, environment);
}

RunningProgram::~RunningProgram() {
    // terminate still waits to reap the process after the SIGKILL.
    if (pid > 0) terminate(pid, SIGKILL);
}

}  // namespace orvane::test
