#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# clang-tidy over the project's own sources, with the checks in .clang-tidy
# (every finding is an error). Uses the compile commands of the linux-release
# build, configured if needed. Optional arguments: files to check instead of
# all of them. CLOTH_JOBS sets how many clang-tidy processes run at once
# (every core by default).
set -uo pipefail
cd "$(dirname "$0")/.."
build=build/linux-release
if [[ ! -f $build/compile_commands.json ]]; then
    cmake --preset linux-release >/dev/null || exit 1
fi
if (($# > 0)); then
    files=("$@")
else
    # The fuzz targets need clang's fuzzer headers and have their own build.
    mapfile -t files < <(git ls-files '*.cpp' | grep -Ev '^fuzz/')
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
run-clang-tidy -quiet -p "$build" -j "${CLOTH_JOBS:-$(nproc)}" "${files[@]}" >"$log" 2>&1
findings=$(sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '^[^ ]+:[0-9]+:[0-9]+: (error|warning):' | sort -u)
if [[ -n $findings ]]; then
    echo "$findings"
    echo "clang-tidy: $(wc -l <<<"$findings") findings" >&2
    exit 1
fi
echo "clang-tidy: ${#files[@]} files clean"
