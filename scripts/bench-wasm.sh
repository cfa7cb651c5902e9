#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The WebAssembly module against the native one, in one run: the step of
# Cloth.wasm in Node (bench/wasm/StepBench.js) and of Cloth.kzm (cloth_bench,
# filtered to the same sheet) at every vector width this processor has,
# SSE2 first, on the 256 x 256 sheet with every method. Prints one table
# (Markdown) of ns per link, the fastest repetition of each, with the ratio
# of wasm to native SSE2 (goal: at most 1.3) and to the widest path.
#
# First it checks that both step the same cloth: the native sheet and the
# one StepBench.js builds in the module's memory must hash alike before and
# after three steps of each method (cloth_sheet_hash against
# StepBench.js --hash).
#
#   scripts/bench-wasm.sh [--rounds R] [--repetitions N] [--min-time SECONDS]
#
# The four runs (wasm, native SSE2, AVX2, AVX-512) take turns, R rounds of
# them (2 by default), so that a busy spell of the machine hits them alike;
# in each, every benchmark runs N times (5 by default) for at least
# min-time seconds (0.5). The table takes the fastest of all (other work on
# the machine slows a run down, never speeds it up) and shows the fastest
# of each round beside it: their spread is the noise of the machine.
set -euo pipefail
cd "$(dirname "$0")/.."

repetitions=5
rounds=2
min_time=0.5
while (($# > 0)); do
    case "$1" in
    --repetitions)
        repetitions=$2
        shift
        ;;
    --rounds)
        rounds=$2
        shift
        ;;
    --min-time)
        min_time=$2
        shift
        ;;
    *)
        echo "usage: $0 [--rounds N] [--repetitions N] [--min-time SECONDS]" >&2
        exit 2
        ;;
    esac
    shift
done

scripts/install-deps.sh
command -v node >/dev/null || {
    echo "bench-wasm.sh: Node is needed (apt-get install nodejs)" >&2
    exit 1
}
cmake --preset linux-release >/dev/null
cmake --build --preset linux-release -j "${CLOTH_JOBS:-3}" --target Cloth cloth_wasm cloth_bench cloth_sheet_hash \
    >/dev/null
bin=build/linux-release/bin
side=256
methods=(Euler Heun RungeKutta4)
work=$(mktemp -d "${TMPDIR:-/tmp}/cloth-bench-wasm.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "=== the same cloth: native and wasm hashes of the $side x $side sheet" >&2
"$bin/cloth_sheet_hash" $side 3 >"$work/native-hash"
node bench/wasm/StepBench.js --module "$bin/Cloth.wasm" --hash --side $side --steps 3 >"$work/wasm-hash"
if ! diff "$work/native-hash" "$work/wasm-hash" >&2; then
    echo "bench-wasm.sh: the wasm sheet is not the native one (native left, wasm right)" >&2
    exit 1
fi
sed 's/^/    /' "$work/native-hash" >&2
load=$(cut -d ' ' -f 1-3 /proc/loadavg)

# The native module at each width: CLOTH_SIMD asks for it, the summary says
# which path ran (a width the processor lacks falls back to a narrower one).
filter="^Step/Module/($(
    IFS='|'
    echo "${methods[*]}"
))/$side\$"
widths=()
for ((round = 1; round <= rounds; ++round)); do
    echo "=== round $round of $rounds: Cloth.wasm in Node" >&2
    node bench/wasm/StepBench.js --module "$bin/Cloth.wasm" --side $side --repetitions "$repetitions" \
        --min-time "$min_time" | tee "$work/wasm-$round" >&2
    for simd in sse2 avx2 avx512; do
        echo "=== round $round of $rounds: Cloth.kzm, CLOTH_SIMD=$simd" >&2
        CLOTH_SIMD=$simd "$bin/cloth_bench" --benchmark_filter="$filter" --benchmark_repetitions="$repetitions" \
            --benchmark_min_time="$min_time" --benchmark_enable_random_interleaving=true \
            --benchmark_report_aggregates_only=true --benchmark_out="$work/native.json" \
            --benchmark_out_format=json >"$work/native.txt"
        path=$(sed -n 's/^The module runs its \([^ ]*\) path.*/\1/p' "$work/native.txt")
        echo "    the module ran its $path path" >&2
        if [[ -z $path || -e $work/$path-$round ]]; then
            continue # not on this processor: another width ran
        fi
        ((round > 1)) || widths+=("$path")
        node -e '
            const report = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
            // The aggregate, or with one repetition the run itself.
            const ns = (method, aggregate) => {
                const runs = report.benchmarks.filter((b) => b.run_name === `Step/Module/${method}/${process.argv[3]}`);
                const run = runs.find((b) => b.aggregate_name === aggregate) ||
                    runs.find((b) => b.run_type === "iteration");
                return run ? (run.per_link * 1e9).toFixed(3) : "-";
            };
            for (const method of process.argv[2].split(",")) {
                console.log(`${method} ${ns(method, "fastest")} ${ns(method, "median")}`);
            }' "$work/native.json" "$(
            IFS=,
            echo "${methods[*]}"
        )" $side >"$work/$path-$round"
        sed 's/^/    /' "$work/$path-$round" >&2
    done
