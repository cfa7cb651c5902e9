// SPDX-License-Identifier: MIT
// The choice of vector path: which paths a processor and its operating
// system can run, read from their words; which of them is the default on
// each kind of processor; how CLOTH_SIMD forces another; and that the path
// in use is one this machine runs.
//
// A path chosen where the system does not save its registers, or where the
// processor lacks one of its instructions, ends the host with an illegal
// instruction; the machine that runs the tests shows one case only. So the
// decision is checked here for processors and systems of every kind, by
// their words, with the bits as the processor manuals number them.
#include "dynamics/PathChoice.h"
#include "dynamics/Kernel.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using cloth::CpuWords;
using cloth::SimdPath;

// CPUID leaf 1, ECX.
constexpr std::uint32_t OsXsave = 1U << 27U;
constexpr std::uint32_t Avx = 1U << 28U;
constexpr std::uint32_t Leaf1Other = 0x0698'2203U; // SSE3, SSSE3, SSE4.1, SSE4.2, POPCNT, XSAVE and others
// CPUID leaf 7, EBX.
constexpr std::uint32_t Avx2 = 1U << 5U;
constexpr std::uint32_t Avx512F = 1U << 16U;
constexpr std::uint32_t Avx512Dq = 1U << 17U;
constexpr std::uint32_t Avx512Cd = 1U << 28U;
constexpr std::uint32_t Avx512Er = 1U << 27U;
constexpr std::uint32_t Avx512Pf = 1U << 26U;
constexpr std::uint32_t Avx512Bw = 1U << 30U;
constexpr std::uint32_t Avx512Vl = 1U << 31U;
constexpr std::uint32_t Leaf7Other = 0x0000'0109U; // FSGSBASE, BMI1, BMI2
// XCR0.
constexpr std::uint64_t X87 = 1U << 0U;
constexpr std::uint64_t Sse = 1U << 1U;
constexpr std::uint64_t AvxState = 1U << 2U;
constexpr std::uint64_t Opmask = 1U << 5U;
constexpr std::uint64_t ZmmHi256 = 1U << 6U;
constexpr std::uint64_t Hi16Zmm = 1U << 7U;
constexpr std::uint64_t Pkru = 1U << 9U;
constexpr std::uint64_t AmxState = 3U << 17U;
constexpr std::uint64_t YmmSaved = X87 | Sse | AvxState;
constexpr std::uint64_t ZmmSaved = YmmSaved | Opmask | ZmmHi256 | Hi16Zmm;

