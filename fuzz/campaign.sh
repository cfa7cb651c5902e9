#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A long fuzzing campaign, on top of the short runs that CTest makes:
#   fuzz/campaign.sh TARGET [--runs N] [--time SECONDS] [--jobs P]
#   fuzz/campaign.sh TARGET [SECONDS [PROCESSES]]       (the same as --time, --jobs)
# TARGET is grid, step, values, settings or all (each in turn, each with the
# same budget). --runs stops after N executions in total over all processes,
# --time after SECONDS; given both, whichever comes first; given neither, an
# hour. --jobs (default 4) is the number of processes.
#
# Builds the fuzz preset, then runs libFuzzer's fork mode from the checked-in
# seeds into build/fuzz/campaign/<target>/corpus, keeping going after a
# crash; crashing inputs land in build/fuzz/campaign/<target>/artifacts and
# the output in build/fuzz/campaign/<target>/log. The last line gives each
# target's executions and findings. A crash is fixed and its input kept as a
# seed in fuzz/corpus/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
usage="usage: fuzz/campaign.sh <grid|step|values|settings|all> [--runs N] [--time SECONDS] [--jobs P]"
target=${1:?$usage}
shift
runs=""
seconds=""
jobs=4
positional=()
while (($# > 0)); do
    case $1 in
    --runs) runs=${2:?$usage} && shift 2 ;;
    --time) seconds=${2:?$usage} && shift 2 ;;
    --jobs) jobs=${2:?$usage} && shift 2 ;;
    -*) echo "$usage" >&2 && exit 2 ;;
    *) positional+=("$1") && shift ;;
    esac
done
if ((${#positional[@]} > 0)); then seconds=${positional[0]}; fi
if ((${#positional[@]} > 1)); then jobs=${positional[1]}; fi
if ((${#positional[@]} > 2)); then echo "$usage" >&2 && exit 2; fi
if [[ -z $runs && -z $seconds ]]; then seconds=3600; fi
for number in "$runs" "$seconds" "$jobs"; do
    if [[ -n $number && ! $number =~ ^[0-9]+$ ]]; then
        echo "not a whole number: $number" >&2
        exit 2
    fi
done

case $target in
grid | step | values | settings) targets=("$target") ;;
all) targets=(grid step values settings) ;;
*)
    echo "unknown target: $target" >&2
    exit 2
    ;;
esac

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${targets[@]/#/fuzz_}"

summary=()
for name in "${targets[@]}"; do
    options=()
    case $name in
    values) options=(-max_len=4096) ;;
    settings) options=(-max_len=8192 -malloc_limit_mb=64) ;;
    esac
    if [[ -f fuzz/$name.dict ]]; then
        options+=(-dict="fuzz/$name.dict")
    fi
    # libFuzzer counts -runs over all processes in fork mode; 0 means no limit.
    options+=(-runs="${runs:--1}" -max_total_time="${seconds:-0}")

    work=build/fuzz/campaign/$name
    mkdir -p "$work/corpus" "$work/artifacts"
    echo "== fuzz_$name: ${runs:-any number of} executions, ${seconds:-unlimited} seconds, $jobs processes"
    "build/fuzz/bin/fuzz_$name" -fork="$jobs" -ignore_crashes=1 -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$work/artifacts/" "${options[@]}" "$work/corpus" "fuzz/corpus/$name" 2>&1 |
        tee "$work/log"

    # Fork mode's status lines: "#<executions>: cov: ... oom/timeout/crash: a/b/c time: ..."
    last=$(grep -E '^#[0-9]+: cov:' "$work/log" | tail -n 1 || true)
    executions=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$last")
    findings=$(sed -nE 's#.*oom/timeout/crash: ([0-9]+/[0-9]+/[0-9]+).*#\1#p' <<<"$last")
    artifacts=$(find "$work/artifacts" -type f | wc -l)
    summary+=("$name: ${executions:-0} executions, oom/timeout/crash ${findings:-0/0/0}, $artifacts files in $work/artifacts")
done
echo "== campaign summary"
printf '%s\n' "${summary[@]}"
