#!/bin/sh
# Sets up, builds and runs Orvane's whole test suite.
set -eu
cd "$(dirname "$0")/.."
./scripts/deps.sh
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_WERROR=ON
cmake --build build/test
# A newcomer's plain build uses CMake's default generator (Unix Makefiles
# here); build the program and the tests that way once too.
cmake -S . -B build/makefiles -G "Unix Makefiles" -DORVANE_BUILD_BENCHMARKS=OFF
cmake --build build/makefiles -j2
# The audio tests start their own private sound servers; keep the user's out.
unset PULSE_SERVER PULSE_LATENCY_MSEC || true
ctest --test-dir build/test --output-on-failure --timeout 600
./scripts/package-check.sh
# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer,
# and the suites that run the audio threads under ThreadSanitizer, each in a
# build folder of its own.
./scripts/sanitize.sh address
# PipeWire's real-time graph starves under ThreadSanitizer's slowdown and then
# drops samples of its own; the same program code runs on PulseAudio there.
./scripts/sanitize.sh thread -E '_NOT_BUILT$|^pipewire[.]'
