#!/bin/sh
# Makes the README's pictures: starts Orvane under Xvfb with a private sound
# server of its own (so the pictures show the same devices on every machine),
# and saves the main window, the capability report and the hearing check
# window (with a fixed example check in its history) and its "Over time"
# view of a fixed series of checks, whole and the tab alone, and the set-up
# step with the room's noise measured, as PNGs in docs/images/;
# draws the audiogram of that example check, exactly as its PNG export.
# Usage: scripts/screenshots.sh [path-to-orvane]   (default: a release build;
# audiogram_render is taken from the same folder)
set -eu
cd "$(dirname "$0")/.."

fail() {
    echo "screenshots: FAIL: $*" >&2
    exit 1
}

# Waits up to 30 s for a shown window of process $1 whose name matches $2 and
# prints its id.
wait_window() {
    tries=0
    while :; do
        found=$(xdotool search --all --onlyvisible --pid "$1" --name "$2" 2>/dev/null | head -n 1 || true)
        if [ -n "$found" ]; then
            echo "$found"
            return 0
        fi
        kill -0 "$1" 2>/dev/null || return 1
        tries=$((tries + 1))
        [ "$tries" -le 300 ] || return 1
        sleep 0.1
    done
}

# Opens the hearing check from the main window's keyboard shortcut, Alt+H
# ("&Hearing check..."), and sets $check to its window.
open_check() {
    xdotool windowfocus --sync "$main"
    xdotool key --clearmodifiers alt+h
    check=$(wait_window "$pid" '^Hearing check$') \
        || { cat "$work/orvane.log" >&2; fail "Alt+H opened no hearing check window"; }
}

# Starts the program, on the checks kept under $1 if given, and sets $pid
# and $main, its main window.
start_orvane() {
    XDG_DATA_HOME="${1:-$XDG_DATA_HOME}" "$program" >"$work/orvane.log" 2>&1 &
    pid=$!
    main=$(wait_window "$pid" '^Orvane$') || { cat "$work/orvane.log" >&2; fail "no main window"; }
}

# Ends the program as a logout does; it must exit cleanly.
stop_orvane() {
    kill -TERM "$pid"
    rc=0
    wait "$pid" || rc=$?
    pid=""
    [ "$rc" -eq 0 ] || fail "orvane ended with exit code $rc"
}

