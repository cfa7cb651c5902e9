#include "dynamics/Acceleration.h"

#include "dynamics/Lanes.h"
#include "dynamics/Step.h"
#include "dynamics/uDbl3D.h"

#include <algorithm>
#include <cstdint>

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

namespace {

// The force of one spring on a particle at the trial position, in both
// lanes: VecScale(VecNormalize(D), stretch * K) with D = neighbour - trial.
LaneVec SpringForce(const LaneVec &neighbour, const LaneVec &trial, Lanes restLength, Lanes k0, Lanes k1) noexcept
{
    const Lanes zero = _mm_setzero_pd();
    const LaneVec d{_mm_sub_pd(neighbour.X, trial.X), _mm_sub_pd(neighbour.Y, trial.Y),
                    _mm_sub_pd(neighbour.Z, trial.Z)};
    // One length serves the stretch and the direction: VecNormalize would
    // compute the same formula on the same D and get the same bits again.
    const Lanes length = Length(d);
    const Lanes stretch = _mm_sub_pd(length, restLength);
    // stretch > 0 takes K0; 0, negative and NaN take K1. The product has the
    // operands the branch would give it, so the same bits.
    const Lanes size = _mm_mul_pd(stretch, Select(Greater(stretch, zero), k0, k1));
    // VecNormalize: divide by the length where it is > 0 (ordered), else +0.
    // Clearing all bits of the quotient gives exactly +0.0, the ZeroVector
    // component, and +0.0 * size then gives what ZeroVector * size gives (a
    // signed zero, or NaN when size is NaN or infinite). Where the quotient is
    // discarded the divisor is 1, so no division by 0 or NaN is performed that
    // the scalar formula would not perform.
    const Lanes positive = Greater(length, zero);
    const Lanes divisor = Select(positive, length, Both(1.0));
    const LaneVec direction{_mm_and_pd(positive, _mm_div_pd(d.X, divisor)),
                            _mm_and_pd(positive, _mm_div_pd(d.Y, divisor)),
                            _mm_and_pd(positive, _mm_div_pd(d.Z, divisor))};
    return {_mm_mul_pd(direction.X, size), _mm_mul_pd(direction.Y, size), _mm_mul_pd(direction.Z, size)};
}

// A link Index names a particle of the array; anything else is skipped.
bool InArray(std::int32_t index, std::int32_t count) noexcept
{
    return static_cast<std::uint32_t>(index) < static_cast<std::uint32_t>(count); // count >= 0
}

// Both lanes evaluate the same particle (the stages of one Heun or
// Runge-Kutta step): each link is read once and its neighbour put in both
// lanes. Each lane adds its forces to its own sum in list order.
void SumSpringsOfOne(const HostArray &particles, const ClothParticle &particle, const LaneVec &trial, Lanes k0,
                     Lanes k1, LaneVec &force) noexcept
{
    const std::int32_t linkCount = particle.LinkCount;
    for (std::int32_t k = 0; k < linkCount; ++k) {
        const SpringLink &link = particle.Links[k];
        if (!InArray(link.Index, particles.Count)) {
            continue; // outside the host's array: never read
        }
        const Dbl3D &neighbour = particles.First[link.Index].Pos;
        const LaneVec both{Both(neighbour.X), Both(neighbour.Y), Both(neighbour.Z)};
        force = Add(force, SpringForce(both, trial, Both(link.RestLength), k0, k1));
    }
}

// Link k of one lane's particle: the neighbour's Pos and the rest length, or
// nothing when the list has ended or the Index lies outside the array.
struct LaneLink {
    const Dbl3D *Neighbour;
    double RestLength;
    bool Active;
};

LaneLink ReadLink(const HostArray &particles, const ClothParticle &particle, std::int32_t k) noexcept
{
    if (k < particle.LinkCount) {
        const SpringLink &link = particle.Links[k];
        if (InArray(link.Index, particles.Count)) {
            return {&particles.First[link.Index].Pos, link.RestLength, true};
        }
    }
    return {&ZeroVector, 0.0, false}; // a readable stand-in; its force is discarded
}

// The lanes evaluate two different particles (two semi-implicit Euler
// steps). The lists are walked side by side; a lane whose list has ended,
// or whose link is skipped, keeps its sum unchanged while the other adds.
void SumSpringsOfTwo(const HostArray &particles, const ClothParticle &first, const ClothParticle &second,
                     const LaneVec &trial, Lanes k0, Lanes k1, LaneVec &force) noexcept
{
    const std::int32_t linkCount = std::max(first.LinkCount, second.LinkCount);
    for (std::int32_t k = 0; k < linkCount; ++k) {
        const LaneLink a = ReadLink(particles, first, k);
        const LaneLink b = ReadLink(particles, second, k);
        if (!a.Active && !b.Active) {
            continue;
        }
        const LaneVec sum = Add(force, SpringForce(Each(*a.Neighbour, *b.Neighbour), trial,
                                                   Each(a.RestLength, b.RestLength), k0, k1));
        if (a.Active && b.Active) {
            force = sum;
        } else {
            const Lanes keep = _mm_castsi128_pd(_mm_set_epi64x(b.Active ? -1 : 0, a.Active ? -1 : 0));
            force = {Select(keep, sum.X, force.X), Select(keep, sum.Y, force.Y), Select(keep, sum.Z, force.Z)};
        }
    }
}

} // namespace

