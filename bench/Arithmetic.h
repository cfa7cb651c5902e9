// Benchmarks of the arithmetic limits, and what all benchmarks share.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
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

inline constexpr const char *LimitScalarName = "LinkArithmetic/Scalar";
inline constexpr const char *LimitSse2Name = "LinkArithmetic/SSE2";
inline constexpr const char *FinishSse2Name = "FinishArithmetic/SSE2";

// The statistic the summary reads: the fastest of the repetitions.
inline constexpr const char *FastestName = "fastest";

inline benchmark::internal::Benchmark *WithFastest(benchmark::internal::Benchmark *benchmark)
{
    return benchmark->ComputeStatistics(
        FastestName, [](const std::vector<double> &runs) { return *std::min_element(runs.begin(), runs.end()); });
}

void RegisterArithmeticBenchmarks();

} // namespace clothbench
