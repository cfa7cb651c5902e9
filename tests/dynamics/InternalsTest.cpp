// White-box checks of the vector operations and of the acceleration of one
// particle, with exact expected values.
#include "DynamicsSupport.h"

#include "dynamics/Acceleration.h"
#include "dynamics/Step.h"
#include "dynamics/uDbl3D.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using clothtest::Bits;
using clothtest::Describe;
using clothtest::SameBits;

constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

TEST(Vector, SubtractsTheSecondFromTheFirst)
{
    EXPECT_PRED_FORMAT2(SameBits, cloth::VecSub({1, 2, 3}, {0.5, 0.5, 0.5}), (Dbl3D{0.5, 1.5, 2.5}));
}

TEST(Vector, AddScaleAndAddToInPlace)
{
    EXPECT_PRED_FORMAT2(SameBits, cloth::VecAdd({1, -2, 0.25}, {0.5, 2, -0.0}), (Dbl3D{1.5, 0, 0.25}));
    EXPECT_PRED_FORMAT2(SameBits, cloth::VecScale({1, -2, 0.0}, -0.5), (Dbl3D{-0.5, 1, -0.0}));
    Dbl3D a{1.5, -3, 0.1};
    cloth::VecAddTo(a, a); // an input may also be the result
    EXPECT_PRED_FORMAT2(SameBits, a, (Dbl3D{3, -6, 0.2}));
}

TEST(Vector, ZeroVectorIsPositiveZero)
{
    EXPECT_EQ(Bits(cloth::ZeroVector.X), 0U);
    EXPECT_EQ(Bits(cloth::ZeroVector.Y), 0U);
    EXPECT_EQ(Bits(cloth::ZeroVector.Z), 0U);
}

TEST(Vector, LengthAddsTheFirstTwoSquaresFirst)
{
    // x^2 + (y^2 + z^2) and (x^2 + z^2) + y^2 both give ...b5 here.
    EXPECT_PRED_FORMAT2(SameBits, cloth::VecLength({5.41, 9.39, 3.81}), 0x1.6f9755656b9b6p+3);
}

struct NormalizeCase {
    const char *Name;
    Dbl3D In;
    Dbl3D Expected; // a NaN here means: any NaN
};

TEST(Vector, Normalize)
{
    const NormalizeCase cases[] = {
        {"3-4-5", {3, 0, 4}, {0.6, 0, 0.8}},
        // Divides by the length: multiplying by 1/L would round Z up to ...52.
        {"divides, no reciprocal", {1, 0, 7}, {0x1.21a1851ff630ap-3, 0, 0x1.fadaa8f7eed51p-1}},
        {"negative components", {-3, -4, -0.0}, {-0.6, -0.8, -0.0}},
        {"zero", {0, 0, 0}, {0, 0, 0}},
        {"negative zero gives +0", {-0.0, -0.0, -0.0}, {0, 0, 0}},
        {"NaN in X", {NaN, 1, 1}, {0, 0, 0}},
        {"NaN in Y", {1, NaN, 1}, {0, 0, 0}},
        {"NaN in Z", {1, 1, NaN}, {0, 0, 0}},
        {"square overflows", {1e200, 0, 0}, {0, 0, 0}},
        {"square underflows", {1e-200, 0, 0}, {0, 0, 0}},
        {"infinity over infinity", {Inf, 0, 0}, {NaN, 0, 0}},
    };
    for (const NormalizeCase &c : cases) {
        SCOPED_TRACE(c.Name);
        const Dbl3D out = cloth::VecNormalize(c.In);
        const double got[] = {out.X, out.Y, out.Z};
        const double want[] = {c.Expected.X, c.Expected.Y, c.Expected.Z};
        for (int k = 0; k < 3; ++k) {
            if (std::isnan(want[k])) {
                EXPECT_TRUE(std::isnan(got[k])) << "component " << k << " is " << Describe(got[k]);
            } else {
                EXPECT_PRED_FORMAT2(SameBits, got[k], want[k]) << "component " << k;
            }
        }
    }
}

