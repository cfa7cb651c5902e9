// SPDX-License-Identifier: MIT
// Every exported call, made through Cloth.kzm from a host thread whose
// floating-point state is one that real hosts leave behind: flush-to-zero
// with denormals-are-zero (graphics and audio hosts), a directed rounding
// mode, unmasked exceptions (several application frameworks), an odd x87
// control word. Each call must give the same bits as under the default
// MXCSR, raise no signal (an unmasked exception would end this process:
// that is the failure), and leave the host's state exactly as it was, the
// exception flags the host had raised included and no new ones.
//
// The records are hostile on purpose: subnormal values and lengths whose
// square underflows, values whose square overflows, infinities, quiet and
// signalling NaNs, and springs of length zero.
#include "GuardedRecords.h"
#include "HostModule.h"
#include "TempFiles.h"

#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using clothtest::HostModule;
using clothtest::Placement;

// ---- The host's floating-point state --------------------------------------

// MXCSR fields: flags (bits 0 to 5), DAZ, masks (7 to 12), rounding, FTZ.
constexpr unsigned int FlagZeroDivide = 0x0004;
constexpr unsigned int FlagUnderflow = 0x0010;
constexpr unsigned int DenormalsAreZero = 0x0040;
constexpr unsigned int MaskInvalid = 0x0080;
constexpr unsigned int MaskZeroDivide = 0x0200;
constexpr unsigned int MaskOverflow = 0x0400;
constexpr unsigned int AllMasks = 0x1F80;
constexpr unsigned int RoundDown = 0x2000;
constexpr unsigned int RoundUp = 0x4000;
constexpr unsigned int RoundTowardZero = 0x6000;
constexpr unsigned int FlushToZero = 0x8000;
constexpr unsigned int DefaultMxcsr = AllMasks;

// Flags the host has already raised when it calls: they must still be there
// afterwards. The calls' own work raises the others (invalid on a zero-length
// spring, inexact almost everywhere), which must not show.
constexpr unsigned int HostFlags = FlagZeroDivide | FlagUnderflow;

// x87 control word: precision control (bits 8, 9: 00 is 24 bits) and
// rounding control (bits 10, 11: 11 is toward zero).
constexpr std::uint16_t X87SingleTowardZero = 0x0C00;
constexpr std::uint16_t X87PrecisionAndRounding = 0x0F00;
constexpr std::uint16_t X87Flags = 0x003F;

struct HostState {
    unsigned int mxcsr = DefaultMxcsr;
    std::uint16_t x87Control = 0;
    std::uint16_t x87Status = 0;
};

std::uint16_t ReadX87Control()
{
    std::uint16_t word = 0;
    asm volatile("fnstcw %0" : "=m"(word));
    return word;
}

HostState ReadHostState()
{
    HostState state;
    state.mxcsr = _mm_getcsr();
    state.x87Control = ReadX87Control();
    asm volatile("fnstsw %0" : "=m"(state.x87Status));
    return state;
}

void SetHostState(const HostState &state)
{
    asm volatile("fnclex");
    asm volatile("fldcw %0" : : "m"(state.x87Control));
    _mm_setcsr(state.mxcsr);
}

// The x87 control word this process started with (Linux and Windows differ).
std::uint16_t DefaultX87Control()
{
    static const std::uint16_t word = ReadX87Control();
    return word;
}

// Makes call (one call into the module, nothing else) in the given state and
// returns the state right after it; the test's own state is back on return.
template <class Call> HostState CallUnder(const HostState &host, Call &&call)
{
    const HostState own = ReadHostState();
    SetHostState(host);
    call();
    const HostState after = ReadHostState();
    SetHostState(own);
    return after;
}

struct HostEnvironment {
    const char *name;
    unsigned int mxcsr; // HostFlags are raised on top
    bool oddX87 = false;

