// Spring force and acceleration of one particle at a trial position.
#pragma once

#include "dynamics/Lanes.h"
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

// ComputeAcceleration in two parts, for the step: the spring sum and the
// rest (mass, gravity, cap, damping). Each works on two evaluations at once,
// one in each lane of the SSE2 registers, with the same operations in the
// same order as ComputeAcceleration, so with the same bits. Splitting lets
// the step sum the springs of several particles before it finishes their
// accelerations (see Step.cpp). Every function here always takes the same
// instructions for a lane, so a particle gets the same bits, NaN payloads
// included, whichever lane and whichever place in a block it lands in.

// Spring sums of one particle at two trial positions (trial holds one per
// lane): the stages of one Heun or Runge-Kutta step. Each link is read once
// for both.
LaneVec SumSpringsOfOne(const HostArray &particles, const ClothParticle &particle, const LaneVec &trial,
                        const ClothSettings &settings) noexcept;

// The spring sum of one particle at one trial position (semi-implicit
// Euler), two links at a time, one per lane, added to the sum in list order.
// Which links share a register depends on the particle's own list alone.
Dbl3D SumSprings(const HostArray &particles, const ClothParticle &particle, Dbl3D trial,
                 const ClothSettings &settings) noexcept;

// The acceleration from the spring sums: divided by the mass, gravity, the
// cap, then damping with each lane's start-of-step velocity.
LaneVec FinishAcceleration(const LaneVec &force, const Dbl3D &firstVel, const Dbl3D &secondVel,
                           const ClothSettings &settings) noexcept;

} // namespace cloth