// CPUID leaf 0, EBX, EDX, ECX: the vendor's name, four characters to a
// register, the first in the low byte.
using Vendor = std::array<std::uint32_t, 3>;
constexpr Vendor Intel{0x756E'6547U, 0x4965'6E69U, 0x6C65'746EU};                 // "Genu" "ineI" "ntel"
constexpr Vendor Amd{0x6874'7541U, 0x6974'6E65U, 0x444D'4163U};                   // "Auth" "enti" "cAMD"
constexpr Vendor Hygon{0x6F67'7948U, 0x6E65'476EU, 0x656E'6975U};                 // "Hygo" "nGen" "uine"
constexpr Vendor Zhaoxin{0x6853'2020U, 0x6867'6E61U, 0x2020'6961U};               // "  Sh" "angh" "ai  "
constexpr Vendor IntelMisspelt{0x756E'6547U, 0x4965'6E69U, 0x6C65'746FU};         // "GenuineIotel"
constexpr Vendor IntelRegistersSwapped{0x756E'6547U, 0x6C65'746EU, 0x4965'6E69U}; // EDX and ECX swapped
constexpr Vendor NoVendor{0, 0, 0};

constexpr std::uint32_t AvxCpu = Leaf1Other | OsXsave | Avx;
constexpr std::uint32_t FullAvx512 = Leaf7Other | Avx2 | Avx512F | Avx512Dq | Avx512Cd | Avx512Bw | Avx512Vl;

constexpr unsigned Sse2Only = 1U << 0U;
constexpr unsigned UpToAvx2 = Sse2Only | (1U << 1U);
constexpr unsigned UpToAvx512 = UpToAvx2 | (1U << 2U);

TEST(PathChoice, SupportedPathsFollowTheProcessorAndWhatItsSystemSaves)
{
    struct Case {
        const char *What;
        CpuWords Words;
        unsigned Expected;
    };
    const Case cases[] = {
        {"nothing reported", {0, 0, 0}, Sse2Only},
        {"no AVX (an early x86-64)", {Leaf1Other | OsXsave, 0, X87 | Sse}, Sse2Only},
        {"AVX without OSXSAVE: XCR0 cannot be read, whatever word stands there",
         {Leaf1Other | Avx, FullAvx512, ZmmSaved},
         Sse2Only},
        {"AVX-512 processor whose system enables no XSAVE", {Leaf1Other | Avx, FullAvx512, 0}, Sse2Only},
        {"system saving SSE state only", {AvxCpu, FullAvx512, X87 | Sse}, Sse2Only},
        {"system saving the AVX half without the SSE half", {AvxCpu, FullAvx512, X87 | AvxState}, Sse2Only},
        {"AVX without AVX2 (Sandy Bridge)", {AvxCpu, Leaf7Other, YmmSaved}, Sse2Only},
        {"AVX2 without AVX", {Leaf1Other | OsXsave, Leaf7Other | Avx2, YmmSaved}, Sse2Only},
        {"AVX-512 without AVX2 (a masked virtual processor)", {AvxCpu, FullAvx512 & ~Avx2, ZmmSaved}, Sse2Only},
        {"AVX2 (Haswell)", {AvxCpu, Leaf7Other | Avx2, YmmSaved}, UpToAvx2},
        {"AVX2 with ZMM state saved by the system", {AvxCpu, Leaf7Other | Avx2, ZmmSaved}, UpToAvx2},
        {"AVX-512 F without VL or DQ (Knights Landing)",
         {AvxCpu, Leaf7Other | Avx2 | Avx512F | Avx512Cd | Avx512Er | Avx512Pf, ZmmSaved},
         UpToAvx2},
        {"AVX-512 without VL", {AvxCpu, FullAvx512 & ~Avx512Vl, ZmmSaved}, UpToAvx2},
        {"AVX-512 without DQ", {AvxCpu, FullAvx512 & ~Avx512Dq, ZmmSaved}, UpToAvx2},
        {"AVX-512 VL and DQ without F", {AvxCpu, FullAvx512 & ~Avx512F, ZmmSaved}, UpToAvx2},
        {"AVX-512 with a system saving YMM only", {AvxCpu, FullAvx512, YmmSaved}, UpToAvx2},
        {"AVX-512, system saving the opmask but no ZMM part", {AvxCpu, FullAvx512, YmmSaved | Opmask}, UpToAvx2},
        {"AVX-512, system saving ZMM without the opmask",
         {AvxCpu, FullAvx512, YmmSaved | ZmmHi256 | Hi16Zmm},
         UpToAvx2},
        {"AVX-512, system without the upper ZMM halves", {AvxCpu, FullAvx512, YmmSaved | Opmask | Hi16Zmm}, UpToAvx2},
        {"AVX-512, system without ZMM16 to ZMM31", {AvxCpu, FullAvx512, YmmSaved | Opmask | ZmmHi256}, UpToAvx2},
        {"full AVX-512 (Skylake-SP, Zen 4)", {AvxCpu, FullAvx512, ZmmSaved}, UpToAvx512},
        {"full AVX-512, bare F DQ VL", {AvxCpu, Avx2 | Avx512F | Avx512Dq | Avx512Vl, ZmmSaved}, UpToAvx512},
        {"full AVX-512 with further state saved (PKRU, AMX)",
         {AvxCpu, FullAvx512, ZmmSaved | Pkru | AmxState},
         UpToAvx512},
        {"every bit set", {~0U, ~0U, ~std::uint64_t{0}}, UpToAvx512},
        {"every bit set but OSXSAVE", {~OsXsave, ~0U, ~std::uint64_t{0}}, Sse2Only},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(cloth::SupportedPaths(c.Words), c.Expected) << c.What;
    }
}

// A processor as the words give it, for the shell that reads them: it
// records every instruction asked for, and XGETBV where OSXSAVE is clear is
// the illegal instruction that would end the host.
struct FakeProcessor {
    std::uint32_t MaxLeaf = 0;
    CpuWords Words;
    int XgetbvCalls = 0;
    bool IllegalInstruction = false;
};
FakeProcessor *fake = nullptr;

bool FakeCpuid(unsigned leaf, unsigned subleaf, std::uint32_t (&regs)[4]) noexcept
{
    if (leaf > fake->MaxLeaf) {
        return false;
    }
    regs[0] = regs[1] = regs[2] = regs[3] = 0xDEAD'BEEFU; // what other leaves hold
    if (leaf == 0) {
        regs[0] = fake->MaxLeaf;
        regs[1] = fake->Words.Vendor[0];
        regs[3] = fake->Words.Vendor[1];
        regs[2] = fake->Words.Vendor[2];
    } else if (leaf == 1) {
        regs[2] = fake->Words.Leaf1Ecx;
    } else if (leaf == 7 && subleaf == 0) {
        regs[1] = fake->Words.Leaf7Ebx;
    }
    return true;
}

std::uint64_t FakeXgetbv() noexcept
{
    ++fake->XgetbvCalls;
    if ((fake->Words.Leaf1Ecx & OsXsave) == 0) {
        fake->IllegalInstruction = true;
        return 0;
    }
    return fake->Words.Xcr0;
}

TEST(PathChoice, RegistersAreReadOnlyWhereTheProcessorHasThem)
{
    struct Case {
        const char *What;
        FakeProcessor Processor;
        CpuWords Expected;
        unsigned Paths;
    };
    const Case cases[] = {
        {"no OSXSAVE: no XGETBV",
         {13, {Leaf1Other | Avx, FullAvx512, ZmmSaved, Amd}},
         {Leaf1Other | Avx, FullAvx512, 0, Amd},
         Sse2Only},
        {"no leaf 7", {6, {AvxCpu, FullAvx512, YmmSaved, Intel}}, {AvxCpu, 0, YmmSaved, Intel}, Sse2Only},
        {"Haswell",
         {13, {AvxCpu, Leaf7Other | Avx2, YmmSaved, Intel}},
         {AvxCpu, Leaf7Other | Avx2, YmmSaved, Intel},
         UpToAvx2},
        {"full AVX-512",
         {13, {AvxCpu, FullAvx512, ZmmSaved, Hygon}},
         {AvxCpu, FullAvx512, ZmmSaved, Hygon},
         UpToAvx512},
    };
    const cloth::CpuProbe probe{&FakeCpuid, &FakeXgetbv};
    for (const Case &c : cases) {
        FakeProcessor processor = c.Processor;
        fake = &processor;
        const CpuWords words = cloth::ReadCpuWords(probe);
        fake = nullptr;
        EXPECT_FALSE(processor.IllegalInstruction) << c.What << ": XGETBV without OSXSAVE";
        EXPECT_LE(processor.XgetbvCalls, 1) << c.What;
        EXPECT_EQ(words.Leaf1Ecx, c.Expected.Leaf1Ecx) << c.What;
        EXPECT_EQ(words.Leaf7Ebx, c.Expected.Leaf7Ebx) << c.What;
        EXPECT_EQ(words.Xcr0, c.Expected.Xcr0) << c.What;
        EXPECT_EQ(words.Vendor, c.Expected.Vendor) << c.What;
        EXPECT_EQ(cloth::SupportedPaths(words), c.Paths) << c.What;
    }
}

// The default on each kind of processor: the widest path it runs, except
// where the divider gains nothing from width (Intel), where it is at most
// AVX2. Only the vendor's exact name counts.
TEST(PathChoice, DefaultPathIsTheFastestForTheKindOfProcessor)
{
    struct Case {
        const char *What;
        CpuWords Words;
        SimdPath Expected;
    };
    constexpr std::uint32_t Haswell = Leaf7Other | Avx2;
    const Case cases[] = {
        {"AMD EPYC Zen 5 (family 26)", {AvxCpu, FullAvx512, ZmmSaved, Amd}, SimdPath::Avx512},
        {"AMD Zen 4 with PKRU saved", {AvxCpu, FullAvx512, ZmmSaved | Pkru, Amd}, SimdPath::Avx512},
        {"AMD Zen 2 or 3 (AVX2)", {AvxCpu, Haswell, YmmSaved, Amd}, SimdPath::Avx2},
        {"AMD with AVX-512, system saving YMM only", {AvxCpu, FullAvx512, YmmSaved, Amd}, SimdPath::Avx2},
        {"AMD without AVX2 (Bulldozer)", {AvxCpu, Leaf7Other, YmmSaved, Amd}, SimdPath::Sse2},
        {"Hygon Dhyana (a Zen)", {AvxCpu, Haswell, YmmSaved, Hygon}, SimdPath::Avx2},
        {"Hygon with AVX-512", {AvxCpu, FullAvx512, ZmmSaved, Hygon}, SimdPath::Avx512},
        {"Intel Xeon Sapphire Rapids (AVX-512, AMX)",
         {AvxCpu, FullAvx512, ZmmSaved | Pkru | AmxState, Intel},
         SimdPath::Avx2},
        {"Intel Xeon Skylake-SP or Ice Lake (AVX-512)", {AvxCpu, FullAvx512, ZmmSaved, Intel}, SimdPath::Avx2},
        {"Intel Haswell or Alder Lake (AVX2)", {AvxCpu, Haswell, YmmSaved, Intel}, SimdPath::Avx2},
        {"Intel Sandy Bridge (AVX without AVX2)", {AvxCpu, Leaf7Other, YmmSaved, Intel}, SimdPath::Sse2},
        {"Intel with AVX-512, AVX2 masked by a virtual machine",
         {AvxCpu, FullAvx512 & ~Avx2, ZmmSaved, Intel},
         SimdPath::Sse2},
        {"Zhaoxin (AVX2)", {AvxCpu, Haswell, YmmSaved, Zhaoxin}, SimdPath::Avx2},
        {"another vendor with AVX-512", {AvxCpu, FullAvx512, ZmmSaved, Zhaoxin}, SimdPath::Avx512},
        {"no vendor named", {AvxCpu, FullAvx512, ZmmSaved, NoVendor}, SimdPath::Avx512},
        {"\"GenuineIotel\"", {AvxCpu, FullAvx512, ZmmSaved, IntelMisspelt}, SimdPath::Avx512},
        {"Intel's name with EDX and ECX swapped",
         {AvxCpu, FullAvx512, ZmmSaved, IntelRegistersSwapped},
         SimdPath::Avx512},
        {"nothing reported", {}, SimdPath::Sse2},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(cloth::DefaultPath(c.Words), c.Expected) << c.What;
        EXPECT_NE(cloth::SupportedPaths(c.Words) & (1U << static_cast<unsigned>(c.Expected)), 0U) << c.What;
        EXPECT_EQ(cloth::ChoosePath(nullptr, c.Words), c.Expected) << c.What << ", CLOTH_SIMD unset";
    }
}

// CLOTH_SIMD names a path: that one where the processor runs it, else the
// widest it runs below it; whatever else it says leaves the default.
TEST(PathChoice, RequestForcesAPathTheProcessorRuns)
{
    const CpuWords zen5{AvxCpu, FullAvx512, ZmmSaved, Amd};
    const CpuWords sapphireRapids{AvxCpu, FullAvx512, ZmmSaved, Intel};
    const CpuWords haswell{AvxCpu, Leaf7Other | Avx2, YmmSaved, Intel};
    const CpuWords early{Leaf1Other, 0, 0, Amd};
    struct Case {
        const char *Request; // CLOTH_SIMD, or null when unset
        const CpuWords *Words;
        SimdPath Expected;
    };
    const Case cases[] = {
        {nullptr, &zen5, SimdPath::Avx512},
        {nullptr, &sapphireRapids, SimdPath::Avx2},
        {nullptr, &haswell, SimdPath::Avx2},
        {nullptr, &early, SimdPath::Sse2},
        {"sse2", &zen5, SimdPath::Sse2},
        {"avx2", &zen5, SimdPath::Avx2},
        {"avx512", &zen5, SimdPath::Avx512},
        {"sse2", &sapphireRapids, SimdPath::Sse2},
        {"avx512", &sapphireRapids, SimdPath::Avx512},
        {"avx512", &haswell, SimdPath::Avx2},
        {"avx512", &early, SimdPath::Sse2},
        {"avx2", &early, SimdPath::Sse2},
        {"", &zen5, SimdPath::Avx512},
        {"", &sapphireRapids, SimdPath::Avx2},
        {"AVX2", &zen5, SimdPath::Avx512},
        {"avx", &sapphireRapids, SimdPath::Avx2},
        {"sse2 ", &haswell, SimdPath::Avx2},
        {"avx2", &haswell, SimdPath::Avx2},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(cloth::ChoosePath(c.Request, *c.Words), c.Expected)
            << "CLOTH_SIMD " << (c.Request != nullptr ? c.Request : "unset") << ", supported "
            << cloth::SupportedPaths(*c.Words);
    }
}

TEST(PathChoice, TheChosenOneIsSupportedAndNamedByItself)
{
    const CpuWords here = cloth::ReadCpuWords(cloth::ThisProcessor);
    const unsigned supported = cloth::SupportedPaths();
    EXPECT_EQ(supported, cloth::SupportedPaths(here));
    EXPECT_NE(supported & 1U, 0U) << "SSE2 is part of every x86-64 processor";
    EXPECT_NE(supported & (1U << static_cast<unsigned>(cloth::ChosenPath())), 0U);
    EXPECT_EQ(cloth::ChosenPath(), cloth::ChoosePath(std::getenv("CLOTH_SIMD"), here));
    for (int path = 0; path < cloth::SimdPathCount; ++path) {
        const auto simdPath = static_cast<SimdPath>(path);
        EXPECT_EQ(cloth::ChoosePath(cloth::PathName(simdPath), {AvxCpu, FullAvx512, ZmmSaved, Intel}), simdPath);
        EXPECT_STREQ(cloth::KernelOf(simdPath).Name, cloth::PathName(simdPath));
    }
    std::printf("Kernel in use: %s (default here: %s)\n", cloth::PathName(cloth::ChosenPath()),
                cloth::PathName(cloth::DefaultPath(here)));
}

} // namespace
