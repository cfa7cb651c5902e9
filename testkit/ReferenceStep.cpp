// SPDX-License-Identifier: MIT
#include "ReferenceStep.h"

#include "Bits.h"

#include <cmath>

namespace clothref {

namespace {

// The step's fixed constants: TimeStep scales each stage, ParticleMass divides the summed link
// force, Gravity is subtracted from Z, and MaxAcceleration caps the length of the acceleration
// before damping.
const double TimeStep = 0.005;
const double ParticleMass = 0.001;
const double Gravity = 0.4;
const double MaxAcceleration = 0.48;

// How + and * are done: in the formula's operand order (Bits.h), or as the
// plain operators, which a compiler may commute.
struct InOrder {
    static double Plus(double a, double b) { return clothtest::Plus(a, b); }
    static double Times(double a, double b) { return clothtest::Times(a, b); }
};
struct AsWritten {
    static double Plus(double a, double b) { return a + b; }
    static double Times(double a, double b) { return a * b; }
};

// Written once and instantiated for both operation policies; only Plus and Times go through O,
// since subtraction and division give the same result in either operand order.
template <class O> struct Formulas {
    static Dbl3D Add(Dbl3D a, Dbl3D b) { return {O::Plus(a.X, b.X), O::Plus(a.Y, b.Y), O::Plus(a.Z, b.Z)}; }

    static Dbl3D Sub(Dbl3D a, Dbl3D b) { return {a.X - b.X, a.Y - b.Y, a.Z - b.Z}; }

    static Dbl3D Scale(Dbl3D a, double s) { return {O::Times(a.X, s), O::Times(a.Y, s), O::Times(a.Z, s)}; }

    // Sums X², then Y², then Z² in that order; floating-point addition is not associative, so
    // another order could change the last bit.
    static double Length(Dbl3D a)
    {
        double sum = O::Times(a.X, a.X);
        sum = O::Plus(sum, O::Times(a.Y, a.Y));
        sum = O::Plus(sum, O::Times(a.Z, a.Z));
        return std::sqrt(sum);
    }

    // A zero length gives the zero vector, and so does a NaN length, since NaN > 0.0 is false.
    static Dbl3D Normalize(Dbl3D a)
    {
        double length = Length(a);
        if (length > 0.0) {
            return {a.X / length, a.Y / length, a.Z / length};
        }
        return {0.0, 0.0, 0.0};
    }

    // The ten stage slots of one particle.
    struct Scratch {
        Dbl3D X0, DX1, DX2, DX3, DX4;
        Dbl3D V0, DV1, DV2, DV3, DV4;
    };

    // A stage position function: the trial position from the stage slots. The
    // evaluation asks it at the start of every link's turn, through the pointer.
    using Stage = Dbl3D (*)(const Scratch &s);

    static Dbl3D AtStart(const Scratch &s) { return s.X0; }

    static Dbl3D Predicted(const Scratch &s) { return Add(s.X0, Scale(s.DX1, TimeStep)); }

    static Dbl3D HalfDX1(const Scratch &s) { return Add(s.X0, Scale(s.DX1, 0.5)); }

    static Dbl3D HalfDX2(const Scratch &s) { return Add(s.X0, Scale(s.DX2, 0.5)); }

    static Dbl3D FullDX3(const Scratch &s) { return Add(s.X0, s.DX3); }

    // Each link pulls along the unit vector towards the linked particle with size stretch × K0
    // when stretched and stretch × K1 otherwise. Example: distance 1.5, RestLength 1, K0 = 2 gives
    // stretch 0.5 and size 1. Linked positions are read from Pos, which Step leaves at its
    // start-of-step value until every particle is done.
    static Dbl3D Acceleration(const ClothParticle *particles, const ClothParticle &p, Stage stage, const Scratch &s,
                              const ClothSettings &settings)
    {
        Dbl3D f = {0.0, 0.0, 0.0};
        for (std::int32_t k = 0; k < p.LinkCount; k++) {
            Dbl3D trial = stage(s);
            Dbl3D d = Sub(particles[p.Links[k].Index].Pos, trial);
            double stretch = Length(d) - p.Links[k].RestLength;
            double size;
            // A stretch of exactly zero, or a NaN, takes the K1 branch.
            if (stretch > 0.0) {
                size = O::Times(stretch, settings.K0);
            } else {
                size = O::Times(stretch, settings.K1);
            }
            f = Add(f, Scale(Normalize(d), size));
        }
        Dbl3D a;
        a.X = f.X / ParticleMass;
        a.Y = f.Y / ParticleMass;
        a.Z = f.Z / ParticleMass;
        a.Z = a.Z - Gravity;
        // Example: a = (0.6, 0, -0.8) has length 1, above 0.48, and becomes (0.288, 0, -0.384);
        // gravity alone, 0.4, stays as it is. A NaN length is never capped.
        if (Length(a) > MaxAcceleration) {
            a = Scale(Normalize(a), MaxAcceleration);
        }
        // Damping is subtracted after the cap, so the cap does not limit it.
        return Sub(a, Scale(p.Vel, settings.C));
    }

    // Position advances with the new velocity, not the old one.
    static void Euler(const ClothParticle *particles, ClothParticle &p, const ClothSettings &settings, Scratch &s)
    {
        s.X0 = p.Pos;
        Dbl3D a = Acceleration(particles, p, AtStart, s, settings);
        p.NewVel = Add(p.Vel, Scale(a, TimeStep));
        p.NewPos = Add(p.Pos, Scale(p.NewVel, TimeStep));
    }

    static Dbl3D Halve(Dbl3D a) { return {a.X / 2.0, a.Y / 2.0, a.Z / 2.0}; }

    // DX1 must be set before DV2 is asked for, because Predicted reads DX1 to place the trial
    // position at X0 + DX1 × TimeStep.
    static void Heun(const ClothParticle *particles, ClothParticle &p, const ClothSettings &settings, Scratch &s)
    {
        s.X0 = p.Pos;
        s.V0 = p.Vel;
        s.DV1 = Acceleration(particles, p, AtStart, s, settings);
        s.DX1 = s.V0;
        s.DV2 = Acceleration(particles, p, Predicted, s, settings);
        s.DX2 = Add(p.Vel, Scale(s.DV1, TimeStep));
        p.NewVel = Add(p.Vel, Halve(Scale(Add(s.DV1, s.DV2), TimeStep)));
        p.NewPos = Add(p.Pos, Halve(Scale(Add(s.DX1, s.DX2), TimeStep)));
    }

    // start + ((d1 + (d2 + d3) * 2) + d4) / 6, one component at a time.
    static Dbl3D Weighted(Dbl3D start, Dbl3D d1, Dbl3D d2, Dbl3D d3, Dbl3D d4)
    {
        Dbl3D middle = Scale(Add(d2, d3), 2.0);
        Dbl3D sum = Add(Add(d1, middle), d4);
        Dbl3D r;
        r.X = O::Plus(start.X, sum.X / 6.0);
        r.Y = O::Plus(start.Y, sum.Y / 6.0);
        r.Z = O::Plus(start.Z, sum.Z / 6.0);
        return r;
    }

    // Each DX is assigned before the stage that reads it: HalfDX1 after DX1, HalfDX2 after DX2,
    // FullDX3 after DX3. The D slots already include TimeStep, so the stages and Weighted add them
    // without scaling again.
    static void RungeKutta(const ClothParticle *particles, ClothParticle &p, const ClothSettings &settings, Scratch &s)
    {
        s.X0 = p.Pos;
        s.V0 = p.Vel;
        s.DV1 = Scale(Acceleration(particles, p, AtStart, s, settings), TimeStep);
        s.DX1 = Scale(s.V0, TimeStep);
        s.DV2 = Scale(Acceleration(particles, p, HalfDX1, s, settings), TimeStep);
        s.DX2 = Scale(Add(s.V0, Halve(s.DV1)), TimeStep);
        s.DV3 = Scale(Acceleration(particles, p, HalfDX2, s, settings), TimeStep);
        s.DX3 = Scale(Add(s.V0, Halve(s.DV2)), TimeStep);
        s.DV4 = Scale(Acceleration(particles, p, FullDX3, s, settings), TimeStep);
        s.DX4 = Scale(Add(s.V0, s.DV3), TimeStep);
        p.NewVel = Weighted(s.V0, s.DV1, s.DV2, s.DV3, s.DV4);
        p.NewPos = Weighted(s.X0, s.DX1, s.DX2, s.DX3, s.DX4);
    }

    // Two passes: the first computes NewPos and NewVel for every particle from the unchanged Pos
    // of all, the second commits. Committing inside the first pass would let later particles see
    // neighbours already moved. A pinned particle gets no NewVel, so the commit gives it whatever
    // NewVel held on entry, which is zero after an earlier Step.
    static void Step(ClothParticle *particles, std::int32_t count, const ClothSettings &settings)
    {
        // One Scratch serves all particles; each method writes every slot it reads before reading
        // it, so nothing left by the previous particle is used.
        Scratch s = {};
        for (std::int32_t i = 0; i < count; i++) {
            ClothParticle &p = particles[i];
            if (p.Pinned != 0) {
                p.NewPos = p.Pos;
            } else if (settings.Method == 1) {
                Heun(particles, p, settings, s);
            } else if (settings.Method == 2) {
                RungeKutta(particles, p, settings, s);
            } else {
                Euler(particles, p, settings, s);
            }
        }
        for (std::int32_t i = 0; i < count; i++) {
            ClothParticle &p = particles[i];
            p.Pos = p.NewPos;
            p.Vel = p.NewVel;
            p.NewVel = {0.0, 0.0, 0.0};
            p.NewPos = {0.0, 0.0, 0.0};
        }
    }
};

} // namespace

// Holds the operand order of every + and *, so the result can match the module bit for bit, NaN
// payloads included.
void ReferenceStep(ClothParticle *particles, std::int32_t count, const ClothSettings &settings)
{
    Formulas<InOrder>::Step(particles, count, settings);
}

// The plain operators let the compiler commute + and *, so results can differ from ReferenceStep
// only where both operands are NaN.
void LiteralReferenceStep(ClothParticle *particles, std::int32_t count, const ClothSettings &settings)
{
    Formulas<AsWritten>::Step(particles, count, settings);
}

} // namespace clothref
