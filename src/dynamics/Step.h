// SPDX-License-Identifier: MIT
// The cloth time step: the integration of every particle by the chosen
// kernel, then the commit of the new state.
#pragma once

#include "uCSType.h"

namespace cloth {

// Advances every particle of the host's array by one TimeStep and commits the
// new state. A null variable or a count of 0 or less changes nothing. The
// settings are read only for unpinned particles. Allocates nothing and keeps
// no state, so different arrays may be stepped on different threads at once.
void StepCloth(ClothParticle *const *variable, const ClothSettings &settings) noexcept;

// Ends a step on the array that the step read: for every particle, pinned
// or not, Pos <- NewPos, Vel <- NewVel, then NewVel and NewPos <- (0,0,0).
void CommitNewState(const HostArray &array) noexcept;

} // namespace cloth
