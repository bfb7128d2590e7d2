/*
 * Turns SIGTERM, SIGINT and SIGHUP into a call on the Qt message loop. The signal handler only
 * sets a flag and writes a byte to a pipe. A socket notifier on the pipe's read end wakes the
 * loop, which drains the pipe and calls the given function. terminationRequested lets code check
 * the flag at any time.
 */
#include "app/TerminationSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>
#include <csignal>

namespace {

int signalPipe[2] = {-1, -1};
volatile std::sig_atomic_t signalled = 0;

void onTerminationSignal(int) {
    signalled = 1;
    const char byte = 1;
    // Only async-signal-safe work here; the message loop does the closing.
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

bool terminationRequested() { return signalled != 0; }

void watchTerminationSignals(QObject* context, std::function<void()> onSignal) {
    // The pipe is made once; it is non-blocking so the handler's write and the drain loop never
    // block.
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context,
                     [onSignal = std::move(onSignal)] {
                         char buffer[16];
                         // Draining turns several signals that arrive before the loop wakes into
                         // one call of onSignal, and stops the notifier firing again for old
                         // bytes.
                         while (::read(signalPipe[0], buffer, sizeof buffer) > 0) {
                         }
                         if (onSignal) onSignal();
                     });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by the signal resume.
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}
