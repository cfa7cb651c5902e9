// SPDX-License-Identifier: MIT
// The module reserves no memory in any of its four calls, settings load
// included, so that it cannot run out of it. This program replaces the C
// library's allocation functions, and the module's calls resolve to them as
// to any other definition of the process. While a call runs, each allocation
// is counted, and the k-th one fails, for k = 1, 2, ... until a run of the
// four calls completes without reaching a k-th allocation, as careful C
// libraries test themselves. Every run must give the same records as a plain
// one. With no heap, the first run already completes: it sees no allocation.
#include "Bits.h"
#include "GuardedRecords.h"
#include "HostModule.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

// glibc's own entry points, which the replacements below forward to: their
// names are glibc's.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *p, std::size_t size);
void *__libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void *p);
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

namespace {

// Per thread, so that only the calls under test count. Initial-exec TLS of
// the executable itself: reading it allocates nothing.
thread_local bool counting = false;
thread_local long allocations = 0;
thread_local long failAt = 0; // the allocation that fails; 0: none

// True when this allocation is to fail.
bool CountAndFail() noexcept
{
    if (!counting) {
        return false;
    }
    ++allocations;
    if (allocations == failAt) {
        errno = ENOMEM;
        return true;
    }
    return false;
}

} // namespace

// The C library's declarations name the parameters in its own reserved way.
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
extern "C" {

void *malloc(std::size_t size)
{
    return CountAndFail() ? nullptr : __libc_malloc(size);
}

void *calloc(std::size_t count, std::size_t size)
{
    return CountAndFail() ? nullptr : __libc_calloc(count, size);
}

void *realloc(void *p, std::size_t size)
{
    return CountAndFail() ? nullptr : __libc_realloc(p, size);
}

void *memalign(std::size_t alignment, std::size_t size)
{
    return CountAndFail() ? nullptr : __libc_memalign(alignment, size);
}

void *aligned_alloc(std::size_t alignment, std::size_t size)
{
    return CountAndFail() ? nullptr : __libc_memalign(alignment, size);
}

void *valloc(std::size_t size)
{
    return CountAndFail() ? nullptr : __libc_memalign(4096, size);
}

int posix_memalign(void **out, std::size_t alignment, std::size_t size)
{
    if (CountAndFail()) {
        return ENOMEM;
    }
    void *p = __libc_memalign(alignment, size);
    if (p == nullptr) {
        return ENOMEM;
    }
    *out = p;
    return 0;
}

void free(void *p)
{
    __libc_free(p);
}

} // extern "C"
// NOLINTEND(readability-inconsistent-declaration-parameter-name)

namespace {

using clothtest::HostGrid;
using clothtest::HostModule;
using clothtest::HostParticles;

// A square of four particles, one pinned, each linked to the other three.
struct Cloth {
    HostParticles particles{4};
    std::vector<SpringLink> links = std::vector<SpringLink>(12);

