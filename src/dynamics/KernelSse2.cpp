// The step at the width of LanesSse2.h. Built with that width's target flags
// (CMakeLists.txt); runs only where the processor supports them (Kernel.cpp).
#include "dynamics/LanesSse2.h"

#include "dynamics/LaneKernel.h"

namespace cloth {

const Kernel Sse2Kernel{lanes::Sse2::Name, &Integrate<lanes::Sse2>, &AccelerationAt<lanes::Sse2>};

} // namespace cloth
