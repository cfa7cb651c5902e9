#include "dynamics/Step.h"

#include "dynamics/AccelerationLanes.h"
#include "dynamics/Lanes.h"
#include "dynamics/uDbl3D.h"
#include "uPluginDef.h"

namespace cloth {

// Per-particle arithmetic lives in functions that are never inlined, so one
// copy of the code serves every particle: a compiler may order the operands
// of a commutative + or * differently in each copy it makes, which changes
// no number but which NaN payload wins.

namespace {

// The semi-implicit Euler update of two particles, one per lane: the
// velocity first, then the position with the velocity just computed; each
// product formed first and then added.
[[gnu::noinline]] void EulerUpdate(ClothParticle &first, ClothParticle &second, const LaneVec &a) noexcept
{
    const Lanes timeStep = Both(TimeStep);
    const LaneVec newVel = Add(Each(first.Vel, second.Vel), Scale(a, timeStep));
    const LaneVec newPos = Add(Each(first.Pos, second.Pos), Scale(newVel, timeStep));
    Store(newVel, first.NewVel, second.NewVel);
    Store(newPos, first.NewPos, second.NewPos);
}

} // namespace

void EulerStep(const HostArray &particles, const ParticleGroup &group, const ClothSettings &settings,
               StageScratch *scratch) noexcept
{
    // Two particles at a time, one per lane: the spring sums, then the rest
    // of the accelerations and the updates. An odd last particle shares the
    // registers with itself, so every particle takes the same instructions.
    LaneVec force[GroupSize / 2];
    for (std::int32_t i = 0; i < group.Count; i += 2) {
        const std::int32_t j = (i + 1 < group.Count) ? i + 1 : i;
        StagePositions &first = scratch[i].Position;
        StagePositions &second = scratch[j].Position;
        first.X0 = group.Members[i]->Pos;
        second.X0 = group.Members[j]->Pos;
        force[i / 2] = SumSpringsOfTwo(particles, *group.Members[i], *group.Members[j],
                                       Each(StageAtStart(first), StageAtStart(second)), settings);
    }
    for (std::int32_t i = 0; i < group.Count; i += 2) {
        const std::int32_t j = (i + 1 < group.Count) ? i + 1 : i;
        ClothParticle &first = *group.Members[i];
        ClothParticle &second = *group.Members[j];
        EulerUpdate(first, second, FinishAcceleration(force[i / 2], first.Vel, second.Vel, settings));
    }
}

namespace {

// Heun, after both slopes are known.
[[gnu::noinline]] void HeunUpdate(ClothParticle &particle, StageScratch &scratch) noexcept
{
    StagePositions &x = scratch.Position;
    const StageVelocities &v = scratch.Velocity;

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

} // namespace

void HeunStep(const HostArray &particles, const ParticleGroup &group, const ClothSettings &settings,
              StageScratch *scratch) noexcept
{
    // The predicted position X0 + DX1 * TimeStep needs the start velocity
    // only, not the first slope: both slopes are evaluated at once, the one
    // at the start in the first lane and the one at the predicted position in
    // the second.
    LaneVec force[GroupSize];
    for (std::int32_t i = 0; i < group.Count; ++i) {
        const ClothParticle &particle = *group.Members[i];
        StagePositions &x = scratch[i].Position;
        StageVelocities &v = scratch[i].Velocity;
        x.X0 = particle.Pos;
        v.V0 = particle.Vel;
        x.DX1 = v.V0;
        force[i] = SumSpringsOfOne(particles, particle, Each(StageAtStart(x), StagePredicted(x)), settings);
    }
    for (std::int32_t i = 0; i < group.Count; ++i) {
        ClothParticle &particle = *group.Members[i];
        StageVelocities &v = scratch[i].Velocity;
        // Slopes are stored as they are (not times TimeStep).
        Store(FinishAcceleration(force[i], particle.Vel, particle.Vel, settings), v.DV1, v.DV2);
        HeunUpdate(particle, scratch[i]);
    }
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

// Runge-Kutta before the first two evaluations: X0, V0 and DX1.
[[gnu::noinline]] void RungeKuttaStart(const ClothParticle &particle, StageScratch &scratch) noexcept
{
    StagePositions &x = scratch.Position;
    StageVelocities &v = scratch.Velocity;
    x.X0 = particle.Pos;
    v.V0 = particle.Vel;
    x.DX1 = {v.V0.X * TimeStep, v.V0.Y * TimeStep, v.V0.Z * TimeStep};
}

// Runge-Kutta after the first two evaluations (a1 in lane 0, a2 in lane 1):
// DV1, DV2, and the position increments DX2 and DX3 that the last two read.
[[gnu::noinline]] void RungeKuttaMiddle(StageScratch &scratch, const LaneVec &a) noexcept
{
    StagePositions &x = scratch.Position;
    StageVelocities &v = scratch.Velocity;
    Dbl3D a1;
    Dbl3D a2;
    Store(a, a1, a2);
    v.DV1 = VelocityIncrement(a1);
    v.DV2 = VelocityIncrement(a2);
    x.DX2 = HalfPositionIncrement(v.V0, v.DV1);
    x.DX3 = HalfPositionIncrement(v.V0, v.DV2);
}

// Runge-Kutta after the last two evaluations (a3 and a4): the new state.
[[gnu::noinline]] void RungeKuttaUpdate(ClothParticle &particle, StageScratch &scratch, const LaneVec &a) noexcept
{
    StagePositions &x = scratch.Position;
    StageVelocities &v = scratch.Velocity;
    Dbl3D a3;
    Dbl3D a4;
    Store(a, a3, a4);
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

} // namespace

void RungeKutta4Step(const HostArray &particles, const ParticleGroup &group, const ClothSettings &settings,
                     StageScratch *scratch) noexcept
{
    // Each position increment is stored before the evaluation that reads it.
    // The stages come in two independent pairs: DX1 needs only V0, so the
    // first two evaluations run at once; DX2 needs the first and DX3 the
    // second, so the last two run at once after them.
    LaneVec force[GroupSize];
    for (std::int32_t i = 0; i < group.Count; ++i) {
        RungeKuttaStart(*group.Members[i], scratch[i]);
        const StagePositions &x = scratch[i].Position;
        force[i] = SumSpringsOfOne(particles, *group.Members[i], Each(StageAtStart(x), StageHalfDX1(x)), settings);
    }
    for (std::int32_t i = 0; i < group.Count; ++i) {
        const ClothParticle &particle = *group.Members[i];
        RungeKuttaMiddle(scratch[i], FinishAcceleration(force[i], particle.Vel, particle.Vel, settings));
    }
    for (std::int32_t i = 0; i < group.Count; ++i) {
        const StagePositions &x = scratch[i].Position;
        force[i] = SumSpringsOfOne(particles, *group.Members[i], Each(StageHalfDX2(x), StageFullDX3(x)), settings);
    }
    for (std::int32_t i = 0; i < group.Count; ++i) {
        ClothParticle &particle = *group.Members[i];
        RungeKuttaUpdate(particle, scratch[i], FinishAcceleration(force[i], particle.Vel, particle.Vel, settings));
    }
}

namespace {

void IntegrateGroup(const HostArray &particles, const ParticleGroup &group, const ClothSettings &settings,
                    StageScratch *scratch) noexcept
{
    switch (settings.Method) {
    case IntegrationHeun:
        HeunStep(particles, group, settings, scratch);
        break;
    case IntegrationRungeKutta4:
        RungeKutta4Step(particles, group, settings, scratch);
        break;
    default: // 0 and every unknown value
        EulerStep(particles, group, settings, scratch);
        break;
    }
}

} // namespace

void StepCloth(ClothParticle *const *particles, const ClothSettings &settings) noexcept
{
    const HostArray array = ReadHostArray(particles);
    StageScratch scratch[GroupSize] = {};
    ParticleGroup group{};

    // Integrate every particle against the start-of-step state; nothing
    // writes Pos or Vel before the commit, so the visiting order is free,
    // and a free particle may get its NewPos and NewVel after later pinned
    // ones get theirs.
    for (std::int32_t i = 0; i < array.Count; ++i) {
        ClothParticle &particle = array.First[i];
        if (particle.Pinned != 0) {
            particle.NewPos = particle.Pos; // NewVel stays as it is
            continue;
        }
        group.Members[group.Count++] = &particle;
        if (group.Count == GroupSize) {
            IntegrateGroup(array, group, settings, scratch);
            group.Count = 0;
        }
    }
    if (group.Count > 0) {
        IntegrateGroup(array, group, settings, scratch);
    }

    CommitNewState(particles);
}

} // namespace cloth
