#include "dynamics/Acceleration.h"

#include "dynamics/AccelerationLanes.h"
#include "dynamics/Lanes.h"
#include "dynamics/uDbl3D.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace cloth {

namespace {

// The force of one spring on a particle at the trial position, in both
// lanes: VecScale(VecNormalize(D), stretch * K) with D = neighbour - trial.
//
// Two shortcuts, each giving the bits of the full formula where it is taken:
// OneStiffness, when K0 and K1 have the same bits, so that choosing between
// them changes nothing; and !ZeroDirections, which divides without the
// "length > 0" test. That is exact for every length but 0: a NaN length
// gives NaN in all three components either way (D / NaN, or +0 times a size
// that is NaN too). The length goes to length; the caller keeps the
// shortest (KeepShortest), and if it is 0 does the whole sum again with
// ZeroDirections (a neighbour exactly at a trial position).
template <bool OneStiffness, bool ZeroDirections>
LaneVec SpringForce(const LaneVec &neighbour, const LaneVec &trial, Lanes restLength, Lanes k0, Lanes k1,
                    Lanes &length) noexcept
{
    const Lanes zero = _mm_setzero_pd();
    const LaneVec d{_mm_sub_pd(neighbour.X, trial.X), _mm_sub_pd(neighbour.Y, trial.Y),
                    _mm_sub_pd(neighbour.Z, trial.Z)};
    // One length serves the stretch and the direction: VecNormalize would
    // compute the same formula on the same D and get the same bits again.
    length = Length(d);
    const Lanes stretch = _mm_sub_pd(length, restLength);
    Lanes size;
    if constexpr (OneStiffness) {
        size = MulInOrder(stretch, k0);
    } else {
        // stretch > 0 takes K0; 0, negative and NaN take K1, chosen by bits
        // (K1 ^ (mask & (K0 ^ K1)) is K0 where the mask is set, K1 elsewhere):
        // the product has the operands the branch would give it.
        size = MulInOrder(stretch, _mm_xor_pd(k1, _mm_and_pd(Greater(stretch, zero), _mm_xor_pd(k0, k1))));
    }
    LaneVec direction{_mm_div_pd(d.X, length), _mm_div_pd(d.Y, length), _mm_div_pd(d.Z, length)};
    if constexpr (ZeroDirections) {
        // VecNormalize: divide by the length where it is > 0 (ordered), else
        // +0. Clearing all bits of the quotient gives exactly +0.0, the
        // ZeroVector component, and +0.0 * size then gives what ZeroVector *
        // size gives (a signed zero, or NaN when size is NaN or infinite).
        const Lanes positive = Greater(length, zero);
        direction = {_mm_and_pd(positive, direction.X), _mm_and_pd(positive, direction.Y),
                     _mm_and_pd(positive, direction.Z)};
    }
    return Scale(direction, size);
}

// The shortest length so far, for the sums without the zero-direction test
// (a NaN length never enters it: minpd gives the second operand then).
template <bool ZeroDirections> void KeepShortest(Lanes &shortest, Lanes length) noexcept
{
    if constexpr (!ZeroDirections) {
        shortest = _mm_min_pd(length, shortest);
    }
}

// Does a spring sum with the shortcuts it may take: OneStiffness when the
// settings allow it, and without the zero-direction test unless a length is
// 0, in which case the sum is done again with the test. Which way a particle
// goes depends on its own links and the settings alone.
template <typename Result, typename Sum> Result WithShortcuts(const ClothSettings &settings, const Sum &sum) noexcept
{
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
    std::memcpy(&k0, &settings.K0, sizeof k0);
    std::memcpy(&k1, &settings.K1, sizeof k1);
    Lanes shortest = Both(std::numeric_limits<double>::infinity());
    const auto zeroLength = [&shortest] { return _mm_movemask_pd(_mm_cmpeq_pd(shortest, _mm_setzero_pd())) != 0; };
    if (k0 == k1) {
        const Result result = sum(std::true_type{}, std::false_type{}, shortest);
        return zeroLength() ? sum(std::true_type{}, std::true_type{}, shortest) : result;
    }
    const Result result = sum(std::false_type{}, std::false_type{}, shortest);
    return zeroLength() ? sum(std::false_type{}, std::true_type{}, shortest) : result;
}

// A link Index names a particle of the array; anything else is skipped.
bool InArray(std::int32_t index, std::int32_t count) noexcept
{
    return static_cast<std::uint32_t>(index) < static_cast<std::uint32_t>(count); // count >= 0
}

// Springs start from +0 in each lane and are summed in list order: a
// different order changes the last bits.
LaneVec ZeroForce() noexcept
{
    return {_mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd()};
}

template <bool OneStiffness, bool ZeroDirections>
LaneVec SumOfOne(const HostArray &particles, const ClothParticle &particle, const LaneVec &trial, Lanes k0, Lanes k1,
                 Lanes &shortest) noexcept
{
    LaneVec force = ZeroForce();
    const std::int32_t linkCount = particle.LinkCount;
    const SpringLink *links = particle.Links;
    const auto spring = [&](const SpringLink &link) {
        const Dbl3D &neighbour = particles.First[link.Index].Pos;
        const LaneVec both{Both(neighbour.X), Both(neighbour.Y), Both(neighbour.Z)};
        Lanes length;
        const LaneVec f = SpringForce<OneStiffness, ZeroDirections>(both, trial, Both(link.RestLength), k0, k1, length);
        KeepShortest<ZeroDirections>(shortest, length);
        return f;
    };
    std::int32_t k = 0;
    // Two links at a time while both lie inside the array (one test for the
    // two: the larger Index, taken unsigned so that a negative one is huge).
    for (; k + 1 < linkCount; k += 2) {
        if (std::max(static_cast<std::uint32_t>(links[k].Index), static_cast<std::uint32_t>(links[k + 1].Index)) >=
            static_cast<std::uint32_t>(particles.Count)) {
            break;
        }
        force = Add(force, spring(links[k]));
        force = Add(force, spring(links[k + 1]));
    }
    // The rest one at a time, from the first pair with a link outside.
    for (; k < linkCount; ++k) {
        if (InArray(links[k].Index, particles.Count)) {
            force = Add(force, spring(links[k]));
        } // else outside the host's array: never read
    }
    return force;
}

} // namespace

