// SPDX-License-Identifier: MIT
#include "DynamicsSupport.h"

#include "HostModule.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace clothtest {

namespace {

constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

template <typename T>
::testing::AssertionResult SameBitsAs(const char *actualText, const char *expectedText, const T &actual,
                                      const T &expected)
{
    if (SameBits(actual, expected)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << actualText << " is " << Describe(actual) << "\n"
                                         << expectedText << " is " << Describe(expected);
}

} // namespace

::testing::AssertionResult SameBits(const char *actualText, const char *expectedText, double actual, double expected)
{
    return SameBitsAs(actualText, expectedText, actual, expected);
}

::testing::AssertionResult SameBits(const char *actualText, const char *expectedText, const Dbl3D &actual,
                                    const Dbl3D &expected)
{
    return SameBitsAs(actualText, expectedText, actual, expected);
}

namespace {

bool Agree(double a, double b, Agreement /*agreement*/)
{
    return SameBits(a, b);
}

bool Agree(const Dbl3D &a, const Dbl3D &b, Agreement agreement)
{
    return Agree(a.X, b.X, agreement) && Agree(a.Y, b.Y, agreement) && Agree(a.Z, b.Z, agreement);
}

} // namespace

::testing::AssertionResult SameMotion(const ClothParticle *actual, const ClothParticle *expected, std::size_t count,
                                      Agreement agreement)
{
    struct Field {
        const char *Name;
        Dbl3D ClothParticle::*Member;
    };
    static const Field fields[] = {{"Pos", &ClothParticle::Pos},
                                   {"NewPos", &ClothParticle::NewPos},
                                   {"Vel", &ClothParticle::Vel},
                                   {"NewVel", &ClothParticle::NewVel}};
    for (std::size_t i = 0; i < count; ++i) {
        for (const Field &field : fields) {
            const Dbl3D &a = actual[i].*field.Member;
            const Dbl3D &e = expected[i].*field.Member;
            if (!Agree(a, e, agreement)) {
                return ::testing::AssertionFailure() << "particle " << i << " " << field.Name << " is " << Describe(a)
                                                     << "\n   expected " << Describe(e);
            }
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult SameParticles(const ClothParticle *actual, const ClothParticle *expected, std::size_t count,
                                         Agreement agreement)
{
    if (auto motion = SameMotion(actual, expected, count, agreement); !motion) {
        return motion;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const auto *a = reinterpret_cast<const unsigned char *>(&actual[i]) + offsetof(ClothParticle, Pinned);
        const auto *e = reinterpret_cast<const unsigned char *>(&expected[i]) + offsetof(ClothParticle, Pinned);
        if (std::memcmp(a, e, sizeof(ClothParticle) - offsetof(ClothParticle, Pinned)) != 0) {
            return ::testing::AssertionFailure() << "particle " << i << ": bytes 96 to 111 differ";
        }
    }
    return ::testing::AssertionSuccess();
}

TestCloth::TestCloth(std::size_t count, Placement placement) : host_(count, placement), links_(count) {}

SpringLink &TestCloth::AddLink(std::size_t i, std::int32_t index, double restLength)
{
    SpringLink link{};
    link.Index = index;
    link.RestLength = restLength;
    links_[i].push_back(link);
    host_[i].Links = links_[i].data();
    host_[i].LinkCount = static_cast<std::int32_t>(links_[i].size());
    return links_[i].back();
}

void TestCloth::PutLinksBeforeGuard(std::size_t i)
{
    const std::size_t bytes = links_[i].size() * sizeof(SpringLink);
    guarded_.emplace_back(bytes);
    std::memcpy(guarded_.back().Data(), links_[i].data(), bytes);
    host_[i].Links = reinterpret_cast<SpringLink *>(guarded_.back().Data());
}

TestCloth TestCloth::Clone() const
{
    TestCloth copy(Size());
    std::memcpy(copy.host_.First(), host_.First(), Size() * sizeof(ClothParticle));
    copy.links_ = links_;
    for (std::size_t i = 0; i < Size(); ++i) {
        if (!links_[i].empty() && host_.First()[i].Links == links_[i].data()) {
            copy.host_[i].Links = copy.links_[i].data();
        }
    }
    return copy;
}

std::vector<ClothParticle> TestCloth::Elements() const
{
    return {host_.First(), host_.First() + Size()};
}

void *InaccessiblePage()
{
    static GuardedRegion page(0); // zero usable bytes: Data() is the guard page itself
    return page.Data();
}

void ModuleStep(const TestCloth &cloth, const ClothSettings &settings)
{
    HostModule::Shared().Step(nullptr, cloth.Variable(), &settings);
}

void ModuleStepWithUnreadableSettings(ClothParticle *const *variable)
{
    HostModule::Shared().Step(nullptr, variable, static_cast<const ClothSettings *>(InaccessiblePage()));
}

void ExpectNewStateCleared(const TestCloth &cloth)
{
    for (std::size_t i = 0; i < cloth.Size(); ++i) {
        EXPECT_PRED_FORMAT2(SameBits, cloth[i].NewPos, (Dbl3D{0, 0, 0})) << "particle " << i;
        EXPECT_PRED_FORMAT2(SameBits, cloth[i].NewVel, (Dbl3D{0, 0, 0})) << "particle " << i;
    }
}

ClothSettings MakeSettings(double k0, double k1, double c, std::int32_t method)
{
    ClothSettings settings{};
    settings.K0 = k0;
    settings.K1 = k1;
    settings.C = c;
    settings.T0 = 500;
    settings.Method = method;
    return settings;
}

double Random::Uniform(double lo, double hi)
{
    const double unit = static_cast<double>(Next() >> 11) * 0x1.0p-53;
    return lo + (unit * (hi - lo));
}

std::int32_t Random::Below(std::int32_t n)
{
    return static_cast<std::int32_t>(Next() % static_cast<std::uint64_t>(n));
}

double RandomNaN(Random &random)
{
    // Sign and payload at random, signalling or quiet at random. A
    // signalling NaN has the quiet bit clear and some payload bit set (else
    // it would be an infinity); every operation that it enters makes it
    // quiet, and where it meets a quiet NaN that comes first, x86 keeps the
    // quiet one, where other processors may prefer the signalling one. A
    // quiet NaN now and then has no payload bits (x86's own default NaN is
    // one, with the sign set).
    constexpr std::uint64_t exponent = 0x7FF0000000000000;
    constexpr std::uint64_t quiet = 0x0008000000000000;
    const std::uint64_t bits = random.Next();
    const std::uint64_t sign = bits & 0x8000000000000000;
    std::uint64_t payload = bits & (quiet - 1);
    if (random.Percent(50)) {
        return FromBits(sign | exponent | (payload == 0 ? 1 : payload));
    }
    if (random.Percent(10)) {
        payload = 0;
    }
    return FromBits(sign | exponent | quiet | payload);
}

double SpecialValue(Random &random)
{
    if (random.Percent(20)) {
        return RandomNaN(random);
    }
    static const double values[] = {
        std::numeric_limits<double>::infinity(),   -std::numeric_limits<double>::infinity(), -0.0, 0.0, 1e200, -1e-200,
        std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max()};
    return random.Pick(values);
}

namespace {

// Usually an ordinary value in [lo, hi), now and then a special one, and
// the given percentage of NaNs with payloads of their own.
double Value(Random &random, double lo, double hi, bool specialValues, std::int32_t nanPercent = 0)
{
    if (nanPercent > 0 && random.Percent(nanPercent)) {
        return RandomNaN(random);
    }
    if (specialValues && random.Percent(3)) {
        return SpecialValue(random);
    }
    return random.Uniform(lo, hi);
}

Dbl3D Vector(Random &random, double lo, double hi, bool specialValues, std::int32_t nanPercent = 0)
{
    Dbl3D v;
    v.X = Value(random, lo, hi, specialValues, nanPercent);
    v.Y = Value(random, lo, hi, specialValues, nanPercent);
    v.Z = Value(random, lo, hi, specialValues, nanPercent);
    return v;
}

// A subnormal with a random mantissa, or a normal within 2^40 of the
// smallest one, either sign; now and then an exact zero.
double TinyValue(Random &random)
{
    const double sign = random.Percent(50) ? -1.0 : 1.0;
    if (random.Percent(5)) {
        return sign * 0.0;
    }
    if (random.Percent(50)) {
        return sign * std::ldexp(random.Uniform(0.0, 1.0), -1022);
    }
    return sign * std::ldexp(random.Uniform(1.0, 2.0), -1022 + random.Below(40));
}

Dbl3D TinyVector(Random &random)
{
    return {TinyValue(random), TinyValue(random), TinyValue(random)};
}

} // namespace

TestCloth RandomCloth(Random &random, const RandomClothOptions &options)
{
    const std::int32_t count = 1 + random.Below(options.MaxParticles);
    TestCloth cloth(static_cast<std::size_t>(count));
    const bool special = options.SpecialValues;
    for (std::int32_t i = 0; i < count; ++i) {
        ClothParticle &p = cloth[static_cast<std::size_t>(i)];
        const std::int32_t nans = options.NaNPercent;
        p.Pos = options.Tiny ? TinyVector(random) : Vector(random, -2.0, 2.0, special, nans);
        p.Vel = options.Tiny ? TinyVector(random) : Vector(random, -1.0, 1.0, special, nans);
        // Whatever the host left here must not matter, except a pinned
        // particle's NewVel on the first step.
        p.NewPos = Vector(random, -1e3, 1e3, special);
        p.NewVel = Vector(random, -1.0, 1.0, special);
        static const std::uint8_t pinnedValues[] = {0, 0, 0, 0, 0, 0, 1, 2, 128, 255};
        p.Pinned = random.Pick(pinnedValues);
        for (std::uint8_t &b : p.Reserved) {
            b = static_cast<std::uint8_t>(random.Next());
        }

        if (random.Percent(8)) {
            // No springs: LinkCount <= 0, Links null or an address never to read.
            static const std::int32_t none[] = {0, -1, std::numeric_limits<std::int32_t>::min()};
            p.LinkCount = random.Pick(none);
            p.Links = random.Percent(50) ? nullptr : static_cast<SpringLink *>(InaccessiblePage());
            continue;
        }
        const std::int32_t links = random.Below(options.MaxLinks + 1);
        for (std::int32_t k = 0; k < links; ++k) {
            std::int32_t index = random.Below(count);
            double rest =
                options.Tiny ? std::fabs(TinyValue(random)) : Value(random, 0.0, 2.0, special, options.NaNPercent);
            const auto &list = cloth.Links(static_cast<std::size_t>(i));
            if (!list.empty() && random.Percent(10)) {
                index = list.back().Index; // a repeated link, possibly another rest length
            } else if (random.Percent(5)) {
                index = i; // a link to itself
            }
            SpringLink &link = cloth.AddLink(static_cast<std::size_t>(i), index, rest);
            for (std::uint8_t &b : link.Reserved) {
                b = static_cast<std::uint8_t>(random.Next());
            }
        }
    }
    return cloth;
}

ClothSettings RandomSettings(Random &random, bool stiff, bool specialValues, std::int32_t nanPercent)
{
    static const std::int32_t methods[] = {
        0, 1, 2, 3, 7, -1, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()};
    // Soft: six links stretched by up to 7 give at most 6 * 7 * 1e-6 / 0.001
    // = 0.042, which with gravity (0.4) stays below the cap of 0.48.
    const double k = stiff ? 50.0 : 1e-6;
    ClothSettings settings = MakeSettings(Value(random, -0.1 * k, k, specialValues, nanPercent),
                                          Value(random, -0.1 * k, k, specialValues, nanPercent),
                                          Value(random, -0.5, 3.0, specialValues, nanPercent), random.Pick(methods));
    if (random.Percent(10)) {
        settings.K0 = 0.0;
    }
    if (random.Percent(30)) {
        settings.K1 = settings.K0; // one stiffness, as the defaults have: the step's shortcut
    }
    if (random.Percent(10)) {
        settings.C = random.Percent(50) ? 0.0 : -0.0;
    }
    settings.T0 = static_cast<std::int32_t>(random.Next());
    return settings;
}

// Coordinates on a coarse lattice, so that neighbours often sit exactly at a
// trial position, and now and then a special value.
namespace {

// A value from a table of odd ones, a NaN among them taking a payload and
// sign of its own.
template <std::size_t N> double OddValue(Random &random, const double (&odd)[N])
{
    const double value = random.Pick(odd);
    return std::isnan(value) ? RandomNaN(random) : value;
}

double LatticeCoordinate(Random &random, bool special)
{
    static const double plain[] = {-1.0, -0.5, -0.0, 0.0, 0.5, 1.0, 1.5};
    static const double odd[] = {NaN, -NaN, Inf, -Inf, 1e200, -1e200, 1e-200, 5e-324};
    return (special && random.Percent(4)) ? OddValue(random, odd) : random.Pick(plain);
}

} // namespace

// A cloth whose particles sit on the lattice, with link lists of 0 to 9
// links, some of them outside the array, and velocities that move the
// Heun and Runge-Kutta trial positions onto lattice points too (200 * 0.005
// is 1, half of it 0.5).
TestCloth LatticeCloth(Random &random, std::int32_t count, bool special)
{
    // The array ends right at an unreadable page: a look past the last
    // particle, by the step or by its reading ahead, crashes the test.
    TestCloth cloth(static_cast<std::size_t>(count), clothtest::Placement::BeforeGuard);
    static const double speeds[] = {0.0, 0.0, 0.0, 100.0, -100.0, 200.0, -200.0, 0.25, -0.0};
    static const double rests[] = {0.0, 0.5, 1.0, 1.4142135623730951, 2.0, -0.0};
    static const double oddRests[] = {NaN, Inf, -Inf, 1e-300, 1e300};
    static const std::int32_t outside[] = {-1, Int32Min, Int32Max};
    for (std::int32_t i = 0; i < count; ++i) {
        ClothParticle &p = cloth[static_cast<std::size_t>(i)];
        p.Pos = {LatticeCoordinate(random, special), LatticeCoordinate(random, special),
                 LatticeCoordinate(random, special)};
        p.Vel = {random.Pick(speeds), random.Pick(speeds), random.Pick(speeds)};
        if (special && random.Percent(3)) {
            p.Vel.Y = OddValue(random, oddRests);
        }
        p.NewVel = {0.5, -0.5, 0.25};
        p.Pinned = random.Percent(15) ? 1 : 0;
        const std::int32_t links = random.Below(10);
        for (std::int32_t k = 0; k < links; ++k) {
            std::int32_t index = random.Below(count);
            if (random.Percent(12)) {
                index = random.Percent(50) ? count : random.Pick(outside); // skipped by the step
            } else if (random.Percent(8)) {
                index = i; // the particle itself: no direction
            }
            const double rest = (special && random.Percent(5)) ? OddValue(random, oddRests) : random.Pick(rests);
            cloth.AddLink(static_cast<std::size_t>(i), index, rest);
        }
    }
    return cloth;
}

ClothSettings LatticeSettings(Random &random, std::int32_t method, bool special)
{
    static const double stiffness[] = {5.0, 0.5, 1e-6, 0.0, -1.0, 1e3};
    static const double oddStiffness[] = {Inf, -Inf, NaN, 1e300, -0.0};
    static const double damping[] = {1.0, 0.0, -0.0, 0.5, -0.25};
    const auto pick = [&](const auto &plain, const auto &odd) {
        return (special && random.Percent(10)) ? OddValue(random, odd) : random.Pick(plain);
    };
    ClothSettings settings = clothtest::MakeSettings(pick(stiffness, oddStiffness), pick(stiffness, oddStiffness),
                                                     pick(damping, oddStiffness), method);
    if (random.Percent(20)) {
        settings.K1 = settings.K0; // one stiffness, NaN payload and all: the step's shortcut
    }
    return settings;
}

// The hanging sheet of the golden hashes.
namespace {

constexpr int SheetWidth = 8;
constexpr int SheetHeight = 6;

std::int32_t SheetAt(int i, int j)
{
    return i + (j * SheetWidth);
}

} // namespace

// Soft enough that springs plus gravity stay under the acceleration cap part
// of the time and hit it the rest.
TestCloth HangingSheet()
{
    TestCloth cloth(static_cast<std::size_t>(SheetWidth) * SheetHeight);
    clothtest::Random random(0x90bde4);
    constexpr double spacing = 0.1;
    for (int j = 0; j < SheetHeight; ++j) {
        for (int i = 0; i < SheetWidth; ++i) {
            ClothParticle &p = cloth[static_cast<std::size_t>(SheetAt(i, j))];
            p.Pos = {(i * spacing) + random.Uniform(-0.01, 0.01), random.Uniform(-0.01, 0.01),
                     (-j * spacing) + random.Uniform(-0.01, 0.01)};
            p.Pinned = (j == 0 && (i == 0 || i == SheetWidth / 2 || i == SheetWidth - 1)) ? 1 : 0;
        }
    }
    struct Spring {
        int Di, Dj;
        double Rest;
    };
    const Spring springs[] = {{1, 0, 0.1},
                              {-1, 0, 0.1},
                              {0, 1, 0.1},
                              {0, -1, 0.1},
                              {1, 1, 0.14142135623730951},
                              {-1, 1, 0.14142135623730951},
                              {1, -1, 0.14142135623730951},
                              {-1, -1, 0.14142135623730951},
                              {2, 0, 0.2},
                              {-2, 0, 0.2},
                              {0, 2, 0.2},
                              {0, -2, 0.2}};
    for (int j = 0; j < SheetHeight; ++j) {
        for (int i = 0; i < SheetWidth; ++i) {
            for (const Spring &s : springs) {
                const int ni = i + s.Di;
                const int nj = j + s.Dj;
                if (ni >= 0 && ni < SheetWidth && nj >= 0 && nj < SheetHeight) {
                    cloth.AddLink(static_cast<std::size_t>(SheetAt(i, j)), SheetAt(ni, nj), s.Rest);
                }
            }
        }
    }
    return cloth;
}

} // namespace clothtest
