// SPDX-License-Identifier: MIT
// Four doubles per register: AVX2 (and AVX), never FMA.
//
// A VectorWidth (Width.h says what each operation promises). Only
// KernelAvx2.cpp includes this header: it is built with -mavx2 -mno-fma and
// runs only where the processor and the operating system support AVX2.
#pragma once

#include "dynamics/Width.h"

#include <cloth/ClothPlugin.h>

#include <immintrin.h>

namespace cloth::width {

struct Avx2 {
    static constexpr int N = 4;
    static constexpr SimdPath Path = SimdPath::Avx2;
    static constexpr bool ReadsAhead = false;
    static constexpr bool X86NaNs = true;
    using Reg = __m256d;
    using Mask = __m256d;

    [[gnu::always_inline]] static Reg Set1(double value) noexcept { return _mm256_set1_pd(value); }
    [[gnu::always_inline]] static Reg Zero() noexcept { return _mm256_setzero_pd(); }
    [[gnu::always_inline]] static Reg Make(const double (&v)[N]) noexcept
    {
        return _mm256_set_pd(v[3], v[2], v[1], v[0]);
    }
    [[gnu::always_inline]] static void Store(double (&out)[N], Reg a) noexcept { _mm256_storeu_pd(out, a); }
    // Each vector is read as 32 bytes, X Y Z and whatever follows it (inside
    // the same host record: a Dbl3D there never ends a record), and the four
    // rows are transposed.
    template <int S> [[gnu::always_inline]] static void Gather(const Dbl3D *const *of, Reg &x, Reg &y, Reg &z) noexcept
    {
        if constexpr (S == 1) {
            const Reg r0 = _mm256_loadu_pd(&of[0]->X);
            const Reg r1 = _mm256_loadu_pd(&of[1]->X);
            const Reg r2 = _mm256_loadu_pd(&of[2]->X);
            const Reg r3 = _mm256_loadu_pd(&of[3]->X);
            const Reg xz01 = _mm256_unpacklo_pd(r0, r1); // X0 X1 Z0 Z1
            const Reg y01 = _mm256_unpackhi_pd(r0, r1);  // Y0 Y1 - -
            const Reg xz23 = _mm256_unpacklo_pd(r2, r3);
            const Reg y23 = _mm256_unpackhi_pd(r2, r3);
            x = _mm256_permute2f128_pd(xz01, xz23, 0x20);
            z = _mm256_permute2f128_pd(xz01, xz23, 0x31);
            y = _mm256_permute2f128_pd(y01, y23, 0x20);
        } else {
            const __m128d xy0 = _mm_loadu_pd(&of[0]->X);
            const __m128d xy1 = _mm_loadu_pd(&of[1]->X);
            const Reg xy = _mm256_insertf128_pd(_mm256_castpd128_pd256(xy0), xy1, 1); // X0 Y0 X1 Y1
            x = _mm256_unpacklo_pd(xy, xy);
            y = _mm256_unpackhi_pd(xy, xy);
            z = _mm256_set_m128d(_mm_set1_pd(of[1]->Z), _mm_set1_pd(of[0]->Z));
        }
    }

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

    [[gnu::always_inline]] static Mask Greater(Reg a, Reg b) noexcept { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
    [[gnu::always_inline]] static Mask IsNaN(Reg a) noexcept { return _mm256_cmp_pd(a, a, _CMP_UNORD_Q); }
    [[gnu::always_inline]] static bool Any(Mask m) noexcept { return _mm256_movemask_pd(m) != 0; }
    [[gnu::always_inline]] static bool All(Mask m) noexcept { return _mm256_movemask_pd(m) == 15; }
    [[gnu::always_inline]] static Mask FromBools(const bool (&on)[N]) noexcept
    {
        return _mm256_castsi256_pd(_mm256_set_epi64x(on[3] ? -1 : 0, on[2] ? -1 : 0, on[1] ? -1 : 0, on[0] ? -1 : 0));
    }
    [[gnu::always_inline]] static Mask SecondOfPairs() noexcept
    {
        return _mm256_castsi256_pd(_mm256_set_epi64x(-1, 0, -1, 0));
    }

    [[gnu::always_inline]] static Reg Select(Mask m, Reg a, Reg b) noexcept { return _mm256_blendv_pd(b, a, m); }
    [[gnu::always_inline]] static Reg ZeroUnless(Mask m, Reg a) noexcept { return _mm256_and_pd(m, a); }
    [[gnu::always_inline]] static Reg Or(Reg a, Reg b) noexcept { return _mm256_or_pd(a, b); }
    [[gnu::always_inline]] static Reg SwapPairs(Reg a) noexcept { return _mm256_permute_pd(a, 5); }
};

static_assert(VectorWidth<Avx2>);

} // namespace cloth::width
