// SPDX-License-Identifier: MIT
// Steps on different arrays may run on different threads at once: the module
// keeps no mutable state of its own. Run under ThreadSanitizer too.
#include "DynamicsSupport.h"
#include "HostModule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using clothtest::TestCloth;

TEST(Concurrency, ThreadsSteppingTheirOwnArraysMatchOneThread)
{
    constexpr int threads = 8;
    constexpr int steps = 25;
    clothtest::Random random(0xc0c0);
    std::vector<TestCloth> starts;
    std::vector<std::vector<ClothSettings>> schedules(threads);
    for (int t = 0; t < threads; ++t) {
        clothtest::RandomClothOptions options;
        options.MaxParticles = 80;
        options.Stiff = (t % 2) == 0;
        options.SpecialValues = (t % 3) == 0;
        starts.push_back(clothtest::RandomCloth(random, options));
        for (int s = 0; s < steps; ++s) {
            schedules[t].push_back(clothtest::RandomSettings(random, options.Stiff, false));
        }
    }

    // One thread, one array after another.
    std::vector<TestCloth> inTurn;
    for (int t = 0; t < threads; ++t) {
        inTurn.push_back(starts[t].Clone());
        for (const ClothSettings &settings : schedules[t]) {
            clothtest::ModuleStep(inTurn[t], settings);
        }
    }

    // All arrays at once, released together.
    std::vector<TestCloth> atOnce;
    atOnce.reserve(static_cast<std::size_t>(threads));
    for (int t = 0; t < threads; ++t) {
        atOnce.push_back(starts[t].Clone());
    }
    clothtest::HostModule::Shared(); // load before the threads start
    std::atomic<int> ready{0};
    std::vector<std::thread> workers;
    workers.reserve(static_cast<std::size_t>(threads));
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            ++ready;
            while (ready.load() < threads) {
                std::this_thread::yield();
            }
            for (const ClothSettings &settings : schedules[t]) {
                clothtest::ModuleStep(atOnce[t], settings);
            }
        });
    }
    for (std::thread &worker : workers) {
        worker.join();
    }

    for (int t = 0; t < threads; ++t) {
        EXPECT_TRUE(clothtest::SameMotion(&atOnce[t][0], &inTurn[t][0], starts[t].Size(), clothtest::Agreement::Bits))
            << "array of thread " << t;
    }
}

} // namespace
