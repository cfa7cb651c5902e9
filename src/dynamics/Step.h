// The cloth time step: the driver and the three integration methods.
#pragma once

#include "dynamics/Acceleration.h"
#include "dynamics/uDbl3D.h"
#include "uCSType.h"

namespace cloth {

// Length of one step; fixed, not a setting.
inline constexpr double TimeStep = 0.005;

// The stage position functions of the Heun and Runge-Kutta methods: the
// product first, then the sum with X0 as the first operand. Inline, since
// the step asks each of them once per particle.

// X0 + DX1 * TimeStep: Heun's predicted position.
inline Dbl3D StagePredicted(const StagePositions &stage) noexcept
{
    return VecAdd(stage.X0, VecScale(stage.DX1, TimeStep));
}

// X0 + DX1 * 0.5: Runge-Kutta's second evaluation.
inline Dbl3D StageHalfDX1(const StagePositions &stage) noexcept
{
    return VecAdd(stage.X0, VecScale(stage.DX1, 0.5));
}

// X0 + DX2 * 0.5: Runge-Kutta's third evaluation.
inline Dbl3D StageHalfDX2(const StagePositions &stage) noexcept
{
    return VecAdd(stage.X0, VecScale(stage.DX2, 0.5));
}

// X0 + DX3: Runge-Kutta's fourth evaluation.
inline Dbl3D StageFullDX3(const StagePositions &stage) noexcept
{
    return VecAdd(stage.X0, stage.DX3);
}

// Advances every particle of the host's array by one TimeStep and commits the
// new state. A null variable or a count of 0 or less changes nothing. The
// settings are read only for unpinned particles. Allocates nothing and keeps
// no state, so different arrays may be stepped on different threads at once.
void StepCloth(ClothParticle *const *particles, const ClothSettings &settings) noexcept;

// Free particles are integrated in groups of up to this many, stage by
// stage: the spring sums of the whole group first, then the rest of their
// accelerations, then their updates. The tail of an acceleration is a chain
// of divisions and a square root that would leave the divider idle if the
// next spring sum had to wait for it; within a group the tails of one
// particle run beside the sums and tails of the others.
inline constexpr std::int32_t GroupSize = 16;

// Free particles of the array that are integrated together, in index order.
struct ParticleGroup {
    ClothParticle *Members[GroupSize];
    std::int32_t Count; ///< 1 to GroupSize
};

// The methods. Each advances every particle of the group exactly as the
// method does for one particle: it reads the particle's Pos and Vel (and,
// through the force evaluation, its links and its neighbours' Pos), writes
// its NewVel and NewPos and its own block of scratch (scratch[i] for
// group.Members[i]), and nothing else.

// Semi-implicit Euler: velocity first, then position with the new velocity.
void EulerStep(const HostArray &particles, const ParticleGroup &group, const ClothSettings &settings,
               StageScratch *scratch) noexcept;
// Heun's predictor-corrector: the average of the slopes at the start and at
// the predicted position.
void HeunStep(const HostArray &particles, const ParticleGroup &group, const ClothSettings &settings,
              StageScratch *scratch) noexcept;
// Classical fourth-order Runge-Kutta, weights 1, 2, 2, 1 over 6.
void RungeKutta4Step(const HostArray &particles, const ParticleGroup &group, const ClothSettings &settings,
                     StageScratch *scratch) noexcept;

} // namespace cloth
