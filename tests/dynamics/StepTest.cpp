// SPDX-License-Identifier: MIT
// PluginExecQX72 as a host sees it: exact results of small worked steps, and
// what a step does to every field of the host's records.
#include "DynamicsSupport.h"
#include "ReferenceStep.h"

#include "dynamics/PathChoice.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

using clothtest::Agreement;
using clothtest::ExpectNewStateCleared;
using clothtest::Int32Max;
using clothtest::Int32Min;
using clothtest::MakeSettings;
using clothtest::ModuleStep;
using clothtest::Random;
using clothtest::SameBits;
using clothtest::TestCloth;

// ---- The vector width -------------------------------------------------------------

// CTest runs this program once per width, with CLOTH_SIMD naming it; the
// module picks it at load, or a narrower one where the processor or its
// operating system lacks it. A host cannot see which it picked, so each run
// asks the module's own choice, linked in, checks it against what the
// compiler's runtime reads of this processor (a second, independent reading
// of CPUID and XCR0), and says which path the run's tests take. Each of the
// three registrations checks its own request.
TEST(Width, SaysWhereTheProcessorLacksTheRequestedOne)
{
    const char *request = std::getenv("CLOTH_SIMD");
    // Unset: the default, the widest path, but at most AVX2 on Intel, whose
    // divider gains nothing from width.
    int requested = __builtin_cpu_is("intel") ? 1 : cloth::SimdPathCount - 1;
    if (request != nullptr) {
        requested = -1;
        for (int path = 0; path < cloth::SimdPathCount; ++path) {
            if (std::strcmp(request, cloth::PathNames[path]) == 0) {
                requested = path;
            }
        }
        ASSERT_GE(requested, 0) << "CLOTH_SIMD=" << request << " names no path: the run would not test what it says";
    }
    // __builtin_cpu_supports counts AVX2 and AVX-512 only where the system
    // saves their registers, as the module's choice must.
    const bool has[cloth::SimdPathCount] = {
        true,
        __builtin_cpu_supports("avx") && __builtin_cpu_supports("avx2"),
        __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
            __builtin_cpu_supports("avx512vl"),
    };
    int expected = requested;
    while (!has[expected]) {
        --expected;
    }
    const char *shown = request != nullptr ? request : "(unset)";
    const auto chosen = static_cast<int>(cloth::ChosenPath());
    EXPECT_EQ(cloth::PathNames[chosen], std::string_view(cloth::PathNames[expected])) << "CLOTH_SIMD=" << shown;
    if (expected == requested || request == nullptr) {
        std::printf("CLOTH_SIMD=%s: these tests run the %s path.\n", shown, cloth::PathNames[chosen]);
    } else {
        std::printf("Note: CLOTH_SIMD=%s, but this processor (or its operating system) lacks it: these tests run "
                    "the %s path instead.\n",
                    shown, cloth::PathNames[chosen]);
    }
}

// ---- Exact results -----------------------------------------------------------

TEST(WorkedStep, FreeParticleFallsUnderGravityWhateverTheDamping)
{
    struct Case {
        std::int32_t Method;
        Dbl3D Pos;
    };
    const Case cases[] = {{0, {0, 0, -0.00001}}, {1, {0, 0, -0.000005}}, {2, {0, 0, -0.000005}}};
    for (const Case &c : cases) {
        for (double damping : {1.0, 0.0, -2.5, 1e6}) {
            TestCloth cloth(1);
            cloth[0].NewPos = {9, 9, 9}; // host garbage before the first step
            cloth[0].NewVel = {9, 9, 9};
            ModuleStep(cloth, MakeSettings(5, 5, damping, c.Method));
            SCOPED_TRACE(testing::Message() << "Method " << c.Method << ", C " << damping);
            EXPECT_PRED_FORMAT2(SameBits, cloth[0].Vel, (Dbl3D{0, 0, -0.002}));
            EXPECT_PRED_FORMAT2(SameBits, cloth[0].Pos, c.Pos);
            ExpectNewStateCleared(cloth);
        }
    }
}

