#!/bin/sh
# Sets up, builds and runs Orvane's whole test suite, then says how long each
# phase took (and, when one fails, which).
set -eu
cd "$(dirname "$0")/.."

timings=""
current=""
started=0

# Runs a phase: its name, then the command.
phase() {
    current=$1
    shift
    started=$(date +%s)
    echo "==> $current"
    "$@"
    record ""
    current=""
}

record() {
    elapsed=$(($(date +%s) - started))
    timings="$timings$(printf '  %-52s %3d:%02d%s' "$current" $((elapsed / 60)) \
        $((elapsed % 60)) "$1")
"
}

report() {
    status=$?
    [ -n "$current" ] && record "  FAILED"
    echo
    echo "Phase timings (min:s):"
    printf '%s' "$timings"
    if [ "$status" -ne 0 ]; then
        echo "test.sh: FAILED in phase: ${current:-setup}" >&2
    fi
    exit "$status"
}
trap report EXIT
trap 'exit 130' INT TERM

phase "Dependencies" ./scripts/deps.sh
phase "Configure the test build" \
    cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_WERROR=ON
phase "Build the program, tests and benchmarks" cmake --build build/test
# A newcomer's plain build uses CMake's default generator (Unix Makefiles
# here). The program and one test suite prove that generator works, the
# decimal-comma locale (whose rule once needed Makefiles' help) included;
# building the rest a second time would catch nothing the Ninja build did not.
phase "Configure the plain Makefiles build" \
    cmake -S . -B build/makefiles -G "Unix Makefiles" -DORVANE_BUILD_BENCHMARKS=OFF
phase "Build the program and unit tests with Makefiles" \
    cmake --build build/makefiles -j2 --target orvane unit_tests decimal_comma_locale
# The audio tests start their own private sound servers; keep the user's out.
unset PULSE_SERVER PULSE_LATENCY_MSEC || true
phase "Run the test suite" ctest --test-dir build/test --output-on-failure --timeout 600
phase "Run the Makefiles build's unit tests" \
    ctest --test-dir build/makefiles --output-on-failure --timeout 600 -E '_NOT_BUILT$'
phase "Package and check it" ./scripts/package-check.sh
# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer,
# and the suites that run the audio threads under ThreadSanitizer, each in a
# build folder of its own. The PipeWire copies run the same client code as
# their PulseAudio originals; the plain run above already catches where the
# two servers differ, so the sanitizers run them once, on PulseAudio.
phase "AddressSanitizer: build and run" \
    ./scripts/sanitize.sh address -E '_NOT_BUILT$|^pipewire[.]'
# PipeWire's real-time graph starves under ThreadSanitizer's slowdown and then
# drops samples of its own; the same program code runs on PulseAudio there.
phase "ThreadSanitizer: build and run" \
    ./scripts/sanitize.sh thread -E '_NOT_BUILT$|^pipewire[.]'
