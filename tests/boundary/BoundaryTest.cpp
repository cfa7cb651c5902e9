// SPDX-License-Identifier: MIT
// The module as a host first meets it: loading, entry points, identity.
#include "HostModule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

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

// Every global function and variable of the module's internals, by the link
// name its symbol table would give it (collected from cloth_core when the
// test is built, tests/boundary/InternalNames.cmake).
constexpr std::string_view InternalNames[] = {
#include "InternalNames.inc"
};

TEST(Exports, InternalRoutinesAreNotReachableByName)
{
    // The list holds the routines a host would most like to call: the
    // settings reader, the step and the write-back. Without them the check
    // below would pass for want of names.
    for (std::string_view routine : {"12LoadSettings", "9StepCloth", "13WriteBackGrid", "18SetDefaultSettings"}) {
        EXPECT_TRUE(
            std::ranges::any_of(InternalNames, [&](std::string_view name) { return name.find(routine) != name.npos; }))
            << routine << " is missing from the internal names";
    }
    const auto &module = HostModule::Shared();
    // The lookup itself works: the four entry points are found by name.
    for (const char *name : {"PluginNameQX7", "PluginExecQX71", "PluginExecQX72", "PluginExecQX73"}) {
        EXPECT_NE(module.Symbol(name), nullptr) << name;
    }
    for (std::string_view name : InternalNames) {
        EXPECT_EQ(module.Symbol(std::string(name).c_str()), nullptr) << name;
    }
}

} // namespace
