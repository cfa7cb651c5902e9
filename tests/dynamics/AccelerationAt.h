// SPDX-License-Identifier: MIT
// The acceleration of one particle at a trial position, from the step's own
// formulas (LaneKernel.h) at width W: what every integration method
// evaluates, reached directly by the tests. Like a kernel, each unit that
// includes this header includes one width header first and is built with
// that width's flags (cloth_width_sources); the module holds none of it.
#pragma once

#include "dynamics/LaneKernel.h"

namespace cloth {
namespace { // NOLINT(cert-dcl59-cpp): one copy per width, as in LaneKernel.h

// Every lane evaluates the particle at trial, as Euler does.
template <VectorWidth W>
Dbl3D AccelerationAt(const HostArray &array, const ClothParticle &particle, const Dbl3D &trial,
                     const ClothSettings &settings) noexcept
{
    const Dbl3D room[2] = {trial, {}}; // the width's loads read 32 bytes
    const ClothParticle *members[W::N];
    const Dbl3D *trials[W::N];
    const Dbl3D *velocities[W::N];
    for (int l = 0; l < W::N; ++l) {
        members[l] = &particle;
        trials[l] = &room[0];
        velocities[l] = &particle.Vel;
    }
    const Vec<W> force = SumSprings<W, 1>(array, members, Spread<W, 1>(trials), settings);
    const Vec<W> a = FinishAcceleration(force, Spread<W, 1>(velocities), W::Set1(settings.C));
    Dbl3D result{};
    Dbl3D *out[] = {&result};
    Put<W, W::N>(a, out, 1);
    return result;
}

} // namespace
} // namespace cloth
