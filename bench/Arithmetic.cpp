// SPDX-License-Identifier: MIT
// The exact arithmetic of one spring, alone: the length of its vector (one
// square root) and the three divisions of the direction, over independent
// links held in L1, scalar and at every vector width the processor has. No
// step can do a link in less time than this on the same machine, so every
// run shows how close the step comes to the machine's limit. On some
// processors the divider does the same number of elements per cycle at
// every width; on others it gains from width, and the widest is the limit.
#include "Arithmetic.h"

#include "dynamics/PathChoice.h"

#include <benchmark/benchmark.h>

#include <cstddef>
// GCC 12 warns that the undefined lanes that its plain AVX-512 intrinsics
// start from are used uninitialised; they are meant to be undefined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#pragma GCC diagnostic pop

namespace clothbench {

namespace {

constexpr std::size_t Links = 1024; // 4 x 8 KiB in, 3 x 8 KiB out: stays in L1

struct Streams {
    alignas(64) double X[Links];
    alignas(64) double Y[Links];
    alignas(64) double Z[Links];
    alignas(64) double OutX[Links];
    alignas(64) double OutY[Links];
    alignas(64) double OutZ[Links];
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

// The same two at 4 and 8 lanes. Only the functions themselves get the wider
// instructions (never FMA: -mno-fma holds for the whole build, and the
// target attributes do not add it).
[[gnu::target("avx2")]] void LinkArithmeticAvx2(benchmark::State &state)
{
    Streams &s = Data();
    for (auto _ : state) {
        for (std::size_t k = 0; k < Links; k += 4) {
            const __m256d x = _mm256_load_pd(&s.X[k]);
            const __m256d y = _mm256_load_pd(&s.Y[k]);
            const __m256d z = _mm256_load_pd(&s.Z[k]);
            const __m256d length = _mm256_sqrt_pd(
                _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(x, x), _mm256_mul_pd(y, y)), _mm256_mul_pd(z, z)));
            _mm256_store_pd(&s.OutX[k], _mm256_div_pd(x, length));
            _mm256_store_pd(&s.OutY[k], _mm256_div_pd(y, length));
            _mm256_store_pd(&s.OutZ[k], _mm256_div_pd(z, length));
        }
        benchmark::ClobberMemory();
    }
    state.counters[PerLinkCounter] = TimePer(static_cast<double>(Links));
}

[[gnu::target("avx2")]] void FinishArithmeticAvx2(benchmark::State &state)
{
    Streams &s = Data();
    const __m256d mass = _mm256_set1_pd(0.001);
    const __m256d gravity = _mm256_set1_pd(0.4);
    const __m256d cap = _mm256_set1_pd(0.48);
    for (auto _ : state) {
        for (std::size_t k = 0; k < Links; k += 4) {
            const __m256d x = _mm256_div_pd(_mm256_load_pd(&s.X[k]), mass);
            const __m256d y = _mm256_div_pd(_mm256_load_pd(&s.Y[k]), mass);
            const __m256d z = _mm256_sub_pd(_mm256_div_pd(_mm256_load_pd(&s.Z[k]), mass), gravity);
            const __m256d length = _mm256_sqrt_pd(
                _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(x, x), _mm256_mul_pd(y, y)), _mm256_mul_pd(z, z)));
            _mm256_store_pd(&s.OutX[k], _mm256_mul_pd(_mm256_div_pd(x, length), cap));
            _mm256_store_pd(&s.OutY[k], _mm256_mul_pd(_mm256_div_pd(y, length), cap));
            _mm256_store_pd(&s.OutZ[k], _mm256_mul_pd(_mm256_div_pd(z, length), cap));
        }
        benchmark::ClobberMemory();
    }
    state.counters[PerEvaluationCounter] = TimePer(static_cast<double>(Links));
}