    [[nodiscard]] HostState State() const
    {
        HostState state;
        state.mxcsr = mxcsr | HostFlags;
        state.x87Control =
            oddX87 ? static_cast<std::uint16_t>((DefaultX87Control() & ~X87PrecisionAndRounding) | X87SingleTowardZero)
                   : DefaultX87Control();
        return state;
    }
};

const HostEnvironment Environments[] = {
    {"Default", DefaultMxcsr},
    {"FlushToZeroDenormalsAreZero", DefaultMxcsr | FlushToZero | DenormalsAreZero},
    {"RoundDown", DefaultMxcsr | RoundDown},
    {"RoundUp", DefaultMxcsr | RoundUp},
    {"RoundTowardZero", DefaultMxcsr | RoundTowardZero},
    {"InvalidUnmasked", DefaultMxcsr & ~MaskInvalid},
    {"InvalidZeroDivideOverflowUnmasked", DefaultMxcsr & ~(MaskInvalid | MaskZeroDivide | MaskOverflow)},
    // Every exception unmasked, inexact and denormal too, with FTZ, DAZ and
    // truncation: the harshest state a host can leave.
    {"EverythingAtOnce", FlushToZero | DenormalsAreZero | RoundTowardZero},
    // Single precision and truncation in the x87 unit, which no call uses.
    {"OddX87ControlWord", DefaultMxcsr, true},
};

// ---- Hostile records -------------------------------------------------------

constexpr double Nan = std::numeric_limits<double>::quiet_NaN();
constexpr double SignallingNan = std::numeric_limits<double>::signaling_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double MinSubnormal = std::numeric_limits<double>::denorm_min();

struct ParticleSpec {
    Dbl3D pos;
    Dbl3D vel;
    bool pinned;
    std::vector<SpringLink> links;
};

SpringLink Link(std::int32_t index, double restLength)
{
    SpringLink link{};
    link.Index = index;
    link.RestLength = restLength;
    return link;
}

