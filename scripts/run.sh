#!/bin/sh
# Sets up, builds (release) and starts Orvane.
set -eu
cd "$(dirname "$0")/.."
./scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_BUILD_TESTS=OFF -DORVANE_BUILD_BENCHMARKS=OFF
cmake --build build/release --target orvane
exec ./build/release/orvane "$@"
