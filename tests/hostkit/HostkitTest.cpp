// SPDX-License-Identifier: MIT
// hostkit, which cloth-host, the tests and the benchmarks all use to act as
// a host: the loader's failures, and records laid out by the public header.
#include "HostModule.h"
#include "HostRecords.h"
#include "ImageCheck.h"
#include "ModuleLoader.h"
#include "TempFiles.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace {

using hostkit::GridRecord;
using hostkit::LinkStorage;
using hostkit::LoadError;
using hostkit::ParticleArray;

// The reason and detail of the LoadError that loading path throws.
LoadError::Kind FailureOf(const std::string &path, std::string &detail)
{
    try {
        const hostkit::Module module(path);
    } catch (const LoadError &error) {
        detail = error.Detail();
        return error.Reason();
    }
    ADD_FAILURE() << path << " loaded";
    return LoadError::Kind::CannotLoad;
}

TEST(HostkitModule, ResolvesTheFourEntryPointsOfCloth)
{
    const hostkit::Module module(clothtest::HostModule::DefaultPath());
    ASSERT_NE(module.Name, nullptr);
    EXPECT_NE(module.LoadSettings, nullptr);
    EXPECT_NE(module.Step, nullptr);
    EXPECT_NE(module.WriteGrid, nullptr);
    EXPECT_EQ(std::u16string(module.Name()), u"Cloth,51");
    EXPECT_EQ(module.Symbol(CLOTH_EXPORT_NAME_STEP), reinterpret_cast<void *>(module.Step));
}

TEST(HostkitModule, AMissingFileCannotBeLoaded)
{
    const clothtest::TempFolder folder;
    std::string detail;
    EXPECT_EQ(FailureOf((folder.Path() / "Nothing.kzm").string(), detail), LoadError::Kind::CannotLoad);
    EXPECT_FALSE(detail.empty());
}

TEST(HostkitModule, AFileThatIsNoModuleCannotBeLoaded)
{
    clothtest::TempFolder folder;
    const std::string path = folder.Write("Text.kzm", "[Setup]\nClothK0=1\n").string();
    std::string detail;
    EXPECT_EQ(FailureOf(path, detail), LoadError::Kind::CannotLoad);
    EXPECT_FALSE(detail.empty());
}

TEST(HostkitModule, AModuleWithoutTheEntryPointsNamesTheFirstOneMissing)
{
    // A library that every process of the platform has loaded already.
#ifdef _WIN32
    const std::string other = "kernel32.dll";
#else
    const std::string other = "libc.so.6";
#endif
    std::string detail;
    EXPECT_EQ(FailureOf(other, detail), LoadError::Kind::MissingEntryPoint);
    EXPECT_EQ(detail, CLOTH_EXPORT_NAME_IDENTITY);
}