// Ten particles: a pinned anchor, normal neighbours, and one or more of each
// kind of trouble, each tied to the others by springs.
std::vector<ParticleSpec> HostileCloth()
{
    return {
        {{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, true, {}},
        // Subnormal position and velocity, a subnormal rest length.
        {{1e-310, -MinSubnormal, 2.2e-308}, {MinSubnormal, 3e-320, -1e-315}, false, {Link(0, 1e-320), Link(2, 0.5)}},
        // Coincident with the anchor: a spring of length zero, a self link.
        {{0.0, 0.0, 0.0}, {0.25, 0.0, -0.5}, false, {Link(0, 0.5), Link(1, 0.0), Link(2, 0.0)}},
        // Huge: squares overflow, differences of infinities are invalid.
        {{1e300, -1e300, 1e308}, {1e308, 0.0, -1e308}, false, {Link(4, 1e308), Link(0, 1.0), Link(5, 0.5)}},
        // NaN position, signalling NaN velocity, NaN rest length.
        {{Nan, 0.0, 1.0}, {SignallingNan, 0.0, 0.0}, false, {Link(5, Nan), Link(3, 0.5)}},
        // An ordinary particle; every rounding mode changes its result.
        {{0.25, 0.5, 0.75}, {1.0, 2.0, 3.0}, false, {Link(2, 0.3), Link(3, 0.7), Link(4, 0.2), Link(6, 0.1)}},
        // Coincident with particle 5.
        {{0.25, 0.5, 0.75}, {-1.0, 0.5, 0.0}, false, {Link(5, 0.0), Link(5, 0.25), Link(99, 1.0)}},
        // An infinite coordinate.
        {{Inf, 1.0, 1.0}, {0.0, -Inf, 0.0}, false, {Link(5, 1.0), Link(0, Inf)}},
        // Lengths whose square is subnormal, and one whose square is zero
        // although the offset is not.
        {{1e-160, 0.0, 0.0}, {0.0, 0.0, 0.0}, false, {Link(0, 0.0), Link(9, 1e-161)}},
        {{1e-170, -1e-170, 0.0}, {0.0, 1e-300, 0.0}, false, {Link(0, 0.0), Link(8, 0.0)}},
    };
}

// A particle array as a host holds it, right before an inaccessible page.
class HostCloth {
public:
    HostCloth() : specs_(HostileCloth()), particles_(specs_.size(), Placement::BeforeGuard)
    {
        for (std::size_t i = 0; i < specs_.size(); ++i) {
            ClothParticle &p = particles_[i];
            p.Pos = specs_[i].pos;
            p.Vel = specs_[i].vel;
            p.Pinned = specs_[i].pinned ? 1 : 0;
            p.LinkCount = static_cast<std::int32_t>(specs_[i].links.size());
            p.Links = specs_[i].links.data();
        }
    }

    [[nodiscard]] ClothParticle *const *Variable() const { return particles_.Variable(); }

    [[nodiscard]] std::vector<unsigned char> StateBytes() const { return particles_.StateBytes(); }

private:
    std::vector<ParticleSpec> specs_;
    clothtest::HostParticles particles_;
};

// The settings file: the smallest subnormal, the largest finite double, and
// 0.1, whose nearest double every rounding mode but the default misses.
constexpr const char *SettingsText = "[Setup]\r\n"
                                     "ClothK0=4.9406564584124654e-324\r\n"
                                     "ClothK1=1.7976931348623157e308\r\n"
                                     "ClothC=0.1\r\n"
                                     "ClothT0=800\r\n"
                                     "ClothMethod=2\r\n";

// Written once per process into a temporary folder, removed at exit.
const std::u16string &SettingsPath()
{
    static clothtest::TempFolder folder;
    static const std::u16string path = clothtest::HostPath(folder.Write(SettingsText));
    return path;
}

// ---- The calls -------------------------------------------------------------

enum class Call { Name, LoadSettings, StepEuler, StepHeun, StepRungeKutta, WriteBack };

const Call Calls[] = {Call::Name,     Call::LoadSettings,   Call::StepEuler,
                      Call::StepHeun, Call::StepRungeKutta, Call::WriteBack};

const char *NameOf(Call call)
{
    switch (call) {
    case Call::Name:
        return "Name";
    case Call::LoadSettings:
        return "LoadSettings";
    case Call::StepEuler:
        return "StepEuler";
    case Call::StepHeun:
        return "StepHeun";
    case Call::StepRungeKutta:
        return "StepRungeKutta";
    case Call::WriteBack:
        return "WriteBack";
    }
    return "?";
}

// Readable parameters in test names and messages.
void PrintTo(const HostEnvironment &environment, std::ostream *out)
{
    *out << environment.name;
}
void PrintTo(Call call, std::ostream *out)
{
    *out << NameOf(call);
}

template <class T> std::vector<unsigned char> BytesOf(const T &value)
{
    std::vector<unsigned char> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// What one call leaves: what it produced, and the host's state right after.
struct Outcome {
    std::vector<unsigned char> bytes;
    HostState after;
};

Outcome Step(const HostState &host, std::int32_t method)
{
    const HostCloth cloth;
    const ClothSettings settings{5.0, 2.5, 1.0, 500, method};
    const PluginExecQX72Fn step = HostModule::Shared().Step;
    const HostState after = CallUnder(host, [&] { step(nullptr, cloth.Variable(), &settings); });
    return {cloth.StateBytes(), after};
}

Outcome Perform(Call call, const HostState &host)
{
    const HostModule &module = HostModule::Shared();
    switch (call) {
    case Call::Name: {
        const char16_t *text = nullptr;
        const HostState after = CallUnder(host, [&] { text = module.Name(); });
        std::vector<unsigned char> bytes = BytesOf(text);
        const std::u16string copy(text);
        const auto *first = reinterpret_cast<const unsigned char *>(copy.data());
        bytes.insert(bytes.end(), first, first + (copy.size() * sizeof(char16_t)));
        return {bytes, after};
    }
    case Call::LoadSettings: {
        const char16_t *path = SettingsPath().c_str();
        ClothSettings settings{};
        std::memset(&settings, 0x5A, sizeof settings);
        const HostState after = CallUnder(host, [&] { module.LoadSettings(&path, nullptr, nullptr, &settings); });
        return {BytesOf(settings), after};
    }
    case Call::StepEuler:
        return Step(host, IntegrationSemiImplicitEuler);
    case Call::StepHeun:
        return Step(host, IntegrationHeun);
    case Call::StepRungeKutta:
        return Step(host, IntegrationRungeKutta4);
    case Call::WriteBack: {
        // A 3 x 3 sheet from nine of the hostile particles.
        const HostCloth cloth;
        clothtest::HostParticles nine(9, Placement::BeforeGuard);
        for (std::size_t i = 0; i < 9; ++i) {
            nine[i] = (*cloth.Variable())[i + 1];
            nine[i].LinkCount = 0;
            nine[i].Links = nullptr;
        }
        const clothtest::HostGrid grid(GridSheet, 3, 3, 3, Placement::BeforeGuard);
        const HostState after = CallUnder(host, [&] { module.WriteGrid(grid.Record(), nine.Variable()); });
        return {grid.Bytes(), after};
    }
    }
    return {};
}

std::string Hex(unsigned int value)
{
    std::ostringstream out;
    out << "0x" << std::hex << std::uppercase << value;
    return out.str();
}

// The first byte where two outcomes differ, for the failure message.
std::string FirstDifference(const std::vector<unsigned char> &got, const std::vector<unsigned char> &expected)
{
    if (got.size() != expected.size()) {
        return "sizes " + std::to_string(got.size()) + " and " + std::to_string(expected.size());
    }
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i] != expected[i]) {
            return "byte " + std::to_string(i) + ": " + Hex(got[i]) + " instead of " + Hex(expected[i]);
        }
    }
    return "none";
}

