// The step allocates nothing: operator new is replaced for this program and
// counts the calls made while a step runs.
#include "DynamicsSupport.h"

#include "dynamics/Step.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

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
    for (int method = 0; method < 3; ++method) {
        clothtest::TestCloth cloth = clothtest::RandomCloth(random, {});
        const ClothSettings settings = clothtest::MakeSettings(5, 5, 1, method);
        allocations = 0;
        counting = true;
        for (int step = 0; step < 3; ++step) {
            cloth::StepCloth(cloth.Variable(), settings);
        }
        counting = false;
        EXPECT_EQ(allocations.load(), 0) << "Method " << method;
    }
}

} // namespace
