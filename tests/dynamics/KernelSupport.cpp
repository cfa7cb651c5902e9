#include "KernelSupport.h"

#include "dynamics/Step.h"

#include <cstdio>

namespace clothtest {

std::vector<const cloth::Kernel *> RunnableKernels()
{
    static bool noted = false;
    const unsigned supported = cloth::SupportedPaths();
    std::vector<const cloth::Kernel *> kernels;
    for (int path = 0; path < cloth::SimdPathCount; ++path) {
        const cloth::Kernel &kernel = cloth::KernelOf(static_cast<cloth::SimdPath>(path));
        if (((supported >> path) & 1U) != 0) {
            kernels.push_back(&kernel);
        } else if (!noted) {
            std::printf("Note: this processor (or its operating system) lacks %s; that kernel is not tested here.\n",
                        kernel.Name);
        }
    }
    noted = true;
    return kernels;
}

void KernelStep(const cloth::Kernel &kernel, const TestCloth &cloth, const ClothSettings &settings)
{
    const cloth::HostArray array = cloth::ReadHostArray(cloth.Variable());
    if (array.Count > 0) {
        kernel.Integrate(array, settings);
        cloth::CommitNewState(array);
    }
}

} // namespace clothtest
