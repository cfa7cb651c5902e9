// SPDX-License-Identifier: MIT
// Which kernel the step uses: of those that the processor has and the
// operating system enables, the fastest on that kind of processor, unless
// CLOTH_SIMD names another. The choice is made once, when the module loads,
// and never changes. The WebAssembly module has one kernel, fixed when it is
// built.
#include "dynamics/PathChoice.h"

#if !defined(__wasm__)
#include <cpuid.h>

#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#endif

namespace cloth {

const char *PathName(SimdPath path) noexcept
{
    return PathNames[static_cast<int>(path)];
}

#if defined(__wasm__)

SimdPath ChosenPath() noexcept
{
    return SimdPath::Simd128;
}

#else

namespace {

constexpr unsigned Bit(SimdPath path) noexcept
{
    return 1U << static_cast<unsigned>(path);
}

bool Has(std::uint64_t word, unsigned bit) noexcept
{
    return ((word >> bit) & 1U) != 0;
}

// CPUID leaf 1, ECX.
constexpr unsigned OsXsaveBit = 27; // XGETBV is there and XCR0 means something
constexpr unsigned AvxBit = 28;
// CPUID leaf 7 subleaf 0, EBX.
constexpr unsigned Avx2Bit = 5;
constexpr unsigned Avx512FBit = 16;
constexpr unsigned Avx512DqBit = 17;
constexpr unsigned Avx512VlBit = 31;
// XCR0: the SSE and AVX halves of the YMM registers; then the opmask
// registers, the upper halves of ZMM0 to ZMM15 and ZMM16 to ZMM31 whole.
constexpr std::uint64_t YmmState = 0x6;
constexpr std::uint64_t ZmmState = YmmState | 0xE0;

bool Saves(std::uint64_t xcr0, std::uint64_t state) noexcept
{
    return (xcr0 & state) == state;
}

// The vendor's name as CPUID leaf 0 gives it in EBX, EDX and ECX: four
// characters of the name to each, the first in the low byte.
constexpr std::array<std::uint32_t, 3> VendorWords(const char (&name)[13]) noexcept
{
    std::array<std::uint32_t, 3> words{};
    for (std::size_t k = 0; k < 12; ++k) {
        words[k / 4] |= static_cast<std::uint32_t>(static_cast<unsigned char>(name[k])) << (8 * (k % 4));
    }
    return words;
}

// The widest of the supported paths that is no wider than most.
SimdPath WidestUpTo(int most, unsigned supported) noexcept
{
    for (int path = most; path > 0; --path) {
        if (((supported >> path) & 1U) != 0) {
            return static_cast<SimdPath>(path);
        }
    }
    return SimdPath::Sse2;
}

} // namespace

unsigned SupportedPaths(const CpuWords &words) noexcept
{
    unsigned paths = Bit(SimdPath::Sse2);
    if (!Has(words.Leaf1Ecx, OsXsaveBit) || !Has(words.Leaf1Ecx, AvxBit) || !Saves(words.Xcr0, YmmState) ||
        !Has(words.Leaf7Ebx, Avx2Bit)) {
        return paths;
    }
    paths |= Bit(SimdPath::Avx2);
    if (Has(words.Leaf7Ebx, Avx512FBit) && Has(words.Leaf7Ebx, Avx512DqBit) && Has(words.Leaf7Ebx, Avx512VlBit) &&
        Saves(words.Xcr0, ZmmState)) {
        paths |= Bit(SimdPath::Avx512);
    }
    return paths;
}

CpuVendor VendorOf(const CpuWords &words) noexcept
{
    if (words.Vendor == VendorWords("GenuineIntel")) {
        return CpuVendor::Intel;
    }
    if (words.Vendor == VendorWords("AuthenticAMD")) {
        return CpuVendor::Amd;
    }
    if (words.Vendor == VendorWords("HygonGenuine")) {
        return CpuVendor::Hygon;
    }
    return CpuVendor::Other;
}

SimdPath DefaultPath(const CpuWords &words) noexcept
{
    // At most AVX2 where the divider does not gain from width.
    const int most = VendorOf(words) == CpuVendor::Intel ? static_cast<int>(SimdPath::Avx2) : SimdPathCount - 1;
    return WidestUpTo(most, SupportedPaths(words));
}

CpuWords ReadCpuWords(const CpuProbe &probe) noexcept
{
    CpuWords words;
    std::uint32_t regs[4] = {};
    if (probe.Cpuid(0, 0, regs)) {
        words.Vendor = {regs[1], regs[3], regs[2]};
    }
    if (probe.Cpuid(1, 0, regs)) {
        words.Leaf1Ecx = regs[2];
    }
    if (probe.Cpuid(7, 0, regs)) {
        words.Leaf7Ebx = regs[1];
    }
    if (Has(words.Leaf1Ecx, OsXsaveBit)) {
        words.Xcr0 = probe.Xgetbv();
    }
    return words;
}

namespace {

bool RealCpuid(unsigned leaf, unsigned subleaf, std::uint32_t (&regs)[4]) noexcept
{
    return __get_cpuid_count(leaf, subleaf, &regs[0], &regs[1], &regs[2], &regs[3]) != 0;
}

std::uint64_t RealXgetbv() noexcept
{
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

} // namespace

const CpuProbe ThisProcessor{&RealCpuid, &RealXgetbv};

unsigned SupportedPaths() noexcept
{
    return SupportedPaths(ReadCpuWords(ThisProcessor));
}

SimdPath ChoosePath(const char *request, const CpuWords &words) noexcept
{
    int named = -1;
    for (int path = 0; request != nullptr && path < SimdPathCount; ++path) {
        if (std::strcmp(request, PathNames[path]) == 0) {
            named = path;
        }
    }
    return named < 0 ? DefaultPath(words) : WidestUpTo(named, SupportedPaths(words));
}

namespace {

// Read once while the module loads, like the decimal separator; a host that
// changes CLOTH_SIMD later changes nothing.
const SimdPath LoadedPath = ChoosePath(std::getenv("CLOTH_SIMD"), ReadCpuWords(ThisProcessor));

} // namespace

SimdPath ChosenPath() noexcept
{
    return LoadedPath;
}

#endif

} // namespace cloth
