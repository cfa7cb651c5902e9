// Eight doubles per register: AVX-512 F with the VL and DQ forms, never FMA.
//
// The width interface of LaneKernel.h; see LanesSse2.h for what each
// operation promises. Masks are the k registers. Only KernelAvx512.cpp
// includes this header: it is built with -mavx512f -mavx512vl -mavx512dq
// -mno-fma and runs only where the processor and the operating system
// support AVX-512.
#pragma once

#include <immintrin.h>

namespace cloth::lanes {

struct Avx512 {
    static constexpr int N = 8;
    static constexpr const char *Name = "avx512";
    using Reg = __m512d;
    using Mask = __mmask8;

    [[gnu::always_inline]] static Reg Set1(double value) noexcept { return _mm512_set1_pd(value); }
    [[gnu::always_inline]] static Reg Zero() noexcept { return _mm512_setzero_pd(); }
    [[gnu::always_inline]] static Reg Make(const double (&v)[N]) noexcept
    {
        return _mm512_set_pd(v[7], v[6], v[5], v[4], v[3], v[2], v[1], v[0]);
    }
    [[gnu::always_inline]] static void Store(double (&out)[N], Reg a) noexcept { _mm512_storeu_pd(out, a); }

    [[gnu::always_inline]] static Reg Add(Reg a, Reg b) noexcept
    {
        Reg r;
        asm("vaddpd %2, %1, %0" : "=v"(r) : "v"(a), "v"(b));
        return r;
    }
    [[gnu::always_inline]] static Reg Mul(Reg a, Reg b) noexcept
    {
        Reg r;
        asm("vmulpd %2, %1, %0" : "=v"(r) : "v"(a), "v"(b));
        return r;
    }
    [[gnu::always_inline]] static Reg Sub(Reg a, Reg b) noexcept { return _mm512_sub_pd(a, b); }
    [[gnu::always_inline]] static Reg Div(Reg a, Reg b) noexcept { return _mm512_div_pd(a, b); }
    // The zero-masked forms with every lane set are the plain instructions;
    // the plain intrinsics (these and permute) trip GCC 12's uninitialised-value warning.
    [[gnu::always_inline]] static Reg Sqrt(Reg a) noexcept { return _mm512_maskz_sqrt_pd(0xFF, a); }
    [[gnu::always_inline]] static Reg Min(Reg a, Reg b) noexcept { return _mm512_maskz_min_pd(0xFF, a, b); }

    [[gnu::always_inline]] static Mask Greater(Reg a, Reg b) noexcept
    {
        return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ);
    }
    [[gnu::always_inline]] static Mask IsZero(Reg a) noexcept
    {
        return _mm512_cmp_pd_mask(a, _mm512_setzero_pd(), _CMP_EQ_OQ);
    }
    [[gnu::always_inline]] static bool Any(Mask m) noexcept { return m != 0; }
    [[gnu::always_inline]] static bool All(Mask m) noexcept { return m == 0xFF; }
    [[gnu::always_inline]] static Mask FromBools(const bool (&on)[N]) noexcept
    {
        unsigned bits = 0;
        for (int l = 0; l < N; ++l) {
            bits |= on[l] ? (1U << l) : 0U;
        }
        return static_cast<Mask>(bits);
    }
    [[gnu::always_inline]] static Mask SecondOfPairs() noexcept { return 0xAA; }
    [[gnu::always_inline]] static Mask PairUp(Mask m) noexcept
    {
        const unsigned bits = m;
        return static_cast<Mask>(bits | ((bits & 0x55U) << 1) | ((bits & 0xAAU) >> 1));
    }

    [[gnu::always_inline]] static Reg Select(Mask m, Reg a, Reg b) noexcept { return _mm512_mask_blend_pd(m, b, a); }
    [[gnu::always_inline]] static Reg ZeroUnless(Mask m, Reg a) noexcept { return _mm512_maskz_mov_pd(m, a); }
    [[gnu::always_inline]] static Reg SwapPairs(Reg a) noexcept { return _mm512_maskz_permute_pd(0xFF, a, 0x55); }
};

} // namespace cloth::lanes
