// SPDX-License-Identifier: MIT
// The step's formulas, once for every vector width.
//
// A kernel's translation unit includes one width header (WidthSse2.h,
// WidthAvx2.h, WidthAvx512.h, and WidthSimd128.h for WebAssembly: each a
// VectorWidth, Width.h) and then this
// one, and defines its Kernel with KernelAt<W>. Every lane holds one force
// evaluation of one particle: several particles side by side (semi-implicit
// Euler), or several particles with two trial positions each (Heun's two
// stages, Runge-Kutta's first and second, then third and fourth), link k of
// each particle in its own lane. Each lane does the IEEE operations of the
// scalar formula in its order, with the operands of + and * in a fixed
// order (the width headers), so a particle's bits depend neither on the
// width, nor on its lane partners, nor on its place in the array, NaN
// payloads included.
// docs/Determinism.md lists what keeps it that way.
//
// Everything here is in an unnamed namespace: each kernel gets its own
// copies, compiled with its own target flags, and no linker can pick a wider
// copy of a helper for a narrower path. For the same reason nothing here
// calls an inline function of another header (std::min, std::max and the
// like), since those copies are shared between translation units.
#pragma once

#include "dynamics/Constants.h"
#include "dynamics/Kernel.h"
#include "dynamics/Width.h"
#include "dynamics/X86NaNRule.h"
#include "uCSType.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace cloth {
namespace { // NOLINT(cert-dcl59-cpp): one copy per kernel is the point (see above)

template <class W> struct Vec {
    typename W::Reg X;
    typename W::Reg Y;
    typename W::Reg Z;
};

template <class W> using Reg = typename W::Reg;
template <class W> using Mask = typename W::Mask;

// Particles integrated together, stage by stage: the spring sums of the
// whole group first, then the rest of their accelerations, then their
// updates. The tail of an acceleration is a chain of divisions and a square
// root that would leave the divider idle if the next spring sum had to wait
// for it; within a group the tails of one register run beside the sums of
// the others.
template <class W> constexpr int GroupSize = W::N * 8;

// ---- Three components at a time ---------------------------------------------

template <class W> [[gnu::always_inline]] inline Vec<W> Add(const Vec<W> &a, const Vec<W> &b) noexcept
{
    return {W::Add(a.X, b.X), W::Add(a.Y, b.Y), W::Add(a.Z, b.Z)};
}

template <class W> [[gnu::always_inline]] inline Vec<W> Sub(const Vec<W> &a, const Vec<W> &b) noexcept
{
    return {W::Sub(a.X, b.X), W::Sub(a.Y, b.Y), W::Sub(a.Z, b.Z)};
}

template <class W> [[gnu::always_inline]] inline Vec<W> Scale(const Vec<W> &a, Reg<W> s) noexcept
{
    return {W::Mul(a.X, s), W::Mul(a.Y, s), W::Mul(a.Z, s)};
}

template <class W> [[gnu::always_inline]] inline Vec<W> Divide(const Vec<W> &a, Reg<W> s) noexcept
{
    return {W::Div(a.X, s), W::Div(a.Y, s), W::Div(a.Z, s)};
}

template <class W> [[gnu::always_inline]] inline Vec<W> Select(Mask<W> m, const Vec<W> &a, const Vec<W> &b) noexcept
{
    return {W::Select(m, a.X, b.X), W::Select(m, a.Y, b.Y), W::Select(m, a.Z, b.Z)};
}

template <class W> [[gnu::always_inline]] inline Vec<W> SwapPairs(const Vec<W> &a) noexcept
{
    return {W::SwapPairs(a.X), W::SwapPairs(a.Y), W::SwapPairs(a.Z)};
}

// a / 2.0, as a product with 0.5: halving scales by a power of two, so both
// name the same real number and round to the same bits (NaN payloads
// included); GCC makes the same exchange for a scalar x / 2.0 by itself.
template <class W> [[gnu::always_inline]] inline Vec<W> Halve(const Vec<W> &a) noexcept
{
    return Scale(a, W::Set1(0.5));
}

// The length formula of the dynamics: (X*X + Y*Y) + Z*Z, then the square
// root. (A square has one operand twice, so its order cannot matter.)
template <class W> [[gnu::always_inline]] inline Reg<W> Length(const Vec<W> &v) noexcept
{
    const Reg<W> xx = W::Mul(v.X, v.X);
    const Reg<W> yy = W::Mul(v.Y, v.Y);
    const Reg<W> zz = W::Mul(v.Z, v.Z);
    return W::Sqrt(W::Add(W::Add(xx, yy), zz));
}

// S lanes per particle: lane l holds *of[l / S].
template <class W, int S> [[gnu::always_inline]] inline Vec<W> Spread(const Dbl3D *const *of) noexcept
{
    Vec<W> v;
    W::template Gather<S>(of, v.X, v.Y, v.Z);
    return v;
}

// The first lane of each particle's S lanes into *to[g], for g < used.
template <class W, int S> [[gnu::always_inline]] inline void Put(const Vec<W> &v, Dbl3D *const *to, int used) noexcept
{
    double x[W::N];
    double y[W::N];
    double z[W::N];
    W::Store(x, v.X);
    W::Store(y, v.Y);
    W::Store(z, v.Z);
    // Unrolled in full, so that no scatter instruction is made of it.
#pragma GCC unroll 8
    for (int g = 0; g < W::N / S; ++g) {
        if (g < used) {
            *to[g] = {x[g * S], y[g * S], z[g * S]};
        }
    }
}

// A link Index names a particle of the array; anything else is skipped.
[[gnu::always_inline]] inline bool InArray(std::int32_t index, std::int32_t count) noexcept
{
    return static_cast<std::uint32_t>(index) < static_cast<std::uint32_t>(count); // count >= 0
}

// ---- The spring sum ------------------------------------------------------------

// The force of one spring on a particle at the trial position, in every
// lane: VecScale(VecNormalize(D), stretch * K) with D = neighbour - trial.
//
// Two shortcuts, each giving the bits of the full formula where it is taken:
// OneStiffness, when K0 and K1 have the same bits, so that choosing between
// them changes nothing; and !ZeroDirections, which divides without the
// "length > 0" test. That is exact wherever the length is > 0. Where it is
// not (0, also when the squares of a tiny D underflow, or NaN), each
// component of the quotient is NaN or infinite (0 / 0, D.c / 0, anything /
// NaN), and so is its product with the size: every sum the force enters is
// then NaN or infinite, and the caller does the whole sum again with
// ZeroDirections wherever it is. (The quotient's NaN would carry the wrong
// payload: the exact direction is +0, and +0 * size gives the size's NaN.)
template <class W, bool OneStiffness, bool ZeroDirections>
[[gnu::always_inline]] inline Vec<W> SpringForce(const Vec<W> &neighbour, const Vec<W> &trial, Reg<W> restLength,
                                                 Reg<W> k0, Reg<W> k1) noexcept
{
    const Vec<W> d = Sub(neighbour, trial);
    // One length serves the stretch and the direction: VecNormalize would
    // compute the same formula on the same D and get the same bits again.
    const Reg<W> length = Length(d);
    const Reg<W> stretch = W::Sub(length, restLength);
    Reg<W> size;
    if constexpr (OneStiffness) {
        size = W::Mul(stretch, k0);
    } else {
        // stretch > 0 takes K0; 0, negative and NaN take K1, chosen by bits:
        // the product has the operands the branch would give it.
        size = W::Mul(stretch, W::Select(W::Greater(stretch, W::Zero()), k0, k1));
    }
    Vec<W> direction = Divide(d, length);
    if constexpr (ZeroDirections) {
        // VecNormalize: divide by the length where it is > 0 (ordered), else
        // +0. Clearing all bits of the quotient gives exactly +0.0, the
        // ZeroVector component, and +0.0 * size then gives what ZeroVector *
        // size gives (a signed zero, or NaN when size is NaN or infinite).
        const Mask<W> positive = W::Greater(length, W::Zero());
        direction = {W::ZeroUnless(positive, direction.X), W::ZeroUnless(positive, direction.Y),
                     W::ZeroUnless(positive, direction.Z)};
    }
    return Scale(direction, size);
}

// The spring sums of N / S particles at once, each in S lanes with its own
// trial positions: link k of every particle side by side, for every k up to
// the longest list. Springs start from +0 and are added in list order, since
// a different order changes the last bits. A lane whose particle has no link
// k, or whose link k lies outside the array, is idle: it reads particle 0
// (which exists, since the particles do) instead of a neighbour, and -0.0
// takes the place of its force, since adding -0.0 changes no value, signed
// zeros and NaN bits included. A lane takes the same operations whichever
// loop below it goes through and whichever lane it is in.
template <class W, int S, bool OneStiffness, bool ZeroDirections>
[[gnu::always_inline]] inline Vec<W> SumOfLinks(const HostArray &array, const ClothParticle *const *members,
                                                const Vec<W> &trial, Reg<W> k0, Reg<W> k1) noexcept
{
    constexpr int G = W::N / S;
    const ClothParticle *first = array.First;
    const std::int32_t count = array.Count;
    const SpringLink *links[G];
    std::int32_t counts[G];
    std::int32_t longest = members[0]->LinkCount;
    std::int32_t shorter = longest;
    for (int g = 0; g < G; ++g) {
        links[g] = members[g]->Links;
        counts[g] = members[g]->LinkCount;
        longest = counts[g] > longest ? counts[g] : longest;
        shorter = counts[g] < shorter ? counts[g] : shorter;
    }
    Vec<W> force{W::Zero(), W::Zero(), W::Zero()};
    std::int32_t k = 0;
    // While every list has a link k and all of them lie in the array (the
    // usual case) no lane is idle: one test for them all (the largest Index,
    // taken unsigned, so that a negative one is huge) and nothing to mask.
    for (; k < shorter; ++k) {
        std::uint32_t top = 0;
        for (int g = 0; g < G; ++g) {
            const auto index = static_cast<std::uint32_t>(links[g][k].Index);
            top = index > top ? index : top;
        }
        if (top >= static_cast<std::uint32_t>(count)) {
            break;
        }
        const Dbl3D *neighbours[G];
        double rest[W::N];
        for (int l = 0; l < W::N; ++l) {
            const SpringLink &link = links[l / S][k];
            neighbours[l / S] = &first[link.Index].Pos;
            rest[l] = link.RestLength;
        }
        const Vec<W> f =
            SpringForce<W, OneStiffness, ZeroDirections>(Spread<W, S>(neighbours), trial, W::Make(rest), k0, k1);
        force = Add(force, f);
    }
    // The rest, from the first link outside the array or the end of the
    // shortest list.
    for (; k < longest; ++k) {
        const Dbl3D *neighbours[G];
        double rest[W::N];
        bool active[W::N];
        bool all = true;
        for (int l = 0; l < W::N; ++l) {
            const int g = l / S;
            const bool on = k < counts[g] && InArray(links[g][k].Index, count);
            neighbours[g] = on ? &first[links[g][k].Index].Pos : &first[0].Pos;
            rest[l] = on ? links[g][k].RestLength : 0.0;
            active[l] = on;
            all = all && on;
        }
        Vec<W> f = SpringForce<W, OneStiffness, ZeroDirections>(Spread<W, S>(neighbours), trial, W::Make(rest), k0, k1);
        if (!all) {
            const Mask<W> on = W::FromBools(active);
            const Reg<W> idle = W::Set1(-0.0);
            f = {W::Select(on, f.X, idle), W::Select(on, f.Y, idle), W::Select(on, f.Z, idle)};
        }
        force = Add(force, f);
    }
    return force;
}

// The spring sums with the shortcuts they may take: OneStiffness when the
// settings allow it, and without the zero-direction test first. Where that
// sum is not finite (a length of 0 or NaN, or a NaN, an infinity or an
// overflow among the values that make a force), the lane takes the sum done
// again with the test; the other lanes keep the first sum, which is exact
// there. A lane's choice depends on its own links and the settings alone,
// never on its partners, and either choice has the full formula's bits.
template <class W, int S>
[[gnu::always_inline]] inline Vec<W> SumSprings(const HostArray &array, const ClothParticle *const *members,
                                                const Vec<W> &trial, const ClothSettings &settings) noexcept
{
    const Reg<W> k0 = W::Set1(settings.K0);
    const Reg<W> k1 = W::Set1(settings.K1);
    std::uint64_t k0Bits = 0;
    std::uint64_t k1Bits = 0;
    std::memcpy(&k0Bits, &settings.K0, sizeof k0Bits);
    std::memcpy(&k1Bits, &settings.K1, sizeof k1Bits);
    const bool oneStiffness = k0Bits == k1Bits;
    const Vec<W> fast = oneStiffness ? SumOfLinks<W, S, true, false>(array, members, trial, k0, k1)
                                     : SumOfLinks<W, S, false, false>(array, members, trial, k0, k1);
    // A length that is not > 0 makes all three components NaN or infinite,
    // so X tells: x - x is NaN where x is NaN or infinite, 0 elsewhere.
    const Mask<W> again = W::IsNaN(W::Sub(fast.X, fast.X));
    if (!W::Any(again)) {
        return fast;
    }
    const Vec<W> full = oneStiffness ? SumOfLinks<W, S, true, true>(array, members, trial, k0, k1)
                                     : SumOfLinks<W, S, false, true>(array, members, trial, k0, k1);
    return Select(again, full, fast);
}

// The acceleration from the spring sums: divided by the mass (a division,
// not a product with 1000), gravity, the cap, then damping with each lane's
// start-of-step velocity.
template <class W>
[[gnu::always_inline]] inline Vec<W> FinishAcceleration(const Vec<W> &force, const Vec<W> &velocity, Reg<W> c) noexcept
{
    const Reg<W> mass = W::Set1(ParticleMass);
    Vec<W> acceleration{W::Div(force.X, mass), W::Div(force.Y, mass), W::Sub(W::Div(force.Z, mass), W::Set1(Gravity))};

    // The cap holds springs plus gravity only; a NaN length fails the ordered
    // test and leaves it alone. Inside the cap VecNormalize computes the same
    // length again, and since it exceeds 0.48 it passes VecNormalize's > 0
    // test: each component is divided by it, then scaled to 0.48.
    const Reg<W> maxAcceleration = W::Set1(MaxAcceleration);
    const Reg<W> length = Length(acceleration);
    const Mask<W> capped = W::Greater(length, maxAcceleration);
    // Every lane capped (stiff springs) or none (a cloth near rest) are the
    // usual cases; only a mixed register needs the choice by bits.
    if (W::Any(capped)) {
        const Vec<W> limited = Scale(Divide(acceleration, length), maxAcceleration);
        acceleration = W::All(capped) ? limited : Select(capped, limited, acceleration);
    }

    // Damping after the cap, with the start-of-step velocity at every stage.
    return Sub(acceleration, Scale(velocity, c));
}

// ---- The methods -------------------------------------------------------------

// Each works on a group of count (1 to GroupSize) free particles: it reads
// their Pos, Vel and links and their neighbours' Pos, and writes their NewVel
// and NewPos. A register whose particles run out is filled up with the last
// one, which gets the same bits in every lane and is written once.
//
// Each returns whether the group must be done again under X86NaNRule: never
// at a width whose NaNs are x86's; elsewhere wherever a NaN came out. For
// that it adds up the new state of every register in a probe, which is NaN
// if any of them is (and, harmlessly, where +inf meets -inf).
template <class W>
[[gnu::always_inline]] inline Reg<W> Probe(Reg<W> probe, const Vec<W> &newVel, const Vec<W> &newPos) noexcept
{
    if constexpr (W::X86NaNs) {
        return probe;
    } else {
        const Reg<W> vel = W::Add(W::Add(newVel.X, newVel.Y), newVel.Z);
        const Reg<W> pos = W::Add(W::Add(newPos.X, newPos.Y), newPos.Z);
        return W::Add(probe, W::Add(vel, pos));
    }
}

// Euler's new position is Pos + NewVel * TimeStep: a NaN in NewVel is in
// NewPos too, so NewPos alone tells.
template <class W> [[gnu::always_inline]] inline Reg<W> Probe(Reg<W> probe, const Vec<W> &newPos) noexcept
{
    if constexpr (W::X86NaNs) {
        return probe;
    } else {
        return W::Add(probe, W::Add(W::Add(newPos.X, newPos.Y), newPos.Z));
    }
}

template <class W> [[gnu::always_inline]] inline bool NotX86Yet(Reg<W> probe) noexcept
{
    if constexpr (W::X86NaNs) {
        return false;
    } else {
        return W::Any(W::IsNaN(probe));
    }
}

// The particles that register r of a group holds, each in S lanes: G of
// them, from member r * G on.
template <class W, int S> struct RegisterParticles {
    static constexpr int G = W::N / S;
    ClothParticle *Of[G] = {};
    int Used = 0; ///< how many of them are distinct, to be written back

    RegisterParticles(ClothParticle *const *members, int count, int r) noexcept
    {
        for (int g = 0; g < G; ++g) {
            const int i = (r * G) + g;
            Of[g] = members[i < count ? i : count - 1];
            Used += i < count ? 1 : 0;
        }
    }
    [[gnu::always_inline]] Vec<W> Positions() const noexcept { return Spread<W, S>(Field(&ClothParticle::Pos)); }
    [[gnu::always_inline]] Vec<W> Velocities() const noexcept { return Spread<W, S>(Field(&ClothParticle::Vel)); }
    [[gnu::always_inline]] void PutNew(const Vec<W> &newVel, const Vec<W> &newPos) const noexcept
    {
        Put<W, S>(newVel, FieldOut(&ClothParticle::NewVel), Used);
        Put<W, S>(newPos, FieldOut(&ClothParticle::NewPos), Used);
    }

private:
    struct Pointers {
        const Dbl3D *P[G];
        operator const Dbl3D * const *() const noexcept { return P; } // NOLINT(google-explicit-constructor)
    };
    struct OutPointers {
        Dbl3D *P[G];
        operator Dbl3D * const *() const noexcept { return P; } // NOLINT(google-explicit-constructor)
    };
    [[gnu::always_inline]] Pointers Field(Dbl3D ClothParticle::*member) const noexcept
    {
        Pointers p{};
        for (int g = 0; g < G; ++g) {
            p.P[g] = &(Of[g]->*member);
        }
        return p;
    }
    [[gnu::always_inline]] OutPointers FieldOut(Dbl3D ClothParticle::*member) const noexcept
    {
        OutPointers p{};
        for (int g = 0; g < G; ++g) {
            p.P[g] = &(Of[g]->*member);
        }
        return p;
    }
};

template <class W> constexpr int Registers(int lanesPerParticle)
{
    return GroupSize<W> / (W::N / lanesPerParticle);
}

// Semi-implicit Euler, one particle per lane: the velocity first, then the
// position with the velocity just computed; each product formed first and
// then added.
template <class W>
bool EulerGroup(const HostArray &array, ClothParticle *const *members, int count,
                const ClothSettings &settings) noexcept
{
    constexpr int G = W::N;
    Vec<W> force[Registers<W>(1)];
    const int registers = (count + G - 1) / G;
    for (int r = 0; r < registers; ++r) {
        const RegisterParticles<W, 1> held(members, count, r);
        force[r] = SumSprings<W, 1>(array, held.Of, held.Positions(), settings);
    }
    const Reg<W> c = W::Set1(settings.C);
    const Reg<W> timeStep = W::Set1(TimeStep);
    Reg<W> probe = W::Zero();
    for (int r = 0; r < registers; ++r) {
        const RegisterParticles<W, 1> held(members, count, r);
        const Vec<W> vel = held.Velocities();
        const Vec<W> a = FinishAcceleration(force[r], vel, c);
        const Vec<W> newVel = Add(vel, Scale(a, timeStep));
        const Vec<W> newPos = Add(held.Positions(), Scale(newVel, timeStep));
        held.PutNew(newVel, newPos);
        probe = Probe<W>(probe, newPos);
    }
    return NotX86Yet<W>(probe);
}

// Heun's predictor-corrector. The predicted position X0 + DX1 * TimeStep
// needs the start velocity only, not the first slope, so both slopes are
// evaluated at once: the one at the start in the first lane of a particle
// and the one at the predicted position in its second. Heun's slots, per
// particle: DX1 = V0 = Vel, DV1 and DV2 the two accelerations, DX2 the
// predicted velocity; each update works in the first lane of the particle,
// reading the second through SwapPairs.
template <class W>
bool HeunGroup(const HostArray &array, ClothParticle *const *members, int count, const ClothSettings &settings) noexcept
{
    constexpr int G = W::N / 2;
    const Reg<W> timeStep = W::Set1(TimeStep);
    const Mask<W> second = W::SecondOfPairs();
    Vec<W> force[Registers<W>(2)];
    const int registers = (count + G - 1) / G;
    for (int r = 0; r < registers; ++r) {
        const RegisterParticles<W, 2> held(members, count, r);
        const Vec<W> x0 = held.Positions();
        const Vec<W> predicted = Add(x0, Scale(held.Velocities(), timeStep));
        force[r] = SumSprings<W, 2>(array, held.Of, Select(second, predicted, x0), settings);
    }
    const Reg<W> c = W::Set1(settings.C);
    Reg<W> probe = W::Zero();
    for (int r = 0; r < registers; ++r) {
        const RegisterParticles<W, 2> held(members, count, r);
        const Vec<W> vel = held.Velocities();
        const Vec<W> slope = FinishAcceleration(force[r], vel, c); // DV1, DV2
        const Vec<W> dx2 = Add(vel, Scale(slope, timeStep));
        // Trapezoidal averages of the two slopes.
        const Vec<W> newVel = Add(vel, Halve(Scale(Add(slope, SwapPairs(slope)), timeStep)));
        const Vec<W> newPos = Add(held.Positions(), Halve(Scale(Add(vel, dx2), timeStep)));
        held.PutNew(newVel, newPos);
        probe = Probe<W>(probe, newVel, newPos);
    }
    return NotX86Yet<W>(probe);
}

// Classical fourth-order Runge-Kutta, weights 1, 2, 2, 1 over 6. The stages
// come in two independent pairs: DX1 needs only V0, so the first two
// evaluations run at once; DX2 needs the first and DX3 the second, so the
// last two run at once after them. The increments of a particle's first
// stage of a pair are in its first lane, those of the second in its second.
template <class W>
bool RungeKutta4Group(const HostArray &array, ClothParticle *const *members, int count,
                      const ClothSettings &settings) noexcept
{
    constexpr int G = W::N / 2;
    constexpr int R = Registers<W>(2);
    const Reg<W> timeStep = W::Set1(TimeStep);
    const Reg<W> half = W::Set1(0.5);
    const Reg<W> two = W::Set1(2.0);
    const Reg<W> six = W::Set1(6.0);
    const Reg<W> c = W::Set1(settings.C);
    const Mask<W> second = W::SecondOfPairs();
    const int registers = (count + G - 1) / G;
    Vec<W> force[R];
    for (int r = 0; r < registers; ++r) {
        const RegisterParticles<W, 2> held(members, count, r);
        const Vec<W> x0 = held.Positions();
        const Vec<W> dx1 = Scale(held.Velocities(), timeStep);
        force[r] = SumSprings<W, 2>(array, held.Of, Select(second, Add(x0, Scale(dx1, half)), x0), settings);
    }
    Vec<W> dv12[R]; // DV1, DV2
    Vec<W> dx23[R]; // DX2, DX3
    for (int r = 0; r < registers; ++r) {
        const RegisterParticles<W, 2> held(members, count, r);
        const Vec<W> v0 = held.Velocities();
        dv12[r] = Scale(FinishAcceleration(force[r], v0, c), timeStep);
        dx23[r] = Scale(Add(v0, Halve(dv12[r])), timeStep);
    }
    for (int r = 0; r < registers; ++r) {
        const RegisterParticles<W, 2> held(members, count, r);
        // X0 + DX2 * 0.5 and X0 + DX3.
        const Vec<W> trial = Add(held.Positions(), Select(second, dx23[r], Scale(dx23[r], half)));
        force[r] = SumSprings<W, 2>(array, held.Of, trial, settings);
    }
    Reg<W> probe = W::Zero();
    for (int r = 0; r < registers; ++r) {
        const RegisterParticles<W, 2> held(members, count, r);
        const Vec<W> x0 = held.Positions();
        const Vec<W> v0 = held.Velocities();
        const Vec<W> dv34 = Scale(FinishAcceleration(force[r], v0, c), timeStep); // DV3, DV4
        const Vec<W> dx4 = Scale(Add(v0, dv34), timeStep);
        const Vec<W> dx1 = Scale(v0, timeStep);
        // start + ((d1 + ((d2 + d3) * 2)) + d4) / 6
        const Vec<W> newVel =
            Add(v0, Divide(Add(Add(dv12[r], Scale(Add(SwapPairs(dv12[r]), dv34), two)), SwapPairs(dv34)), six));
        const Vec<W> newPos = Add(x0, Divide(Add(Add(dx1, Scale(Add(dx23[r], SwapPairs(dx23[r])), two)), dx4), six));
        held.PutNew(newVel, newPos);
        probe = Probe<W>(probe, newVel, newPos);
    }
    return NotX86Yet<W>(probe);
}

template <class W>
bool IntegrateGroupOnce(const HostArray &array, ClothParticle *const *members, int count,
                        const ClothSettings &settings) noexcept
{
    switch (settings.Method) {
    case IntegrationHeun:
        return HeunGroup<W>(array, members, count, settings);
    case IntegrationRungeKutta4:
        return RungeKutta4Group<W>(array, members, count, settings);
    default: // 0 and every unknown value
        return EulerGroup<W>(array, members, count, settings);
    }
}

// A group at width W; at a width whose NaNs may not be x86's, done again
// under X86NaNRule wherever a NaN came out. That is exact: a NaN that an
// operation makes or passes on goes on into every sum, product and
// quotient it enters, and so into the new state, unless a choice by bits
// drops it (a zero direction, an idle lane, the capped or uncapped
// acceleration), and what a choice drops takes no part in the result. So
// where the new state holds no NaN, every operation that it depends on
// gave a number, whose bits IEEE 754 fixes; and a second pass over the
// group writes the same fields from the same inputs (the group reads
// nothing it writes).
template <class W>
void IntegrateGroup(const HostArray &array, ClothParticle *const *members, int count,
                    const ClothSettings &settings) noexcept
{
    if (IntegrateGroupOnce<W>(array, members, count, settings)) {
        if constexpr (!W::X86NaNs) {
            IntegrateGroupOnce<width::X86NaNRule<W>>(array, members, count, settings);
        }
    }
}

// ---- Reading ahead --------------------------------------------------------

// A cloth whose records outgrow the caches is stepped out of main memory,
// and where a width's arithmetic is quick (W::ReadsAhead) the step waits on
// memory more than on the divider. There, while particle i is collected,
// the step asks for what the particles further on will read: the record 64
// on, the link list 32 on, and for the particle 16 on the record of its
// highest-numbered neighbour (on a sheet, a row that no particle before it
// has touched). The hardware prefetchers follow the other streams. A
// prefetch changes no value and never faults; to find the addresses the
// step reads only what it reads anyway (the record of a particle and the
// links of a free one), and it names only addresses inside the host's
// records and lists.
//
// Where the data fit in the caches the prefetches cost time and save none,
// so the step reads ahead only on records of ReadAheadFromBytes and more
// (6 MiB, about 56,000 particles; with their link lists some 16 MB of host
// data): data that outgrow the last cache, alone or beside the cloths that
// other host threads step at the same time. The distances give a load from
// memory the time to arrive before the step reaches the particle that needs
// it.
inline constexpr std::int64_t ReadAheadFromBytes = std::int64_t{6} << 20;
inline constexpr std::int32_t RecordAhead = 64;
inline constexpr std::int32_t LinksAhead = 32;
inline constexpr std::int32_t NeighbourAhead = 16;
inline constexpr std::int32_t LinksSearched = 16; ///< for the highest-numbered neighbour

[[gnu::always_inline]] inline bool OutgrowsTheCaches(const HostArray &array) noexcept
{
    return static_cast<std::int64_t>(array.Count) * static_cast<std::int64_t>(sizeof(ClothParticle)) >=
           ReadAheadFromBytes;
}

// Every cache line of size (> 0) bytes at first.
[[gnu::always_inline]] inline void Prefetch(const void *first, std::size_t size) noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    const auto *bytes = static_cast<const char *>(first);
    for (std::size_t offset = 0; offset < size; offset += 64) {
        _mm_prefetch(bytes + offset, _MM_HINT_T0);
    }
    _mm_prefetch(bytes + size - 1, _MM_HINT_T0);
#else
    // No width of another target reads ahead (W::ReadsAhead).
    static_cast<void>(first);
    static_cast<void>(size);
#endif
}

