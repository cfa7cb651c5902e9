// Spring force and acceleration of one particle at a trial position.
#pragma once

#include "uCSType.h"

namespace cloth {

// Fixed physical constants; none of them is a setting.
inline constexpr double ParticleMass = 0.001;   ///< the spring force sum is divided by it
inline constexpr double Gravity = 0.4;          ///< subtracted from Z after that division
inline constexpr double MaxAcceleration = 0.48; ///< cap on the length of springs plus gravity

// Position half of the stage values: what a stage position function may read.
struct StagePositions {
    Dbl3D X0;  ///< the particle's Pos at the start of the step
    Dbl3D DX1; ///< Heun: start velocity; Runge-Kutta: first position increment
    Dbl3D DX2; ///< Heun: predicted velocity; Runge-Kutta: second position increment
    Dbl3D DX3; ///< Runge-Kutta: third position increment
    Dbl3D DX4; ///< Runge-Kutta: fourth position increment
};

// Velocity half: used by the Heun and Runge-Kutta methods alone.
struct StageVelocities {
    Dbl3D V0;  ///< the particle's Vel at the start of the step
    Dbl3D DV1; ///< Heun: acceleration at the start; Runge-Kutta: first velocity increment
    Dbl3D DV2; ///< Heun: acceleration at the predicted position; Runge-Kutta: second increment
    Dbl3D DV3; ///< Runge-Kutta: third velocity increment
    Dbl3D DV4; ///< Runge-Kutta: fourth velocity increment
};

// The stage values of one particle being integrated. The step keeps one
// block for each particle of the group it integrates together, on its own
// stack, so steps on different arrays may run on different threads at once.
// Every slot is written for a particle before it is read for that particle,
// so nothing carries over between particles.
struct StageScratch {
    StagePositions Position;
    StageVelocities Velocity;
};

// Gives the trial position of the particle from the position half. Plain
// function, no state: it only reads.
using StagePositionFn = Dbl3D (*)(const StagePositions &stage) noexcept;

// The start position X0: the first evaluation of every method. (The other
// stage position functions, which need TimeStep, are in Step.h.)
inline Dbl3D StageAtStart(const StagePositions &stage) noexcept
{
    return stage.X0;
}

// Acceleration of particle (an element of particles) at the trial position
// that stageFn gives from stage: its springs towards the neighbours'
// start-of-step Pos, divided by the mass, gravity, the length cap, then
// damping with the particle's own start-of-step Vel. A link whose Index lies
// outside the array contributes nothing and its neighbour is not read.
// Writes nothing. stageFn is asked once, and only if the particle has links:
// it is a pure function of a block that does not change during the
// evaluation, so asking it once per link would give the same bits each time.
Dbl3D ComputeAcceleration(const HostArray &particles, const ClothParticle &particle, StagePositionFn stageFn,
                          const StagePositions &stage, const ClothSettings &settings) noexcept;

} // namespace cloth
