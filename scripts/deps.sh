#!/bin/sh
# Installs the Debian packages Orvane needs to build, run and test.
# Idempotent: when everything is present it only checks and returns.
set -eu

PACKAGES="
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev
  libpulse-dev libasound2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  pulseaudio pulseaudio-utils alsa-utils libasound2-plugins
  pipewire pipewire-pulse wireplumber dbus at-spi2-core
  xvfb xauth x11-utils imagemagick poppler-utils
  fonts-liberation2 fontconfig locales
  desktop-file-utils appstream dpkg-dev file lintian
  clang-format
  xdotool
"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

if [ -z "$missing" ]; then
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
echo "Installing:$missing"
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
