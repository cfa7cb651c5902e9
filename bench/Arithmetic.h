// Benchmarks of the per-link arithmetic limit, and what all benchmarks share.
#pragma once

#include <benchmark/benchmark.h>

namespace clothbench {

// Counters shown as time per unit (seconds, printed with an SI prefix).
inline constexpr const char *PerLinkCounter = "per_link";
inline constexpr const char *PerParticleCounter = "per_particle";

// A counter that reports CPU time per iteration divided by units.
inline benchmark::Counter TimePer(double units)
{
    return {units, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert};
}

inline constexpr const char *LimitScalarName = "LinkArithmetic/Scalar";
inline constexpr const char *LimitSse2Name = "LinkArithmetic/SSE2";

void RegisterArithmeticBenchmarks();

} // namespace clothbench
