// SPDX-License-Identifier: MIT
// The step allocates nothing, with any kernel: operator new is replaced for
// this program and counts the calls made while a step runs.
#include "DynamicsSupport.h"
#include "KernelSupport.h"

#include "dynamics/Step.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

std::atomic<bool> counting{false};
std::atomic<int> allocations{0};

void *Allocate(std::size_t size)
{
    if (counting.load()) {
        ++allocations;
    }
    if (void *p = std::malloc(size != 0 ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}

} // namespace

void *operator new(std::size_t size)
{
    return Allocate(size);
}
void *operator new[](std::size_t size)
{
    return Allocate(size);
}
void operator delete(void *p) noexcept
{
    std::free(p);
}
void operator delete[](void *p) noexcept
{
    std::free(p);
}
void operator delete(void *p, std::size_t /*size*/) noexcept
{
    std::free(p);
}
void operator delete[](void *p, std::size_t /*size*/) noexcept
{
    std::free(p);
}

namespace {

TEST(Step, AllocatesNothing)
{
    clothtest::Random random(0x5eed0001);
    const std::vector<const cloth::Kernel *> kernels = clothtest::RunnableKernels();
    for (int method = 0; method < 3; ++method) {
        clothtest::TestCloth cloth = clothtest::RandomCloth(random, {});
        const ClothSettings settings = clothtest::MakeSettings(5, 5, 1, method);
        allocations = 0;
        counting = true;
        for (int step = 0; step < 3; ++step) {
            cloth::StepCloth(cloth.Variable(), settings); // the kernel chosen at load
            for (const cloth::Kernel *kernel : kernels) {
                clothtest::KernelStep(*kernel, cloth, settings);
            }
        }
        counting = false;
        EXPECT_EQ(allocations.load(), 0) << "Method " << method;
    }
}

} // namespace