TEST(WorkedStep, ParticleOnASpringToAPinnedNeighbour)
{
    struct Case {
        std::int32_t Method;
        Dbl3D Pos;
        Dbl3D Vel;
    };
    const Case cases[] = {
        {0, {1.19999999616e-05, 0.4975, -9.59999996928e-10}, {0.00239999999232, 99.5, -1.9199999938560002e-07}},
        {1,
         {5.9999999808e-06, 0.49875, -4.79999998464e-10},
         {0.0023641709930285453, 99.49970895725079, -1.8643355944512159e-07}},
        {2,
         {5.969187680613543e-06, 0.49874950447136546, -4.75107947170052e-10},
         {0.0023757890471761576, 99.49970500248028, -1.8819637773515897e-07}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "Method " << c.Method);
        TestCloth cloth(2, clothtest::Placement::BeforeGuard);
        cloth[0].Vel = {0, 100, 0};
        cloth.AddLink(0, 1, 1.0);
        cloth[1].Pos = {2, 0, 0};
        cloth[1].Pinned = 1;
        ModuleStep(cloth, MakeSettings(5, 5, 1, c.Method));
        EXPECT_PRED_FORMAT2(SameBits, cloth[0].Pos, c.Pos);
        EXPECT_PRED_FORMAT2(SameBits, cloth[0].Vel, c.Vel);
        EXPECT_PRED_FORMAT2(SameBits, cloth[1].Pos, (Dbl3D{2, 0, 0}));
        EXPECT_PRED_FORMAT2(SameBits, cloth[1].Vel, (Dbl3D{0, 0, 0}));
        ExpectNewStateCleared(cloth);
    }
}

TEST(WorkedStep, EveryMethodOtherThanOneAndTwoIsEuler)
{
    Random random(0x3e7);
    const TestCloth start = clothtest::RandomCloth(random, {});
    TestCloth euler = start.Clone();
    ModuleStep(euler, MakeSettings(5, 2, 0.5, 0));
    for (std::int32_t method : {3, 7, -1, Int32Min, Int32Max}) {
        TestCloth other = start.Clone();
        ModuleStep(other, MakeSettings(5, 2, 0.5, method));
        EXPECT_TRUE(clothtest::SameMotion(&other[0], &euler[0], start.Size(), Agreement::Bits)) << "Method " << method;
    }
    for (std::int32_t method : {1, 2}) {
        TestCloth other = start.Clone();
        ModuleStep(other, MakeSettings(5, 2, 0.5, method));
        EXPECT_FALSE(clothtest::SameMotion(&other[0], &euler[0], start.Size(), Agreement::Bits))
            << "Method " << method << " stepped like Euler";
    }
}

// ---- Pinned particles ----------------------------------------------------------

TEST(Pinned, AnyNonzeroByteHoldsThePositionExactly)
{
    for (std::uint8_t pinned : {1, 2, 128, 255}) {
        for (std::int32_t method : {0, 1, 2}) {
            SCOPED_TRACE(testing::Message() << "Pinned " << int{pinned} << ", Method " << method);
            TestCloth cloth(2);
            cloth[0].Pos = {0.1, -0.2, 0.3};
            cloth[0].Vel = {5, 6, 7};
            cloth[0].Pinned = pinned;
            cloth.AddLink(0, 1, 0.25); // a stretched spring that would move it
            cloth[1].Pos = {3, 3, 3};
            cloth[1].Pinned = 1;
            for (int step = 0; step < 4; ++step) {
                ModuleStep(cloth, MakeSettings(5, 5, 1, method));
                EXPECT_PRED_FORMAT2(SameBits, cloth[0].Pos, (Dbl3D{0.1, -0.2, 0.3})) << "step " << step;
            }
            EXPECT_EQ(cloth[0].Pinned, pinned);
        }
    }
}

TEST(Pinned, VelocityBecomesTheHostsNewVelThenZero)
{
    TestCloth cloth(1);
    cloth[0].Pinned = 1;
    cloth[0].Vel = {-4, -5, -6};
    cloth[0].NewVel = {1, 2, 3};
    cloth[0].NewPos = {7, 8, 9};
    ModuleStep(cloth, MakeSettings(5, 5, 1, 0));
    EXPECT_PRED_FORMAT2(SameBits, cloth[0].Vel, (Dbl3D{1, 2, 3}));
    EXPECT_PRED_FORMAT2(SameBits, cloth[0].Pos, (Dbl3D{0, 0, 0}));
    ExpectNewStateCleared(cloth);
    ModuleStep(cloth, MakeSettings(5, 5, 1, 0));
    EXPECT_PRED_FORMAT2(SameBits, cloth[0].Vel, (Dbl3D{0, 0, 0}));
    EXPECT_PRED_FORMAT2(SameBits, cloth[0].Pos, (Dbl3D{0, 0, 0}));
}

