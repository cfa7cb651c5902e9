// SPDX-License-Identifier: MIT
// The module against the independent reference step: many random cloths,
// every method value, several steps with settings that change in between.
// Also: renumbering the particles renumbers the result and nothing else.
//
// The step evaluates 2, 4 or 8 accelerations per register, by the width it
// runs at (two stages of one particle side by side, and link k of several
// particles side by side), integrates free particles in groups, and
// finishes their accelerations a register at a time. Lattice cloths aim at
// the paths this adds: link lists of every length from 0 to 9 (so that
// partners differ in length), links outside the array between valid ones,
// groups and registers cut at every place, and lanes that meet a special
// value (a neighbour exactly at the trial position, NaN, infinities, -0.0,
// overflow, underflow) beside lanes that do not. CTest runs this program
// once for each width (CLOTH_SIMD).
#include "DynamicsSupport.h"
#include "ReferenceStep.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <numeric>
#include <utility>
#include <vector>

namespace {

using clothtest::Agreement;
using clothtest::LatticeCloth;
using clothtest::latticeCounts;
using clothtest::LatticeSettings;
using clothtest::ModuleStep;
using clothtest::Random;
using clothtest::RandomCloth;
using clothtest::RandomClothOptions;
using clothtest::RandomSettings;
using clothtest::TestCloth;

struct Regime {
    const char *Name;
    std::uint64_t Seed;
    bool Stiff;
    bool SpecialValues;
    bool Tiny;
    std::int32_t NaNPercent; ///< of positions, velocities and rest lengths
};

// Soft springs keep springs plus gravity under the acceleration cap, so the
// division by the mass and the spring sum reach the result unrounded by the
// cap; stiff ones hit the cap nearly always.
const Regime regimes[] = {
    {"soft", 0x50f7, false, false, false, 0},
    {"stiff", 0x5717f, true, false, false, 0},
    {"soft with special values", 0x50f75, false, true, false, 0},
    {"stiff with special values", 0x5717f5, true, true, false, 0},
    // Subnormal and near-subnormal states: the only place where scaling by
    // one half commutes with neither rounding nor a regrouped formula.
    {"soft, subnormal", 0x5ab, false, false, true, 0},
    {"stiff, subnormal", 0x5ab5, true, false, true, 0},
    // NaNs with payloads and signs of their own, often enough that two of
    // them meet in one operation: the one that survives shows the order of
    // the operands.
    {"soft with NaN payloads", 0x7a7, false, true, false, 6},
    {"stiff with NaN payloads", 0x7a75, true, true, false, 6},
};

TEST(AgainstReference, RandomCloths)
{
    constexpr int clothsPerRegime = 150;
    for (const Regime &regime : regimes) {
        Random random(regime.Seed);
        for (int n = 0; n < clothsPerRegime; ++n) {
            RandomClothOptions options;
            options.Stiff = regime.Stiff;
            options.SpecialValues = regime.SpecialValues;
            options.Tiny = regime.Tiny;
            options.NaNPercent = regime.NaNPercent;
            TestCloth cloth = RandomCloth(random, options);
            const auto count = static_cast<std::int32_t>(cloth.Size());
            ClothSettings settings = RandomSettings(random, regime.Stiff, regime.SpecialValues, regime.NaNPercent);
            const int steps = 1 + random.Below(6);
            for (int step = 0; step < steps; ++step) {
                if (step > 0 && random.Percent(50)) {
                    settings = RandomSettings(random, regime.Stiff, regime.SpecialValues, regime.NaNPercent);
                }
                std::vector<ClothParticle> expected = cloth.Elements();
                clothref::ReferenceStep(expected.data(), count, settings);
                ModuleStep(cloth, settings);
                ASSERT_TRUE(clothtest::SameParticles(&cloth[0], expected.data(), cloth.Size(), Agreement::Bits))
                    << regime.Name << ", cloth " << n << " (" << count << " particles), step " << step << ", Method "
                    << settings.Method;
            }
        }
    }
}

// A copy of cloth with particle i moved to place order[i] and every link
// Index inside the array renumbered to match; an Index outside it stays.
TestCloth Permuted(const TestCloth &cloth, const std::vector<std::int32_t> &order)
{
    const auto count = static_cast<std::int32_t>(cloth.Size());
    TestCloth permuted(cloth.Size());
    for (std::size_t i = 0; i < cloth.Size(); ++i) {
        const auto to = static_cast<std::size_t>(order[i]);
        ClothParticle &p = permuted[to];
        p = cloth[i];
        if (cloth[i].LinkCount > 0) {
            for (const SpringLink &link : cloth.Links(i)) {
                const bool inside = link.Index >= 0 && link.Index < count;
                permuted.AddLink(to, inside ? order[static_cast<std::size_t>(link.Index)] : link.Index,
                                 link.RestLength);
            }
        }
    }
    return permuted;
}

std::vector<std::int32_t> Shuffled(Random &random, std::size_t count)
{
    std::vector<std::int32_t> order(count);
    std::iota(order.begin(), order.end(), 0);
    for (std::size_t k = order.size(); k > 1; --k) { // Fisher-Yates with our own draws
        std::swap(order[k - 1], order[static_cast<std::size_t>(random.Below(static_cast<std::int32_t>(k)))]);
    }
    return order;
}

// ---- Lattice cloths --------------------------------------------------------

constexpr std::int32_t Int32Max = std::numeric_limits<std::int32_t>::max();

// The reference step assumes every Index lies inside the array; the module
// skips the others. The expected result: the reference on a copy whose lists
// hold only the links inside the array.
std::vector<ClothParticle> ExpectedStep(const TestCloth &cloth, const ClothSettings &settings,
                                        std::vector<std::vector<SpringLink>> &kept)
{
    const auto count = static_cast<std::int32_t>(cloth.Size());
    std::vector<ClothParticle> expected = cloth.Elements();
    kept.assign(cloth.Size(), {});
    for (std::size_t i = 0; i < cloth.Size(); ++i) {
        if (expected[i].LinkCount <= 0) {
            continue;
        }
        for (const SpringLink &link : cloth.Links(i)) {
            if (link.Index >= 0 && link.Index < count) {
                kept[i].push_back(link);
            }
        }
        expected[i].Links = kept[i].data();
        expected[i].LinkCount = static_cast<std::int32_t>(kept[i].size());
    }
    clothref::ReferenceStep(expected.data(), count, settings);
    return expected;
}

TEST(AgainstReference, LatticeCloths)
{
    Random random(0x1a771ce);
    for (const bool special : {false, true}) {
        for (const std::int32_t count : latticeCounts) {
            for (std::int32_t method : {0, 1, 2}) {
                for (int n = 0; n < 12; ++n) {
                    TestCloth cloth = LatticeCloth(random, count, special);
                    for (int step = 0; step < 2; ++step) {
                        const ClothSettings settings = LatticeSettings(random, method, special);
                        std::vector<std::vector<SpringLink>> kept;
                        const std::vector<ClothParticle> expected = ExpectedStep(cloth, settings, kept);
                        ModuleStep(cloth, settings);
                        ASSERT_TRUE(clothtest::SameMotion(&cloth[0], expected.data(), cloth.Size(), Agreement::Bits))
                            << (special ? "with" : "without") << " special values, " << count << " particles, Method "
                            << method << ", cloth " << n << ", step " << step;
                    }
                }
            }
        }
    }
}

TEST(AgainstReference, EveryLinkCountWithSkippedLinksAnywhere)
{
    // One free particle among pinned neighbours, with 0 to 9 valid links and
    // links outside the array put before, between and after them: whichever
    // links end up paired, and whichever are left alone, the forces are
    // added in list order.
    Random random(0x5c1bbed);
    for (std::int32_t method : {0, 1, 2}) {
        for (std::int32_t valid = 0; valid <= 9; ++valid) {
            for (int n = 0; n < 20; ++n) {
                constexpr std::int32_t count = 12;
                TestCloth cloth(count);
                for (std::int32_t i = 1; i < count; ++i) {
                    ClothParticle &p = cloth[static_cast<std::size_t>(i)];
                    p.Pos = {random.Uniform(-2, 2), random.Uniform(-2, 2), random.Uniform(-2, 2)};
                    p.Pinned = 1;
                }
                cloth[0].Vel = {random.Uniform(-1, 1), random.Uniform(-1, 1), random.Uniform(-1, 1)};
                for (std::int32_t k = 0; k < valid; ++k) {
                    while (random.Percent(30)) {
                        cloth.AddLink(0, random.Percent(50) ? count : -1, 1.0);
                    }
                    cloth.AddLink(0, 1 + random.Below(count - 1), random.Uniform(0, 3));
                }
                if (random.Percent(50)) {
                    cloth.AddLink(0, Int32Max, 1.0);
                }
                const ClothSettings settings = clothtest::MakeSettings(5, 2, 0.5, method);
                std::vector<std::vector<SpringLink>> kept;
                const std::vector<ClothParticle> expected = ExpectedStep(cloth, settings, kept);
                ModuleStep(cloth, settings);
                ASSERT_TRUE(clothtest::SameMotion(&cloth[0], expected.data(), 1, Agreement::Bits))
                    << "Method " << method << ", " << valid << " valid links of " << cloth[0].LinkCount << ", cloth "
                    << n;
            }
        }
    }
}

TEST(AgainstReference, ClothLargeEnoughToReadAhead)
{
    // Records of more than 6 MiB, where the widest path asks for the
    // records, link lists and neighbours of particles further on. It must
    // read no link of a pinned particle or of one without links (their
    // Links name an unreadable page here), no link past the end of a list
    // shorter than the links it searches for the highest neighbour (some
    // lists end right at an unreadable page), stop at the end of the array
    // (an unreadable page follows it), and change no bit.
    constexpr std::int32_t count = 80'000;
    Random random(0x7ead);
    for (const bool special : {false, true}) {
        TestCloth cloth = LatticeCloth(random, count, special);
        auto *unreadable = static_cast<SpringLink *>(clothtest::InaccessiblePage());
        for (std::int32_t i = 0; i < count; ++i) {
            ClothParticle &p = cloth[static_cast<std::size_t>(i)];
            if (p.Pinned != 0 && random.Percent(30)) {
                cloth.Links(static_cast<std::size_t>(i)).clear();
                p.Links = unreadable;
                p.LinkCount = 1 + random.Below(20);
            } else if (p.Pinned == 0 && random.Percent(3)) {
                cloth.Links(static_cast<std::size_t>(i)).clear();
                p.Links = unreadable;
                p.LinkCount = -random.Below(3);
            } else if (p.Pinned == 0 && random.Percent(3)) {
                while (p.LinkCount < 24) { // longer than the lists searched for a neighbour
                    cloth.AddLink(static_cast<std::size_t>(i), random.Below(count), 1.0);
                }
            } else if (p.Pinned == 0 && p.LinkCount > 0 && random.Percent(4)) {
                cloth.PutLinksBeforeGuard(static_cast<std::size_t>(i)); // 1 to 9 links
            }
        }
        for (std::int32_t method : {0, 1, 2}) {
            const ClothSettings settings = LatticeSettings(random, method, special);
            std::vector<std::vector<SpringLink>> kept;
            const std::vector<ClothParticle> expected = ExpectedStep(cloth, settings, kept);
            ModuleStep(cloth, settings);
            ASSERT_TRUE(clothtest::SameMotion(&cloth[0], expected.data(), cloth.Size(), Agreement::Bits))
                << (special ? "with" : "without") << " special values, Method " << method;
        }
    }
}

TEST(AgainstReference, CappedAndUncappedSideBySide)
{
    // Two free particles that share the registers of the acceleration's
    // tail, each either over the cap (a spring stretched far) or under it (a
    // spring at rest length, or none), in every combination.
    struct Side {
        const char *Name;
        double Stretch; ///< distance to the pinned neighbour minus rest length; < 0: no link
    };
    constexpr Side sides[] = {{"over the cap", 0.5}, {"under the cap", 0.0}, {"without links", -1.0}};
    for (std::int32_t method : {0, 1, 2}) {
        for (const Side &a : sides) {
            for (const Side &b : sides) {
                TestCloth cloth(4);
                const Side *free[] = {&a, &b};
                for (std::size_t i = 0; i < 2; ++i) {
                    cloth[i].Pos = {static_cast<double>(i), 0.25, 1.0};
                    cloth[i].Vel = {0.01, -0.02, 0.03};
                    cloth[i + 2].Pos = {static_cast<double>(i), 0.25, 0.0};
                    cloth[i + 2].Pinned = 1;
                    if (free[i]->Stretch >= 0) {
                        cloth.AddLink(i, static_cast<std::int32_t>(i + 2), 1.0 - free[i]->Stretch);
                    }
                }
                const ClothSettings settings = clothtest::MakeSettings(5, 2, 0.5, method);
                std::vector<std::vector<SpringLink>> kept;
                const std::vector<ClothParticle> expected = ExpectedStep(cloth, settings, kept);
                ModuleStep(cloth, settings);
                ASSERT_TRUE(clothtest::SameMotion(&cloth[0], expected.data(), 2, Agreement::Bits))
                    << "Method " << method << ", " << a.Name << " beside " << b.Name;
            }
        }
    }
}

TEST(OrderIndependence, PermutingTheParticlesPermutesTheResult)
{
    Random random(0x0bde4);
    for (int n = 0; n < 60; ++n) {
        RandomClothOptions options;
        options.SpecialValues = (n % 3) == 0;
        options.Stiff = (n % 2) == 0;
        TestCloth cloth = RandomCloth(random, options);
        const std::vector<std::int32_t> order = Shuffled(random, cloth.Size());
        TestCloth permuted = Permuted(cloth, order);
        for (int step = 0; step < 3; ++step) {
            const ClothSettings settings = RandomSettings(random, options.Stiff, false);
            ModuleStep(cloth, settings);
            ModuleStep(permuted, settings);
            for (std::size_t i = 0; i < cloth.Size(); ++i) {
                ASSERT_TRUE(
                    clothtest::SameMotion(&permuted[static_cast<std::size_t>(order[i])], &cloth[i], 1, Agreement::Bits))
                    << "cloth " << n << ", step " << step << ", particle " << i << " moved to " << order[i]
                    << ", Method " << settings.Method;
            }
        }
    }
}

TEST(OrderIndependence, LatticeClothsToTheLastBitOfEveryNaN)
{
    // A particle lands in another lane, another pair and another group when
    // the particles are shuffled; it must take the same instructions there,
    // so that even the payload and sign of a NaN come out the same.
    Random random(0x1a7b175);
    for (const std::int32_t count : latticeCounts) {
        for (std::int32_t method : {0, 1, 2}) {
            for (int n = 0; n < 10; ++n) {
                TestCloth cloth = LatticeCloth(random, count, true);
                const std::vector<std::int32_t> order = Shuffled(random, cloth.Size());
                TestCloth permuted = Permuted(cloth, order);
                const ClothSettings settings = LatticeSettings(random, method, true);
                ModuleStep(cloth, settings);
                ModuleStep(permuted, settings);
                for (std::size_t i = 0; i < cloth.Size(); ++i) {
                    ASSERT_TRUE(clothtest::SameMotion(&permuted[static_cast<std::size_t>(order[i])], &cloth[i], 1,
                                                      Agreement::Bits))
                        << count << " particles, Method " << method << ", cloth " << n << ", particle " << i
                        << " moved to " << order[i];
                }
            }
        }
    }
}

} // namespace
