// SPDX-License-Identifier: MIT
// hostkit, which cloth-host, the tests and the benchmarks all use to act as
// a host: the loader's failures, and records laid out by the public header.
#include "HostModule.h"
#include "HostRecords.h"
#include "ImageCheck.h"
#include "ModuleLoader.h"
#include "SettingsReport.h"
#include "TempFiles.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <sstream>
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

// ---- The settings report against its table of cases ---------------------------

// A field of the table with its escapes undone: \n \r \t \v \f \\ \" \xHH.
std::string Unescaped(std::string_view text)
{
    std::string out;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '\\' || at + 1 == text.size()) {
            out.push_back(text[at]);
            continue;
        }
        const char next = text[++at];
        switch (next) {
        case 'n':
            out.push_back('\n');
            break;
        case 'r':
            out.push_back('\r');
            break;
        case 't':
            out.push_back('\t');
            break;
        case 'v':
            out.push_back('\v');
            break;
        case 'f':
            out.push_back('\f');
            break;
        case 'x':
            out.push_back(static_cast<char>(std::stoi(std::string(text.substr(at + 1, 2)), nullptr, 16)));
            at += 2;
            break;
        default:
            out.push_back(next);
            break;
        }
    }
    return out;
}

struct ReportCase {
    std::string Name;
    char Separator = '.';
    std::string File;
    std::vector<std::string> Keys; // "NAME TEXT -> USED", as KeyLine() writes them
    std::vector<std::string> Warnings;
};

// A key's report in one line: ClothK0 "abc" -> 5 (default).
std::string KeyLine(const hostkit::SettingsKeyReport &key)
{
    return std::string(key.Key) + " " + (key.Text ? "\"" + *key.Text + "\"" : std::string("-")) + " -> " + key.Used +
           (key.Default ? " (default)" : "");
}

// tests/hostkit/SettingsReportCases.txt, built in.
constexpr std::string_view ReportCasesText =
#include "SettingsReportCases.inc"
    ;

std::vector<ReportCase> ReportCases()
{
    std::istringstream in{std::string(ReportCasesText)};
    std::vector<ReportCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::vector<std::string> fields;
        std::size_t from = 0;
        for (std::size_t at = line.find(" | "); at != std::string::npos; at = line.find(" | ", from)) {
            fields.push_back(line.substr(from, at - from));
            from = at + 3;
        }
        fields.push_back(line.substr(from));
        if (fields[0] == "case" && fields.size() == 3) {
            cases.push_back({fields[1], fields[2].front(), "", {}, {}});
        } else if (cases.empty()) {
            ADD_FAILURE() << "a row before the first case: " << line;
        } else if (fields[0] == "file" && fields.size() == 2) {
            cases.back().File += Unescaped(fields[1]);
        } else if (fields[0] == "key" && fields.size() == 4) {
            const std::string text =
                fields[2] == "-" ? "-" : "\"" + Unescaped(fields[2].substr(1, fields[2].size() - 2)) + "\"";
            cases.back().Keys.push_back(fields[1] + " " + text + " -> " + fields[3]);
        } else if (fields[0] == "warning" && fields.size() == 2) {
            cases.back().Warnings.push_back(Unescaped(fields[1]));
        } else {
            ADD_FAILURE() << "a row of an unknown kind or with the wrong number of fields: " << line;
        }
    }
    return cases;
}

// The module's settings function on a file, as cloth-host calls it.
void LoadWithModule(const std::filesystem::path &file, ClothSettings &settings)
{
    const std::u16string path = clothtest::HostPath(file);
    const char16_t *variable = path.c_str();
    clothtest::HostModule::Shared().LoadSettings(&variable, nullptr, nullptr, &settings);
}

// Each case whose separator is the module's in this process (the full stop,
// or what CLOTH_EXPECT_SEPARATOR says): the module reads the file, the
// report is made from its record, asking the module where it must, and must
// say what the table says, key by key and warning by warning.
TEST(SettingsReportTable, TheReportMeetsEveryCaseOfTheModulesSeparator)
{
    const char *expected = std::getenv("CLOTH_EXPECT_SEPARATOR");
    const char separator = expected != nullptr && *expected != '\0' ? *expected : '.';
    const std::vector<ReportCase> cases = ReportCases();
    const hostkit::SettingsQuestion ask = hostkit::AskThroughFile(LoadWithModule);
    int checked = 0;
    for (const ReportCase &c : cases) {
        if (c.Separator != separator) {
            continue;
        }
        SCOPED_TRACE(c.Name);
        clothtest::TempFolder folder;
        const std::filesystem::path file = folder.Write("test.ini", c.File);
        ClothSettings loaded{};
        LoadWithModule(file, loaded);
        const hostkit::SettingsReport report = hostkit::ReportSettingsText(c.File, "test.ini", loaded, ask);
        for (const hostkit::SettingsKeyReport &key : report.Keys) {
            const auto listed = std::ranges::find_if(
                c.Keys, [&](const std::string &row) { return row.starts_with(std::string(key.Key) + " "); });
            if (listed != c.Keys.end()) {
                EXPECT_EQ(KeyLine(key), *listed);
            } else {
                EXPECT_FALSE(key.Text.has_value()) << KeyLine(key);
                EXPECT_TRUE(key.Default) << KeyLine(key);
            }
        }
        EXPECT_EQ(report.Warnings, c.Warnings);
        // From the file itself, as hosts call it: the same, but for its name.
        const hostkit::SettingsReport fromFile = hostkit::ReportSettings(file, true, loaded, ask);
        std::vector<std::string> warnings = fromFile.Warnings;
        for (std::string &warning : warnings) {
            if (const std::size_t at = warning.find(file.string()); at != std::string::npos) {
                warning.replace(at, file.string().size(), "test.ini");
            }
        }
        EXPECT_EQ(warnings, c.Warnings);
        ++checked;
    }
    EXPECT_GE(checked, 3) << "no case of the separator " << separator << " was checked";
}

