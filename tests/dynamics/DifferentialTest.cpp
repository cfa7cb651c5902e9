// The module against the independent reference step: many random cloths,
// every method value, several steps with settings that change in between.
// Also: renumbering the particles renumbers the result and nothing else.
#include "DynamicsSupport.h"
#include "ReferenceStep.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

namespace {

using clothtest::Agreement;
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
};

// Soft springs keep springs plus gravity under the acceleration cap, so the
// division by the mass and the spring sum reach the result unrounded by the
// cap; stiff ones hit the cap nearly always.
const Regime regimes[] = {
    {"soft", 0x50f7, false, false},
    {"stiff", 0x5717f, true, false},
    {"soft with special values", 0x50f75, false, true},
    {"stiff with special values", 0x5717f5, true, true},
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
            TestCloth cloth = RandomCloth(random, options);
            const auto count = static_cast<std::int32_t>(cloth.Size());
            ClothSettings settings = RandomSettings(random, regime.Stiff, regime.SpecialValues);
            const int steps = 1 + random.Below(6);
            for (int step = 0; step < steps; ++step) {
                if (step > 0 && random.Percent(50)) {
                    settings = RandomSettings(random, regime.Stiff, regime.SpecialValues);
                }
                std::vector<ClothParticle> expected = cloth.Elements();
                clothref::ReferenceStep(expected.data(), count, settings);
                ModuleStep(cloth, settings);
                ASSERT_TRUE(clothtest::SameParticles(&cloth[0], expected.data(), cloth.Size(),
                                                     Agreement::BitsAnyNaN))
                    << regime.Name << ", cloth " << n << " (" << count << " particles), step " << step
                    << ", Method " << settings.Method;
            }
        }
    }
}

// A copy of cloth with particle i moved to place order[i] and every link
// Index renumbered to match.
TestCloth Permuted(const TestCloth &cloth, const std::vector<std::int32_t> &order)
{
    TestCloth permuted(cloth.Size());
    for (std::size_t i = 0; i < cloth.Size(); ++i) {
        const auto to = static_cast<std::size_t>(order[i]);
        ClothParticle &p = permuted[to];
        p = cloth[i];
        if (cloth[i].LinkCount > 0) {
            for (const SpringLink &link : cloth.Links(i)) {
                permuted.AddLink(to, order[static_cast<std::size_t>(link.Index)], link.RestLength);
            }
        }
    }
    return permuted;
}

TEST(OrderIndependence, PermutingTheParticlesPermutesTheResult)
{
    Random random(0x0bde4);
    for (int n = 0; n < 60; ++n) {
        RandomClothOptions options;
        options.SpecialValues = (n % 3) == 0;
        options.Stiff = (n % 2) == 0;
        TestCloth cloth = RandomCloth(random, options);
        std::vector<std::int32_t> order(cloth.Size());
        std::iota(order.begin(), order.end(), 0);
        for (std::size_t k = order.size(); k > 1; --k) { // Fisher-Yates with our own draws
            std::swap(order[k - 1], order[static_cast<std::size_t>(random.Below(static_cast<std::int32_t>(k)))]);
        }
        TestCloth permuted = Permuted(cloth, order);
        for (int step = 0; step < 3; ++step) {
            const ClothSettings settings = RandomSettings(random, options.Stiff, false);
            ModuleStep(cloth, settings);
            ModuleStep(permuted, settings);
            for (std::size_t i = 0; i < cloth.Size(); ++i) {
                ASSERT_TRUE(clothtest::SameMotion(&permuted[static_cast<std::size_t>(order[i])], &cloth[i], 1,
                                                  Agreement::Bits))
                    << "cloth " << n << ", step " << step << ", particle " << i << " moved to " << order[i] << ", Method " << settings.Method;
            }
        }
    }
}

} // namespace
