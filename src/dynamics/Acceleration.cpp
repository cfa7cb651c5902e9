#include "dynamics/Acceleration.h"

#include "dynamics/Step.h"
#include "dynamics/uDbl3D.h"

namespace cloth {

Dbl3D StageAtStart(const StagePositions &stage) noexcept
{
    return stage.X0;
}

Dbl3D StagePredicted(const StagePositions &stage) noexcept
{
    return VecAdd(stage.X0, VecScale(stage.DX1, TimeStep));
}

Dbl3D StageHalfDX1(const StagePositions &stage) noexcept
{
    return VecAdd(stage.X0, VecScale(stage.DX1, 0.5));
}

Dbl3D StageHalfDX2(const StagePositions &stage) noexcept
{
    return VecAdd(stage.X0, VecScale(stage.DX2, 0.5));
}

Dbl3D StageFullDX3(const StagePositions &stage) noexcept
{
    return VecAdd(stage.X0, stage.DX3);
}

Dbl3D ComputeAcceleration(const HostArray &particles, const ClothParticle &particle, StagePositionFn stageFn,
                          const StagePositions &stage, const ClothSettings &settings) noexcept
{
    // Springs, summed from +0 in list order: a different order changes the
    // last bits.
    Dbl3D force = ZeroVector;
    const std::int32_t linkCount = particle.LinkCount;
    for (std::int32_t k = 0; k < linkCount; ++k) {
        const SpringLink &link = particle.Links[k];
        const std::int32_t index = link.Index;
        if (index < 0 || index >= particles.Count) {
            continue; // outside the host's array: never read
        }
        const Dbl3D trial = stageFn(stage);
        const Dbl3D toNeighbour = VecSub(particles.First[index].Pos, trial);
        const double stretch = VecLength(toNeighbour) - link.RestLength;
        // A NaN stretch fails the ordered test and takes K1.
        const double size = stretch > 0.0 ? stretch * settings.K0 : stretch * settings.K1;
        VecAddTo(force, VecScale(VecNormalize(toNeighbour), size));
    }

    // Divide by the mass first, then apply gravity.
    Dbl3D acceleration{force.X / ParticleMass, force.Y / ParticleMass, (force.Z / ParticleMass) - Gravity};

    // The cap holds springs plus gravity only; a NaN length leaves it alone.
    if (VecLength(acceleration) > MaxAcceleration) {
        acceleration = VecScale(VecNormalize(acceleration), MaxAcceleration);
    }

    // Damping after the cap, with the start-of-step velocity at every stage.
    return VecSub(acceleration, VecScale(particle.Vel, settings.C));
}

} // namespace cloth
