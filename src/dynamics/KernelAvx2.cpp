// SPDX-License-Identifier: MIT
// The step at the width of WidthAvx2.h. Built with that width's target flags
// (CMakeLists.txt); runs only where the processor supports them (Kernel.cpp).
#include "dynamics/WidthAvx2.h"

#include "dynamics/LaneKernel.h"

namespace cloth {

const Kernel Avx2Kernel = KernelAt<width::Avx2>();

} // namespace cloth
