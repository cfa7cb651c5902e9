// SPDX-License-Identifier: MIT
// The detectors that the reliability tests rely on must fire: a guard page
// behind a host record traps a stray access in every Linux build, the
// sanitizer build included, and AddressSanitizer sees an overflow that
// happens inside the dlopen'ed module. Each case breaks a limit that only
// the host can keep (a grid record shorter than its CountI), so the module
// cannot notice it and must run past the end.
#include "GuardedRecords.h"
#include "HostModule.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CLOTH_TEST_ASAN 1
#endif
#endif
#if !defined(CLOTH_TEST_ASAN) && defined(__SANITIZE_ADDRESS__)
#define CLOTH_TEST_ASAN 1
#endif

namespace {

using clothtest::GuardedRegion;
using clothtest::HostModule;
using clothtest::HostParticles;
using clothtest::Placement;

TEST(GuardPageDeathTest, LastByteIsUsableAndTheNextOneTraps)
{
    GuardedRegion region(100);
    volatile unsigned char *bytes = region.Data();
    bytes[99] = 1;
    EXPECT_EQ(bytes[99], 1);
    EXPECT_DEATH(
        {
            volatile unsigned char past = bytes[100];
            (void)past;
        },
        "");
}

// A sheet of two columns in a record that holds one block: the write-back
// writes point (1, 0), right past the record's end.
void WriteTwoColumnsIntoOneBlock(SurfaceGrid *grid)
{
    HostParticles particles(2, Placement::BeforeGuard);
    grid->Kind = GridSheet;
    grid->CountI = 2;
    grid->CountJ = 1;
    HostModule::Shared().WriteGrid(grid, particles.Variable());
}

TEST(GuardPageDeathTest, ModuleWritingPastTheGridTraps)
{
    (void)HostModule::Shared(); // loaded before the child forks
    EXPECT_DEATH(
        {
            clothtest::HostGrid grid(GridSheet, 2, 1, 1, Placement::BeforeGuard);
            WriteTwoColumnsIntoOneBlock(grid.Record());
        },
        "");
}

#ifdef CLOTH_TEST_ASAN
TEST(AddressSanitizerDeathTest, SeesAnOverflowInsideTheModule)
{
    (void)HostModule::Shared();
    EXPECT_DEATH(
        {
            // Heap storage of exactly one block: ASan's red zone follows it.
            auto *grid = static_cast<SurfaceGrid *>(std::malloc(ClothGridBytes(1)));
            std::memset(grid, 0, ClothGridBytes(1));
            WriteTwoColumnsIntoOneBlock(grid);
            std::free(grid);
        },
        "heap-buffer-overflow.*(WriteBackGrid|Cloth\\.kzm)");
}
#endif

} // namespace
