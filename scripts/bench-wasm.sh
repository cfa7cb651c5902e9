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
#   scripts/bench-wasm.sh [--repetitions N] [--min-time SECONDS]
#
# Every benchmark runs N times (10 by default), the fastest taken (other
# work on the machine slows a run down, never speeds it up); the median
# stands beside it in the table.
set -euo pipefail
cd "$(dirname "$0")/.."

repetitions=10
min_time=0.5
while (($# > 0)); do
    case "$1" in
    --repetitions)
        repetitions=$2
        shift
        ;;
    --min-time)
        min_time=$2
        shift
        ;;
    *)
        echo "usage: $0 [--repetitions N] [--min-time SECONDS]" >&2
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

echo "=== Cloth.wasm in Node" >&2
node bench/wasm/StepBench.js --module "$bin/Cloth.wasm" --side $side --repetitions "$repetitions" \
    --min-time "$min_time" | tee "$work/wasm" >&2

# The native module at each width: CLOTH_SIMD asks for it, the summary says
# which path ran (a width the processor lacks falls back to a narrower one).
filter="^Step/Module/($(
    IFS='|'
    echo "${methods[*]}"
))/$side\$"
widths=()
for simd in sse2 avx2 avx512; do
    echo "=== Cloth.kzm, CLOTH_SIMD=$simd" >&2
    CLOTH_SIMD=$simd "$bin/cloth_bench" --benchmark_filter="$filter" --benchmark_repetitions="$repetitions" \
        --benchmark_min_time="$min_time" --benchmark_enable_random_interleaving=true \
        --benchmark_report_aggregates_only=true --benchmark_out="$work/native-$simd.json" \
        --benchmark_out_format=json >"$work/native-$simd.txt"
    path=$(sed -n 's/^The module runs its \([^ ]*\) path.*/\1/p' "$work/native-$simd.txt")
    echo "    the module ran its $path path" >&2
    if [[ -z $path ]] || printf '%s\n' "${widths[@]+"${widths[@]}"}" | grep -qxF "$path"; then
        continue # not on this processor: another width ran
    fi
    widths+=("$path")
    node -e '
        const report = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
        const ns = (method, aggregate) => {
            const run = report.benchmarks.find((b) => b.run_name === `Step/Module/${method}/${process.argv[3]}` &&
                b.aggregate_name === aggregate);
            return run ? (run.per_link * 1e9).toFixed(3) : "-";
        };
        for (const method of process.argv[2].split(",")) {
            console.log(`${method} ${ns(method, "fastest")} ${ns(method, "median")}`);
        }' "$work/native-$simd.json" "$(
        IFS=,
        echo "${methods[*]}"
    )" $side >"$work/width-$path"
done

# The table.
cpu=$(lscpu | sed -n 's/^Model name: *//p' | head -n 1)
node -e '
    const fs = require("fs");
    const [work, widths, cpu, side, repetitions] = process.argv.slice(1);
    const table = (file) => Object.fromEntries(fs.readFileSync(file, "utf8").split("\n")
        .filter((l) => l && !l.startsWith("#")).map((l) => { const f = l.split(" "); return [f[0], f.slice(1)]; }));
    const wasm = table(`${work}/wasm`);
    const names = widths.split(" ");
    const native = names.map((w) => table(`${work}/width-${w}`));
    const widest = names.length - 1;
    const label = {sse2: "SSE2", avx2: "AVX2", avx512: "AVX-512"};
    const cell = (r) => r ? `${r[0]} (${r[1]})` : "-";
    const ratio = (a, b) => (a && b && Number(b[0]) > 0) ? (Number(a[0]) / Number(b[0])).toFixed(2) + "x" : "-";
    console.log(`\n${side} x ${side} sheet, ns per link, fastest of ${repetitions} (median); ${cpu}, ` +
        `Node ${process.version}\n`);
    console.log(`| method | wasm SIMD128 (Node) | ${names.map((w) => `native ${label[w] || w}`).join(" | ")} ` +
        `| wasm / SSE2 | wasm / ${label[names[widest]] || names[widest]} |`);
    console.log(`|---|---:|${names.map(() => "---:").join("|")}|---:|---:|`);
    const verdicts = [];
    for (const method of Object.keys(wasm)) {
        const sse2 = names.includes("sse2") ? native[names.indexOf("sse2")][method] : undefined;
        console.log(`| ${method} | ${cell(wasm[method])} | ${native.map((n) => cell(n[method])).join(" | ")} ` +
            `| ${ratio(wasm[method], sse2)} | ${ratio(wasm[method], native[widest][method])} |`);
        if (sse2) {
            const r = Number(wasm[method][0]) / Number(sse2[0]);
            verdicts.push(`${r <= 1.3 ? "met   " : "MISSED"} ${method}: wasm ${r.toFixed(2)} times native SSE2 ` +
                "(goal 1.3)");
        }
    }
    console.log("\n" + verdicts.join("\n"));
' "$work" "${widths[*]}" "$cpu" $side "$repetitions"
