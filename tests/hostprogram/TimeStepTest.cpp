// SPDX-License-Identifier: MIT
// The step length the public header names is the one the module steps by:
// cloth-host turns step counts into model time with it.
#include "GuardedRecords.h"
#include "HostModule.h"

#include <cloth/ClothPlugin.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

namespace {

using clothtest::HostModule;
using clothtest::HostParticles;

TEST(TimeStep, OneStepMovesAParticleOfUnitSpeedByTheNamedLength)
{
    // A lone free particle without springs or damping: across the direction
    // of gravity nothing accelerates it, so semi-implicit Euler moves it by
    // exactly its speed times the step.
    HostParticles particles(1);
    particles[0].Vel = {1.0, 0.0, 0.0};
    ClothSettings settings{};
    settings.K0 = 5.0;
    settings.K1 = 5.0;
    settings.C = 0.0;
    settings.Method = IntegrationSemiImplicitEuler;

    HostModule::Shared().Step(nullptr, particles.Variable(), &settings);

    EXPECT_EQ(std::bit_cast<std::uint64_t>(particles[0].Pos.X), std::bit_cast<std::uint64_t>(CLOTH_TIME_STEP))
        << particles[0].Pos.X;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(particles[0].Vel.X), std::bit_cast<std::uint64_t>(1.0));
    EXPECT_LT(particles[0].Pos.Z, 0.0) << "gravity did not act: the step did not run";
}

} // namespace
