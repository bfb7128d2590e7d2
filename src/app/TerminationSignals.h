// SIGTERM, SIGINT and SIGHUP (a closed terminal, a logout) end the program the
// orderly way: the signal handler only wakes the message loop, which then
// runs `onSignal` (closing the main window, which saves a running check).
#pragma once

#include <functional>

class QObject;

// `onSignal` runs on the thread of `context` for as long as `context` lives.
void watchTerminationSignals(QObject* context, std::function<void()> onSignal);

// Whether a termination signal has come: long work on the message loop's
// thread stops early on it, so that the signal is acted on at once.
bool terminationRequested();
