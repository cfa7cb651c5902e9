#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Writes the THIRD-PARTY-NOTICES of the WebAssembly archive to standard
# output: the parts of the project's THIRD-PARTY-NOTICES that Cloth.wasm
# holds, numbered anew under a heading of their own. What the module holds
# is what wasm-ld links into it: fast_float's code and wasi-libc's memory
# routines (wasm-ld -Wl,--trace and --print-gc-sections show the rest of
# what it reads, strlen among it, dropped). Fails when a part is missing.
#
#   scripts/wasm-notices.sh [NOTICES]     (THIRD-PARTY-NOTICES by default)
set -euo pipefail
notices=${1:-$(dirname "$0")/../THIRD-PARTY-NOTICES}
parts=("fast_float" "wasi-libc (musl)")

cat <<'HEADER'
Third-party notices for Cloth.wasm
==================================

Cloth itself is under the MIT License (see LICENSE). This file lists the
third-party code compiled or linked into Cloth.wasm, with the notices that
their licences ask to be reproduced; the other files of this archive
contain no third-party code. Versions are those of the Debian 12 packages
that the release is built with.

Contents

HEADER
for ((k = 0; k < ${#parts[@]}; ++k)); do
    echo "  $((k + 1)). ${parts[k]}"
done

# A part is a line "N. Title" underlined with dashes, up to the next such
# line; its text is copied as it stands, blank lines at its end dropped.
for ((k = 0; k < ${#parts[@]}; ++k)); do
    title="$((k + 1)). ${parts[k]}"
    printf '\n\n%s\n%s\n' "$title" "$(tr -c '\n' '-' <<<"$title")"
    awk -v title="${parts[k]}" '
        function heading(line, next_line) {
            return line ~ /^[0-9]+\. / && next_line ~ /^-+$/
        }
        { lines[NR] = $0 }
        END {
            for (n = 1; n < NR; ++n) {
                if (heading(lines[n], lines[n + 1]) && substr(lines[n], index(lines[n], " ") + 1) == title) {
                    from = n + 2
                    break
                }
            }
            if (!from) {
                print "wasm-notices.sh: no part \"" title "\"" > "/dev/stderr"
                exit 1
            }
            to = NR
            for (n = from; n < NR; ++n) {
                if (heading(lines[n], lines[n + 1])) {
                    to = n - 1
                    break
                }
            }
            while (to >= from && lines[to] == "") {
                --to
            }
            for (n = from; n <= to; ++n) {
                print lines[n]
            }
        }' "$notices"
done
