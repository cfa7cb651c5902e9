// SPDX-License-Identifier: MIT
// White-box checks of the acceleration of one particle, with exact expected
// values, on every kernel the machine can run.
#include "DynamicsSupport.h"
#include "KernelSupport.h"

#include "uCSType.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace {

using clothtest::Bits;
using clothtest::Describe;
using clothtest::SameBits;

constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// ---- Acceleration -------------------------------------------------------------

// One particle (index 0) at the start position X0 = (0, 0, 0) with up to
// three neighbours. Its own Pos, NewPos and NewVel hold NaN and Pinned is
// set: none of them may enter the acceleration.
class Acceleration : public ::testing::Test {
protected:
    Acceleration() : storage_(4)
    {
        for (ClothParticle &p : storage_) {
            p.Pos = {NaN, NaN, NaN};
            p.NewPos = {NaN, NaN, NaN};
            p.NewVel = {NaN, NaN, NaN};
        }
        Self().Pinned = 1;
        Self().Vel = {0, 0, 0};
        array_.First = storage_.data();
        array_.Count = 4;
    }

    ClothParticle &Self() { return storage_[0]; }
    void Neighbour(std::size_t index, Dbl3D pos) { storage_[index].Pos = pos; }
    void Link(std::int32_t index, double rest)
    {
        links_.push_back(SpringLink{index, {}, rest});
        Self().Links = links_.data();
        Self().LinkCount = static_cast<std::int32_t>(links_.size());
    }
    // The acceleration at trial, at the narrowest width; every other width
    // that the machine runs must give the same bits.
    Dbl3D Evaluate(const ClothSettings &settings, Dbl3D trial = {0, 0, 0})
    {
        const std::vector<clothtest::NamedAcceleration> widths = clothtest::RunnableAccelerations();
        const Dbl3D a = widths[0].Of(array_, Self(), trial, settings);
        for (const clothtest::NamedAcceleration &width : widths) {
            EXPECT_PRED_FORMAT2(SameBits, width.Of(array_, Self(), trial, settings), a)
                << width.Name << " against " << widths[0].Name;
        }
        return a;
    }

    std::vector<ClothParticle> storage_;
    std::vector<SpringLink> links_;
    cloth::HostArray array_;
    ClothSettings defaults_ = clothtest::MakeSettings(5, 5, 1, 0);
};

TEST_F(Acceleration, WithoutLinksGravityAndDampingOnly)
{
    struct Case {
        Dbl3D Vel;
        Dbl3D Expected;
    };
    const Case cases[] = {
        {{0, 0, 0}, {0, 0, -0.4}},
        {{1, 2, 3}, {-1, -2, -3.4}},
        {{0, 0, 0.1}, {0, 0, -0.5}}, // damping comes after the cap
    };
    for (const Case &c : cases) {
        Self().Vel = c.Vel;
        EXPECT_PRED_FORMAT2(SameBits, Evaluate(defaults_), c.Expected) << "Vel " << Describe(c.Vel);
    }
}

TEST_F(Acceleration, StretchedSpringPullsAndIsCapped)
{
    Neighbour(1, {2, 0, 0});
    Link(1, 1.0);
    EXPECT_PRED_FORMAT2(SameBits, Evaluate(defaults_), (Dbl3D{0.479999998464, 0, -0.00003839999987712}));
}

TEST_F(Acceleration, CompressedSpringPushesWithK1)
{
    Neighbour(1, {0.5, 0, 0});
    Link(1, 1.0);
    const ClothSettings settings = clothtest::MakeSettings(1234, 5, 1, 0); // K0 must not matter
    EXPECT_PRED_FORMAT2(SameBits, Evaluate(settings), (Dbl3D{-0.47999999385600006, 0, -0.00007679999901696001}));
}

TEST_F(Acceleration, RelaxedSpringTakesK1)
{
    // Stretch exactly 0: K1 applies, so an infinite K0 must not turn 0 into NaN.
    Neighbour(1, {1, 0, 0});
    Link(1, 1.0);
    EXPECT_PRED_FORMAT2(SameBits, Evaluate(clothtest::MakeSettings(Inf, 5, 1, 0)), (Dbl3D{0, 0, -0.4}));
}

