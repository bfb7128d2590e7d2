#!/bin/sh
# Sets up, builds and runs Orvane's whole test suite.
set -eu
cd "$(dirname "$0")/.."
./scripts/deps.sh
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_WERROR=ON
cmake --build build/test
# The audio tests start their own private sound servers; keep the user's out.
unset PULSE_SERVER PULSE_LATENCY_MSEC || true
ctest --test-dir build/test --output-on-failure --timeout 600
./scripts/package-check.sh