LaneVec SumSpringsOfOne(const HostArray &particles, const ClothParticle &particle, const LaneVec &trial,
                        const ClothSettings &settings) noexcept
{
    const Lanes k0 = Both(settings.K0);
    const Lanes k1 = Both(settings.K1);
    return WithShortcuts<LaneVec>(settings, [&](auto oneStiffness, auto zeroDirections, Lanes &shortest) {
        return SumOfOne<decltype(oneStiffness)::value, decltype(zeroDirections)::value>(particles, particle, trial, k0,
                                                                                        k1, shortest);
    });
}

namespace {

// Link k of particle a in lane 0 and link k of particle b in lane 1, for
// every k up to the longer list. A lane whose particle has no link k, or
// whose link k lies outside the array, is idle: it reads particle 0 (which
// exists, since a and b do) instead of a neighbour, its length is kept out
// of shortest, and -0.0 takes the place of its force, since adding -0.0
// changes no value, signed zeros and NaN bits included. A lane takes the
// same operations whichever loop below it goes through and whichever lane it
// is in, so a particle gets the same bits whatever its partner.
template <bool OneStiffness, bool ZeroDirections>
LaneVec SumOfTwo(const HostArray &particles, const ClothParticle &a, const ClothParticle &b, const LaneVec &trial,
                 Lanes k0, Lanes k1, Lanes &shortest) noexcept
{
    const ClothParticle *first = particles.First;
    const std::int32_t countA = a.LinkCount;
    const std::int32_t countB = b.LinkCount;
    const std::int32_t longest = std::max(countA, countB);
    const std::int32_t shorter = std::min(countA, countB);
    const SpringLink *linksA = a.Links;
    const SpringLink *linksB = b.Links;
    LaneVec force = ZeroForce();
    std::int32_t k = 0;
    // While both lists have a link k and both lie in the array (the usual
    // case) no lane is idle: one test for the two (the larger Index, taken
    // unsigned, so that a negative one is huge) and nothing to mask. The
    // commutative operations take their operands in a fixed order (Lanes.h),
    // so this copy of the spring and the one below give the same bits.
    for (; k < shorter; ++k) {
        const SpringLink &linkA = linksA[k];
        const SpringLink &linkB = linksB[k];
        if (std::max(static_cast<std::uint32_t>(linkA.Index), static_cast<std::uint32_t>(linkB.Index)) >=
            static_cast<std::uint32_t>(particles.Count)) {
            break;
        }
        Lanes length;
        const LaneVec f =
            SpringForce<OneStiffness, ZeroDirections>(Each(first[linkA.Index].Pos, first[linkB.Index].Pos), trial,
                                                      Each(linkA.RestLength, linkB.RestLength), k0, k1, length);
        KeepShortest<ZeroDirections>(shortest, length);
        force = Add(force, f);
    }
    // The rest, from the first link outside the array or the end of the
    // shorter list.
    for (; k < longest; ++k) {
        const bool activeA = k < countA && InArray(a.Links[k].Index, particles.Count);
        const bool activeB = k < countB && InArray(b.Links[k].Index, particles.Count);
        const std::int32_t indexA = activeA ? a.Links[k].Index : 0;
        const std::int32_t indexB = activeB ? b.Links[k].Index : 0;
        const double restA = activeA ? a.Links[k].RestLength : 0.0;
        const double restB = activeB ? b.Links[k].RestLength : 0.0;
        Lanes length;
        LaneVec f = SpringForce<OneStiffness, ZeroDirections>(Each(first[indexA].Pos, first[indexB].Pos), trial,
                                                              Each(restA, restB), k0, k1, length);
        if (activeA && activeB) {
            KeepShortest<ZeroDirections>(shortest, length);
        } else {
            const Lanes active = _mm_castsi128_pd(_mm_set_epi64x(activeB ? -1 : 0, activeA ? -1 : 0));
            const Lanes idle = _mm_andnot_pd(active, Both(-0.0));
            f = {_mm_or_pd(_mm_and_pd(active, f.X), idle), _mm_or_pd(_mm_and_pd(active, f.Y), idle),
                 _mm_or_pd(_mm_and_pd(active, f.Z), idle)};
            KeepShortest<ZeroDirections>(shortest, Select(active, length, Both(std::numeric_limits<double>::infinity())));
        }
        force = Add(force, f);
    }
    return force;
}

} // namespace

