// SPDX-License-Identifier: MIT
// Which vector path the step takes: a pure decision over the processor's
// identification words and the state that its operating system saves, and a
// thin shell that reads those words from the real registers.
//
// A path is usable only where the processor has its instructions and the
// operating system saves and restores the registers that they use; running
// it anywhere else ends the host with an illegal instruction. Among the
// usable paths the default is the one that runs fastest on that kind of
// processor, which the vendor tells (see DefaultPath). So the decision rests
// on the words and nothing else, no clock and no trial run: it is the same
// on every run, and it can be checked for any processor and system, not only
// the one that runs the tests.
#pragma once

#include <array>
#include <cstdint>

namespace cloth {

#if defined(__wasm__)
// WebAssembly has one path, fixed when the module is built: SIMD128, two
// doubles per register. Nothing is asked of the processor and nothing reads
// CLOTH_SIMD.
enum class SimdPath : std::uint8_t { Simd128 };
inline constexpr int SimdPathCount = 1;
inline constexpr const char *PathNames[SimdPathCount] = {"simd128"};
#else
enum class SimdPath : std::uint8_t { Sse2, Avx2, Avx512 };
inline constexpr int SimdPathCount = 3;

// The paths as CLOTH_SIMD names them, indexed by SimdPath.
inline constexpr const char *PathNames[SimdPathCount] = {"sse2", "avx2", "avx512"};
#endif

const char *PathName(SimdPath path) noexcept;

#if !defined(__wasm__)

// The words that decide which paths can run, and which of them is fastest.
struct CpuWords {
    std::uint32_t Leaf1Ecx = 0; ///< CPUID leaf 1, ECX: OSXSAVE (bit 27), AVX (28)
    std::uint32_t Leaf7Ebx = 0; ///< CPUID leaf 7 subleaf 0, EBX: AVX2 (5), AVX-512 F (16), DQ (17), VL (31)
    /// XCR0, the register state that the operating system saves. XGETBV
    /// exists only where OSXSAVE is set; elsewhere this is 0 and not used.
    std::uint64_t Xcr0 = 0;
    /// CPUID leaf 0, EBX, EDX and ECX: the vendor's name, twelve characters
    /// in this order ("GenuineIntel", "AuthenticAMD").
    std::array<std::uint32_t, 3> Vendor{};
};

// The vendors whose processors the default path tells apart.
enum class CpuVendor : std::uint8_t { Other, Intel, Amd, Hygon };

// The vendor that words.Vendor names; Other for any other name, or none.
CpuVendor VendorOf(const CpuWords &words) noexcept;

// Bit (1 << path) for every path that can run with these words. SSE2 is part
// of every x86-64 processor and always there; AVX2 needs AVX and AVX2 and
// the SSE and AVX state saved; AVX-512 needs all that, AVX-512 F, DQ and VL,
// and the opmask and both ZMM parts saved as well. Xcr0 counts only where
// OSXSAVE is set.
unsigned SupportedPaths(const CpuWords &words) noexcept;

// How the words are read: CPUID of a leaf and subleaf (false where the
// processor has no such leaf) and XGETBV of XCR0.
struct CpuProbe {
    bool (*Cpuid)(unsigned leaf, unsigned subleaf, std::uint32_t (&regs)[4]) noexcept; ///< EAX, EBX, ECX, EDX
    std::uint64_t (*Xgetbv)() noexcept;
};

// This processor's registers.
extern const CpuProbe ThisProcessor;

// The words through probe; XGETBV only where OSXSAVE is set.
CpuWords ReadCpuWords(const CpuProbe &probe) noexcept;

// SupportedPaths(ReadCpuWords(ThisProcessor)).
unsigned SupportedPaths() noexcept;

// The path that runs fastest on this kind of processor, among those it
// supports. Every exact link evaluation needs a square root and three
// divisions, so how the divider's throughput grows with the width decides:
// - AMD and Hygon (the Zen cores): a division costs about the same number
//   of cycles per instruction at every width (on Zen 5 about 3.9), so each
//   doubling of the width nearly halves the divider's time: the widest path.
// - Intel: the divider handles the same number of elements per cycle at
//   every width (on the Sapphire Rapids kind about 2 cycles per division
//   of a double, in xmm, ymm and zmm alike), so width buys no division,
//   and there the AVX-512 path took 1.15 to 1.32 times as long as the
//   faster of AVX2 and SSE2. So AVX2 where the processor has it: its loads,
//   transposes and products still take half the instructions of SSE2's.
// - Any other vendor, or none named (a virtual machine may hide it): the
//   widest path.
SimdPath DefaultPath(const CpuWords &words) noexcept;

// The path to use: the one that request (CLOTH_SIMD) names, "sse2", "avx2"
// or "avx512", if words support it, else the widest supported one that is
// no wider; a request that is null or names no path leaves it to
// DefaultPath. SSE2 is always there.
SimdPath ChoosePath(const char *request, const CpuWords &words) noexcept;
#endif

// ChoosePath(CLOTH_SIMD, ReadCpuWords(ThisProcessor)), fixed when the module loads
// (SimdPath::Simd128 on WebAssembly). The one place that decides which path
// runs: the step takes it, and the tests and benchmarks ask it which one
// they measure.
SimdPath ChosenPath() noexcept;

} // namespace cloth
