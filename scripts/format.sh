#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Applies .clang-format to every C and C++ source of the repository, or with
# --check only reports the files that differ from it, or lack the licence
# line at the top (exit status 1).
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(git ls-files '*.c' '*.h' '*.cpp')
if [[ ${1:-} == --check ]]; then
    clang-format --dry-run --Werror "${files[@]}"
    # Every source names its licence in its first lines.
    for f in "${files[@]}"; do
        if ! head -n 2 "$f" | grep -q 'SPDX-License-Identifier: MIT'; then
            echo "$f: no SPDX-License-Identifier line at the top" >&2
            exit 1
        fi
    done
else
    clang-format -i "${files[@]}"
fi
