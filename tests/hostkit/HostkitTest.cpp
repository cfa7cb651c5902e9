// SPDX-License-Identifier: MIT
// hostkit, which cloth-host, the tests and the benchmarks all use to act as
// a host: the loader's failures, and records laid out by the public header.
#include "HostModule.h"
#include "HostRecords.h"
#include "ImageCheck.h"
#include "ModuleLoader.h"
#include "TempFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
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

// A stripped module (no section headers) cut inside its last segment: every
// segment (ELF) or section (PE) still starts within the file, but the last
// one ends past it, and that alone must refuse the file.
TEST(HostkitModule, AModuleCutInsideItsLastSegmentIsRefused)
{
    std::ifstream in(clothtest::HostModule::DefaultPath(), std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 4096U);
    const auto read = [&bytes](std::size_t at, unsigned n) {
        std::uint64_t value = 0;
        for (unsigned k = n; k > 0; --k) {
            value = (value << 8U) | bytes.at(at + k - 1);
        }
        return value;
    };
    const auto clear = [&bytes](std::size_t at, unsigned n) {
        for (unsigned k = 0; k < n; ++k) {
            bytes.at(at + k) = 0;
        }
    };
    // Where the parts of the image start, and where the last of them ends.
    std::uint64_t lastStart = 0;
    std::uint64_t end = 0;
    const auto part = [&](std::uint64_t offset, std::uint64_t length) {
        if (length > 0) {
            lastStart = std::max(lastStart, offset);
            end = std::max(end, offset + length);
        }
    };
    std::string cutInside;
    if (bytes[0] == 0x7F && bytes[1] == 'E') {
        ASSERT_EQ(bytes[4], 2) << "a 64-bit ELF module";
        clear(40, 8); // e_shoff
        clear(60, 4); // e_shnum, e_shstrndx
        const std::uint64_t phoff = read(32, 8);
        const std::uint64_t phentsize = read(54, 2);
        for (std::uint64_t k = 0; k < read(56, 2); ++k) {
            const std::size_t entry = phoff + k * phentsize;
            part(read(entry + 8, 8), read(entry + 32, 8)); // p_offset, p_filesz
        }
        cutInside = "segment";
    } else {
        ASSERT_EQ(bytes[0], 'M') << "an ELF or PE module";
        const std::size_t pe = read(0x3C, 4);
        clear(pe + 12, 8); // no COFF symbol table
        const std::size_t table = pe + 24 + read(pe + 20, 2);
        for (std::uint64_t k = 0; k < read(pe + 6, 2); ++k) {
            const std::size_t entry = table + k * 40;
            part(read(entry + 20, 4), read(entry + 16, 4)); // PointerToRawData, SizeOfRawData
        }
        cutInside = "section";
    }
    const std::span<const unsigned char> whole(bytes.data(), static_cast<std::size_t>(end));
    ASSERT_EQ(hostkit::ImageProblem(whole), "") << "the image without what follows its last part is whole";
    ASSERT_GT(end - 1, lastStart) << "no part starts after the cut";

    const std::span<const unsigned char> cut = whole.first(whole.size() - 1);
    const std::string problem = hostkit::ImageProblem(cut);
    ASSERT_NE(problem.find("truncated: its " + cutInside), std::string::npos) << problem;
    clothtest::TempFolder folder;
    const std::string path =
        folder.Write("CutInside.kzm", std::string_view(reinterpret_cast<const char *>(cut.data()), cut.size()))
            .string();
    std::string detail;
    EXPECT_EQ(FailureOf(path, detail), LoadError::Kind::Incomplete) << detail;
}

// The identity is the whole text "Cloth,51": a plug-in that answers a text
// that starts with it, or a part of it, is another one.
TEST(HostkitModule, TheIdentityIsTheWholeText)
{
    const struct {
        const char16_t *Text;
        bool Cloth;
    } cases[] = {
        {u"Cloth,51", true}, {u"Cloth,510", false}, {u"Cloth,51 ", false}, {u"Cloth,5", false},
        {u"Cloth,", false},  {u"", false},          {u"cloth,51", false},  {u"Cloth,52", false},
        {u"Other,7", false}, {nullptr, false},      {u"Cloth.51", false},  {u"\u0143loth,51", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(hostkit::IsClothIdentity(c.Text), c.Cloth)
            << (c.Text != nullptr ? clothtest::Printable(c.Text) : std::string("null"));
    }
    // Nothing past the unit after the identity is read: a text that runs on
    // without a NUL, at the end of what may be read, is not the identity.
    const char16_t runsOn[] = {u'C', u'l', u'o', u't', u'h', u',', u'5', u'1', u'0'};
    EXPECT_FALSE(hostkit::IsClothIdentity(runsOn));
    // The module's own answer is.
    const hostkit::Module module(clothtest::HostModule::DefaultPath());
    EXPECT_TRUE(hostkit::IsClothIdentity(module.Name()));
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
