// SPDX-License-Identifier: MIT
// x86's NaN rule, in software, over any vector width.
//
// IEEE 754 fixes every result that is a number, but leaves open which NaN
// an operation gives. The step's bits are x86's (SSE2 and up, the native
// module's every path): where an operand of + - * / or the square root is
// NaN, the result is the first NaN operand, quieted (its quiet bit set, sign
// and payload kept), whether it was signalling or quiet; where neither is
// NaN and the result is (inf - inf, 0 * inf, 0 / 0, inf / inf, the root of a
// negative number), it is the negative default NaN fff8000000000000.
//
// Other processors differ in both: ARM64 makes the positive default NaN
// 7ff8000000000000, and prefers a signalling NaN to a quiet one that comes
// before it. WebAssembly leaves the choice to the processor under the
// engine, so Cloth.wasm on an ARM64 machine would follow ARM's rule.
//
// X86NaNRule<W> is the width W with its Add, Sub, Mul, Div and Sqrt made to
// give x86's result whatever rule W's instructions follow: W's own result
// where it is a number (the same bits on every processor), and otherwise
// the NaN that x86 gives, chosen from the operands by their bits. It is a
// VectorWidth itself, so the step's formulas run on it unchanged. It costs
// several times the plain operation, so the step runs it only for a group
// whose new state holds a NaN (LaneKernel.h): wherever no NaN comes out, no
// NaN took part in the result, and W's bits are x86's.
//
// Like the width headers, only a kernel's own translation unit includes it.
#pragma once

#include "dynamics/Width.h"

#include <cstdint>

namespace cloth::width {

// The quiet bit (the highest bit of the fraction) and the default NaN of
// x86.
inline constexpr std::uint64_t QuietBit = 0x0008000000000000;
inline constexpr std::uint64_t X86DefaultNaN = 0xFFF8000000000000;

template <VectorWidth W> struct X86NaNRule : W {
    using Reg = typename W::Reg;
    using Mask = typename W::Mask;
    // Every result is x86's: nothing to do again.
    static constexpr bool X86NaNs = true;

    [[gnu::always_inline]] static Reg Add(Reg a, Reg b) noexcept { return Binary(a, b, W::Add(a, b)); }
    [[gnu::always_inline]] static Reg Sub(Reg a, Reg b) noexcept { return Binary(a, b, W::Sub(a, b)); }
    [[gnu::always_inline]] static Reg Mul(Reg a, Reg b) noexcept { return Binary(a, b, W::Mul(a, b)); }
    [[gnu::always_inline]] static Reg Div(Reg a, Reg b) noexcept { return Binary(a, b, W::Div(a, b)); }
    [[gnu::always_inline]] static Reg Sqrt(Reg a) noexcept
    {
        const Reg r = W::Sqrt(a);
        return W::Select(W::IsNaN(r), W::Select(W::IsNaN(a), Quiet(a), DefaultNaN()), r);
    }

private:
    [[gnu::always_inline]] static Reg Bits(std::uint64_t bits) noexcept
    {
        return W::Set1(__builtin_bit_cast(double, bits));
    }
    [[gnu::always_inline]] static Reg Quiet(Reg a) noexcept { return W::Or(a, Bits(QuietBit)); }
    [[gnu::always_inline]] static Reg DefaultNaN() noexcept { return Bits(X86DefaultNaN); }

    // r = a op b as W computes it. Where r is NaN: a quieted where a is NaN,
    // else b quieted where b is NaN, else the default NaN. Chosen by bits,
    // lane by lane.
    [[gnu::always_inline]] static Reg Binary(Reg a, Reg b, Reg r) noexcept
    {
        const Reg operandNaN = W::Select(W::IsNaN(a), Quiet(a), W::Select(W::IsNaN(b), Quiet(b), DefaultNaN()));
        return W::Select(W::IsNaN(r), operandNaN, r);
    }
};

} // namespace cloth::width
