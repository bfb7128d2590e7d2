// Waiting for a state instead of reading it once: a sound server (PipeWire
// above all) applies a change a moment after the command returns, later
// still on a busy machine.
#pragma once

#include <chrono>
#include <thread>

namespace orvane::test {

// Generous: a deadline only ends a wait that will never succeed.
inline constexpr std::chrono::milliseconds kSettleTimeout{10000};

// Polls `holds()` until it is true or `timeout` passes; its last answer.
template <class Predicate>
bool waitUntil(Predicate holds, std::chrono::milliseconds timeout = kSettleTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= deadline) return holds();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Reads `read()` until it gives `expected` or `timeout` passes and returns
// the last reading, so an assertion on it shows what was there in the end.
template <class Read, class T>
auto settledTo(Read read, const T& expected, std::chrono::milliseconds timeout = kSettleTimeout)
    -> decltype(read()) {
    auto value = read();
    waitUntil([&] { return (value = read()) == expected; }, timeout);
    return value;
}

}  // namespace orvane::test
