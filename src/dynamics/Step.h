// The cloth time step.
#pragma once

#include <cloth/ClothPlugin.h>

namespace cloth {

// Advances every particle of the host's array by one TimeStep and commits the
// new state. A null variable or a count of 0 or less changes nothing. The
// settings are read only for unpinned particles. Allocates nothing and keeps
// no state, so different arrays may be stepped on different threads at once.
void StepCloth(ClothParticle *const *particles, const ClothSettings &settings) noexcept;

} // namespace cloth
