// The cloth time step.
#pragma once

#include "uCSType.h"

namespace cloth {

// Advances every particle of the host's array by one time step.
void StepCloth(ClothParticle *const *particles, const ClothSettings &settings) noexcept;

} // namespace cloth
