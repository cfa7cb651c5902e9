#!/usr/bin/env bash
# A longer fuzzing campaign for one target, on top of the short runs that
# CTest makes:
#   fuzz/campaign.sh <grid|step|values|settings> [seconds, default 3600] [processes, default 4]
# Builds the fuzz preset, then runs libFuzzer's fork mode from the checked-in
# seeds into build/fuzz/campaign/<target>/corpus, keeping going after a
# crash; crashing inputs land in build/fuzz/campaign/<target>/artifacts.
# A crash is fixed and its input kept as a seed in fuzz/corpus/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?usage: fuzz/campaign.sh <grid|step|values|settings> [seconds] [processes]}
seconds=${2:-3600}
processes=${3:-4}

options=()
case $target in
grid | step) ;;
values) options=(-max_len=4096) ;;
settings) options=(-max_len=8192 -malloc_limit_mb=64) ;;
*)
    echo "unknown target: $target" >&2
    exit 2
    ;;
esac
if [[ -f fuzz/$target.dict ]]; then
    options+=(-dict="fuzz/$target.dict")
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "fuzz_$target"
work=build/fuzz/campaign/$target
mkdir -p "$work/corpus" "$work/artifacts"
exec "build/fuzz/bin/fuzz_$target" -fork="$processes" -ignore_crashes=1 -max_total_time="$seconds" \
    -timeout=10 -print_final_stats=1 -artifact_prefix="$work/artifacts/" "${options[@]}" \
    "$work/corpus" "fuzz/corpus/$target"
