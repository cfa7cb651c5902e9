#!/usr/bin/env bash
# clang-tidy over the project's own sources, with the checks in .clang-tidy.
# Uses the compile commands of the linux-release build (configured if needed).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/linux-release
if [[ ! -f $build/compile_commands.json ]]; then
    cmake --preset linux-release >/dev/null
fi
mapfile -t files < <(git ls-files '*.cpp' '*.c' | grep -Ev '^(fuzz)/')
run-clang-tidy -quiet -p "$build" -j "$(nproc)" "${files[@]}" 2>/dev/null | grep -E "(error|warning):" && exit 1
echo "clang-tidy: ${#files[@]} files clean"