[[gnu::target("avx512f")]] void LinkArithmeticAvx512(benchmark::State &state)
{
    Streams &s = Data();
    for (auto _ : state) {
        for (std::size_t k = 0; k < Links; k += 8) {
            const __m512d x = _mm512_load_pd(&s.X[k]);
            const __m512d y = _mm512_load_pd(&s.Y[k]);
            const __m512d z = _mm512_load_pd(&s.Z[k]);
            const __m512d length = _mm512_sqrt_pd(
                _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(x, x), _mm512_mul_pd(y, y)), _mm512_mul_pd(z, z)));
            _mm512_store_pd(&s.OutX[k], _mm512_div_pd(x, length));
            _mm512_store_pd(&s.OutY[k], _mm512_div_pd(y, length));
            _mm512_store_pd(&s.OutZ[k], _mm512_div_pd(z, length));
        }
        benchmark::ClobberMemory();
    }
    state.counters[PerLinkCounter] = TimePer(static_cast<double>(Links));
}

[[gnu::target("avx512f")]] void FinishArithmeticAvx512(benchmark::State &state)
{
    Streams &s = Data();
    const __m512d mass = _mm512_set1_pd(0.001);
    const __m512d gravity = _mm512_set1_pd(0.4);
    const __m512d cap = _mm512_set1_pd(0.48);
    for (auto _ : state) {
        for (std::size_t k = 0; k < Links; k += 8) {
            const __m512d x = _mm512_div_pd(_mm512_load_pd(&s.X[k]), mass);
            const __m512d y = _mm512_div_pd(_mm512_load_pd(&s.Y[k]), mass);
            const __m512d z = _mm512_sub_pd(_mm512_div_pd(_mm512_load_pd(&s.Z[k]), mass), gravity);
            const __m512d length = _mm512_sqrt_pd(
                _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(x, x), _mm512_mul_pd(y, y)), _mm512_mul_pd(z, z)));
            _mm512_store_pd(&s.OutX[k], _mm512_mul_pd(_mm512_div_pd(x, length), cap));
            _mm512_store_pd(&s.OutY[k], _mm512_mul_pd(_mm512_div_pd(y, length), cap));
            _mm512_store_pd(&s.OutZ[k], _mm512_mul_pd(_mm512_div_pd(z, length), cap));
        }
        benchmark::ClobberMemory();
    }
    state.counters[PerEvaluationCounter] = TimePer(static_cast<double>(Links));
}

} // namespace

const std::vector<Width> &Widths()
{
    static const std::vector<Width> widths = [] {
        // The widths that the module would run here, by its own test.
        const unsigned supported = cloth::SupportedPaths();
        const auto width = [supported](const char *name, cloth::SimdPath path) {
            const bool present = ((supported >> static_cast<unsigned>(path)) & 1U) != 0;
            return Width{name, present};
        };
        return std::vector<Width>{{"Scalar", true},
                                  width("SSE2", cloth::SimdPath::Sse2),
                                  width("AVX2", cloth::SimdPath::Avx2),
                                  width("AVX-512", cloth::SimdPath::Avx512)};
    }();
    return widths;
}

std::string LimitName(const Width &width)
{
    return std::string("LinkArithmetic/") + width.Name;
}

std::string FinishName(const Width &width)
{
    return std::string("FinishArithmetic/") + width.Name;
}

void RegisterArithmeticBenchmarks()
{
    using Function = void (*)(benchmark::State &);
    struct Pair {
        Function Link;
        Function Finish;
    };
    const Pair functions[] = {{LinkArithmeticScalar, nullptr},
                              {LinkArithmeticSse2, FinishArithmeticSse2},
                              {LinkArithmeticAvx2, FinishArithmeticAvx2},
                              {LinkArithmeticAvx512, FinishArithmeticAvx512}};
    for (std::size_t w = 0; w < Widths().size(); ++w) {
        const Width &width = Widths()[w];
        if (!width.Present) {
            continue;
        }
        WithFastest(benchmark::RegisterBenchmark(LimitName(width).c_str(), functions[w].Link));
        if (functions[w].Finish != nullptr) {
            WithFastest(benchmark::RegisterBenchmark(FinishName(width).c_str(), functions[w].Finish));
        }
    }
}

} // namespace clothbench