done

# The table: each cell the fastest of all rounds, and the fastest of each
# round from the best to the worst (their spread is the machine's noise).
cpu="$(lscpu | sed -n 's/^Model name: *//p' | head -n 1) (family $(lscpu | sed -n 's/^CPU family: *//p' | head -n 1), \
model $(lscpu | sed -n 's/^Model: *//p' | head -n 1))"
node -e '
    const fs = require("fs");
    const [work, widths, cpu, side, repetitions, rounds, load] = process.argv.slice(1);
    const table = (file) => Object.fromEntries(fs.readFileSync(file, "utf8").split("\n")
        .filter((l) => l && !l.startsWith("#")).map((l) => { const f = l.split(" "); return [f[0], Number(f[1])]; }));
    // Per column, per method: the fastest of every round.
    const column = (prefix) => {
        const out = {};
        for (let r = 1; r <= Number(rounds); ++r) {
            for (const [method, ns] of Object.entries(table(`${work}/${prefix}-${r}`))) {
                (out[method] = out[method] || []).push(ns);
            }
        }
        return out;
    };
    const names = widths.split(" ");
    const label = {sse2: "SSE2", avx2: "AVX2", avx512: "AVX-512"};
    const columns = [column("wasm"), ...names.map(column)];
    const best = (runs) => Math.min(...runs);
    const cell = (runs) => runs ? (runs.length > 1 ? `${best(runs).toFixed(2)} (${best(runs).toFixed(2)}–` +
        `${Math.max(...runs).toFixed(2)})` : best(runs).toFixed(2)) : "-";
    const ratio = (a, b) => (a && b) ? (best(a) / best(b)).toFixed(2) + "x" : "-";
    const sse2 = names.indexOf("sse2") + 1;
    const widest = names.length;
    console.log(`\n${side} x ${side} sheet, ns per link (CPU time): the fastest of ${rounds} rounds of ` +
        `${repetitions} repetitions (in brackets each round’s fastest, best to worst)\n${cpu}, Node ${process.version}, ` +
        `load average ${load} before the runs\n`);
    console.log(`| method | wasm SIMD128 (Node) | ${names.map((w) => `native ${label[w] || w}`).join(" | ")} ` +
        `| wasm / SSE2 | wasm / ${label[names[widest - 1]] || names[widest - 1]} |`);
    console.log(`|---|---:|${names.map(() => "---:").join("|")}|---:|---:|`);
    const verdicts = [];
    for (const method of Object.keys(columns[0])) {
        console.log(`| ${method} | ${columns.map((c) => cell(c[method])).join(" | ")} ` +
            `| ${sse2 > 0 ? ratio(columns[0][method], columns[sse2][method]) : "-"} ` +
            `| ${ratio(columns[0][method], columns[widest][method])} |`);
        if (sse2 > 0) {
            const r = best(columns[0][method]) / best(columns[sse2][method]);
            verdicts.push(`${r <= 1.3 ? "met   " : "MISSED"} ${method}: wasm ${r.toFixed(2)} times native SSE2 ` +
                "(goal 1.3)");
        }
    }
    console.log("\n" + verdicts.join("\n"));
' "$work" "${widths[*]}" "$cpu" $side "$repetitions" "$rounds" "$load"
