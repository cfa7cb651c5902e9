// SPDX-License-Identifier: MIT
// A host with a C++ runtime of its own, as modelling applications ship one:
// it throws and catches its own exceptions, uses RTTI and its heap before,
// between and after the module's calls, and the module, which needs no C++
// runtime, must not disturb any of it, nor be disturbed.
#include "GuardedRecords.h"
#include "HostModule.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#ifndef _WIN32
#include <link.h>
#endif

namespace {

using clothtest::HostModule;
using clothtest::HostParticles;

struct HostError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Base {
    virtual ~Base() = default;
};
struct Derived : Base {};

// Throws through a few frames of the host's own.
[[noreturn]] void ThrowInner()
{
    throw HostError("host error");
}
[[noreturn]] void ThrowMiddle()
{
    ThrowInner();
}
[[noreturn]] void ThrowDeep()
{
    ThrowMiddle();
}

// The host's runtime at work: exceptions by type, RTTI, its heap.
void ExpectHostRuntimeWorks(const char *when)
{
    SCOPED_TRACE(when);
    try {
        ThrowDeep();
        ADD_FAILURE() << "nothing thrown";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "host error");
        EXPECT_NE(dynamic_cast<const HostError *>(&e), nullptr);
    }
    EXPECT_THROW((void)std::vector<int>().at(1), std::out_of_range);
    const std::unique_ptr<Base> object = std::make_unique<Derived>();
    const Base &base = *object;
    EXPECT_EQ(typeid(base), typeid(Derived));
    EXPECT_NE(dynamic_cast<Derived *>(object.get()), nullptr);
}

#ifndef _WIN32
// How many loaded objects' file names contain `part`.
int LoadedObjectsNamed(const char *part)
{
    struct Search {
        const char *part;
        int count;
    } search{part, 0};
    dl_iterate_phdr(
        [](dl_phdr_info *info, std::size_t, void *data) {
            auto *s = static_cast<Search *>(data);
            if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, s->part) != nullptr) {
                ++s->count;
            }
            return 0;
        },
        &search);
    return search.count;
}
#endif

TEST(HostWithItsOwnRuntime, BothKeepWorkingAroundTheModule)
{
#ifndef _WIN32
    // The host's runtime is the shared libstdc++ of the system, and the
    // module adds no second one.
    ASSERT_EQ(LoadedObjectsNamed("libstdc++"), 1) << "this test host must link libstdc++ dynamically";
#endif
    ExpectHostRuntimeWorks("before loading the module");

    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("cloth-own-runtime-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / "settings.ini";
    std::ofstream(file, std::ios::binary) << "[Setup]\nClothK0=20\nClothC=0.5\nClothMethod=2\n";
    const std::u16string path = file.u16string();
    {
        HostModule module(HostModule::DefaultPath());
#ifndef _WIN32
        EXPECT_EQ(LoadedObjectsNamed("libstdc++"), 1);
#endif
        ExpectHostRuntimeWorks("after loading the module");

        for (int round = 0; round < 3; ++round) {
            ClothSettings settings;
            std::memset(&settings, 0x5A, sizeof settings);
            const char16_t *variable = path.c_str();
            module.LoadSettings(&variable, nullptr, nullptr, &settings);
            EXPECT_EQ(settings.K0, 20.0);
            EXPECT_EQ(settings.K1, 5.0);
            EXPECT_EQ(settings.C, 0.5);
            EXPECT_EQ(settings.T0, 500);
            EXPECT_EQ(settings.Method, 2);
            ExpectHostRuntimeWorks("after loading settings");

            // One free particle falls under gravity: it moves down.
            HostParticles particles(1);
            std::memset(&particles[0], 0, sizeof(ClothParticle));
            module.Step(nullptr, particles.Variable(), &settings);
            EXPECT_LT(particles[0].Pos.Z, 0.0);
            ExpectHostRuntimeWorks("after a step");

            // An exception of the host's that passes by while the module is
            // loaded, with settings in use.
            try {
                ThrowDeep();
            } catch (const HostError &) {
                module.Step(nullptr, particles.Variable(), &settings);
            }
            EXPECT_LT(particles[0].Pos.Z, 0.0);
        }
    }
    ExpectHostRuntimeWorks("after unloading the module");
    std::filesystem::remove_all(folder);
}

} // namespace
