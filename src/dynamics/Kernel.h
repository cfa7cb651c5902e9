// SPDX-License-Identifier: MIT
// The step's arithmetic at each vector width, and the kernel of each path.
//
// Each kernel is built from the one template source LaneKernel.h in its own
// translation unit with its own target flags. Every kernel gives every
// particle the same bits, NaN payloads included: the path chosen changes
// the speed, never a result.
#pragma once

#include "dynamics/PathChoice.h"
#include "uCSType.h"

namespace cloth {

struct Kernel {
    const char *Name; ///< as CLOTH_SIMD names the path: "sse2", "avx2", "avx512" ("simd128": WebAssembly)
    // Writes NewPos and NewVel of every particle of a non-empty array (for a
    // pinned one NewPos only); reads Pos, Vel, the links and the settings.
    void (*Integrate)(const HostArray &array, const ClothSettings &settings) noexcept;
};

#if defined(__wasm__)
extern const Kernel Simd128Kernel;
#else
extern const Kernel Sse2Kernel;
extern const Kernel Avx2Kernel;
extern const Kernel Avx512Kernel;
#endif

const Kernel &KernelOf(SimdPath path) noexcept;

} // namespace cloth
