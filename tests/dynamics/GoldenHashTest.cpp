// SPDX-License-Identifier: MIT
// A small hanging sheet run for many steps with each method, hashed over the
// raw bits of every Pos and Vel. The constants were taken from a Linux build;
// the same program runs under Wine and in every build type, so a platform,
// compiler or flag that changes one bit anywhere shows here at once.
#include "DynamicsSupport.h"
#include "ReferenceStep.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using clothtest::HangingSheet;
using clothtest::ModuleStep;
using clothtest::TestCloth;

constexpr int Steps = 400;

// FNV-1a, 64 bits, over the little-endian bytes of Pos and Vel of every
// particle in index order.
std::uint64_t StateHash(const ClothParticle *particles, std::size_t count)
{
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (std::size_t i = 0; i < count; ++i) {
        const double values[] = {particles[i].Pos.X, particles[i].Pos.Y, particles[i].Pos.Z,
                                 particles[i].Vel.X, particles[i].Vel.Y, particles[i].Vel.Z};
        for (double v : values) {
            const std::uint64_t bits = clothtest::Bits(v);
            for (int b = 0; b < 8; ++b) {
                hash ^= (bits >> (8 * b)) & 0xFFU;
                hash *= 0x100000001b3ULL;
            }
        }
    }
    return hash;
}

std::string Hex(std::uint64_t value)
{
    char text[32];
    (void)std::snprintf(text, sizeof text, "0x%016" PRIx64, value);
    return text;
}

struct Golden {
    std::int32_t Method;
    std::uint64_t Hash;
};

const Golden golden[] = {
    {0, 0x3d47dd61356c1b6cULL}, // semi-implicit Euler
    {1, 0x1de588268ff3b24cULL}, // Heun
    {2, 0xceea4cf6eacbc6dfULL}, // Runge-Kutta
};

TEST(GoldenHash, HangingSheetPerMethod)
{
    for (const Golden &g : golden) {
        const ClothSettings settings = clothtest::MakeSettings(0.005, 0.002, 0.2, g.Method);
        TestCloth cloth = HangingSheet();
        std::vector<ClothParticle> reference = cloth.Elements();
        for (int step = 0; step < Steps; ++step) {
            ModuleStep(cloth, settings);
            clothref::ReferenceStep(reference.data(), static_cast<std::int32_t>(reference.size()), settings);
        }
        const std::uint64_t hash = StateHash(&cloth[0], cloth.Size());
        EXPECT_EQ(Hex(hash), Hex(g.Hash))
            << "Method " << g.Method << ": the step's bits changed on this build. Check, in docs/Determinism.md: "
            << "FMA or -ffast-math in the flags, the order of a formula's operations, a vector width's kernel "
            << "(run with CLOTH_SIMD=sse2, avx2, avx512 to find which), LTO or new target flags. Change the "
            << "constant only for an intended change of the formulas, and then on every platform at once.";
        EXPECT_EQ(Hex(StateHash(reference.data(), reference.size())), Hex(hash))
            << "Method " << g.Method << ": the module disagrees with the independent reference step (if the "
            << "golden hash above still holds, the reference or its build changed)";
    }
}

} // namespace