// A file past 8 MiB is read only so far: where [Setup] has not ended by
// then, the report says so rather than claiming what the rest holds.
TEST(SettingsReportTable, AFileTooLargeToReadWholeIsSaidToBe)
{
    clothtest::TempFolder folder;
    std::string text;
    for (int line = 0; line < 90000; ++line) {
        text += "; " + std::string(98, 'x') + "\n";
    }
    const std::filesystem::path file = folder.Write("large.ini", text + "[Setup]\nClothK0=3\n");
    ClothSettings loaded{};
    LoadWithModule(file, loaded);
    EXPECT_EQ(loaded.K0, 3.0);
    const hostkit::SettingsReport report = hostkit::ReportSettings(file, true, loaded);
    EXPECT_EQ(report.Warnings, std::vector<std::string>{"settings file " + file.string() +
                                                        " is larger than 8 MiB; this report looked only at its "
                                                        "start, while the module reads on"});
    EXPECT_FALSE(report.Key("ClothK0").Default);
    // Read whole, the same file says nothing.
    EXPECT_TRUE(hostkit::ReportSettingsText(text + "[Setup]\nClothK0=3\n", "large.ini", loaded).Warnings.empty());
}

// Without the module to ask, the report guesses from the text alone, and
// its questions leave no file behind.
TEST(SettingsReportTable, WithoutTheModuleTheReportGuessesAndAsksLeaveNoFile)
{
    ClothSettings loaded{};
    LoadWithModule({}, loaded); // the defaults
    loaded.K1 = 0.5;
    const std::string text = "[Setup]\nClothK0=5.0\nClothK1=0.5\nClothC=1,5\nClothT0=0x1F4\n";
    const hostkit::SettingsReport guessed = hostkit::ReportSettingsText(text, "test.ini", loaded);
    EXPECT_FALSE(guessed.Key("ClothK0").Default);
    EXPECT_FALSE(guessed.Key("ClothT0").Default);
    ASSERT_EQ(guessed.Warnings.size(), 1U);
    EXPECT_EQ(guessed.Warnings[0], "ClothC=1,5 was not taken (a comma where the module's decimal separator (from the "
                                   "locale) is a full stop); the module's default 1 is used");

    // A question the module does not answer, or answers without having read
    // the file (no mark of the question in its record), ends the asking:
    // guesses follow.
    ClothSettings defaults{};
    LoadWithModule({}, defaults);
    for (const std::optional<ClothSettings> &answer : {std::optional<ClothSettings>(), std::optional(defaults)}) {
        int asked = 0;
        const hostkit::SettingsReport unanswered =
            hostkit::ReportSettingsText(text, "test.ini", loaded, [&](const std::string &) {
                ++asked;
                return answer;
            });
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(unanswered.Warnings, guessed.Warnings);
    }

    // The questions' files go to the temporary folder, here a folder of
    // this test's own, and are gone after each question.
    const clothtest::TempFolder temporary;
#ifdef _WIN32
    const std::wstring saved = _wgetenv(L"TMP") != nullptr ? _wgetenv(L"TMP") : L"";
    SetEnvironmentVariableW(L"TMP", (temporary.Path().wstring() + L"\\").c_str());
#else
    const std::string saved = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "";
    setenv("TMPDIR", temporary.Path().c_str(), 1);
#endif
    std::vector<std::string> seen;
    const hostkit::SettingsQuestion ask =
        hostkit::AskThroughFile([&](const std::filesystem::path &file, ClothSettings &settings) {
            seen.push_back(file.parent_path().filename().string());
            LoadWithModule(file, settings);
        });
    const std::optional<ClothSettings> read = ask("[Setup]\nClothK0=\"7\"\n");
#ifdef _WIN32
    SetEnvironmentVariableW(L"TMP", saved.empty() ? nullptr : saved.c_str());
#else
    if (saved.empty()) {
        unsetenv("TMPDIR");
    } else {
        setenv("TMPDIR", saved.c_str(), 1);
    }
#endif
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->K0, 7.0);
    EXPECT_EQ(seen, std::vector<std::string>{temporary.Path().filename().string()});
    EXPECT_TRUE(std::filesystem::is_empty(temporary.Path()));
}

} // namespace
