// The step's arithmetic at each vector width, and the width the module uses.
//
// Each kernel is built from the one template source LaneKernel.h in its own
// translation unit with its own target flags. Every kernel gives every
// particle the same bits, NaN payloads included: the path chosen changes
// the speed, never a result.
#pragma once

#include "uCSType.h"

#include <cstdint>

namespace cloth {

enum class SimdPath : std::uint8_t { Sse2, Avx2, Avx512 };
inline constexpr int SimdPathCount = 3;

struct Kernel {
    const char *Name; ///< as CLOTH_SIMD names the path: "sse2", "avx2", "avx512"
    // Writes NewPos and NewVel of every particle of a non-empty array (for a
    // pinned one NewPos only); reads Pos, Vel, the links and the settings.
    void (*Integrate)(const HostArray &array, const ClothSettings &settings) noexcept;
    // The acceleration of particle (an element of array) at trial: springs,
    // mass, gravity, cap, damping, as every method evaluates it. For tests.
    Dbl3D (*Acceleration)(const HostArray &array, const ClothParticle &particle, const Dbl3D &trial,
                          const ClothSettings &settings) noexcept;
};

extern const Kernel Sse2Kernel;
extern const Kernel Avx2Kernel;
extern const Kernel Avx512Kernel;

const Kernel &KernelOf(SimdPath path) noexcept;

// Bit (1 << path) for every path that this processor has and its operating
// system enables (CPUID for the instructions, XGETBV for the saved state).
unsigned SupportedPaths() noexcept;

// The path to use: the one that request names ("sse2", "avx2", "avx512";
// null or anything else names none) if supported, else the widest one
// supported that is no wider than the request. SSE2 is always there.
SimdPath ChoosePath(const char *request, unsigned supported) noexcept;

// ChoosePath(CLOTH_SIMD, SupportedPaths()), fixed when the module loads.
SimdPath ChosenPath() noexcept;

} // namespace cloth