TEST_F(Acceleration, NeighbourAtTheTrialPositionAddsNothing)
{
    Neighbour(1, {0, 0, 0});
    Link(1, 1.0);
    EXPECT_PRED_FORMAT2(SameBits, Evaluate(defaults_), (Dbl3D{0, 0, -0.4}));
}

TEST_F(Acceleration, LengthOfExactlyTheCapIsNotRescaled)
{
    // Springs along X and Z give A = (0.41168070833911, 0, -0.24681773514358452)
    // before the cap, whose length is exactly 0.48; rescaling it would turn Z
    // into ...454.
    Neighbour(1, {0.00041168070833911, 0, 0});
    Neighbour(2, {0, 0, 0.0001531822648564155});
    Link(1, 0.0);
    Link(2, 0.0);
    const ClothSettings settings = clothtest::MakeSettings(1, 1, 0, 0);
    EXPECT_PRED_FORMAT2(SameBits, Evaluate(settings), (Dbl3D{0.41168070833911, 0, -0.24681773514358452}));
}

TEST_F(Acceleration, SoftSpringIsDividedByTheMassNotCapped)
{
    // F = 3e-5 * 1: A.X = 3e-5 / 0.001 (not 3e-5 * 1000, which rounds differently).
    Neighbour(1, {2, 0, 0});
    Link(1, 1.0);
    const ClothSettings settings = clothtest::MakeSettings(3e-5, 5, 0, 0);
    const double x = 3e-5 / 0.001;
    ASSERT_NE(Bits(x), Bits(3e-5 * 1000)) << "the case no longer tells the two apart";
    EXPECT_PRED_FORMAT2(SameBits, Evaluate(settings), (Dbl3D{x, 0, -0.4}));
}

TEST_F(Acceleration, TwoIdenticalLinksGiveTwiceTheForce)
{
    Neighbour(1, {2, 0, 0});
    Link(1, 1.0);
    Link(1, 1.0);
    const Dbl3D twice = Evaluate(clothtest::MakeSettings(1e-5, 5, 0, 0));
    links_.pop_back();
    Self().LinkCount = 1;
    EXPECT_PRED_FORMAT2(SameBits, twice, Evaluate(clothtest::MakeSettings(2e-5, 5, 0, 0)));
}

TEST_F(Acceleration, NaNStretchTakesK1)
{
    Neighbour(1, {2, 0, 0});
    const double rest = clothtest::FromBits(0x7FFC000000000123); // a NaN with a payload of its own
    Link(1, rest);
    // K1 = 0 would still give NaN: the stretch 2 - rest keeps the rest
    // length's NaN, the size stretch * K1 too, and the direction (1, 0, 0)
    // times it puts that NaN in every component, through the mass, gravity
    // and damping.
    EXPECT_PRED_FORMAT2(SameBits, Evaluate(clothtest::MakeSettings(5, 0, 1, 0)), (Dbl3D{rest, rest, rest}));
}

TEST_F(Acceleration, LinksOutsideTheArrayAreSkipped)
{
    // Particle 3 exists in storage but lies beyond the count the host gave.
    array_.Count = 3;
    Neighbour(1, {2, 0, 0});
    Neighbour(3, {0, 7, 0});
    Link(1, 1.0);
    const Dbl3D expected = Evaluate(defaults_);
    for (std::int32_t bad :
         {-1, 3, 4, std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min()}) {
        links_ = {SpringLink{bad, {}, 1.0}, SpringLink{1, {}, 1.0}, SpringLink{bad, {}, 0.5}};
        Self().Links = links_.data();
        Self().LinkCount = 3;
        EXPECT_PRED_FORMAT2(SameBits, Evaluate(defaults_), expected) << "Index " << bad;
    }
}

TEST_F(Acceleration, SpringsPullTowardsTheTrialPositionNotThePos)
{
    // The same spring seen from (1, 0, 0): relaxed, no force.
    Neighbour(1, {2, 0, 0});
    Link(1, 1.0);
    EXPECT_PRED_FORMAT2(SameBits, Evaluate(defaults_, {1, 0, 0}), (Dbl3D{0, 0, -0.4}));
}

} // namespace
