#!/usr/bin/env bash
# Applies .clang-format to every C and C++ source of the repository, or with
# --check only reports the files that differ from it (exit status 1).
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(git ls-files '*.c' '*.h' '*.cpp')
if [[ ${1:-} == --check ]]; then
    clang-format --dry-run --Werror "${files[@]}"
else
    clang-format -i "${files[@]}"
fi