LaneVec SumSpringsOfTwo(const HostArray &particles, const ClothParticle &a, const ClothParticle &b,
                        const LaneVec &trial, const ClothSettings &settings) noexcept
{
    const Lanes k0 = Both(settings.K0);
    const Lanes k1 = Both(settings.K1);
    std::uint64_t k0Bits = 0;
    std::uint64_t k1Bits = 0;
    std::memcpy(&k0Bits, &settings.K0, sizeof k0Bits);
    std::memcpy(&k1Bits, &settings.K1, sizeof k1Bits);
    const bool oneStiffness = k0Bits == k1Bits;
    Lanes shortest = Both(std::numeric_limits<double>::infinity());
    const LaneVec fast = oneStiffness ? SumOfTwo<true, false>(particles, a, b, trial, k0, k1, shortest)
                                      : SumOfTwo<false, false>(particles, a, b, trial, k0, k1, shortest);
    // A lane whose own particle has a spring of length 0 takes the sum with
    // the zero-direction test; the other lane keeps its own sum.
    const Lanes zeroLength = _mm_cmpeq_pd(shortest, _mm_setzero_pd());
    if (_mm_movemask_pd(zeroLength) == 0) {
        return fast;
    }
    Lanes unused = shortest;
    const LaneVec full = oneStiffness ? SumOfTwo<true, true>(particles, a, b, trial, k0, k1, unused)
                                      : SumOfTwo<false, true>(particles, a, b, trial, k0, k1, unused);
    return {Select(zeroLength, full.X, fast.X), Select(zeroLength, full.Y, fast.Y),
            Select(zeroLength, full.Z, fast.Z)};
}

LaneVec FinishAcceleration(const LaneVec &force, const Dbl3D &firstVel, const Dbl3D &secondVel,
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
    const Lanes maxAcceleration = Both(MaxAcceleration);
    // Both lanes capped (stiff springs) or neither (a cloth near rest) are
    // the usual cases; only a mixed pair needs the choice by bits.
    const int cappedLanes = _mm_movemask_pd(capped);
    if (cappedLanes != 0) {
        const LaneVec limited = Scale({_mm_div_pd(acceleration.X, length), _mm_div_pd(acceleration.Y, length),
                                       _mm_div_pd(acceleration.Z, length)},
                                      maxAcceleration);
        if (cappedLanes == 3) {
            acceleration = limited;
        } else {
            acceleration = {Select(capped, limited.X, acceleration.X), Select(capped, limited.Y, acceleration.Y),
                            Select(capped, limited.Z, acceleration.Z)};
        }
    }

    // Damping after the cap, with the start-of-step velocity at every stage.
    const Lanes c = Both(settings.C);
    const LaneVec velocity = Each(firstVel, secondVel);
    const LaneVec damping = Scale(velocity, c);
    acceleration.X = _mm_sub_pd(acceleration.X, damping.X);
    acceleration.Y = _mm_sub_pd(acceleration.Y, damping.Y);
    acceleration.Z = _mm_sub_pd(acceleration.Z, damping.Z);
    return acceleration;
}

Dbl3D ComputeAcceleration(const HostArray &particles, const ClothParticle &particle, StagePositionFn stageFn,
                          const StagePositions &stage, const ClothSettings &settings) noexcept
{
    // Only springs use the trial position: without links stage is not asked.
    const Dbl3D trial = particle.LinkCount > 0 ? stageFn(stage) : ZeroVector;
    const LaneVec force = SumSpringsOfOne(particles, particle, Each(trial, trial), settings);
    Dbl3D result;
    Dbl3D twin; // the second lane repeats the first
    Store(FinishAcceleration(force, particle.Vel, particle.Vel, settings), result, twin);
    return result;
}

} // namespace cloth
