// Four doubles per register: AVX2 (and AVX), never FMA.
//
// The width interface of LaneKernel.h; see LanesSse2.h for what each
// operation promises. Only KernelAvx2.cpp includes this header: it is built
// with -mavx2 -mno-fma and runs only where the processor and the operating
// system support AVX2.
#pragma once

#include <immintrin.h>

namespace cloth::lanes {

struct Avx2 {
    static constexpr int N = 4;
    static constexpr const char *Name = "avx2";
    using Reg = __m256d;
    using Mask = __m256d;

    [[gnu::always_inline]] static Reg Set1(double value) noexcept { return _mm256_set1_pd(value); }
    [[gnu::always_inline]] static Reg Zero() noexcept { return _mm256_setzero_pd(); }
    [[gnu::always_inline]] static Reg Make(const double (&v)[N]) noexcept
    {
        return _mm256_set_pd(v[3], v[2], v[1], v[0]);
    }
    [[gnu::always_inline]] static void Store(double (&out)[N], Reg a) noexcept { _mm256_storeu_pd(out, a); }

    // First operand first: "vaddpd b, a, r" is r = a + b with a the first source.
    [[gnu::always_inline]] static Reg Add(Reg a, Reg b) noexcept
    {
        Reg r;
        asm("vaddpd %2, %1, %0" : "=x"(r) : "x"(a), "x"(b));
        return r;
    }
    [[gnu::always_inline]] static Reg Mul(Reg a, Reg b) noexcept
    {
        Reg r;
        asm("vmulpd %2, %1, %0" : "=x"(r) : "x"(a), "x"(b));
        return r;
    }
    [[gnu::always_inline]] static Reg Sub(Reg a, Reg b) noexcept { return _mm256_sub_pd(a, b); }
    [[gnu::always_inline]] static Reg Div(Reg a, Reg b) noexcept { return _mm256_div_pd(a, b); }
    [[gnu::always_inline]] static Reg Sqrt(Reg a) noexcept { return _mm256_sqrt_pd(a); }
    [[gnu::always_inline]] static Reg Min(Reg a, Reg b) noexcept { return _mm256_min_pd(a, b); }

    [[gnu::always_inline]] static Mask Greater(Reg a, Reg b) noexcept { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
    [[gnu::always_inline]] static Mask IsZero(Reg a) noexcept
    {
        return _mm256_cmp_pd(a, _mm256_setzero_pd(), _CMP_EQ_OQ);
    }
    [[gnu::always_inline]] static bool Any(Mask m) noexcept { return _mm256_movemask_pd(m) != 0; }
    [[gnu::always_inline]] static bool All(Mask m) noexcept { return _mm256_movemask_pd(m) == 15; }
    [[gnu::always_inline]] static Mask FromBools(const bool (&on)[N]) noexcept
    {
        return _mm256_castsi256_pd(
            _mm256_set_epi64x(on[3] ? -1 : 0, on[2] ? -1 : 0, on[1] ? -1 : 0, on[0] ? -1 : 0));
    }
    [[gnu::always_inline]] static Mask SecondOfPairs() noexcept
    {
        return _mm256_castsi256_pd(_mm256_set_epi64x(-1, 0, -1, 0));
    }
    [[gnu::always_inline]] static Mask PairUp(Mask m) noexcept { return _mm256_or_pd(m, _mm256_permute_pd(m, 5)); }

    [[gnu::always_inline]] static Reg Select(Mask m, Reg a, Reg b) noexcept { return _mm256_blendv_pd(b, a, m); }
    [[gnu::always_inline]] static Reg ZeroUnless(Mask m, Reg a) noexcept { return _mm256_and_pd(m, a); }
    [[gnu::always_inline]] static Reg SwapPairs(Reg a) noexcept { return _mm256_permute_pd(a, 5); }
};

} // namespace cloth::lanes