HostState DefaultState()
{
    HostState state;
    state.x87Control = DefaultX87Control();
    return state;
}

// ---- The table: every host state, every call -------------------------------

class FpEnvironment : public testing::TestWithParam<std::tuple<HostEnvironment, Call>> {};

TEST_P(FpEnvironment, SameBitsNoSignalHostStateUntouched)
{
    const auto &[environment, call] = GetParam();
    const Outcome expected = Perform(call, DefaultState());
    const HostState host = environment.State();
    const Outcome got = Perform(call, host);

    EXPECT_TRUE(got.bytes == expected.bytes) << "first difference: " << FirstDifference(got.bytes, expected.bytes);
    EXPECT_EQ(Hex(got.after.mxcsr), Hex(host.mxcsr)) << "the host's MXCSR changed";
    EXPECT_EQ(Hex(got.after.x87Control), Hex(host.x87Control)) << "the host's x87 control word changed";
    EXPECT_EQ(Hex(got.after.x87Status & X87Flags), Hex(0)) << "x87 arithmetic ran in the call";
}

INSTANTIATE_TEST_SUITE_P(HostStates, FpEnvironment,
                         testing::Combine(testing::ValuesIn(Environments), testing::ValuesIn(Calls)),
                         [](const testing::TestParamInfo<FpEnvironment::ParamType> &info) {
                             return std::string(std::get<0>(info.param).name) + "_" + NameOf(std::get<1>(info.param));
                         });

// The reference that the table compares with is itself right: the file's
// decimal values as their nearest doubles.
TEST(FpEnvironmentReference, SettingsFileGivesTheNearestDoubles)
{
    const Outcome loaded = Perform(Call::LoadSettings, DefaultState());
    ClothSettings settings{};
    std::memcpy(&settings, loaded.bytes.data(), sizeof settings);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(settings.K0), 0x0000000000000001U);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(settings.K1), 0x7FEFFFFFFFFFFFFFU);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(settings.C), 0x3FB999999999999AU);
    EXPECT_EQ(settings.T0, 800);
    EXPECT_EQ(settings.Method, 2);
}

} // namespace
