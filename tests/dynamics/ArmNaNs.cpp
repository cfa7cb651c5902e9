// SPDX-License-Identifier: MIT
// The emulated ARM64 width (ArmNaNs.h), built with the SSE2 kernel's flags.
// Like a kernel's unit it includes nothing but its width, the step's
// formulas and plain declarations: an inline function of another header,
// compiled here, could be the copy that the linker keeps for every caller.
#include "dynamics/WidthSse2.h"

#include "dynamics/LaneKernel.h"
#include "dynamics/X86NaNRule.h"

#include "ArmNaNs.h"

#include <cstdint>

namespace cloth::width {
namespace { // NOLINT(cert-dcl59-cpp): one copy, with these flags

constexpr std::uint64_t ExponentBits = 0x7FF0000000000000;
constexpr std::uint64_t FractionBits = 0x000FFFFFFFFFFFFF;
constexpr std::uint64_t ArmDefaultNaN = 0x7FF8000000000000;

[[gnu::always_inline]] inline bool IsNaNBits(std::uint64_t bits) noexcept
{
    return (bits & ExponentBits) == ExponentBits && (bits & FractionBits) != 0;
}

[[gnu::always_inline]] inline bool IsSignallingBits(std::uint64_t bits) noexcept
{
    return IsNaNBits(bits) && (bits & QuietBit) == 0;
}

// ARM64's choice (FPProcessNaNs, default-NaN mode off): the first
// signalling operand, quieted; else the first quiet one; else, where the
// operation made a NaN of numbers, the positive default NaN.
[[gnu::always_inline]] inline std::uint64_t ArmNaN(std::uint64_t a, std::uint64_t b, bool binary,
                                                   std::uint64_t r) noexcept
{
    if (!IsNaNBits(r)) {
        return r;
    }
    if (IsSignallingBits(a)) {
        return a | QuietBit;
    }
    if (binary && IsSignallingBits(b)) {
        return b | QuietBit;
    }
    if (IsNaNBits(a)) {
        return a;
    }
    if (binary && IsNaNBits(b)) {
        return b;
    }
    return ArmDefaultNaN;
}

// The SSE2 width with ARM64's NaNs, lane by lane. Claimed: whether it says
// that its NaNs are x86's (so that the step trusts it and does nothing
// again).
template <bool Claimed> struct ArmSse2 : Sse2 {
    static constexpr bool X86NaNs = Claimed;

    [[gnu::always_inline]] static Reg Add(Reg a, Reg b) noexcept { return Lanes(a, b, true, Sse2::Add(a, b)); }
    [[gnu::always_inline]] static Reg Sub(Reg a, Reg b) noexcept { return Lanes(a, b, true, Sse2::Sub(a, b)); }
    [[gnu::always_inline]] static Reg Mul(Reg a, Reg b) noexcept { return Lanes(a, b, true, Sse2::Mul(a, b)); }
    [[gnu::always_inline]] static Reg Div(Reg a, Reg b) noexcept { return Lanes(a, b, true, Sse2::Div(a, b)); }
    [[gnu::always_inline]] static Reg Sqrt(Reg a) noexcept { return Lanes(a, a, false, Sse2::Sqrt(a)); }

private:
    [[gnu::always_inline]] static Reg Lanes(Reg a, Reg b, bool binary, Reg r) noexcept
    {
        double x[N];
        double y[N];
        double z[N];
        Store(x, a);
        Store(y, b);
        Store(z, r);
        for (int l = 0; l < N; ++l) {
            z[l] = __builtin_bit_cast(double, ArmNaN(__builtin_bit_cast(std::uint64_t, x[l]),
                                                     __builtin_bit_cast(std::uint64_t, y[l]), binary,
                                                     __builtin_bit_cast(std::uint64_t, z[l])));
        }
        return Make(z);
    }
};

static_assert(VectorWidth<ArmSse2<false>>);
static_assert(VectorWidth<X86NaNRule<ArmSse2<false>>>);

template <class W> double Apply(clothtest::Operation op, double a, double b) noexcept
{
    typename W::Reg r{};
    switch (op) {
    case clothtest::Operation::Add:
        r = W::Add(W::Set1(a), W::Set1(b));
        break;
    case clothtest::Operation::Sub:
        r = W::Sub(W::Set1(a), W::Set1(b));
        break;
    case clothtest::Operation::Mul:
        r = W::Mul(W::Set1(a), W::Set1(b));
        break;
    case clothtest::Operation::Div:
        r = W::Div(W::Set1(a), W::Set1(b));
        break;
    case clothtest::Operation::Sqrt:
        r = W::Sqrt(W::Set1(a));
        break;
    }
    double out[W::N];
    W::Store(out, r);
    return out[0];
}

} // namespace
} // namespace cloth::width

namespace clothtest {

const cloth::Kernel ArmNaNsKernel = {"sse2 with ARM64's NaNs", &cloth::Integrate<cloth::width::ArmSse2<false>>};
const cloth::Kernel ArmNaNsUnfixedKernel = {"sse2 with ARM64's NaNs, nothing done again",
                                            &cloth::Integrate<cloth::width::ArmSse2<true>>};

double ArmOperation(Operation op, double a, double b)
{
    return cloth::width::Apply<cloth::width::ArmSse2<false>>(op, a, b);
}

double X86RuleOverArm(Operation op, double a, double b)
{
    return cloth::width::Apply<cloth::width::X86NaNRule<cloth::width::ArmSse2<false>>>(op, a, b);
}

double X86RuleOverSse2(Operation op, double a, double b)
{
    return cloth::width::Apply<cloth::width::X86NaNRule<cloth::width::Sse2>>(op, a, b);
}

} // namespace clothtest
