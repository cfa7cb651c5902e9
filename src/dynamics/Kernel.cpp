// SPDX-License-Identifier: MIT
// The kernel of each path; PathChoice.cpp decides which one runs.
#include "dynamics/Kernel.h"

namespace cloth {

#if defined(__wasm__)

const Kernel &KernelOf(SimdPath /*path*/) noexcept
{
    return Simd128Kernel;
}

#else

const Kernel &KernelOf(SimdPath path) noexcept
{
    switch (path) {
    case SimdPath::Avx512:
        return Avx512Kernel;
    case SimdPath::Avx2:
        return Avx2Kernel;
    default:
        return Sse2Kernel;
    }
}

#endif

} // namespace cloth
