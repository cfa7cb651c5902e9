#!/bin/sh
# SPDX-License-Identifier: MIT
# A short, bounded libFuzzer run for CTest:
#   run-bounded.sh <fuzzer> <seed corpus> <work folder> [libFuzzer options...]
# New inputs go to a fresh work folder, never into the checked-in seeds, and
# a crashing input is kept under <work folder>/artifacts.
set -eu
fuzzer=$1
seeds=$2
work=$3
shift 3
rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts"
exec "$fuzzer" -artifact_prefix="$work/artifacts/" -print_final_stats=1 "$@" "$work/corpus" "$seeds"