// ---- ComputeAcceleration ---------------------------------------------------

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
        stage_.X0 = {0, 0, 0};
        stage_.DX1 = stage_.DX2 = stage_.DX3 = stage_.DX4 = {NaN, NaN, NaN};
    }

    ClothParticle &Self() { return storage_[0]; }
    void Neighbour(std::size_t index, Dbl3D pos) { storage_[index].Pos = pos; }
    void Link(std::int32_t index, double rest)
    {
        links_.push_back(SpringLink{index, {}, rest});
        Self().Links = links_.data();
        Self().LinkCount = static_cast<std::int32_t>(links_.size());
    }
    Dbl3D Evaluate(const ClothSettings &settings, cloth::StagePositionFn stage = cloth::StageAtStart)
    {
        return cloth::ComputeAcceleration(array_, Self(), stage, stage_, settings);
    }

    std::vector<ClothParticle> storage_;
    std::vector<SpringLink> links_;
    cloth::HostArray array_;
    cloth::StagePositions stage_{};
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
    EXPECT_PRED_FORMAT2(SameBits, Evaluate(settings),
                        (Dbl3D{-0.47999999385600006, 0, -0.00007679999901696001}));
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
    Link(1, NaN);
    // K1 = 0 would still give NaN (direction (1,0,0) times NaN): NaN in every component.
    const Dbl3D a = Evaluate(clothtest::MakeSettings(5, 0, 1, 0));
    EXPECT_TRUE(std::isnan(a.X) && std::isnan(a.Y) && std::isnan(a.Z)) << Describe(a);
}

TEST_F(Acceleration, LinksOutsideTheArrayAreSkipped)
{
    // Particle 3 exists in storage but lies beyond the count the host gave.
    array_.Count = 3;
    Neighbour(1, {2, 0, 0});
    Neighbour(3, {0, 7, 0});
    Link(1, 1.0);
    const Dbl3D expected = Evaluate(defaults_);
    for (std::int32_t bad : {-1, 3, 4, std::numeric_limits<std::int32_t>::max(),
                             std::numeric_limits<std::int32_t>::min()}) {
        links_ = {SpringLink{bad, {}, 1.0}, SpringLink{1, {}, 1.0}, SpringLink{bad, {}, 0.5}};
        Self().Links = links_.data();
        Self().LinkCount = 3;
        EXPECT_PRED_FORMAT2(SameBits, Evaluate(defaults_), expected) << "Index " << bad;
    }
}

// A stage function that counts its calls and places the particle at (0,0,0).
int stageCalls = 0;
Dbl3D CountingStage(const cloth::StagePositions & /*stage*/) noexcept
{
    ++stageCalls;
    return {0, 0, 0};
}

TEST_F(Acceleration, StageIsAskedOnceAndNeverWithoutLinks)
{
    // The stage function is pure, so one answer serves every link.
    stageCalls = 0;
    Evaluate(defaults_, CountingStage);
    EXPECT_EQ(stageCalls, 0);

    Neighbour(1, {2, 0, 0});
    Link(1, 1.0);
    Link(1, 0.5);
    Link(1, 2.0);
    stageCalls = 0;
    const Dbl3D a = Evaluate(defaults_, CountingStage);
    EXPECT_EQ(stageCalls, 1);
    EXPECT_PRED_FORMAT2(SameBits, a, Evaluate(defaults_));
}

TEST_F(Acceleration, StagePositionFunctions)
{
    cloth::StagePositions s{};
    s.X0 = {1, 2, 3};
    s.DX1 = {10, -20, 0.5};
    s.DX2 = {-4, 8, 1};
    s.DX3 = {0.25, 0.5, -0.75};
    s.DX4 = {NaN, NaN, NaN};
    EXPECT_PRED_FORMAT2(SameBits, cloth::StageAtStart(s), s.X0);
    EXPECT_PRED_FORMAT2(SameBits, cloth::StagePredicted(s),
                        (Dbl3D{1 + (10 * 0.005), 2 + (-20 * 0.005), 3 + (0.5 * 0.005)}));
    EXPECT_PRED_FORMAT2(SameBits, cloth::StageHalfDX1(s), (Dbl3D{6, -8, 3.25}));
    EXPECT_PRED_FORMAT2(SameBits, cloth::StageHalfDX2(s), (Dbl3D{-1, 6, 3.5}));
    EXPECT_PRED_FORMAT2(SameBits, cloth::StageFullDX3(s), (Dbl3D{1.25, 2.5, 2.25}));
}

TEST_F(Acceleration, TrialPositionComesFromTheStage)
{
    // The same spring seen from X0 + DX1 * 0.5 = (1, 0, 0): relaxed, no force.
    Neighbour(1, {2, 0, 0});
    Link(1, 1.0);
    stage_.DX1 = {2, 0, 0};
    EXPECT_PRED_FORMAT2(SameBits, Evaluate(defaults_, cloth::StageHalfDX1), (Dbl3D{0, 0, -0.4}));
}

} // namespace