if [ "${1:-}" = "--inside-xvfb" ]; then
    program=$2
    out=$3
    work=$(mktemp -d)
    server=""
    pid=""
    cleanup() {
        [ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null || true
        [ -z "$server" ] || kill "$server" 2>/dev/null || true
        rm -rf "$work"
    }
    trap cleanup EXIT

    unset PULSE_SERVER PULSE_LATENCY_MSEC || true
    export PULSE_RUNTIME_PATH="$work"
    export XDG_RUNTIME_DIR="$work"
    export DBUS_SESSION_BUS_ADDRESS=disabled:
    # The hearing check's history holds the fixed examples and nothing else:
    # one check and an earlier one first, then a series that shows a change.
    export XDG_DATA_HOME="$work/data"
    # Choices the program remembers start afresh, and none are left behind.
    export XDG_CONFIG_HOME="$work/config"
    mkdir -p "$XDG_DATA_HOME/orvane/checks" "$work/trend/orvane/checks"
    cp tests/check/data/example-check.json tests/check/data/example-earlier-check.json \
        tests/check/data/example-noted-check.json "$XDG_DATA_HOME/orvane/checks/"
    cp tests/check/data/example-trend-*.json "$work/trend/orvane/checks/"
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --log-target="file:$work/pulse.log" \
        --load="module-null-sink sink_name=headphones rate=44100 channels=2 norewinds=1 sink_properties=device.description=Headphones" \
        --load="module-null-sink sink_name=speakers rate=44100 channels=2 norewinds=1 sink_properties=device.description=Speakers" \
        --load="module-null-source source_name=microphone description=Microphone" \
        --load="module-native-protocol-unix" &
    server=$!
    tries=0
    until pactl info >/dev/null 2>&1; do
        tries=$((tries + 1))
        [ "$tries" -le 100 ] || fail "the private sound server did not start (see $work/pulse.log)"
        sleep 0.1
    done

    start_orvane
    sleep 1
    import -window "$main" -define png:exclude-chunk=date,time "$out/main-window.png"

    # Open the report from the keyboard, as a user would: Alt+C, "&Capabilities".
    xdotool windowfocus --sync "$main"
    xdotool key --clearmodifiers alt+c
    report=$(wait_window "$pid" '^Audio device capabilities$') \
        || { cat "$work/orvane.log" >&2; fail "Alt+C opened no capability report"; }
    # Filling the report leaves it scrolled to its end; show its beginning.
    xdotool mousemove --window "$report" 250 120 click --repeat 50 --delay 10 4
    xdotool mousemove 0 0
    sleep 1
    import -window "$report" -define png:exclude-chunk=date,time "$out/capabilities.png"

    xdotool key Escape
    tries=0
    while xdotool search --all --onlyvisible --pid "$pid" --name '^Audio device capabilities$' >/dev/null 2>&1; do
        tries=$((tries + 1))
        [ "$tries" -le 100 ] || fail "Escape did not close the capability report"
        sleep 0.1
    done
    # The hearing check from the keyboard too. It opens on the newest check
    # of its history, drawn and tabled.
    open_check
    sleep 1
    import -window "$check" -define png:exclude-chunk=date,time "$out/hearing-check.png"
    # The next check in the History (Alt+I, Down) is one whose numbers deserve
    # less trust: its notes come with it.
    xdotool windowfocus --sync "$check"
    xdotool key --clearmodifiers alt+i Down
    sleep 1
    import -window "$check" -define png:exclude-chunk=date,time "$out/hearing-check-notes.png"

    stop_orvane

    # Again on the series of checks, with the "Over time" view chosen (Alt+V).
    start_orvane "$work/trend"
    open_check
    xdotool windowfocus --sync "$check"
    xdotool key --clearmodifiers alt+v
    sleep 1
    import -window "$check" -define png:exclude-chunk=date,time "$out/over-time.png"
    # The tab alone, read as a person reads it: the messages, whole, and
    # every dated row of the table. The check window's left column is at
    # most 440 pixels wide, so the tab starts at the same place every time.
    import -window "$check" -crop 884x496+382+14 +repage -define png:exclude-chunk=date,time \
        "$out/over-time-tab.png"
    stop_orvane

    # The set-up step with the room watched: a little noise in a room, heard
    # through a microphone (the room's sink, its monitor made an input), and
    # drawn as one bar per frequency while the reference tone plays.
    pactl load-module module-null-sink sink_name=room rate=22050 channels=1 \
        sink_properties=device.description=Room >/dev/null
    pactl load-module module-remap-source master=room.monitor source_name=laptop_microphone \
        source_properties=device.description=Laptop_microphone >/dev/null
    pactl set-default-source laptop_microphone
    pacat --playback --device=room --format=s16le --rate=22050 --channels=1 --volume=16000 \
        /dev/urandom &
    noise=$!
    start_orvane
    open_check
    xdotool windowfocus --sync "$check"
    xdotool key --clearmodifiers alt+b
    sleep 3
    import -window "$check" -define png:exclude-chunk=date,time "$out/hearing-check-room.png"
    kill "$noise" 2>/dev/null || true
    stop_orvane
    exit 0
fi

./scripts/deps.sh
if [ $# -ge 1 ]; then
    program=$(realpath "$1")
else
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DORVANE_BUILD_TESTS=OFF -DORVANE_BUILD_BENCHMARKS=OFF
    cmake --build build/release --target orvane audiogram_render
    program=$(pwd)/build/release/orvane
fi
render=$(dirname "$program")/audiogram_render
[ -x "$render" ] || fail "no $render next to the program; build the audiogram_render target"
mkdir -p docs/images
# The screen of a small laptop: every window must fit it. There is no window
# manager here: the check window leaves room for the title bar and borders
# one would add, so it is shown as tall as it would be inside its frame.
xvfb-run -a -s "-screen 0 1280x720x24" sh "$0" --inside-xvfb "$program" "$(pwd)/docs/images"
QT_QPA_PLATFORM=offscreen "$render" docs/images/audiogram.png \
    tests/check/data/example-check.json tests/check/data/example-earlier-check.json \
    || fail "audiogram_render could not draw the example check"
QT_QPA_PLATFORM=offscreen "$render" docs/images/audiogram-fine.png tests/check/data/example-fine.json \
    || fail "audiogram_render could not draw the fine-method example"
# The PDF page as a reader sees it, at 60 dots per inch.
page=$(mktemp -d)
QT_QPA_PLATFORM=offscreen "$render" "$page/page.pdf" \
    tests/check/data/example-check.json tests/check/data/example-earlier-check.json \
    || fail "audiogram_render could not write the example check's PDF"
pdftoppm -png -r 60 -singlefile "$page/page.pdf" docs/images/audiogram-export-page \
    || fail "pdftoppm could not render the PDF page"
rm -rf "$page"
echo "screenshots: wrote docs/images/main-window.png, docs/images/capabilities.png," \
    "docs/images/hearing-check.png, docs/images/hearing-check-notes.png, docs/images/over-time.png," \
    "docs/images/over-time-tab.png, docs/images/hearing-check-room.png," \
    "docs/images/audiogram.png, docs/images/audiogram-fine.png" \
    "and docs/images/audiogram-export-page.png"
