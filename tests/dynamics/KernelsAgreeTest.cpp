// SPDX-License-Identifier: MIT
// Every kernel the machine runs gives every particle the bits of the SSE2
// kernel, NaN payloads and signs included, whatever its lane partners and
// its place in the array.
#include "DynamicsSupport.h"
#include "KernelSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using clothtest::Agreement;
using clothtest::KernelStep;
using clothtest::TestCloth;

// Steps a copy of cloth with each kernel and compares it with the SSE2 one.
void ExpectSameSteps(const TestCloth &cloth, const std::vector<ClothSettings> &schedule, const char *what)
{
    // kernels[0] is the yardstick. If only one kernel can run, the loop below compares nothing.
    const std::vector<const cloth::Kernel *> kernels = clothtest::RunnableKernels();
    // Each run starts from its own Clone, with its own particles and link lists, so one kernel's
    // steps cannot change another's start.
    TestCloth expected = cloth.Clone();
    for (const ClothSettings &settings : schedule) {
        // The whole schedule is applied in order, one KernelStep per settings entry, so state
        // carries from step to step.
        KernelStep(*kernels[0], expected, settings);
    }
    for (std::size_t k = 1; k < kernels.size(); ++k) {
        TestCloth actual = cloth.Clone();
        for (const ClothSettings &settings : schedule) {
            KernelStep(*kernels[k], actual, settings);
        }
        // ASSERT_TRUE returns from this helper only. The test goes on with the next cloth, and the
        // remaining kernels of this cloth go unchecked.
        ASSERT_TRUE(clothtest::SameMotion(&actual[0], &expected[0], cloth.Size(), Agreement::Bits))
            << kernels[k]->Name << " against " << kernels[0]->Name << ": " << what;
    }
}

TEST(KernelsAgree, LatticeClothsToTheLastBitOfEveryNaN)
{
    // A fixed seed and a single stream make every cloth reproducible. Each cloth and its settings
    // depend on the loop order.
    clothtest::Random random(0x3a7e5);
    for (const bool special : {false, true}) {
        for (const std::int32_t count : clothtest::latticeCounts) {
            for (std::int32_t method : {0, 1, 2}) {
                // 2 special modes times 18 counts times 3 methods times 8 gives 864 cloths, each
                // stepped twice.
                for (int n = 0; n < 8; ++n) {
                    const TestCloth cloth = clothtest::LatticeCloth(random, count, special);
                    const std::vector<ClothSettings> schedule = {clothtest::LatticeSettings(random, method, special),
                                                                 clothtest::LatticeSettings(random, method, special)};
                    // The temporary string lives until the end of the full expression, so its
                    // c_str is valid throughout the call.
                    ExpectSameSteps(cloth, schedule,
                                    (std::to_string(count) + " particles, Method " + std::to_string(method) +
                                     ", cloth " + std::to_string(n) + (special ? ", special values" : ""))
                                        .c_str());
                }
            }
        }
    }
}

TEST(KernelsAgree, RandomCloths)
{
    clothtest::Random random(0x3a7e6);
    for (int n = 0; n < 200; ++n) {
        clothtest::RandomClothOptions options;
        options.MaxParticles = 150;
        // Stiff alternates, special values come every third cloth and 6 percent NaNs every fourth,
        // so every combination appears within each 12 cloths.
        options.Stiff = (n % 2) == 0;
        options.SpecialValues = (n % 3) == 0;
        options.NaNPercent = (n % 4) == 0 ? 6 : 0;
        const TestCloth cloth = clothtest::RandomCloth(random, options);
        std::vector<ClothSettings> schedule;
        // Three steps, each with its own freshly drawn settings.
        schedule.reserve(3);
        for (int step = 0; step < 3; ++step) {
            schedule.push_back(
                clothtest::RandomSettings(random, options.Stiff, options.SpecialValues, options.NaNPercent));
        }
        ExpectSameSteps(cloth, schedule, ("cloth " + std::to_string(n)).c_str());
    }
}

} // namespace
