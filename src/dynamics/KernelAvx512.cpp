// The step at the width of LanesAvx512.h. Built with that width's target flags
// (CMakeLists.txt); runs only where the processor supports them (Kernel.cpp).
#include "dynamics/LanesAvx512.h"

#include "dynamics/LaneKernel.h"

namespace cloth {

const Kernel Avx512Kernel{lanes::Avx512::Name, &Integrate<lanes::Avx512>, &AccelerationAt<lanes::Avx512>};

} // namespace cloth
