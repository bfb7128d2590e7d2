#!/bin/sh
# Builds the tests with sanitizers in a folder of their own and runs them.
#   ./scripts/sanitize.sh address   AddressSanitizer (with leak checks) and
#                                   UndefinedBehaviorSanitizer: the whole suite
#   ./scripts/sanitize.sh thread    ThreadSanitizer: the suites that run the
#                                   audio layer's threads (audio, pulse, alsa,
#                                   playback)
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
    targets="audio_tests pulse_tests alsa_tests playback_tests playback_pulse_tests"
    ;;
*)
    echo "usage: $0 address|thread [ctest arguments]" >&2
    exit 2
    ;;
esac

# The built tests are also run while building (to list their cases), so the
# options hold for the build as well.
export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:abort_on_error=0"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="suppressions=$supp/tsan.supp:halt_on_error=1:second_deadlock_stack=1:print_suppressions=0"

generator=""
command -v ninja >/dev/null 2>&1 && generator="-G Ninja"
# shellcheck disable=SC2086
cmake -S . -B "$build" $generator -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_WERROR=ON \
      -DORVANE_SANITIZE=$sanitizers -DORVANE_BUILD_BENCHMARKS=OFF
if [ -n "$targets" ]; then
    # shellcheck disable=SC2086
    cmake --build "$build" -j2 --target $targets
else
    cmake --build "$build" -j2
fi

# The audio tests start their own private sound servers; keep the user's out.
unset PULSE_SERVER PULSE_LATENCY_MSEC || true
# Instrumented code runs several times slower: allow more than the suites'
# own time limits.
# Suites left unbuilt (see targets) show up as <suite>_NOT_BUILT: skip them.
ctest --test-dir "$build" --output-on-failure --timeout 600 -E '_NOT_BUILT$' "$@"
