// The step at the width of LanesAvx2.h. Built with that width's target flags
// (CMakeLists.txt); runs only where the processor supports them (Kernel.cpp).
#include "dynamics/LanesAvx2.h"

#include "dynamics/LaneKernel.h"

namespace cloth {

const Kernel Avx2Kernel{lanes::Avx2::Name, &Integrate<lanes::Avx2>, &AccelerationAt<lanes::Avx2>};

} // namespace cloth
