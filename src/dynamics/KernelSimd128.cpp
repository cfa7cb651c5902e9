// SPDX-License-Identifier: MIT
// The step at the width of WidthSimd128.h: the WebAssembly module's only
// kernel, built with -msimd128 (cmake/toolchains/wasm32.cmake).
#include "dynamics/WidthSimd128.h"

#include "dynamics/LaneKernel.h"

namespace cloth {

const Kernel Simd128Kernel = KernelAt<width::Simd128>();

} // namespace cloth
