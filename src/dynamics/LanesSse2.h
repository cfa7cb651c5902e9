// Two doubles per register: SSE2, which every x86-64 processor has.
//
// The width interface of LaneKernel.h, which holds the formulas once for
// every width. Each operation works lane by lane and is the very IEEE double
// operation that the scalar formula names: add, sub, mul, div round like
// + - * /, and sqrt is the correctly rounded square root. Only the kernel's
// own translation unit includes this header (see docs/Determinism.md).
#pragma once

#include <cloth/ClothPlugin.h>

#include <emmintrin.h>

namespace cloth::lanes {

struct Sse2 {
    static constexpr int N = 2;
    static constexpr const char *Name = "sse2";
    // Whether the step reads ahead on a cloth that outgrows the caches
    // (LaneKernel.h): only where the arithmetic is quick enough for the
    // waits on memory to be what stops it.
    static constexpr bool ReadsAhead = false;
    using Reg = __m128d;
    using Mask = __m128d; ///< all ones or all zeros in each lane

    [[gnu::always_inline]] static Reg Set1(double value) noexcept { return _mm_set1_pd(value); }
    [[gnu::always_inline]] static Reg Zero() noexcept { return _mm_setzero_pd(); }
    // Lane l holds v[l].
    [[gnu::always_inline]] static Reg Make(const double (&v)[N]) noexcept { return _mm_set_pd(v[1], v[0]); }
    [[gnu::always_inline]] static void Store(double (&out)[N], Reg a) noexcept { _mm_storeu_pd(out, a); }
    // X, Y and Z of N / S vectors, each in S lanes: lane l holds *of[l / S].
    template <int S> [[gnu::always_inline]] static void Gather(const Dbl3D *const *of, Reg &x, Reg &y, Reg &z) noexcept
    {
        const Dbl3D &a = *of[0];
        const Dbl3D &b = *of[S == 1 ? 1 : 0];
        x = _mm_set_pd(b.X, a.X);
        y = _mm_set_pd(b.Y, a.Y);
        z = _mm_set_pd(b.Z, a.Z);
    }

    // a + b and a * b with a as the first operand of the instruction. Where
    // both are NaN, x86 returns the first one, payload and all; a compiler
    // may swap the operands of a commutative operation, and differently in
    // each copy it makes of a piece of code, so the order is fixed here.
    [[gnu::always_inline]] static Reg Add(Reg a, Reg b) noexcept
    {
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
    // b where either is NaN (minpd's rule), else the smaller.
    [[gnu::always_inline]] static Reg Min(Reg a, Reg b) noexcept { return _mm_min_pd(a, b); }

    // Ordered a > b: false where either is NaN, as the scalar test.
    [[gnu::always_inline]] static Mask Greater(Reg a, Reg b) noexcept { return _mm_cmpgt_pd(a, b); }
    [[gnu::always_inline]] static Mask IsZero(Reg a) noexcept { return _mm_cmpeq_pd(a, _mm_setzero_pd()); }
    [[gnu::always_inline]] static Mask IsNaN(Reg a) noexcept { return _mm_cmpunord_pd(a, a); }
    [[gnu::always_inline]] static bool Any(Mask m) noexcept { return _mm_movemask_pd(m) != 0; }
    [[gnu::always_inline]] static bool All(Mask m) noexcept { return _mm_movemask_pd(m) == 3; }
    [[gnu::always_inline]] static Mask FromBools(const bool (&on)[N]) noexcept
    {
        return _mm_castsi128_pd(_mm_set_epi64x(on[1] ? -1 : 0, on[0] ? -1 : 0));
    }
    // Lanes 1, 3, ...: the second of each pair.
    [[gnu::always_inline]] static Mask SecondOfPairs() noexcept { return _mm_castsi128_pd(_mm_set_epi64x(-1, 0)); }
    // Set in both lanes of a pair where it is set in either.
    [[gnu::always_inline]] static Mask PairUp(Mask m) noexcept { return _mm_or_pd(m, _mm_shuffle_pd(m, m, 1)); }

    // m ? a : b per lane, by bits (b ^ (m & (a ^ b))), so that a branch
    // predictor has nothing to learn and no value is touched.
    [[gnu::always_inline]] static Reg Select(Mask m, Reg a, Reg b) noexcept
    {
        return _mm_xor_pd(b, _mm_and_pd(m, _mm_xor_pd(a, b)));
    }
    // a where m is set, +0.0 elsewhere.
    [[gnu::always_inline]] static Reg ZeroUnless(Mask m, Reg a) noexcept { return _mm_and_pd(m, a); }
    // Lanes 2j and 2j+1 exchanged.
    [[gnu::always_inline]] static Reg SwapPairs(Reg a) noexcept { return _mm_shuffle_pd(a, a, 1); }
};

} // namespace cloth::lanes
