// SPDX-License-Identifier: MIT
// Benchmarks of the arithmetic limits, and what all benchmarks share.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace clothbench {

// Counters shown as time per unit (seconds, printed with an SI prefix).
inline constexpr const char *PerLinkCounter = "per_link";
inline constexpr const char *PerParticleCounter = "per_particle";
inline constexpr const char *PerEvaluationCounter = "per_evaluation";

// A counter that reports CPU time per iteration divided by units.
inline benchmark::Counter TimePer(double units)
{
    return {units, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert};
}

// The widths at which the arithmetic limits are measured, narrowest first.
struct Width {
    const char *Name; ///< "Scalar", "SSE2", "AVX2", "AVX-512"
    bool Present;     ///< whether the module would run this width here (scalar: always)
};
// Scalar, SSE2, AVX2, AVX-512.
const std::vector<Width> &Widths();
std::string LimitName(const Width &width);  ///< "LinkArithmetic/<width>"
std::string FinishName(const Width &width); ///< "FinishArithmetic/<width>"; none for scalar

// The statistic the summary reads: the fastest of the repetitions.
inline constexpr const char *FastestName = "fastest";

inline benchmark::internal::Benchmark *WithFastest(benchmark::internal::Benchmark *benchmark)
{
    return benchmark->ComputeStatistics(
        FastestName, [](const std::vector<double> &runs) { return *std::min_element(runs.begin(), runs.end()); });
}

// The limits at every width the processor has.
void RegisterArithmeticBenchmarks();

} // namespace clothbench
