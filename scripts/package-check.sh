#!/bin/sh
# Builds Orvane's Debian package, validates its desktop entry and AppStream
# metadata, checks the package with lintian (errors fail), installs it with
# apt-get and checks that the installed program starts under Xvfb, shows its
# window and quits with exit code 0 on SIGTERM. Meant for CI: a fresh Debian 12
# machine, as root or with sudo, with no sound server and no sound card.
set -eu
cd "$(dirname "$0")/.."

fail() {
    echo "package-check: FAIL: $*" >&2
    exit 1
}

# Second stage, run by xvfb-run below: start the program, wait for its main
# window, ask it to quit and check how it ended.
if [ "${1:-}" = "--inside-xvfb" ]; then
    program=$2
    work=$(mktemp -d)
    # No sound server answers here, whatever the host runs: the program must
    # still start (it falls back to ALSA).
    unset PULSE_LATENCY_MSEC || true
    export PULSE_SERVER="unix:$work/no-server"
    export PULSE_RUNTIME_PATH="$work"
    export XDG_RUNTIME_DIR="$work"

    "$program" >"$work/log" 2>&1 &
    pid=$!
    win=""
    tries=0
    while [ -z "$win" ]; do
        if ! kill -0 "$pid" 2>/dev/null; then
            rc=0
            wait "$pid" || rc=$?
            cat "$work/log" >&2
            fail "$program ended with exit code $rc before showing its window"
        fi
        tries=$((tries + 1))
        if [ "$tries" -gt 300 ]; then
            kill -KILL "$pid" 2>/dev/null || true
            cat "$work/log" >&2
            fail "$program showed no window named \"Orvane\" within 30 s"
        fi
        sleep 0.1
        win=$(xdotool search --all --onlyvisible --pid "$pid" --name '^Orvane$' 2>/dev/null | head -n 1 || true)
    done
    echo "package-check: window $win \"Orvane\" is shown"

    # The desktop shows the window's own icon in title bars and task lists.
    if ! xprop -id "$win" _NET_WM_ICON | grep -q 'Icon (32 x 32)'; then
        xprop -id "$win" _NET_WM_ICON | head -n 3 >&2
        kill -KILL "$pid" 2>/dev/null || true
        fail "the main window carries no 32 x 32 icon"
    fi

    sleep 1
    kill -TERM "$pid"
    # A watchdog, so that a program that ignores SIGTERM cannot hang CI.
    ( sleep 15; kill -KILL "$pid" 2>/dev/null ) &
    watchdog=$!
    rc=0
    wait "$pid" || rc=$?
    kill "$watchdog" 2>/dev/null || true
    cat "$work/log"
    rm -rf "$work"
    [ "$rc" -eq 0 ] || fail "$program ended with exit code $rc after SIGTERM (expected 0)"
    echo "package-check: $program quit with exit code 0 on SIGTERM"
    exit 0
fi

./scripts/deps.sh

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi

build=build/package
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DORVANE_BUILD_TESTS=OFF -DORVANE_BUILD_BENCHMARKS=OFF
cmake --build "$build"
rm -f "$build"/orvane_*.deb
(cd "$build" && cpack -G DEB)

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
deb="$build/orvane_${version}_${arch}.deb"
[ -f "$deb" ] || fail "cpack made no $deb"

echo "== validators"
desktop-file-validate data/org.orvane.Orvane.desktop
appstreamcli validate --no-net data/org.orvane.Orvane.metainfo.xml

echo "== package fields"
dpkg-deb --field "$deb" Package Version Architecture Depends
[ "$(dpkg-deb --field "$deb" Version)" = "$version" ] || fail "package version is not $version"
depends=$(dpkg-deb --field "$deb" Depends)
for dep in libc6 libqt6widgets6 libpulse0 libasound2 fonts-liberation2; do
    echo "$depends" | grep -Eq "(^|, )$dep( |,|$)" || fail "Depends lacks $dep: $depends"
done
contents=$(dpkg-deb --contents "$deb")
for f in ./usr/bin/orvane \
         ./usr/share/applications/org.orvane.Orvane.desktop \
         ./usr/share/metainfo/org.orvane.Orvane.metainfo.xml \
         ./usr/share/icons/hicolor/scalable/apps/org.orvane.Orvane.svg \
         ./usr/share/icons/hicolor/32x32/apps/org.orvane.Orvane.png \
         ./usr/share/icons/hicolor/256x256/apps/org.orvane.Orvane.png \
         ./usr/share/doc/orvane/copyright \
         ./usr/share/doc/orvane/changelog.gz \
         ./usr/share/man/man1/orvane.1.gz; do
    echo "$contents" | grep -q " $f\$" || fail "package lacks $f"
done

echo "== lintian"
# Warnings and notes are shown; errors fail the check.
lintian --fail-on error --display-info "$deb" || fail "lintian reports errors for $deb"

echo "== install"
# apt-get wants a path with a slash to take a file instead of a name.
if ! $SUDO apt-get install -y --reinstall "$(pwd)/$deb"; then
    $SUDO apt-get update
    $SUDO apt-get install -y --reinstall "$(pwd)/$deb"
fi
[ "$(dpkg-query -W -f='${Version}' orvane)" = "$version" ] || fail "installed orvane is not $version"
[ -x /usr/bin/orvane ] || fail "/usr/bin/orvane is missing"
desktop-file-validate /usr/share/applications/org.orvane.Orvane.desktop
appstreamcli validate --no-net /usr/share/metainfo/org.orvane.Orvane.metainfo.xml
[ "$(fc-match -f '%{family}' 'Liberation Sans')" = "Liberation Sans" ] \
    || fail "Liberation Sans is not installed"

echo "== start the installed program"
xvfb-run -a -s "-screen 0 1024x768x24" sh "$0" --inside-xvfb /usr/bin/orvane

echo "package-check: OK: $deb installs, validates and starts"
