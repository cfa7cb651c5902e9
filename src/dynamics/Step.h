// The cloth time step: the driver and the three integration methods.
#pragma once

#include "dynamics/Acceleration.h"
#include "uCSType.h"

namespace cloth {

// Length of one step; fixed, not a setting.
inline constexpr double TimeStep = 0.005;

// Advances every particle of the host's array by one TimeStep and commits the
// new state. A null variable or a count of 0 or less changes nothing. The
// settings are read only for unpinned particles. Allocates nothing and keeps
// no state, so different arrays may be stepped on different threads at once.
void StepCloth(ClothParticle *const *particles, const ClothSettings &settings) noexcept;

// The per-particle methods. Each reads particle's Pos and Vel (and, through
// ComputeAcceleration, its links and neighbours' Pos), writes its NewVel and
// NewPos and slots of scratch, and nothing else.

// Semi-implicit Euler: velocity first, then position with the new velocity.
void EulerStep(const HostArray &particles, ClothParticle &particle, const ClothSettings &settings,
               StageScratch &scratch) noexcept;
// EulerStep for two different particles at once, one per lane of the force
// evaluation; each has its own scratch block.
void EulerStepPair(const HostArray &particles, ClothParticle &first, ClothParticle &second,
                   const ClothSettings &settings, StageScratch &firstScratch, StageScratch &secondScratch) noexcept;
// Heun's predictor-corrector: the average of the slopes at the start and at
// the predicted position.
void HeunStep(const HostArray &particles, ClothParticle &particle, const ClothSettings &settings,
              StageScratch &scratch) noexcept;
// Classical fourth-order Runge-Kutta, weights 1, 2, 2, 1 over 6.
void RungeKutta4Step(const HostArray &particles, ClothParticle &particle, const ClothSettings &settings,
                     StageScratch &scratch) noexcept;

} // namespace cloth
