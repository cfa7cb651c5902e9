// ComputeAcceleration in two parts, for the step: the spring sum and the
// rest (mass, gravity, cap, damping), two evaluations at a time.
#pragma once

#include "dynamics/Acceleration.h"
#include "dynamics/Lanes.h"
#include "uCSType.h"

namespace cloth {

// Each function works on two evaluations at once, one in each lane of the
// SSE2 registers, with the same operations in the same order as
// ComputeAcceleration, so with the same bits. Splitting lets the step sum
// the springs of a group of particles before it finishes their
// accelerations (see Step.h). A lane always takes the same instructions, so
// a particle gets the same bits, NaN payloads included, whichever lane and
// whichever place in a group it lands in.

// Spring sums of one particle at two trial positions (trial holds one per
// lane): the stages of one Heun or Runge-Kutta step. Each link is read once
// for both.
LaneVec SumSpringsOfOne(const HostArray &particles, const ClothParticle &particle, const LaneVec &trial,
                        const ClothSettings &settings) noexcept;

// The spring sums of two particles (semi-implicit Euler), a in the first
// lane and b in the second, each at its trial position in trial; b may be a
// itself. Which particle shares the registers changes no bit of either sum.
LaneVec SumSpringsOfTwo(const HostArray &particles, const ClothParticle &a, const ClothParticle &b,
                        const LaneVec &trial, const ClothSettings &settings) noexcept;

// The acceleration from the spring sums: divided by the mass, gravity, the
// cap, then damping with each lane's start-of-step velocity.
LaneVec FinishAcceleration(const LaneVec &force, const Dbl3D &firstVel, const Dbl3D &secondVel,
                           const ClothSettings &settings) noexcept;

} // namespace cloth