[[gnu::always_inline]] inline std::int32_t LinksToSearch(const ClothParticle &particle) noexcept
{
    if (particle.Pinned != 0 || particle.LinkCount <= 0) {
        return 0; // the step reads no links of it
    }
    return particle.LinkCount < LinksSearched ? particle.LinkCount : LinksSearched;
}

[[gnu::always_inline]] inline void ReadAhead(const HostArray &array, std::int32_t i) noexcept
{
    const std::int32_t left = array.Count - i;
    if (RecordAhead < left) {
        Prefetch(&array.First[i + RecordAhead], sizeof(ClothParticle));
    }
    if (LinksAhead < left) {
        const ClothParticle &particle = array.First[i + LinksAhead];
        const std::int32_t links = LinksToSearch(particle);
        if (links > 0) {
            Prefetch(particle.Links, static_cast<std::size_t>(links) * sizeof(SpringLink));
        }
    }
    if (NeighbourAhead < left) {
        const ClothParticle &particle = array.First[i + NeighbourAhead];
        const std::int32_t links = LinksToSearch(particle);
        std::int32_t highest = -1;
        for (std::int32_t k = 0; k < links; ++k) {
            const std::int32_t index = particle.Links[k].Index;
            highest = index > highest ? index : highest;
        }
        if (InArray(highest, array.Count)) {
            Prefetch(&array.First[highest], sizeof(ClothParticle));
        }
    }
}

// Integrates every particle against the start-of-step state; nothing writes
// Pos or Vel before the commit, so the visiting order is free, and a free
// particle may get its NewPos and NewVel after later pinned ones get theirs.
template <VectorWidth W> void Integrate(const HostArray &array, const ClothSettings &settings) noexcept
{
    const bool readAhead = W::ReadsAhead && OutgrowsTheCaches(array);
    ClothParticle *members[GroupSize<W>];
    int count = 0;
    for (std::int32_t i = 0; i < array.Count; ++i) {
        if (readAhead) {
            ReadAhead(array, i);
        }
        ClothParticle &particle = array.First[i];
        if (particle.Pinned != 0) {
            particle.NewPos = particle.Pos; // NewVel stays as it is
            continue;
        }
        members[count++] = &particle;
        if (count == GroupSize<W>) {
            IntegrateGroup<W>(array, members, count, settings);
            count = 0;
        }
    }
    if (count > 0) {
        IntegrateGroup<W>(array, members, count, settings);
    }
}

// The kernel at width W, as the width's own unit defines it.
template <VectorWidth W> constexpr Kernel KernelAt() noexcept
{
    return {PathNames[static_cast<int>(W::Path)], &Integrate<W>};
}

} // namespace
} // namespace cloth
