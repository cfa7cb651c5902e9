// SPDX-License-Identifier: MIT
// Data that breaks the host's limits: the step must stay inside the host's
// storage. Arrays end right at an unreadable page, so a read past the last
// element crashes instead of passing unseen.
#include "DynamicsSupport.h"
#include "ReferenceStep.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace {

using clothtest::Agreement;
using clothtest::Int32Max;
using clothtest::Int32Min;
using clothtest::MakeSettings;
using clothtest::ModuleStep;
using clothtest::Placement;
using clothtest::TestCloth;

// Three particles, two of them free, with springs among them. Where badIndex
// is given, a link with that Index is put before, between and after the good
// links of both free particles.
TestCloth Triangle(std::size_t count, std::int64_t storedCount, const std::int32_t *badIndex)
{
    TestCloth cloth(count, Placement::BeforeGuard);
    cloth.Host().SetStoredCount(storedCount);
    cloth[0].Pos = {0, 0, 0};
    cloth[0].Vel = {0.5, -1, 0.25};
    cloth[1].Pos = {1.5, 0.25, -0.5};
    cloth[1].Vel = {0, 0, 1};
    cloth[2].Pos = {0.5, 2, 0};
    cloth[2].Pinned = 1;
    const std::pair<std::size_t, std::int32_t> good[] = {{0, 1}, {0, 2}, {1, 0}, {1, 2}};
    for (std::size_t owner : {0U, 1U}) {
        if (badIndex != nullptr) {
            cloth.AddLink(owner, *badIndex, 0.5);
        }
        for (const auto &[from, to] : good) {
            if (from == owner) {
                cloth.AddLink(owner, to, 0.75);
                if (badIndex != nullptr) {
                    cloth.AddLink(owner, *badIndex, 2.0);
                }
            }
        }
    }
    return cloth;
}

TEST(BrokenLimits, LinkOutsideTheArrayContributesNothing)
{
    for (std::int32_t bad : {-1, 3, Int32Max, Int32Min}) {
        for (std::int32_t method : {0, 1, 2}) {
            SCOPED_TRACE(testing::Message() << "Index " << bad << ", Method " << method);
            const ClothSettings settings = MakeSettings(5e-4, 2e-4, 0.5, method); // below the cap
            TestCloth cloth = Triangle(3, 3, &bad);
            TestCloth clean = Triangle(3, 3, nullptr);
            for (int step = 0; step < 3; ++step) {
                ModuleStep(cloth, settings);
                ModuleStep(clean, settings);
            }
            EXPECT_TRUE(clothtest::SameMotion(&cloth[0], &clean[0], 3, Agreement::Bits));
        }
    }
}

TEST(BrokenLimits, CountBelowTheStorageBoundsTheLinks)
{
    // The host says 2 although 3 records follow: particle 2 is not part of
    // the array, so it is neither stepped nor read as a neighbour.
    for (std::int32_t method : {0, 1, 2}) {
        SCOPED_TRACE(testing::Message() << "Method " << method);
        const ClothSettings settings = MakeSettings(5e-4, 2e-4, 0.5, method);
        TestCloth cloth = Triangle(3, 2, nullptr);
        cloth[2].Pinned = 0;
        const std::vector<unsigned char> before = cloth.Host().Bytes();

        // Particles 0 and 1 move as if their links to 2 did not exist.
        TestCloth twoOnly(2, Placement::BeforeGuard);
        for (std::size_t i = 0; i < 2; ++i) {
            twoOnly[i].Pos = cloth[i].Pos;
            twoOnly[i].Vel = cloth[i].Vel;
        }
        twoOnly.AddLink(0, 1, 0.75);
        twoOnly.AddLink(1, 0, 0.75);

        ModuleStep(cloth, settings);
        ModuleStep(twoOnly, settings);
        EXPECT_TRUE(clothtest::SameMotion(&cloth[0], &twoOnly[0], 2, Agreement::Bits));
        const std::vector<unsigned char> after = cloth.Host().Bytes();
        EXPECT_EQ(
            std::memcmp(&before[2 * sizeof(ClothParticle)], &after[2 * sizeof(ClothParticle)], sizeof(ClothParticle)),
            0)
            << "particle 2 lies beyond the count and must stay untouched";
    }
}

