// SPDX-License-Identifier: MIT
#include "KernelSupport.h"

#include "dynamics/Step.h"

#include <cstdio>

namespace clothtest {

namespace {

// The paths this machine runs, narrowest first. The first call prints a
// note for each one it cannot run.
std::vector<cloth::SimdPath> RunnablePaths()
{
    // The flag is static, so the notes about missing paths are printed on the first call only;
    // later calls still rebuild the list from SupportedPaths.
    static bool noted = false;
    const unsigned supported = cloth::SupportedPaths();
    std::vector<cloth::SimdPath> paths;
    for (int path = 0; path < cloth::SimdPathCount; ++path) {
        // Bit n of the mask stands for path n. With mask 5 (binary 101), paths 0 and 2 are kept
        // and path 1 gets a note.
        if (((supported >> path) & 1U) != 0) {
            paths.push_back(static_cast<cloth::SimdPath>(path));
        } else if (!noted) {
            std::printf("Note: this processor (or its operating system) lacks %s; that kernel is not tested here.\n",
                        cloth::PathNames[path]);
        }
    }
    // The flag is set after the loop, so the first call prints a note for every missing path, not
    // just the first one.
    noted = true;
    return paths;
}

} // namespace

std::vector<const cloth::Kernel *> RunnableKernels()
{
    std::vector<const cloth::Kernel *> kernels;
    // The kernels come out in the same order as RunnablePaths, so index 0 here matches index 0 of
    // RunnableAccelerations.
    for (const cloth::SimdPath path : RunnablePaths()) {
        kernels.push_back(&cloth::KernelOf(path));
    }
    return kernels;
}

std::vector<NamedAcceleration> RunnableAccelerations()
{
    std::vector<NamedAcceleration> accelerations;
    for (const cloth::SimdPath path : RunnablePaths()) {
        // Each of the three named paths maps to its own acceleration function.
        switch (path) {
        case cloth::SimdPath::Sse2:
            accelerations.push_back({cloth::PathName(path), Sse2Acceleration});
            break;
        case cloth::SimdPath::Avx2:
            accelerations.push_back({cloth::PathName(path), Avx2Acceleration});
            break;
        case cloth::SimdPath::Avx512:
            accelerations.push_back({cloth::PathName(path), Avx512Acceleration});
            break;
        }
    }
    return accelerations;
}

void KernelStep(const cloth::Kernel &kernel, const TestCloth &cloth, const ClothSettings &settings)
{
    // Integrate runs before CommitNewState. A count of zero or less skips both, so the cloth's
    // bytes stay as they are.
    const cloth::HostArray array = cloth::ReadHostArray(cloth.Variable());
    if (array.Count > 0) {
        kernel.Integrate(array, settings);
        cloth::CommitNewState(array);
    }
}

} // namespace clothtest
