// SPDX-License-Identifier: MIT
// Eight doubles per register: AVX-512 F with the VL and DQ forms, never FMA.
//
// A VectorWidth (Width.h says what each operation promises); masks are the
// k registers. Only KernelAvx512.cpp includes this header: it is built with
// -mavx512f -mavx512vl -mavx512dq and runs only where the processor and the
// operating system support AVX-512.
#pragma once

#include "dynamics/Width.h"

#include <cloth/ClothPlugin.h>

// GCC 12 warns that the undefined upper halves of its casts and of the
// plain forms of some intrinsics are used uninitialised; they are meant to
// be undefined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#pragma GCC diagnostic pop

namespace cloth::width {

struct Avx512 {
    static constexpr int N = 8;
    static constexpr SimdPath Path = SimdPath::Avx512;
    static constexpr bool ReadsAhead = true;
    static constexpr bool X86NaNs = true;
    using Reg = __m512d;
    using Mask = __mmask8;

    [[gnu::always_inline]] static Reg Set1(double value) noexcept { return _mm512_set1_pd(value); }
    [[gnu::always_inline]] static Reg Zero() noexcept { return _mm512_setzero_pd(); }
    [[gnu::always_inline]] static Reg Make(const double (&v)[N]) noexcept
    {
        return _mm512_set_pd(v[7], v[6], v[5], v[4], v[3], v[2], v[1], v[0]);
    }
    [[gnu::always_inline]] static void Store(double (&out)[N], Reg a) noexcept { _mm512_storeu_pd(out, a); }
    // Each vector is read as 32 bytes, X Y Z and whatever follows it (inside
    // the same host record: a Dbl3D there never ends a record), two vectors
    // per register, and the rows are transposed.
    template <int S> [[gnu::always_inline]] static void Gather(const Dbl3D *const *of, Reg &x, Reg &y, Reg &z) noexcept
    {
        if constexpr (S == 1) {
            // Rows (0, 2), (1, 3), (4, 6), (5, 7): after the unpacks the
            // 128-bit blocks of X come in lane order.
            const Reg r02 = Rows(of[0], of[2]);
            const Reg r13 = Rows(of[1], of[3]);
            const Reg r46 = Rows(of[4], of[6]);
            const Reg r57 = Rows(of[5], of[7]);
            const Reg xz0123 = _mm512_unpacklo_pd(r02, r13); // X0 X1 Z0 Z1 X2 X3 Z2 Z3
            const Reg y0123 = _mm512_unpackhi_pd(r02, r13);  // Y0 Y1 - - Y2 Y3 - -
            const Reg xz4567 = _mm512_unpacklo_pd(r46, r57);
            const Reg y4567 = _mm512_unpackhi_pd(r46, r57);
            x = _mm512_shuffle_f64x2(xz0123, xz4567, 0x88); // blocks 0, 2 of each
            z = _mm512_shuffle_f64x2(xz0123, xz4567, 0xDD); // blocks 1, 3 of each
            y = _mm512_shuffle_f64x2(y0123, y4567, 0x88);
        } else {
            const __m256d r01 = _mm256_unpacklo_pd(_mm256_loadu_pd(&of[0]->X), _mm256_loadu_pd(&of[1]->X));
            const __m256d r23 = _mm256_unpacklo_pd(_mm256_loadu_pd(&of[2]->X), _mm256_loadu_pd(&of[3]->X));
            const __m256d h01 = _mm256_unpackhi_pd(_mm256_loadu_pd(&of[0]->X), _mm256_loadu_pd(&of[1]->X));
            const __m256d h23 = _mm256_unpackhi_pd(_mm256_loadu_pd(&of[2]->X), _mm256_loadu_pd(&of[3]->X));
            // X0 X1 Z0 Z1 | X2 X3 Z2 Z3 and Y0 Y1 - - | Y2 Y3 - -, then each
            // element twice, in order.
            const Reg xz = _mm512_insertf64x4(_mm512_castpd256_pd512(r01), r23, 1);
            const Reg yy = _mm512_insertf64x4(_mm512_castpd256_pd512(h01), h23, 1);
            x = _mm512_permutexvar_pd(_mm512_set_epi64(5, 5, 4, 4, 1, 1, 0, 0), xz);
            z = _mm512_permutexvar_pd(_mm512_set_epi64(7, 7, 6, 6, 3, 3, 2, 2), xz);
            y = _mm512_permutexvar_pd(_mm512_set_epi64(5, 5, 4, 4, 1, 1, 0, 0), yy);
        }
    }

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
    [[gnu::always_inline]] static Reg Sqrt(Reg a) noexcept { return _mm512_sqrt_pd(a); }

    [[gnu::always_inline]] static Mask Greater(Reg a, Reg b) noexcept { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
    [[gnu::always_inline]] static Mask IsNaN(Reg a) noexcept { return _mm512_cmp_pd_mask(a, a, _CMP_UNORD_Q); }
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

    [[gnu::always_inline]] static Reg Select(Mask m, Reg a, Reg b) noexcept { return _mm512_mask_blend_pd(m, b, a); }
    [[gnu::always_inline]] static Reg ZeroUnless(Mask m, Reg a) noexcept { return _mm512_maskz_mov_pd(m, a); }
    [[gnu::always_inline]] static Reg Or(Reg a, Reg b) noexcept { return _mm512_or_pd(a, b); }
    [[gnu::always_inline]] static Reg SwapPairs(Reg a) noexcept { return _mm512_permute_pd(a, 0x55); }

private:
    // Two 32-byte rows, a in the low half and b in the high half.
    [[gnu::always_inline]] static Reg Rows(const Dbl3D *a, const Dbl3D *b) noexcept
    {
        return _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_loadu_pd(&a->X)), _mm256_loadu_pd(&b->X), 1);
    }
};

static_assert(VectorWidth<Avx512>);

} // namespace cloth::width
