// SPDX-License-Identifier: MIT
// The module as a host first meets it: loading, entry points, identity.
#include "HostModule.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace {

using clothtest::HostModule;

TEST(Identity, IsClothComma51AsUtf16WithNul)
{
    const char16_t *name = HostModule::Shared().Name();
    ASSERT_NE(name, nullptr);
    const char16_t expected[] = u"Cloth,51";
    for (std::size_t k = 0; k < sizeof expected / sizeof expected[0]; ++k) {
        EXPECT_EQ(name[k], expected[k]) << "code unit " << k;
    }
}

TEST(Identity, SameAddressOnEveryCall)
{
    auto &module = HostModule::Shared();
    const char16_t *first = module.Name();
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(module.Name(), first);
    }
}

TEST(Identity, SurvivesASecondLoadOfTheModule)
{
    // Loading the module again by path gives the same module and text.
    HostModule again(HostModule::DefaultPath());
    EXPECT_EQ(again.Name(), HostModule::Shared().Name());
    EXPECT_EQ(std::u16string(again.Name()), u"Cloth,51");
}

TEST(Exports, InternalRoutinesAreNotReachableByName)
{
    const auto &module = HostModule::Shared();
    for (const char *name : {"WriteBackGrid", "LoadSettings", "SetDefaultSettings", "ComputeAcceleration", "EulerStep",
                             "CommitNewState", "SphereIndex", "ZeroVector"}) {
        EXPECT_EQ(module.Symbol(name), nullptr) << name;
    }
}

} // namespace
