// SPDX-License-Identifier: MIT
// The step at the width of WidthAvx512.h. Built with that width's target flags
// (CMakeLists.txt); runs only where the processor supports them (Kernel.cpp).
#include "dynamics/WidthAvx512.h"

#include "dynamics/LaneKernel.h"

namespace cloth {

const Kernel Avx512Kernel = KernelAt<width::Avx512>();

} // namespace cloth
