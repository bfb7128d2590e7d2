#!/bin/sh
# Redraws the committed PNG icons from the SVG sources (needs rsvg-convert,
# Debian package librsvg2-bin). The build itself needs no renderer: run this
# only after editing an SVG, then commit the PNGs.
set -eu
cd "$(dirname "$0")"
if ! command -v rsvg-convert >/dev/null 2>&1; then
    echo "render.sh: rsvg-convert not found; install librsvg2-bin" >&2
    exit 1
fi
for size in 16 22 24 32 48 64 128 256 512; do
    # Below 32 pixels the fine drawing blurs; those sizes use the bold one.
    if [ "$size" -lt 32 ]; then
        src=org.orvane.Orvane-small.svg
    else
        src=org.orvane.Orvane.svg
    fi
    dir="hicolor/${size}x${size}/apps"
    mkdir -p "$dir"
    rsvg-convert -w "$size" -h "$size" "$src" -o "$dir/org.orvane.Orvane.png"
done
