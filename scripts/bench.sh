#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the linux-release preset and runs the benchmarks: the cloth step
# through Cloth.kzm against the straightforward reference step on three
# sheets and all methods, the per-link arithmetic limit of this machine, and
# a summary table (Markdown) with speed-ups, the distance to the limit and
# peak memory, and for every method on the 256 x 256 sheet the path that the
# module chooses beside every path this processor runs, each forced with
# CLOTH_SIMD in a copy of the module loaded for it. Extra arguments go to Google Benchmark, e.g.
#   scripts/bench.sh --benchmark_filter='/256$|LinkArithmetic'
# Timings are noisy while other work runs on the machine: every benchmark
# runs ten times, the runs of all benchmarks shuffled together so that a
# busy spell hits them alike, and the summary takes the fastest of the ten
# (other work can slow a run down, never speed it up). CLOTH_JOBS sets the
# build's parallel jobs (every core by default).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset linux-release >/dev/null
cmake --build --preset linux-release -j "${CLOTH_JOBS:-$(nproc)}" --target Cloth cloth_bench
exec build/linux-release/bin/cloth_bench --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true "$@"
