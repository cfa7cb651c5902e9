// SPDX-License-Identifier: MIT
// Which vector path the step takes: a pure decision over the processor's
// identification words and the state that its operating system saves, and a
// thin shell that reads those words from the real registers.
//
// A path is usable only where the processor has its instructions and the
// operating system saves and restores the registers that they use; running
// it anywhere else ends the host with an illegal instruction. So the
// decision rests on three words and nothing else, and it can be checked for
// any processor and system, not only the one that runs the tests.
#pragma once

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

// The words that decide which paths can run.
struct CpuWords {
    std::uint32_t Leaf1Ecx = 0; ///< CPUID leaf 1, ECX: OSXSAVE (bit 27), AVX (28)
    std::uint32_t Leaf7Ebx = 0; ///< CPUID leaf 7 subleaf 0, EBX: AVX2 (5), AVX-512 F (16), DQ (17), VL (31)
    /// XCR0, the register state that the operating system saves. XGETBV
    /// exists only where OSXSAVE is set; elsewhere this is 0 and not used.
    std::uint64_t Xcr0 = 0;
};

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

// The path to use: the one that request names ("sse2", "avx2", "avx512";
// null or anything else names none) if supported, else the widest one
// supported that is no wider than the request. SSE2 is always there.
SimdPath ChoosePath(const char *request, unsigned supported) noexcept;
#endif

// ChoosePath(CLOTH_SIMD, SupportedPaths()), fixed when the module loads
// (SimdPath::Simd128 on WebAssembly). The one place that decides which path
// runs: the step takes it, and the tests and benchmarks ask it which one
// they measure.
SimdPath ChosenPath() noexcept;

} // namespace cloth
