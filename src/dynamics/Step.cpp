#include "dynamics/Step.h"

#include "dynamics/uDbl3D.h"
#include "uPluginDef.h"

namespace cloth {

void EulerStep(const HostArray &particles, ClothParticle &particle, const ClothSettings &settings,
               StageScratch &scratch) noexcept
{
    StagePositions &x = scratch.Position;
    x.X0 = particle.Pos;
    const Dbl3D a = ComputeAcceleration(particles, particle, StageAtStart, x, settings);

    const Dbl3D v = particle.Vel;
    Dbl3D newVel;
    newVel.X = v.X + (a.X * TimeStep);
    newVel.Y = v.Y + (a.Y * TimeStep);
    newVel.Z = v.Z + (a.Z * TimeStep);

    // The position moves with the velocity just computed.
    const Dbl3D p = particle.Pos;
    Dbl3D newPos;
    newPos.X = p.X + (newVel.X * TimeStep);
    newPos.Y = p.Y + (newVel.Y * TimeStep);
    newPos.Z = p.Z + (newVel.Z * TimeStep);

    particle.NewVel = newVel;
    particle.NewPos = newPos;
}

void HeunStep(const HostArray &particles, ClothParticle &particle, const ClothSettings &settings,
              StageScratch &scratch) noexcept
{
    StagePositions &x = scratch.Position;
    StageVelocities &v = scratch.Velocity;
    x.X0 = particle.Pos;
    v.V0 = particle.Vel;

    // Slopes at the start, stored as they are (not times TimeStep).
    v.DV1 = ComputeAcceleration(particles, particle, StageAtStart, x, settings);
    x.DX1 = v.V0;

    // Slope at the predicted position X0 + DX1 * TimeStep.
    v.DV2 = ComputeAcceleration(particles, particle, StagePredicted, x, settings);

    // The predicted velocity.
    const Dbl3D vel = particle.Vel;
    x.DX2.X = vel.X + (v.DV1.X * TimeStep);
    x.DX2.Y = vel.Y + (v.DV1.Y * TimeStep);
    x.DX2.Z = vel.Z + (v.DV1.Z * TimeStep);

    // Trapezoidal averages of the two slopes.
    Dbl3D newVel;
    newVel.X = vel.X + (((v.DV1.X + v.DV2.X) * TimeStep) / 2.0);
    newVel.Y = vel.Y + (((v.DV1.Y + v.DV2.Y) * TimeStep) / 2.0);
    newVel.Z = vel.Z + (((v.DV1.Z + v.DV2.Z) * TimeStep) / 2.0);

    const Dbl3D pos = particle.Pos;
    Dbl3D newPos;
    newPos.X = pos.X + (((x.DX1.X + x.DX2.X) * TimeStep) / 2.0);
    newPos.Y = pos.Y + (((x.DX1.Y + x.DX2.Y) * TimeStep) / 2.0);
    newPos.Z = pos.Z + (((x.DX1.Z + x.DX2.Z) * TimeStep) / 2.0);

    particle.NewVel = newVel;
    particle.NewPos = newPos;
}

namespace {

// Velocity increment a * TimeStep of one Runge-Kutta stage.
Dbl3D VelocityIncrement(Dbl3D a) noexcept
{
    return {a.X * TimeStep, a.Y * TimeStep, a.Z * TimeStep};
}

// (V0 + half of the previous velocity increment) * TimeStep.
Dbl3D HalfPositionIncrement(Dbl3D v0, Dbl3D dv) noexcept
{
    return {(v0.X + (dv.X / 2.0)) * TimeStep, (v0.Y + (dv.Y / 2.0)) * TimeStep, (v0.Z + (dv.Z / 2.0)) * TimeStep};
}

// Weighted sum start + ((d1 + ((d2 + d3) * 2)) + d4) / 6 of one component.
double RungeKuttaSum(double start, double d1, double d2, double d3, double d4) noexcept
{
    return start + (((d1 + ((d2 + d3) * 2.0)) + d4) / 6.0);
}

} // namespace

void RungeKutta4Step(const HostArray &particles, ClothParticle &particle, const ClothSettings &settings,
                     StageScratch &scratch) noexcept
{
    StagePositions &x = scratch.Position;
    StageVelocities &v = scratch.Velocity;
    x.X0 = particle.Pos;
    v.V0 = particle.Vel;

    // Each position increment is stored before the evaluation that reads it.
    v.DV1 = VelocityIncrement(ComputeAcceleration(particles, particle, StageAtStart, x, settings));
    x.DX1 = {v.V0.X * TimeStep, v.V0.Y * TimeStep, v.V0.Z * TimeStep};

    v.DV2 = VelocityIncrement(ComputeAcceleration(particles, particle, StageHalfDX1, x, settings));
    x.DX2 = HalfPositionIncrement(v.V0, v.DV1);

    v.DV3 = VelocityIncrement(ComputeAcceleration(particles, particle, StageHalfDX2, x, settings));
    x.DX3 = HalfPositionIncrement(v.V0, v.DV2);

    v.DV4 = VelocityIncrement(ComputeAcceleration(particles, particle, StageFullDX3, x, settings));
    x.DX4 = {(v.V0.X + v.DV3.X) * TimeStep, (v.V0.Y + v.DV3.Y) * TimeStep, (v.V0.Z + v.DV3.Z) * TimeStep};

    particle.NewVel = {RungeKuttaSum(v.V0.X, v.DV1.X, v.DV2.X, v.DV3.X, v.DV4.X),
                       RungeKuttaSum(v.V0.Y, v.DV1.Y, v.DV2.Y, v.DV3.Y, v.DV4.Y),
                       RungeKuttaSum(v.V0.Z, v.DV1.Z, v.DV2.Z, v.DV3.Z, v.DV4.Z)};
    particle.NewPos = {RungeKuttaSum(x.X0.X, x.DX1.X, x.DX2.X, x.DX3.X, x.DX4.X),
                       RungeKuttaSum(x.X0.Y, x.DX1.Y, x.DX2.Y, x.DX3.Y, x.DX4.Y),
                       RungeKuttaSum(x.X0.Z, x.DX1.Z, x.DX2.Z, x.DX3.Z, x.DX4.Z)};
}

void StepCloth(ClothParticle *const *particles, const ClothSettings &settings) noexcept
{
    const HostArray array = ReadHostArray(particles);
    StageScratch scratch{};

    // Integrate every particle against the start-of-step state; nothing
    // writes Pos or Vel before the commit, so the visiting order is free.
    for (std::int32_t i = 0; i < array.Count; ++i) {
        ClothParticle &particle = array.First[i];
        if (particle.Pinned != 0) {
            particle.NewPos = particle.Pos; // NewVel stays as it is
            continue;
        }
        switch (settings.Method) {
        case IntegrationHeun:
            HeunStep(array, particle, settings, scratch);
            break;
        case IntegrationRungeKutta4:
            RungeKutta4Step(array, particle, settings, scratch);
            break;
        default: // 0 and every unknown value
            EulerStep(array, particle, settings, scratch);
            break;
        }
    }

    CommitNewState(particles);
}

} // namespace cloth
