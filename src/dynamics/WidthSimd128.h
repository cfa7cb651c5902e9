// SPDX-License-Identifier: MIT
// Two doubles per register: WebAssembly SIMD128 (f64x2), the one kernel of
// the WebAssembly module. No relaxed SIMD: every instruction here has one
// defined result.
//
// A VectorWidth (Width.h says what each operation promises). Only
// KernelSimd128.cpp includes this header, built with -msimd128.
#pragma once

#include "dynamics/Width.h"

#include <cloth/ClothPlugin.h>

#include <wasm_simd128.h>

namespace cloth::width {

struct Simd128 {
    static constexpr int N = 2;
    static constexpr SimdPath Path = SimdPath::Simd128;
    // The engine's own loads decide what is in the caches; there is no
    // prefetch instruction to ask with.
    static constexpr bool ReadsAhead = false;
    // The engine gives the NaNs of the processor it runs on: on ARM64 a NaN
    // made of numbers is positive, and a signalling NaN wins over a quiet one.
    static constexpr bool X86NaNs = false;
    using Reg = v128_t;
    using Mask = v128_t; ///< all ones or all zeros in each lane

    [[gnu::always_inline]] static Reg Set1(double value) noexcept { return wasm_f64x2_splat(value); }
    [[gnu::always_inline]] static Reg Zero() noexcept { return wasm_f64x2_const(0.0, 0.0); }
    [[gnu::always_inline]] static Reg Make(const double (&v)[N]) noexcept { return wasm_f64x2_make(v[0], v[1]); }
    [[gnu::always_inline]] static void Store(double (&out)[N], Reg a) noexcept { wasm_v128_store(out, a); }
    template <int S> [[gnu::always_inline]] static void Gather(const Dbl3D *const *of, Reg &x, Reg &y, Reg &z) noexcept
    {
        const Dbl3D &a = *of[0];
        const Dbl3D &b = *of[S == 1 ? 1 : 0];
        x = wasm_f64x2_make(a.X, b.X);
        y = wasm_f64x2_make(a.Y, b.Y);
        z = wasm_f64x2_make(a.Z, b.Z);
    }

    // a + b and a * b with a pushed first, written as the instructions
    // themselves: the compiler may not swap the operands of an instruction
    // that it did not choose. Where both lanes' operands are NaN, the engine
    // then returns the first one's payload, as x86 does. (With wasm_f64x2_add
    // the compiler and the engine are both free to commute, and NaN payloads
    // come out differently from the native module's.)
    [[gnu::always_inline]] static Reg Add(Reg a, Reg b) noexcept
    {
        Reg r;
        asm("local.get %1\n\tlocal.get %2\n\tf64x2.add\n\tlocal.set %0" : "=r"(r) : "r"(a), "r"(b));
        return r;
    }
    [[gnu::always_inline]] static Reg Mul(Reg a, Reg b) noexcept
    {
        Reg r;
        asm("local.get %1\n\tlocal.get %2\n\tf64x2.mul\n\tlocal.set %0" : "=r"(r) : "r"(a), "r"(b));
        return r;
    }
    [[gnu::always_inline]] static Reg Sub(Reg a, Reg b) noexcept { return wasm_f64x2_sub(a, b); }
    [[gnu::always_inline]] static Reg Div(Reg a, Reg b) noexcept { return wasm_f64x2_div(a, b); }
    [[gnu::always_inline]] static Reg Sqrt(Reg a) noexcept { return wasm_f64x2_sqrt(a); }

    // f64x2.gt is ordered (false where either lane is NaN); a NaN is the one
    // value that is not equal to itself.
    [[gnu::always_inline]] static Mask Greater(Reg a, Reg b) noexcept { return wasm_f64x2_gt(a, b); }
    [[gnu::always_inline]] static Mask IsNaN(Reg a) noexcept { return wasm_f64x2_ne(a, a); }
    [[gnu::always_inline]] static bool Any(Mask m) noexcept { return wasm_v128_any_true(m); }
    [[gnu::always_inline]] static bool All(Mask m) noexcept { return wasm_i64x2_all_true(m); }
    [[gnu::always_inline]] static Mask FromBools(const bool (&on)[N]) noexcept
    {
        return wasm_i64x2_make(on[0] ? -1 : 0, on[1] ? -1 : 0);
    }
    [[gnu::always_inline]] static Mask SecondOfPairs() noexcept { return wasm_i64x2_const(0, -1); }

    // Bit by bit: (a & m) | (b & ~m).
    [[gnu::always_inline]] static Reg Select(Mask m, Reg a, Reg b) noexcept { return wasm_v128_bitselect(a, b, m); }
    [[gnu::always_inline]] static Reg ZeroUnless(Mask m, Reg a) noexcept { return wasm_v128_and(m, a); }
    [[gnu::always_inline]] static Reg Or(Reg a, Reg b) noexcept { return wasm_v128_or(a, b); }
    [[gnu::always_inline]] static Reg SwapPairs(Reg a) noexcept { return wasm_i64x2_shuffle(a, a, 1, 0); }
};

static_assert(VectorWidth<Simd128>);

} // namespace cloth::width
