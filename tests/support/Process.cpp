/*
 * Starts child processes through posix_spawnp with their standard streams redirected, waits for
 * them and reaps them, stops them with a signal and then SIGKILL, and runs a command to its end
 * while collecting its output through a pipe. run builds on spawn and terminate; terminate builds
 * on waitForExit. Each child gets a process group of its own, and the test's sanitizer settings go
 * with any environment the caller supplies.
 */
#include "support/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace orvane::test {

namespace {

using Clock = std::chrono::steady_clock;

// Builds an argv/envp-style array ending in a null pointer; the pointers point into `strings`,
// which must outlive the result.
std::vector<char*> pointers(const std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (const std::string& s : strings) result.push_back(const_cast<char*>(s.c_str()));
    result.push_back(nullptr);
    return result;
}

// A program of ours built with sanitizers reports by the same rules (and
// suppressions) as the test that starts it, even in an environment of its own.
std::vector<std::string> withSanitizerOptions(std::vector<std::string> environment) {
    // Only variables set in this process are copied, appended after the caller's entries.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
        if (const char* value = getenv(name))
            environment.push_back(std::string(name) + "=" + value);
    }
    return environment;
}

}  // namespace

pid_t spawn(const std::vector<std::string>& argv, int stdoutFd,
            const std::vector<std::string>& environment) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input always reads /dev/null, so a child never waits on the test's terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (stdoutFd >= 0) {
        // dup2 in the child makes stdoutFd its descriptor 1; this works even when stdoutFd has
        // O_CLOEXEC, as run's pipe does, because the duplicate does not inherit that flag.
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    // Its own process group, so a test's Ctrl-C does not hit it before the
    // fixture can stop it in order.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's own pid.
    posix_spawnattr_setpgroup(&attributes, 0);

    std::vector<char*> args = pointers(argv);
    // Built even for an empty environment but used only when the caller gave one; otherwise the
    // child inherits environ, which already holds these variables.
    const std::vector<std::string> childEnvironment = withSanitizerOptions(environment);
    std::vector<char*> env = pointers(childEnvironment);
    pid_t pid = -1;
    // posix_spawnp searches PATH for args[0] and returns an error number instead of setting errno.
    const int error = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(),
                                   environment.empty() ? environ : env.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

bool waitForExit(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        // r < 0 also counts as ended: the pid is not a child of ours, or it was reaped already, so
        // there is nothing left to wait for.
        if (r == pid || r < 0) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void terminate(pid_t pid, int signal, std::chrono::milliseconds grace) {
    if (pid <= 0) return;
    ::kill(pid, SIGCONT);  // a stopped process cannot act on the signal
    ::kill(pid, signal);
    // Returns once the process is reaped within grace; otherwise SIGKILL, which cannot be caught,
    // and a further wait of up to 5 s.
    if (waitForExit(pid, grace)) return;
    ::kill(pid, SIGKILL);
    waitForExit(pid, std::chrono::seconds(5));
}

int run(const std::vector<std::string>& argv, std::string* output,
        std::chrono::milliseconds timeout) {
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of other children; spawn's dup2 still gives this child
    // the write end as its stdout.
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    const pid_t pid = spawn(argv, fds[1]);
    // Closing the parent's write end at once lets read see end of file as soon as the child closes
    // its stdout.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return -1;
    }
    const auto deadline = Clock::now() + timeout;
    bool timedOut = false;
    char buffer[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        // A poll timeout or an interruption loops back to recompute the time left; a deadline that
        // has passed ends the loop as a timeout.
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        // 0 is end of file; a read error also stops reading, and the exit status then decides the
        // result.
        if (n <= 0) break;
        if (output) output->append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (timedOut) {
        terminate(pid, SIGKILL);
        return -1;
    }
    int status = 0;
    // A failed wait gives -1, and so does a child killed by a signal.
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace orvane::test
