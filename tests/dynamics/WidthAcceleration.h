// SPDX-License-Identifier: MIT
// The acceleration of one particle at each width, for the tests: springs,
// mass, gravity, cap and damping at a trial position, as every integration
// method evaluates them. Built from the step's own formulas with each
// width's flags, in a library of the tests' own: the module ships none of it.
// Call a width only where PathChoice says that it runs.
#pragma once

#include "uCSType.h"

namespace clothtest {

using AccelerationFn = Dbl3D (*)(const cloth::HostArray &array, const ClothParticle &particle, const Dbl3D &trial,
                                 const ClothSettings &settings) noexcept;

extern const AccelerationFn Sse2Acceleration;
extern const AccelerationFn Avx2Acceleration;
extern const AccelerationFn Avx512Acceleration;

} // namespace clothtest
