// SPDX-License-Identifier: MIT
// Two doubles per register: SSE2, which every x86-64 processor has.
//
// A VectorWidth (Width.h says what each operation promises). Only
// KernelSse2.cpp includes this header.
#pragma once

#include "dynamics/Width.h"

#include <cloth/ClothPlugin.h>

#include <emmintrin.h>

namespace cloth::width {

struct Sse2 {
    static constexpr int N = 2;
    static constexpr SimdPath Path = SimdPath::Sse2;
    static constexpr bool ReadsAhead = false;
    static constexpr bool X86NaNs = true;
    using Reg = __m128d;
    using Mask = __m128d; ///< all ones or all zeros in each lane

    [[gnu::always_inline]] static Reg Set1(double value) noexcept { return _mm_set1_pd(value); }
    [[gnu::always_inline]] static Reg Zero() noexcept { return _mm_setzero_pd(); }
    // _mm_set_pd takes the high lane first, so v[0] lands in lane 0 and v[1] in lane 1, the order
    // Store writes back.
    [[gnu::always_inline]] static Reg Make(const double (&v)[N]) noexcept { return _mm_set_pd(v[1], v[0]); }
    [[gnu::always_inline]] static void Store(double (&out)[N], Reg a) noexcept { _mm_storeu_pd(out, a); }
    template <int S> [[gnu::always_inline]] static void Gather(const Dbl3D *const *of, Reg &x, Reg &y, Reg &z) noexcept
    {
        const Dbl3D &a = *of[0];
        // For any S other than 1 only of[0] is read, and both lanes hold the same vector; with S
        // == 1, of[0] fills lane 0 and of[1] lane 1.
        const Dbl3D &b = *of[S == 1 ? 1 : 0];
        x = _mm_set_pd(b.X, a.X);
        y = _mm_set_pd(b.Y, a.Y);
        z = _mm_set_pd(b.Z, a.Z);
    }

    // Two-operand forms: the first operand is also the destination.
    [[gnu::always_inline]] static Reg Add(Reg a, Reg b) noexcept
    {
        // The asm keeps a as the first operand and the destination, so the compiler cannot swap
        // the operands; where both lanes' operands are NaN, x86 then returns a's NaN.
        asm("addpd %1, %0" : "+x"(a) : "x"(b));
        return a;
    }
    [[gnu::always_inline]] static Reg Mul(Reg a, Reg b) noexcept
    {
        asm("mulpd %1, %0" : "+x"(a) : "x"(b));
        return a;
    }
    [[gnu::always_inline]] static Reg Sub(Reg a, Reg b) noexcept { return _mm_sub_pd(a, b); }
    [[gnu::always_inline]] static Reg Div(Reg a, Reg b) noexcept { return _mm_div_pd(a, b); }
    [[gnu::always_inline]] static Reg Sqrt(Reg a) noexcept { return _mm_sqrt_pd(a); }

    // An ordered comparison: a lane where either operand is NaN gives all zeros.
    [[gnu::always_inline]] static Mask Greater(Reg a, Reg b) noexcept { return _mm_cmpgt_pd(a, b); }
    // Unordered with itself is true only where a is NaN.
    [[gnu::always_inline]] static Mask IsNaN(Reg a) noexcept { return _mm_cmpunord_pd(a, a); }
    // movemask gathers each lane's sign bit into bits 0 and 1, so 3 means both lanes are set.
    [[gnu::always_inline]] static bool Any(Mask m) noexcept { return _mm_movemask_pd(m) != 0; }
    [[gnu::always_inline]] static bool All(Mask m) noexcept { return _mm_movemask_pd(m) == 3; }
    [[gnu::always_inline]] static Mask FromBools(const bool (&on)[N]) noexcept
    {
        // Lane 0 is on[0], since _mm_set_epi64x also takes the high lane first.
        return _mm_castsi128_pd(_mm_set_epi64x(on[1] ? -1 : 0, on[0] ? -1 : 0));
    }
    [[gnu::always_inline]] static Mask SecondOfPairs() noexcept { return _mm_castsi128_pd(_mm_set_epi64x(-1, 0)); }

    // b ^ (m & (a ^ b)): SSE2 has no blend.
    [[gnu::always_inline]] static Reg Select(Mask m, Reg a, Reg b) noexcept
    {
        // Where m is all ones, b ^ (a ^ b) gives a; where m is zero, the AND clears it and b is
        // left.
        return _mm_xor_pd(b, _mm_and_pd(m, _mm_xor_pd(a, b)));
    }
    [[gnu::always_inline]] static Reg ZeroUnless(Mask m, Reg a) noexcept { return _mm_and_pd(m, a); }
    [[gnu::always_inline]] static Reg Or(Reg a, Reg b) noexcept { return _mm_or_pd(a, b); }
    // Immediate 1 puts a[1] in lane 0 and a[0] in lane 1.
    [[gnu::always_inline]] static Reg SwapPairs(Reg a) noexcept { return _mm_shuffle_pd(a, a, 1); }
};

static_assert(VectorWidth<Sse2>);

} // namespace cloth::width
