#include "dynamics/Step.h"

namespace cloth {

void StepCloth(ClothParticle *const * /*particles*/, const ClothSettings & /*settings*/) noexcept
{
    // Not implemented yet: the step changes nothing.
}

} // namespace cloth