// Copies of the platform's real module (ELF on Linux, PE under Windows) cut
// short at every part of the image: the loader would map them past the
// file's end, so they must be refused before it sees them.
TEST(HostkitModule, ATruncatedModuleIsRefusedBeforeLoading)
{
    std::ifstream in(clothtest::HostModule::DefaultPath(), std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(whole.size(), 4096U);
    EXPECT_EQ(hostkit::ImageProblem(std::span(reinterpret_cast<const unsigned char *>(whole.data()), whole.size())),
              "");
    clothtest::TempFolder folder;
    for (const std::size_t length :
         {std::size_t{1}, std::size_t{3}, std::size_t{40}, std::size_t{100}, std::size_t{300}, std::size_t{1000},
          std::size_t{4096}, whole.size() / 2, whole.size() - 1}) {
        const std::string path =
            folder.Write("Cut" + std::to_string(length) + ".kzm", whole.substr(0, length)).string();
        std::string detail;
        EXPECT_EQ(FailureOf(path, detail), LoadError::Kind::Incomplete) << length << " bytes: " << detail;
        EXPECT_NE(detail.find("truncated"), std::string::npos) << length << " bytes: " << detail;
    }
    std::string detail;
    EXPECT_EQ(FailureOf(folder.Write("Empty.kzm", "").string(), detail), LoadError::Kind::Incomplete);
}

TEST(HostkitRecords, ParticleArrayStoresItsCountBeforeElementZero)
{
    const ParticleArray particles(5);
    ASSERT_EQ(particles.Size(), 5U);
    EXPECT_EQ(*particles.Variable(), particles.First());
    std::int64_t stored = 0;
    std::memcpy(&stored, reinterpret_cast<const unsigned char *>(particles.First()) - sizeof stored, sizeof stored);
    EXPECT_EQ(stored, 5);
    EXPECT_EQ(particles.StoredCount(), 5);
    for (const unsigned char byte : particles.Bytes()) {
        ASSERT_EQ(byte, 0);
    }
}

TEST(HostkitRecords, ParticleArrayMayStoreAnotherCount)
{
    ParticleArray particles(3, -7, hostkit::HeapMemory(hostkit::ParticleArrayBytes(3)));
    EXPECT_EQ(particles.StoredCount(), -7);
    particles.SetStoredCount(std::int64_t{1} << 40);
    EXPECT_EQ(particles.StoredCount(), std::int64_t{1} << 40);
    EXPECT_EQ(particles.Size(), 3U);
}

TEST(HostkitRecords, StateBytesLeaveOutTheLinkAddresses)
{
    const ParticleArray particles(2);
    const std::vector<unsigned char> before = particles.StateBytes();
    ASSERT_EQ(before.size(), 2 * offsetof(ClothParticle, Links));
    SpringLink link{};
    particles[1].Links = &link;
    EXPECT_EQ(particles.StateBytes(), before);
    particles[1].Pos.Z = 1.0;
    EXPECT_NE(particles.StateBytes(), before);
}

TEST(HostkitRecords, EachParticlePointsAtItsOwnRunOfLinks)
{
    const ParticleArray particles(3);
    const LinkStorage links(particles, {{{1, 0.5}, {2, 0.25}}, {}, {{0, 2.0}}});
    EXPECT_EQ(links.Count(), 3U);
    ASSERT_EQ(particles[0].LinkCount, 2);
    EXPECT_EQ(particles[0].Links[0].Index, 1);
    EXPECT_EQ(particles[0].Links[0].RestLength, 0.5);
    EXPECT_EQ(particles[0].Links[1].Index, 2);
    EXPECT_EQ(particles[0].Links[1].RestLength, 0.25);
    EXPECT_EQ(particles[1].LinkCount, 0);
    EXPECT_EQ(particles[1].Links, nullptr);
    ASSERT_EQ(particles[2].LinkCount, 1);
    EXPECT_EQ(particles[2].Links, particles[0].Links + 2);
    EXPECT_EQ(particles[2].Links[0].Index, 0);
    EXPECT_EQ(particles[2].Links[0].RestLength, 2.0);
}

TEST(HostkitRecords, GridHasCountIBlocksAndListsItsPointsColumnByColumn)
{
    const GridRecord grid(GridCylinder, 3, 2);
    EXPECT_EQ(grid.Record()->Kind, GridCylinder);
    EXPECT_EQ(grid.CountI(), 3);
    EXPECT_EQ(grid.CountJ(), 2);
    EXPECT_EQ(grid.Blocks(), 3U);
    EXPECT_EQ(grid.Bytes().size(), ClothGridBytes(3));
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 2; ++j) {
            grid.Record()->Points[i][j] = Dbl3D{static_cast<double>(i), static_cast<double>(j), 0.0};
        }
    }
    const std::vector<Dbl3D> points = grid.Points();
    ASSERT_EQ(points.size(), 6U);
    for (std::size_t k = 0; k < points.size(); ++k) {
        const std::size_t i = k / 2; // i outer, j inner
        const std::size_t j = k % 2;
        EXPECT_EQ(points[k].X, static_cast<double>(i)) << k;
        EXPECT_EQ(points[k].Y, static_cast<double>(j)) << k;
    }
}

TEST(HostkitRecords, GridIsFilledBeforeItsHeaderIsWritten)
{
    const GridRecord grid(7, 1, 1, 2, hostkit::HeapMemory(ClothGridBytes(2)), 0x5A);
    EXPECT_EQ(grid.Record()->Kind, 7);
    EXPECT_EQ(grid.Record()->CountI, 1);
    EXPECT_EQ(grid.Record()->CountJ, 1);
    EXPECT_EQ(grid.Blocks(), 2U);
    const std::vector<unsigned char> bytes = grid.Bytes();
    EXPECT_EQ(bytes[1], 0x5A); // Reserved
    for (std::size_t k = offsetof(SurfaceGrid, HostData); k < bytes.size(); ++k) {
        ASSERT_EQ(bytes[k], 0x5A) << "byte " << k;
    }
}

} // namespace
