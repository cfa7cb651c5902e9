#include "dynamics/Step.h"

#include "dynamics/Lanes.h"
#include "dynamics/uDbl3D.h"
#include "uPluginDef.h"

namespace cloth {

void EulerStep(const HostArray &particles, ClothParticle &particle, const ClothSettings &settings,
               StageScratch &scratch) noexcept
{
    // The particle in both lanes: the same instructions as for every other
    // particle of an Euler step, so the same bits, NaN payloads included.
    EulerStepPair(particles, particle, particle, settings, scratch, scratch);
}

// Out of line, so that one copy of this code serves every particle: a
// compiler may order the operands of a commutative + or * differently in
// each copy it makes, which changes nothing but which NaN payload wins.
[[gnu::noinline]] void EulerStepPair(const HostArray &particles, ClothParticle &first, ClothParticle &second,
                                     const ClothSettings &settings, StageScratch &firstScratch,
                                     StageScratch &secondScratch) noexcept
{
    StagePositions &x1 = firstScratch.Position;
    StagePositions &x2 = secondScratch.Position;
    x1.X0 = first.Pos;
    x2.X0 = second.Pos;
    Dbl3D a1;
    Dbl3D a2;
    ComputeAccelerationPair(particles, first, StageAtStart(x1), second, StageAtStart(x2), settings, a1, a2);

    // The velocity first, then the position with the velocity just computed;
    // each product is formed first and then added.
    const Lanes timeStep = Both(TimeStep);
    const LaneVec newVel = Add(Each(first.Vel, second.Vel), Scale(Each(a1, a2), timeStep));
    const LaneVec newPos = Add(Each(first.Pos, second.Pos), Scale(newVel, timeStep));
    Store(newVel, first.NewVel, second.NewVel);
    Store(newPos, first.NewPos, second.NewPos);
}

void HeunStep(const HostArray &particles, ClothParticle &particle, const ClothSettings &settings,
              StageScratch &scratch) noexcept
{
    StagePositions &x = scratch.Position;
    StageVelocities &v = scratch.Velocity;
    x.X0 = particle.Pos;
    v.V0 = particle.Vel;

    // The predicted position X0 + DX1 * TimeStep needs the start velocity
    // only, not the first slope: both slopes are evaluated at once, the one
    // at the start in the first lane and the one at the predicted position in
    // the second. Slopes are stored as they are (not times TimeStep).
    x.DX1 = v.V0;
    ComputeAccelerationStages(particles, particle, StageAtStart(x), StagePredicted(x), settings, v.DV1, v.DV2);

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
    // The stages come in two independent pairs: DX1 needs only V0, so the
    // first two evaluations run at once; DX2 needs the first and DX3 the
    // second, so the last two run at once after them.
    Dbl3D a1;
    Dbl3D a2;
    x.DX1 = {v.V0.X * TimeStep, v.V0.Y * TimeStep, v.V0.Z * TimeStep};
    ComputeAccelerationStages(particles, particle, StageAtStart(x), StageHalfDX1(x), settings, a1, a2);
    v.DV1 = VelocityIncrement(a1);
    v.DV2 = VelocityIncrement(a2);

    Dbl3D a3;
    Dbl3D a4;
    x.DX2 = HalfPositionIncrement(v.V0, v.DV1);
    x.DX3 = HalfPositionIncrement(v.V0, v.DV2);
    ComputeAccelerationStages(particles, particle, StageHalfDX2(x), StageFullDX3(x), settings, a3, a4);
    v.DV3 = VelocityIncrement(a3);
    v.DV4 = VelocityIncrement(a4);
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
    StageScratch pairedScratch{};
    // Semi-implicit Euler evaluates each particle once, so its particles go
    // two at a time, one per lane; a free particle waits here for the next.
    ClothParticle *waiting = nullptr;

    // Integrate every particle against the start-of-step state; nothing
    // writes Pos or Vel before the commit, so the visiting order is free, and
    // a waiting particle may get its NewPos and NewVel after later ones.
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
            if (waiting == nullptr) {
                waiting = &particle;
            } else {
                EulerStepPair(array, *waiting, particle, settings, scratch, pairedScratch);
                waiting = nullptr;
            }
            break;
        }
    }
    if (waiting != nullptr) {
        EulerStep(array, *waiting, settings, scratch);
    }

    CommitNewState(particles);
}

} // namespace cloth