namespace {

// Everything after the spring sum, in both lanes: the division by the mass,
// gravity, the cap and damping with each lane's own start-of-step Vel.
LaneVec FinishAcceleration(LaneVec force, const Dbl3D &firstVel, const Dbl3D &secondVel,
                           const ClothSettings &settings) noexcept
{
    // Divide by the mass first, then apply gravity.
    const Lanes mass = Both(ParticleMass);
    LaneVec acceleration{_mm_div_pd(force.X, mass), _mm_div_pd(force.Y, mass),
                         _mm_sub_pd(_mm_div_pd(force.Z, mass), Both(Gravity))};

    // The cap holds springs plus gravity only; a NaN length fails the ordered
    // test and leaves it alone. Inside the cap VecNormalize computes the same
    // length again, and since it exceeds 0.48 it passes VecNormalize's > 0
    // test: each component is divided by it, then scaled to 0.48.
    const Lanes length = Length(acceleration);
    const Lanes capped = Greater(length, Both(MaxAcceleration));
    const Lanes divisor = Select(capped, length, Both(1.0));
    const Lanes maxAcceleration = Both(MaxAcceleration);
    acceleration.X = Select(capped, _mm_mul_pd(_mm_div_pd(acceleration.X, divisor), maxAcceleration), acceleration.X);
    acceleration.Y = Select(capped, _mm_mul_pd(_mm_div_pd(acceleration.Y, divisor), maxAcceleration), acceleration.Y);
    acceleration.Z = Select(capped, _mm_mul_pd(_mm_div_pd(acceleration.Z, divisor), maxAcceleration), acceleration.Z);

    // Damping after the cap, with the start-of-step velocity at every stage.
    const Lanes c = Both(settings.C);
    const LaneVec velocity = Each(firstVel, secondVel);
    acceleration.X = _mm_sub_pd(acceleration.X, _mm_mul_pd(velocity.X, c));
    acceleration.Y = _mm_sub_pd(acceleration.Y, _mm_mul_pd(velocity.Y, c));
    acceleration.Z = _mm_sub_pd(acceleration.Z, _mm_mul_pd(velocity.Z, c));
    return acceleration;
}

// Springs start from +0 in each lane and are summed in list order: a
// different order changes the last bits.
LaneVec ZeroForce() noexcept
{
    return {_mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd()};
}

} // namespace

void ComputeAccelerationStages(const HostArray &particles, const ClothParticle &particle, Dbl3D firstTrial,
                               Dbl3D secondTrial, const ClothSettings &settings, Dbl3D &firstResult,
                               Dbl3D &secondResult) noexcept
{
    LaneVec force = ZeroForce();
    SumSpringsOfOne(particles, particle, Each(firstTrial, secondTrial), Both(settings.K0), Both(settings.K1), force);
    Store(FinishAcceleration(force, particle.Vel, particle.Vel, settings), firstResult, secondResult);
}

void ComputeAccelerationPair(const HostArray &particles, const ClothParticle &first, Dbl3D firstTrial,
                             const ClothParticle &second, Dbl3D secondTrial, const ClothSettings &settings,
                             Dbl3D &firstResult, Dbl3D &secondResult) noexcept
{
    LaneVec force = ZeroForce();
    SumSpringsOfTwo(particles, first, second, Each(firstTrial, secondTrial), Both(settings.K0), Both(settings.K1),
                    force);
    Store(FinishAcceleration(force, first.Vel, second.Vel, settings), firstResult, secondResult);
}

Dbl3D ComputeAcceleration(const HostArray &particles, const ClothParticle &particle, StagePositionFn stageFn,
                          const StagePositions &stage, const ClothSettings &settings) noexcept
{
    // Only springs use the trial position: without links stage is not asked.
    const Dbl3D trial = particle.LinkCount > 0 ? stageFn(stage) : ZeroVector;
    Dbl3D result;
    Dbl3D twin; // the second lane repeats the first
    ComputeAccelerationStages(particles, particle, trial, trial, settings, result, twin);
    return result;
}

} // namespace cloth
