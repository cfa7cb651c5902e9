// SPDX-License-Identifier: MIT
#include "dynamics/Step.h"

#include "dynamics/Kernel.h"

namespace cloth {

void StepCloth(ClothParticle *const *variable, const ClothSettings &settings) noexcept
{
    const HostArray array = ReadHostArray(variable);
    if (array.Count == 0) {
        return; // the settings are not read
    }
    // The kernel must finish filling NewPos and NewVel before the commit, which copies them into
    // Pos and Vel and then clears them.
    KernelOf(ChosenPath()).Integrate(array, settings);
    CommitNewState(array);
}

void CommitNewState(const HostArray &array) noexcept
{
    for (std::int32_t i = 0; i < array.Count; ++i) {
        ClothParticle &particle = array.First[i];
        // Both copies come before the clears below; swapping the order would commit zero vectors.
        particle.Pos = particle.NewPos;
        particle.Vel = particle.NewVel;
        particle.NewVel = ZeroVector;
        particle.NewPos = ZeroVector;
    }
}

} // namespace cloth
