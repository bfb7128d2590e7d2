#!/bin/sh
# Builds the tests with sanitizers in a folder of their own and runs them.
#   ./scripts/sanitize.sh address   AddressSanitizer (with leak checks) and
#                                   UndefinedBehaviorSanitizer: the whole suite
#   ./scripts/sanitize.sh thread    ThreadSanitizer: the suites that run the
#                                   audio layer's threads (audio, pulse, alsa,
#                                   playback, and the check's tone player on
#                                   the simulated backend and on PulseAudio)
# Any report fails the run. Extra arguments go to ctest (e.g. -R pulse).
set -eu
cd "$(dirname "$0")/.."

kind=${1:-}
[ $# -gt 0 ] && shift
supp=$(pwd)/tests/sanitizers

case "$kind" in
address)
    sanitizers=address,undefined
    build=build/asan
    targets=""
    ;;
thread)
    sanitizers=thread
    build=build/tsan
    targets="audio_tests pulse_tests alsa_tests playback_tests playback_pulse_tests
             check_sink_tests check_pulse_tests"
    ;;
*)
    echo "usage: $0 address|thread [ctest arguments]" >&2
    exit 2
    ;;
esac

# The built tests are also run while building (to list their cases), so the
# options hold for the build as well. Options already set in the environment
# come last and win (for example TSAN_OPTIONS=log_path=/tmp/tsan).
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export TSAN_OPTIONS="suppressions=$supp/tsan.supp:halt_on_error=1:second_deadlock_stack=1${TSAN_OPTIONS:+:$TSAN_OPTIONS}"

# -O1 with line tables only: less than half the compile time of -O2 -g, and
# reports still name every function and line of ours.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DORVANE_WERROR=ON \
      -DORVANE_SANITIZE=$sanitizers -DORVANE_BUILD_BENCHMARKS=OFF
if [ -n "$targets" ]; then
    # shellcheck disable=SC2086
    cmake --build "$build" -j2 --target $targets
else
    cmake --build "$build" -j2
fi

# The audio tests start their own private sound servers; keep the user's out.
unset PULSE_SERVER PULSE_LATENCY_MSEC || true
# Suites left unbuilt (see targets) show up as <suite>_NOT_BUILT: skip them.
ctest --test-dir "$build" --output-on-failure --timeout 600 -E '_NOT_BUILT$' "$@"
