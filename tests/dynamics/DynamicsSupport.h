// SPDX-License-Identifier: MIT
// Helpers for the dynamics tests: bit-exact assertions that print hexfloat,
// host-side cloths with their link storage, and a random source that gives
// the same numbers on every platform and standard library.
#pragma once

#include "Bits.h"
#include "GuardedRecords.h"

#include <cloth/ClothPlugin.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace clothtest {

// Bit-for-bit equality; use with EXPECT_PRED_FORMAT2.
::testing::AssertionResult SameBits(const char *actualText, const char *expectedText, double actual, double expected);
::testing::AssertionResult SameBits(const char *actualText, const char *expectedText, const Dbl3D &actual,
                                    const Dbl3D &expected);

// How two runs of a step must agree. The module against itself, against
// another vector width, and against the reference step (which holds the
// operand order of every + and *, as the module does): in every bit, NaN
// payloads and signs included.
enum class Agreement {
    Bits, // every bit, NaN payloads included
};

// Compares the four Dbl3D fields (Pos, NewPos, Vel, NewVel) of two particle
// arrays element by element. Names the first difference.
::testing::AssertionResult SameMotion(const ClothParticle *actual, const ClothParticle *expected, std::size_t count,
                                      Agreement agreement);
// SameMotion, and bytes 96 to 111 (Pinned, reserved, LinkCount, Links) exactly.
::testing::AssertionResult SameParticles(const ClothParticle *actual, const ClothParticle *expected, std::size_t count,
                                         Agreement agreement);

// A particle array in host memory with link storage of its own.
class TestCloth {
public:
    explicit TestCloth(std::size_t count, Placement placement = Placement::Heap);
    TestCloth(TestCloth &&) = default;

    ClothParticle &operator[](std::size_t i) { return host_[i]; }
    const ClothParticle &operator[](std::size_t i) const { return host_.First()[i]; }
    [[nodiscard]] std::size_t Size() const { return host_.Size(); }
    HostParticles &Host() { return host_; }
    [[nodiscard]] ClothParticle *const *Variable() const { return host_.Variable(); }

    // Appends a link to particle i's list and points Links and LinkCount at it.
    SpringLink &AddLink(std::size_t i, std::int32_t index, double restLength);
    // Link storage of particle i (empty if none was added).
    std::vector<SpringLink> &Links(std::size_t i) { return links_[i]; }
    [[nodiscard]] const std::vector<SpringLink> &Links(std::size_t i) const { return links_[i]; }

    // Moves particle i's link list (at least one link) into storage that ends
    // right at an unreadable page: a read past its last link crashes.
    void PutLinksBeforeGuard(std::size_t i);

    // A deep copy in ordinary storage: the particles with their own copies of
    // the link lists. Links of particles without stored links, or with their
    // links before a guard page, are copied as they are (null, a deliberately
    // bad address, or the guarded list, which lives as long as this cloth).
    [[nodiscard]] TestCloth Clone() const;
    // The elements as a plain vector, Links still pointing into this cloth.
    [[nodiscard]] std::vector<ClothParticle> Elements() const;

private:
    HostParticles host_;
    std::vector<std::vector<SpringLink>> links_;
    std::vector<GuardedRegion> guarded_;
};

// An address whose page can be neither read nor written, for arguments and
// fields that must not be touched: any access crashes the test.
void *InaccessiblePage();

// ---- Steps through the loaded Cloth.kzm, as a host makes them

inline constexpr std::int32_t Int32Min = std::numeric_limits<std::int32_t>::min();
inline constexpr std::int32_t Int32Max = std::numeric_limits<std::int32_t>::max();

// Steps the cloth once.
void ModuleStep(const TestCloth &cloth, const ClothSettings &settings);
// Steps the array in the host's variable (which may be null, as may the
// variable's address) with a settings address that cannot be read: a step
// that reads the settings crashes the test.
void ModuleStepWithUnreadableSettings(ClothParticle *const *variable);
// NewPos and NewVel of every particle are (0, 0, 0), as after every step.
void ExpectNewStateCleared(const TestCloth &cloth);

ClothSettings MakeSettings(double k0, double k1, double c, std::int32_t method);

// The C++ standard fixes std::mt19937_64 bit for bit but not the std distributions,
// so the tests draw through these.
class Random {
public:
    explicit Random(std::uint64_t seed) : engine_(seed) {}
    std::uint64_t Next() { return engine_(); }
    // Uniform in [lo, hi).
    double Uniform(double lo, double hi);
    // Uniform in [0, n), n > 0.
    std::int32_t Below(std::int32_t n);
    bool Percent(std::int32_t percent) { return Below(100) < percent; }
    template <typename T, std::size_t N> const T &Pick(const T (&values)[N])
    {
        return values[Below(static_cast<std::int32_t>(N))];
    }

private:
    std::mt19937_64 engine_;
};

// What RandomCloth may put into a cloth.
struct RandomClothOptions {
    std::int32_t MaxParticles = 40;
    std::int32_t MaxLinks = 6;
    bool Stiff = true;          // stiffness large enough to hit the acceleration cap
    bool SpecialValues = false; // a sprinkling of NaN, infinities, -0.0, huge and tiny values
    // Positions, velocities and rest lengths at and just above the subnormal
    // range, where halving or scaling by 0.0025 rounds and regrouping shows.
    bool Tiny = false;
    // The percentage of positions, velocities and rest lengths that are NaN,
    // each with a payload and sign of its own, so that two NaNs meet in one
    // operation now and then and the one that survives shows.
    std::int32_t NaNPercent = 0;
};

// A random cloth in three dimensions: random positions, velocities and
// host garbage in NewPos, NewVel and the reserved bytes; random links,
// repeated and self links among them; pinned particles with several Pinned
// values; a few particles with LinkCount <= 0 and a bad Links address.
// Every link Index lies inside the array.
TestCloth RandomCloth(Random &random, const RandomClothOptions &options);
// Settings to go with it; soft stiffness keeps the spring acceleration well
// below the cap. Method is any value, 0 to 2 and others. K1 is often K0,
// bit for bit; nanPercent of K0, K1 and C are NaNs with payloads of their own.
ClothSettings RandomSettings(Random &random, bool stiff, bool specialValues, std::int32_t nanPercent = 0);
// A double of the kind RandomCloth sprinkles in; a NaN among them has a
// payload and sign of its own.
double SpecialValue(Random &random);
// A NaN with a random payload and sign, signalling or quiet at random.
double RandomNaN(Random &random);

// Particle counts around the group sizes of the step (16, 32 or 64 free
// particles, by vector width) and around the particles of one register,
// with pinned particles cutting the groups elsewhere.
inline constexpr std::int32_t latticeCounts[] = {1, 2, 3, 4, 5, 7, 9, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 97};

// A cloth whose particles sit on a coarse lattice (so that neighbours often
// sit exactly at a trial position), with link lists of 0 to 9 links, some of
// them outside the array, and velocities that move the Heun and Runge-Kutta
// trial positions onto lattice points too; with special, now and then NaN,
// infinities, -0.0, overflow and underflow. The array ends right before an
// unreadable page.
TestCloth LatticeCloth(Random &random, std::int32_t count, bool special);
// Settings to go with it, Method as given.
ClothSettings LatticeSettings(Random &random, std::int32_t method, bool special);

// The 8 x 6 sheet of the golden hashes (GoldenHashTest.cpp, and the
// WebAssembly module's run of it, tests/wasm): in the XZ plane, hanging from
// three points of its top row, with structural, shear and bending springs
// and a little deterministic jitter.
TestCloth HangingSheet();

} // namespace clothtest
