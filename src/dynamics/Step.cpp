#include "dynamics/Step.h"

#include "dynamics/Kernel.h"
#include "uPluginDef.h"

namespace cloth {

void StepCloth(ClothParticle *const *particles, const ClothSettings &settings) noexcept
{
    const HostArray array = ReadHostArray(particles);
    if (array.Count == 0) {
        return; // the settings are not read
    }
    KernelOf(ChosenPath()).Integrate(array, settings);
    CommitNewState(array);
}

} // namespace cloth