TEST(BrokenLimits, EmptyOrNegativeCountChangesNothing)
{
    const std::int64_t counts[] = {0,
                                   -1,
                                   -3,
                                   std::numeric_limits<std::int64_t>::min(),
                                   std::int64_t{1} << 32,                             // low half 0
                                   static_cast<std::int64_t>(0xFFFFFFFF80000000ULL),  // low half INT32_MIN
                                   static_cast<std::int64_t>(0x00000001FFFFFFFFULL)}; // low half -1
    for (std::int64_t count : counts) {
        SCOPED_TRACE(testing::Message() << "stored count " << count);
        TestCloth cloth = Triangle(3, count, nullptr);
        cloth[0].NewPos = {1, 2, 3};
        cloth[2].NewVel = {4, 5, 6};
        const std::vector<unsigned char> before = cloth.Host().Bytes();
        clothtest::ModuleStepWithUnreadableSettings(cloth.Variable());
        EXPECT_EQ(cloth.Host().Bytes(), before);
    }
}

// The high half says nothing, its sign included: a count that is negative
// as 64 bits still counts 3 when its low half says 3.
TEST(BrokenLimits, OnlyTheLowHalfOfTheCountCounts)
{
    const std::uint64_t counts[] = {0x0000'0007'0000'0003ULL, 0xFFFF'FFFF'0000'0003ULL, 0x8000'0000'0000'0003ULL};
    for (const std::uint64_t count : counts) {
        SCOPED_TRACE(testing::Message() << "stored count 0x" << std::hex << count);
        TestCloth cloth = Triangle(3, static_cast<std::int64_t>(count), nullptr);
        TestCloth plain = Triangle(3, 3, nullptr);
        const ClothSettings settings = MakeSettings(5, 5, 1, 2);
        ModuleStep(cloth, settings);
        ModuleStep(plain, settings);
        EXPECT_TRUE(clothtest::SameMotion(&cloth[0], &plain[0], 3, Agreement::Bits));
    }
}

TEST(BrokenLimits, NullArrayVariableChangesNothing)
{
    ClothParticle *nullArray = nullptr;
    clothtest::ModuleStepWithUnreadableSettings(&nullArray);
    EXPECT_EQ(nullArray, nullptr);
    // No variable at all is handled the same way.
    clothtest::ModuleStepWithUnreadableSettings(nullptr);
}

TEST(BrokenLimits, NoSpringsWhenLinkCountIsNotPositive)
{
    // Links points at an unreadable page: reading it would crash.
    for (std::int32_t linkCount : {0, -1, Int32Min}) {
        for (std::int32_t method : {0, 1, 2}) {
            SCOPED_TRACE(testing::Message() << "LinkCount " << linkCount << ", Method " << method);
            TestCloth cloth(2, Placement::BeforeGuard);
            cloth[0].Vel = {1, 2, 3};
            cloth[0].LinkCount = linkCount;
            cloth[0].Links = static_cast<SpringLink *>(clothtest::InaccessiblePage());
            cloth[1].Pos = {2, 0, 0};
            const TestCloth start = cloth.Clone();
            const ClothSettings settings = MakeSettings(5, 5, 1, method);
            ModuleStep(cloth, settings);

            std::vector<ClothParticle> expected = start.Elements();
            expected[0].LinkCount = 0;
            expected[0].Links = nullptr;
            clothref::ReferenceStep(expected.data(), 2, settings);
            EXPECT_TRUE(clothtest::SameMotion(&cloth[0], expected.data(), 2, Agreement::Bits));
            EXPECT_EQ(cloth[0].LinkCount, linkCount);
        }
    }
}

} // namespace
