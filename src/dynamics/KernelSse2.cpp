// SPDX-License-Identifier: MIT
// The step at the width of WidthSse2.h. Built with that width's target flags
// (CMakeLists.txt); runs only where the processor supports them (Kernel.cpp).
#include "dynamics/WidthSse2.h"

#include "dynamics/LaneKernel.h"

namespace cloth {

const Kernel Sse2Kernel = KernelAt<width::Sse2>();

} // namespace cloth
