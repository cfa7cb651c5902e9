// SPDX-License-Identifier: MIT
// White-box access to the step's kernels, one per vector width.
#pragma once

#include "DynamicsSupport.h"
#include "WidthAcceleration.h"

#include "dynamics/Kernel.h"

#include <vector>

namespace clothtest {

// The kernels this machine can run, narrowest first (SSE2 always). The
// first call prints a note for each one it cannot, since their tests then
// do not run here.
std::vector<const cloth::Kernel *> RunnableKernels();

// The acceleration at each width that this machine runs, narrowest first.
struct NamedAcceleration {
    const char *Name; ///< the width's path, as CLOTH_SIMD names it
    AccelerationFn Of;
};
std::vector<NamedAcceleration> RunnableAccelerations();

// One step of the cloth with the kernel, committed as the module commits.
void KernelStep(const cloth::Kernel &kernel, const TestCloth &cloth, const ClothSettings &settings);

} // namespace clothtest
