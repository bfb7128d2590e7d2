#!/bin/sh
# Sets up, builds (release) and starts Orvane.
#
# On a machine without a display (no DISPLAY or WAYLAND_DISPLAY) Orvane cannot
# open its window; instead of failing there, this offers to start it on a
# virtual screen (Xvfb), save a picture of its window and close it again.
set -eu
cd "$(dirname "$0")/.."

build() {
    ./scripts/deps.sh
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DORVANE_BUILD_TESTS=OFF -DORVANE_BUILD_BENCHMARKS=OFF
    cmake --build build/release --target orvane
}

# Inside Xvfb: start Orvane, wait for its window, save it as a PNG, close it.
if [ "${1:-}" = "--headless-screenshot" ]; then
    out=$2
    ./build/release/orvane &
    pid=$!
    window=""
    tries=0
    while [ -z "$window" ]; do
        window=$(xdotool search --onlyvisible --pid "$pid" --name '^Orvane$' 2>/dev/null | head -n 1 || true)
        tries=$((tries + 1))
        if [ "$tries" -gt 300 ] || ! kill -0 "$pid" 2>/dev/null; then
            echo "Orvane did not show its window." >&2
            kill "$pid" 2>/dev/null || true
            exit 1
        fi
        [ -n "$window" ] || sleep 0.1
    done
    sleep 1 # let the first paint finish
    import -window "$window" "$out"
    # SIGTERM closes the window the normal way.
    kill -TERM "$pid"
    wait "$pid"
    exit $?
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    cat <<'MSG'
Orvane is a desktop program: it needs a graphical session to show its window,
and there is none here (neither DISPLAY nor WAYLAND_DISPLAY is set).
To use it, run this command again from a desktop session (or over ssh -X).

I can instead start Orvane on a virtual screen (Xvfb), save a picture of its
window, and close it again, so you can see that it works.
MSG
    if [ -t 0 ]; then
        printf 'Do that now? [Y/n] '
        read -r answer || answer=n
        case "$answer" in
            [nN]*) exit 0 ;;
        esac
    fi
    build
    out="$(pwd)/build/release/orvane-window.png"
    xvfb-run -a -s "-screen 0 1024x768x24" "$0" --headless-screenshot "$out"
    echo "Saved a picture of Orvane's window to: $out"
    exit 0
fi

build
exec ./build/release/orvane "$@"