    Cloth()
    {
        const double corners[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        for (std::size_t i = 0; i < 4; ++i) {
            ClothParticle &p = particles[i];
            std::memset(&p, 0, sizeof p);
            p.Pos = {corners[i][0] * 1.1, corners[i][1] * 0.9, 0.25 * static_cast<double>(i)};
            p.Vel = {0.01, -0.02, 0.03};
            p.Pinned = i == 0 ? 1 : 0;
            p.LinkCount = 3;
            p.Links = &links[3 * i];
            std::size_t at = 3 * i;
            for (std::int32_t j = 0; j < 4; ++j) {
                if (static_cast<std::size_t>(j) != i) {
                    links[at++] = SpringLink{j, {}, 1.0};
                }
            }
        }
    }
};

// What the four calls give a host.
struct Outcome {
    const char16_t *name = nullptr;
    std::vector<ClothSettings> settings;
    std::vector<std::vector<unsigned char>> particles; // state after one step of each method
    std::vector<unsigned char> grid;
};

// The host's settings paths: a file that sets every field, and paths that
// name no file.
struct Paths {
    std::u16string file;
    std::u16string missing;
    std::u16string tooLong;
};

// The four calls, with every allocation counted (and the failAt-th failing)
// while they run.
Outcome RunFourCalls(const Paths &paths, long failAtAllocation)
{
    const HostModule &module = HostModule::Shared();
    Outcome out;
    std::vector<const char16_t *> variables = {paths.file.c_str(), paths.missing.c_str(), paths.tooLong.c_str(),
                                               nullptr};
    out.settings.resize(variables.size());
    std::vector<Cloth> cloths(3);
    HostGrid grid(GridSheet, 2, 2, 2);

    allocations = 0;
    failAt = failAtAllocation;
    counting = true;
    out.name = module.Name();
    for (std::size_t k = 0; k < variables.size(); ++k) {
        module.LoadSettings(&variables[k], nullptr, nullptr, &out.settings[k]);
    }
    for (std::int32_t method = 0; method < 3; ++method) {
        ClothSettings settings = out.settings[0];
        settings.Method = method;
        module.Step(nullptr, cloths[method].particles.Variable(), &settings);
    }
    module.WriteGrid(grid.Record(), cloths[2].particles.Variable());
    counting = false;

    // The state of each particle, not its address of links.
    for (const Cloth &cloth : cloths) {
        std::vector<unsigned char> state;
        for (std::size_t i = 0; i < cloth.particles.Size(); ++i) {
            const auto *bytes = reinterpret_cast<const unsigned char *>(&cloth.particles[i]);
            state.insert(state.end(), bytes, bytes + offsetof(ClothParticle, Pinned));
        }
        out.particles.push_back(state);
    }
    out.grid = grid.Bytes();
    return out;
}

bool SameBytes(const ClothSettings &a, const ClothSettings &b)
{
    using clothtest::SameBits;
    return SameBits(a.K0, b.K0) && SameBits(a.K1, b.K1) && SameBits(a.C, b.C) && a.T0 == b.T0 && a.Method == b.Method;
}

class NoHeap : public ::testing::Test {
protected:
    void SetUp() override
    {
        (void)HostModule::Shared(); // loading may allocate; the calls may not
        folder_ = std::filesystem::temp_directory_path() / ("cloth-noheap-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        const std::filesystem::path file = folder_ / "settings.ini";
        std::ofstream(file, std::ios::binary)
            << "[Other]\nClothK0=1\n[Setup]\nClothK0=7.5\nClothK1=2.5\nClothC=0.25\nClothT0=800\nClothMethod=2\n";
        paths_.file = file.u16string();
        paths_.missing = (folder_ / "missing.ini").u16string();
        paths_.tooLong = folder_.u16string() + u"/" + std::u16string(5000, u'x');
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::filesystem::path folder_;
    Paths paths_;
};

// The replacements above are what the module's calls reach: the process's
// global lookup finds them, and they count and fail as they should.
TEST_F(NoHeap, TheAllocationFunctionsAreOurs)
{
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "malloc"), reinterpret_cast<void *>(&malloc));
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "calloc"), reinterpret_cast<void *>(&calloc));
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "realloc"), reinterpret_cast<void *>(&realloc));
    allocations = 0;
    failAt = 2;
    counting = true;
    void *first = std::malloc(16);
    void *second = std::malloc(16);
    counting = false;
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr) << "the second allocation was to fail";
    EXPECT_EQ(allocations, 2);
    std::free(first);
}

TEST_F(NoHeap, NoCallAllocatesAndFailureInjectionFindsNothingToFail)
{
    const Outcome plain = RunFourCalls(paths_, 0);
    EXPECT_EQ(allocations, 0) << "the four calls allocated";

    const ClothSettings defaults{5.0, 5.0, 1.0, 500, 0};
    const ClothSettings fromFile{7.5, 2.5, 0.25, 800, 2};
    EXPECT_TRUE(SameBytes(plain.settings[0], fromFile));
    for (std::size_t k = 1; k < plain.settings.size(); ++k) {
        EXPECT_TRUE(SameBytes(plain.settings[k], defaults)) << "path " << k;
    }

    // Fail the k-th allocation until a run makes fewer than k.
    long k = 1;
    for (;; ++k) {
        const Outcome run = RunFourCalls(paths_, k);
        EXPECT_EQ(run.name, plain.name);
        for (std::size_t s = 0; s < run.settings.size(); ++s) {
            EXPECT_TRUE(SameBytes(run.settings[s], plain.settings[s])) << "k = " << k << ", path " << s;
        }
        EXPECT_EQ(run.particles, plain.particles) << "k = " << k;
        EXPECT_EQ(run.grid, plain.grid) << "k = " << k;
        if (allocations < k) {
            break;
        }
    }
    EXPECT_EQ(k, 1) << "runs with a failed allocation: " << k - 1;
}

} // namespace