TEST(Pinned, AllPinnedArrayNeverReadsTheSettings)
{
    TestCloth cloth(3, clothtest::Placement::BeforeGuard);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto v = static_cast<double>(i);
        cloth[i].Pos = {v, -v, 0.5};
        cloth[i].NewVel = {v, v, v};
        cloth[i].Pinned = static_cast<std::uint8_t>(1 + (i * 100));
        cloth.AddLink(i, static_cast<std::int32_t>((i + 1) % 3), 0.1);
    }
    clothtest::ModuleStepWithUnreadableSettings(cloth.Variable());
    for (std::size_t i = 0; i < 3; ++i) {
        const auto v = static_cast<double>(i);
        EXPECT_PRED_FORMAT2(SameBits, cloth[i].Pos, (Dbl3D{v, -v, 0.5}));
        EXPECT_PRED_FORMAT2(SameBits, cloth[i].Vel, (Dbl3D{v, v, v}));
    }
    ExpectNewStateCleared(cloth);
}

// ---- Fields of the host's records -----------------------------------------------

TEST(Records, NewStateIsZeroAfterEveryStep)
{
    Random random(0xc1ea4);
    for (std::int32_t method : {0, 1, 2}) {
        TestCloth cloth = clothtest::RandomCloth(random, {.SpecialValues = true});
        for (int step = 0; step < 3; ++step) {
            ModuleStep(cloth, MakeSettings(5, 5, 1, method));
            SCOPED_TRACE(testing::Message() << "Method " << method << ", step " << step);
            ExpectNewStateCleared(cloth);
        }
    }
}

TEST(Records, OnlyTheFourStateFieldsChange)
{
    // Reserved bytes, Pinned, LinkCount, Links and the link records themselves
    // keep the host's bytes; so do the count before element 0 and the link
    // storage, reserved bytes included.
    Random random(0x4e5e4);
    for (std::int32_t method : {0, 1, 2}) {
        TestCloth cloth = clothtest::RandomCloth(random, {.SpecialValues = true});
        const std::vector<unsigned char> before = cloth.Host().Bytes();
        std::vector<std::vector<SpringLink>> links;
        for (std::size_t i = 0; i < cloth.Size(); ++i) {
            links.push_back(cloth.Links(i));
        }
        std::int64_t count = 0;
        std::memcpy(&count, reinterpret_cast<const unsigned char *>(&cloth[0]) - 8, 8);
        for (int step = 0; step < 3; ++step) {
            ModuleStep(cloth, MakeSettings(5, 5, 1, method));
        }
        const std::vector<unsigned char> after = cloth.Host().Bytes();
        for (std::size_t i = 0; i < cloth.Size(); ++i) {
            const std::size_t tail = (i * sizeof(ClothParticle)) + offsetof(ClothParticle, Pinned);
            EXPECT_EQ(std::memcmp(&before[tail], &after[tail], sizeof(ClothParticle) - offsetof(ClothParticle, Pinned)),
                      0)
                << "bytes 96 to 111 of particle " << i;
            if (!links[i].empty()) {
                EXPECT_EQ(std::memcmp(links[i].data(), cloth.Links(i).data(), links[i].size() * sizeof(SpringLink)), 0)
                    << "links of particle " << i;
            }
        }
        std::int64_t countAfter = 0;
        std::memcpy(&countAfter, reinterpret_cast<const unsigned char *>(&cloth[0]) - 8, 8);
        EXPECT_EQ(countAfter, count);
    }
}

TEST(Records, SettingsAreReadAfreshEveryStep)
{
    // Stepping with settings A then B equals the reference doing the same:
    // nothing of A, nor of the method it chose, survives into B's step.
    Random random(0xaf7e54);
    const TestCloth start = clothtest::RandomCloth(random, {});
    const ClothSettings a = MakeSettings(20, 2.5, 0.5, 2);
    const ClothSettings b = MakeSettings(1e-6, 3e-7, -0.25, 1);
    TestCloth cloth = start.Clone();
    ClothSettings settings = a;
    ModuleStep(cloth, settings);
    settings = b; // the host changes its record between calls
    ModuleStep(cloth, settings);

    std::vector<ClothParticle> expected = start.Elements();
    clothref::ReferenceStep(expected.data(), static_cast<std::int32_t>(expected.size()), a);
    clothref::ReferenceStep(expected.data(), static_cast<std::int32_t>(expected.size()), b);
    EXPECT_TRUE(clothtest::SameMotion(&cloth[0], expected.data(), expected.size(), Agreement::Bits));
}

} // namespace
