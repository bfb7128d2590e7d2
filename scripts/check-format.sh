#!/bin/sh
# Fails when a C++ source differs from the layout in .clang-format, and says
# how to fix it.
set -eu
cd "$(dirname "$0")/.."
files=$(find src tests bench tools \( -name '*.cpp' -o -name '*.h' \) | sort)
# shellcheck disable=SC2086
if ! clang-format --dry-run --Werror $files; then
    echo >&2
    echo "Some sources are not formatted. Fix them with:" >&2
    echo "  clang-format -i \$(find src tests bench tools -name '*.cpp' -o -name '*.h')" >&2
    exit 1
fi
echo "Every source follows .clang-format."
