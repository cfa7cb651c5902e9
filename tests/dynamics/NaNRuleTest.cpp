// SPDX-License-Identifier: MIT
// x86's NaN rule in software (src/dynamics/X86NaNRule.h), on this x86
// machine: over its own SSE2 instructions, which follow the rule already,
// and over an emulated ARM64 width (ArmNaNs.h), which does not. Operation
// by operation against a table, and whole steps against the SSE2 kernel,
// bit for bit: with the NaN groups done again under the rule, the ARM64
// width gives x86's bits; without, it does not.
#include "ArmNaNs.h"
#include "DynamicsSupport.h"
#include "KernelSupport.h"

#include "dynamics/Kernel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

namespace {

using clothtest::Bits;
using clothtest::FromBits;
using clothtest::Operation;
using clothtest::TestCloth;

// x86's own instructions, first operand first, on values that the compiler
// cannot fold: the rule that the reference step and the native module
// follow, and that the table below writes out.
double X86(Operation op, double a, double b)
{
    switch (op) {
    case Operation::Add:
        asm("addsd %1, %0" : "+x"(a) : "x"(b));
        return a;
    case Operation::Sub:
        asm("subsd %1, %0" : "+x"(a) : "x"(b));
        return a;
    case Operation::Mul:
        asm("mulsd %1, %0" : "+x"(a) : "x"(b));
        return a;
    case Operation::Div:
        asm("divsd %1, %0" : "+x"(a) : "x"(b));
        return a;
    case Operation::Sqrt:
        asm("sqrtsd %0, %0" : "+x"(a));
        return a;
    }
    return a;
}

const char *NameOf(Operation op)
{
    static const char *const names[] = {"+", "-", "*", "/", "sqrt"};
    return names[static_cast<int>(op)];
}

constexpr std::uint64_t Quiet1 = 0xFFF9000000000001; // negative
constexpr std::uint64_t Quiet2 = 0x7FFA000000000003;
constexpr std::uint64_t Signalling1 = 0x7FF0000000000002;
constexpr std::uint64_t Signalling2 = 0xFFF4000000000004; // negative
constexpr std::uint64_t Quieted1 = 0x7FF8000000000002;
constexpr std::uint64_t Quieted2 = 0xFFFC000000000004;
constexpr std::uint64_t X86Default = 0xFFF8000000000000;
constexpr std::uint64_t ArmDefault = 0x7FF8000000000000;
constexpr std::uint64_t One = 0x3FF0000000000000;
constexpr std::uint64_t Two = 0x4000000000000000;
constexpr std::uint64_t Four = 0x4010000000000000;
constexpr std::uint64_t MinusOne = 0xBFF0000000000000;
constexpr std::uint64_t Zero = 0;
constexpr std::uint64_t Inf = 0x7FF0000000000000;
constexpr std::uint64_t MinusInf = 0xFFF0000000000000;

struct Row {
    Operation Op;
    std::uint64_t A, B;
    std::uint64_t OnX86;
    std::uint64_t OnArm;
};

std::vector<Row> Rows()
{
    // Where an operand is NaN the result is the same for + - * /.
    struct Pair {
        std::uint64_t A, B, OnX86, OnArm;
    };
    const Pair pairs[] = {
        {Quiet1, Signalling1, Quiet1, Quieted1},   // quiet first: x86 keeps it, ARM64 takes the signalling one
        {Signalling1, Quiet1, Quieted1, Quieted1}, // signalling first: both take it, quieted
        {Signalling1, Signalling2, Quieted1, Quieted1},
        {Signalling2, Signalling1, Quieted2, Quieted2},
        {Quiet1, Quiet2, Quiet1, Quiet1},
        {Quiet2, Quiet1, Quiet2, Quiet2},
        {One, Signalling2, Quieted2, Quieted2}, // one NaN: quieted, sign and payload kept
        {Signalling2, One, Quieted2, Quieted2},
        {Zero, Quiet2, Quiet2, Quiet2},
        {Inf, Quiet1, Quiet1, Quiet1},
    };
    std::vector<Row> rows;
    for (const Operation op : {Operation::Add, Operation::Sub, Operation::Mul, Operation::Div}) {
        for (const Pair &p : pairs) {
            rows.push_back({op, p.A, p.B, p.OnX86, p.OnArm});
        }
    }
    // NaNs made of numbers: negative on x86, positive on ARM64.
    const Row made[] = {
        {Operation::Add, Inf, MinusInf, X86Default, ArmDefault},
        {Operation::Sub, Inf, Inf, X86Default, ArmDefault},
        {Operation::Mul, Zero, Inf, X86Default, ArmDefault},
        {Operation::Mul, MinusInf, Zero, X86Default, ArmDefault},
        {Operation::Div, Zero, Zero, X86Default, ArmDefault},
        {Operation::Div, MinusInf, Inf, X86Default, ArmDefault},
        {Operation::Sqrt, MinusOne, Zero, X86Default, ArmDefault},
        {Operation::Sqrt, MinusInf, Zero, X86Default, ArmDefault},
        // One operand of the root.
        {Operation::Sqrt, Signalling2, Zero, Quieted2, Quieted2},
        {Operation::Sqrt, Quiet1, Zero, Quiet1, Quiet1},
        // Numbers are numbers everywhere.
        {Operation::Add, One, One, Two, Two},
        {Operation::Div, Two, Zero, Inf, Inf},
        {Operation::Sqrt, Four, Zero, Two, Two},
    };
    rows.insert(rows.end(), std::begin(made), std::end(made));
    return rows;
}

TEST(X86NaNRule, EveryOperationGivesX86sNaN)
{
    for (const Row &row : Rows()) {
        const double a = FromBits(row.A);
        const double b = FromBits(row.B);
        const std::string what =
            std::string(NameOf(row.Op)) + " of " + clothtest::Describe(a) + " and " + clothtest::Describe(b);
        // The table is x86's rule: this processor, and the reference
        // step's own in-order + and *, follow it.
        EXPECT_EQ(Bits(X86(row.Op, a, b)), row.OnX86) << "x86: " << what;
        if (row.Op == Operation::Add) {
            EXPECT_EQ(Bits(clothtest::Plus(a, b)), row.OnX86) << "Plus: " << what;
        } else if (row.Op == Operation::Mul) {
            EXPECT_EQ(Bits(clothtest::Times(a, b)), row.OnX86) << "Times: " << what;
        }
        // The emulation is ARM64's rule, and the software rule turns it
        // into x86's, and leaves x86's as it is.
        EXPECT_EQ(Bits(clothtest::ArmOperation(row.Op, a, b)), row.OnArm) << "ARM64: " << what;
        EXPECT_EQ(Bits(clothtest::X86RuleOverArm(row.Op, a, b)), row.OnX86) << "rule over ARM64: " << what;
        EXPECT_EQ(Bits(clothtest::X86RuleOverSse2(row.Op, a, b)), row.OnX86) << "rule over SSE2: " << what;
    }
}

// Steps a copy of cloth with each kernel through the schedule; whether the
// emulated ARM64 kernel gives the SSE2 one's bits, asserted, and whether the
// one that does nothing again differs anywhere.
bool UnfixedDiffers(const TestCloth &cloth, const std::vector<ClothSettings> &schedule, const std::string &what)
{
    const cloth::Kernel &sse2 = cloth::KernelOf(cloth::SimdPath::Sse2);
    TestCloth expected = cloth.Clone();
    TestCloth arm = cloth.Clone();
    TestCloth unfixed = cloth.Clone();
    for (const ClothSettings &settings : schedule) {
        clothtest::KernelStep(sse2, expected, settings);
        clothtest::KernelStep(clothtest::ArmNaNsKernel, arm, settings);
        clothtest::KernelStep(clothtest::ArmNaNsUnfixedKernel, unfixed, settings);
    }
    EXPECT_TRUE(clothtest::SameMotion(&arm[0], &expected[0], cloth.Size(), clothtest::Agreement::Bits))
        << clothtest::ArmNaNsKernel.Name << ": " << what;
    return !clothtest::SameMotion(&unfixed[0], &expected[0], cloth.Size(), clothtest::Agreement::Bits);
}

TEST(X86NaNRule, ArmNaNsDoneAgainGiveX86sBits)
{
    int differing = 0;
    int cloths = 0;
    clothtest::Random random(0xa64);
    for (const std::int32_t count : clothtest::latticeCounts) {
        for (std::int32_t method : {0, 1, 2}) {
            for (int n = 0; n < 3; ++n) {
                const TestCloth cloth = clothtest::LatticeCloth(random, count, true);
                const std::vector<ClothSettings> schedule = {clothtest::LatticeSettings(random, method, true),
                                                             clothtest::LatticeSettings(random, method, true)};
                differing += UnfixedDiffers(cloth, schedule,
                                            std::to_string(count) + " particles, Method " + std::to_string(method) +
                                                ", cloth " + std::to_string(n))
                                 ? 1
                                 : 0;
                ++cloths;
            }
        }
    }
    for (int n = 0; n < 60; ++n) {
        clothtest::RandomClothOptions options;
        options.MaxParticles = 100;
        options.Stiff = (n % 2) == 0;
        options.SpecialValues = true;
        options.NaNPercent = 6;
        const TestCloth cloth = clothtest::RandomCloth(random, options);
        const std::vector<ClothSettings> schedule = {clothtest::RandomSettings(random, options.Stiff, true, 6),
                                                     clothtest::RandomSettings(random, options.Stiff, true, 6)};
        differing += UnfixedDiffers(cloth, schedule, "random cloth " + std::to_string(n)) ? 1 : 0;
        ++cloths;
    }
    // The emulation matters: most of these cloths come out with other NaNs
    // where nothing is done again.
    EXPECT_GT(differing, cloths / 4) << differing << " of " << cloths << " cloths";
    std::printf("Without the redo, %d of %d cloths get other NaNs.\n", differing, cloths);
}

} // namespace
