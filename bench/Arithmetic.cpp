// The exact arithmetic of one spring, alone: the length of its vector (one
// square root) and the three divisions of the direction, over independent
// links held in L1, scalar and two links per SSE2 register. No step can do
// a link in less time than this on the same machine, so every run shows how
// close the step comes to the machine's limit.
#include "Arithmetic.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <emmintrin.h>

namespace clothbench {

namespace {

constexpr std::size_t Links = 1024; // 4 x 8 KiB in, 3 x 8 KiB out: stays in L1

struct Streams {
    alignas(16) double X[Links];
    alignas(16) double Y[Links];
    alignas(16) double Z[Links];
    alignas(16) double OutX[Links];
    alignas(16) double OutY[Links];
    alignas(16) double OutZ[Links];
};

Streams &Data()
{
    static Streams streams = [] {
        Streams s{};
        for (std::size_t k = 0; k < Links; ++k) {
            // Spring vectors of ordinary size, no zero length.
            s.X[k] = 0.01 + (0.001 * static_cast<double>(k % 7));
            s.Y[k] = -0.002 * static_cast<double>(k % 5);
            s.Z[k] = 0.003 + (0.0005 * static_cast<double>(k % 11));
        }
        return s;
    }();
    return streams;
}

void LinkArithmeticScalar(benchmark::State &state)
{
    Streams &s = Data();
    for (auto _ : state) {
        for (std::size_t k = 0; k < Links; ++k) {
            const __m128d x = _mm_load_sd(&s.X[k]);
            const __m128d y = _mm_load_sd(&s.Y[k]);
            const __m128d z = _mm_load_sd(&s.Z[k]);
            const __m128d sum = _mm_add_sd(_mm_add_sd(_mm_mul_sd(x, x), _mm_mul_sd(y, y)), _mm_mul_sd(z, z));
            const __m128d length = _mm_sqrt_sd(sum, sum);
            _mm_store_sd(&s.OutX[k], _mm_div_sd(x, length));
            _mm_store_sd(&s.OutY[k], _mm_div_sd(y, length));
            _mm_store_sd(&s.OutZ[k], _mm_div_sd(z, length));
        }
        benchmark::ClobberMemory();
    }
    state.counters[PerLinkCounter] = TimePer(static_cast<double>(Links));
}

void LinkArithmeticSse2(benchmark::State &state)
{
    Streams &s = Data();
    for (auto _ : state) {
        for (std::size_t k = 0; k < Links; k += 2) {
            const __m128d x = _mm_load_pd(&s.X[k]);
            const __m128d y = _mm_load_pd(&s.Y[k]);
            const __m128d z = _mm_load_pd(&s.Z[k]);
            const __m128d length =
                _mm_sqrt_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(x, x), _mm_mul_pd(y, y)), _mm_mul_pd(z, z)));
            _mm_store_pd(&s.OutX[k], _mm_div_pd(x, length));
            _mm_store_pd(&s.OutY[k], _mm_div_pd(y, length));
            _mm_store_pd(&s.OutZ[k], _mm_div_pd(z, length));
        }
        benchmark::ClobberMemory();
    }
    state.counters[PerLinkCounter] = TimePer(static_cast<double>(Links));
}

// The divider work that every force evaluation adds to its springs: the
// sum divided by the mass (three divisions), the length of the acceleration
// (one square root) and, over the cap, its direction (three divisions), two
// evaluations per register. The spring sums of the streams are large enough
// that every acceleration is over the cap, as on the benchmark sheets.
void FinishArithmeticSse2(benchmark::State &state)
{
    Streams &s = Data();
    const __m128d mass = _mm_set1_pd(0.001);
    const __m128d gravity = _mm_set1_pd(0.4);
    const __m128d cap = _mm_set1_pd(0.48);
    for (auto _ : state) {
        for (std::size_t k = 0; k < Links; k += 2) {
            const __m128d x = _mm_div_pd(_mm_load_pd(&s.X[k]), mass);
            const __m128d y = _mm_div_pd(_mm_load_pd(&s.Y[k]), mass);
            const __m128d z = _mm_sub_pd(_mm_div_pd(_mm_load_pd(&s.Z[k]), mass), gravity);
            const __m128d length =
                _mm_sqrt_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(x, x), _mm_mul_pd(y, y)), _mm_mul_pd(z, z)));
            _mm_store_pd(&s.OutX[k], _mm_mul_pd(_mm_div_pd(x, length), cap));
            _mm_store_pd(&s.OutY[k], _mm_mul_pd(_mm_div_pd(y, length), cap));
            _mm_store_pd(&s.OutZ[k], _mm_mul_pd(_mm_div_pd(z, length), cap));
        }
        benchmark::ClobberMemory();
    }
    state.counters[PerEvaluationCounter] = TimePer(static_cast<double>(Links));
}

} // namespace

void RegisterArithmeticBenchmarks()
{
    WithFastest(benchmark::RegisterBenchmark(LimitScalarName, LinkArithmeticScalar));
    WithFastest(benchmark::RegisterBenchmark(LimitSse2Name, LinkArithmeticSse2));
    WithFastest(benchmark::RegisterBenchmark(FinishSse2Name, FinishArithmeticSse2));
}

} // namespace clothbench
