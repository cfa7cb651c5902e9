// SPDX-License-Identifier: MIT
// wasm_cases FOLDER: what Cloth.kzm does, written down for Cloth.wasm to
// repeat in Node or in a browser (tests/wasm/*.js). The native module is
// loaded and driven as a host drives it (testkit's HostModule).
//
//   cases.bin     random and lattice cloths of every regime: each cloth's
//                 settings, particles and links, every particle's 104 bytes
//                 of state after each of a few steps, and the grid points of
//                 a write-back of every grid kind (and one that is none)
//                 after the last step;
//   golden.bin    the hanging sheet of the golden hashes, once per method;
//   settings.bin  settings files' bytes and the record that PluginExecQX71
//                 fills from each.
//
// The formats are read by tests/wasm/Differential.js and RunWasmTests.js;
// all numbers are little-endian.
#include "DynamicsSupport.h"
#include "HostModule.h"
#include "TempFiles.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::string_literals;
using clothtest::Random;
using clothtest::TestCloth;

// The bytes of a particle that the step may change or must keep: all but
// the Links address, which differs between the two memories.
constexpr std::size_t StateBytes = 104;
constexpr int StepsPerCase = 3;
constexpr int ClothsPerRegime = 36;

// How a particle's Links is given: null, an address that must never be read
// (its LinkCount is 0 or less), or LinkCount links that follow.
enum LinksMode : std::uint32_t { LinksNull = 0, LinksNeverRead = 1, LinksFollow = 2 };

class Writer {
public:
    void U8(std::uint8_t v) { bytes_.push_back(static_cast<char>(v)); }
    void U32(std::uint32_t v) { Raw(&v, sizeof v); }
    void I32(std::int32_t v) { Raw(&v, sizeof v); }
    void Raw(const void *data, std::size_t size)
    {
        const auto *p = static_cast<const char *>(data);
        bytes_.append(p, size);
    }
    void Append(const Writer &other) { bytes_ += other.bytes_; }
    void Save(const std::filesystem::path &path) const
    {
        std::ofstream out(path, std::ios::binary);
        out.write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
        if (!out) {
            throw std::runtime_error("cannot write " + path.string());
        }
    }

private:
    std::string bytes_;
};

hostkit::Module &Module()
{
    return clothtest::HostModule::Shared();
}

// The host's grid record before a write-back: this byte pattern everywhere,
// then the kind and counts. Cloth.wasm's side lays out the same pattern and
// checks that every byte outside the points written keeps it.
std::uint8_t GridPattern(std::size_t offset)
{
    return static_cast<std::uint8_t>((offset * 131U) + 17U);
}

// Particles that a grid of the kind and counts needs.
std::int64_t Needed(int kind, std::int64_t ci, std::int64_t cj)
{
    switch (kind) {
    case GridSphere:
        return cj >= 2 ? ((cj - 2) * (ci - 1)) + 2 : 1;
    case GridTorus:
        return (ci - 1) * (cj - 1);
    case GridSheet:
        return ci * cj;
    case GridCylinder:
        return (ci - 1) * cj;
    default:
        return 0;
    }
}

struct GridShape {
    int Kind;
    std::int32_t CountI;
    std::int32_t CountJ;
};

// Counts inside the limits of the write-back, the particles the kind needs
// no more than the cloth holds: empty sheets and cylinders too.
GridShape RandomGrid(Random &random, int kind, std::int64_t particles)
{
    const int limitKind = kind > GridCylinder ? GridSheet : kind;
    for (int attempt = 0; attempt < 40; ++attempt) {
        GridShape shape{kind, 1 + random.Below(7), 1 + random.Below(9)};
        if ((limitKind == GridSheet || limitKind == GridCylinder) && random.Percent(5)) {
            shape.CountJ = 0;
        }
        if (limitKind == GridSheet && random.Percent(5)) {
            shape.CountI = 0;
        }
        if (Needed(limitKind, shape.CountI, shape.CountJ) <= particles) {
            return shape;
        }
    }
    return {kind, 1, 1};
}

void WriteParticles(Writer &out, const TestCloth &cloth)
{
    for (std::size_t i = 0; i < cloth.Size(); ++i) {
        out.Raw(&cloth[i], StateBytes);
        const ClothParticle &p = cloth[i];
        if (p.LinkCount > 0) {
            out.U32(LinksFollow);
        } else {
            out.U32(p.Links == nullptr ? LinksNull : LinksNeverRead);
        }
    }
    for (std::size_t i = 0; i < cloth.Size(); ++i) {
        const ClothParticle &p = cloth[i];
        if (p.LinkCount > 0) {
            out.Raw(p.Links, sizeof(SpringLink) * static_cast<std::size_t>(p.LinkCount));
        }
    }
}

// One case: the cloth as it starts, its state after each step, and the
// grids after the last.
void WriteCase(Writer &out, Random &random, TestCloth &cloth, const ClothSettings &settings)
{
    const int kinds[] = {GridSphere, GridTorus, GridSheet, GridCylinder, 4 + random.Below(252)};
    out.U32(static_cast<std::uint32_t>(cloth.Size()));
    out.U32(StepsPerCase);
    out.U32(static_cast<std::uint32_t>(std::size(kinds)));
    out.Raw(&settings, sizeof settings);
    WriteParticles(out, cloth);
    for (int step = 0; step < StepsPerCase; ++step) {
        Module().Step(nullptr, cloth.Variable(), &settings);
        for (std::size_t i = 0; i < cloth.Size(); ++i) {
            out.Raw(&cloth[i], StateBytes);
        }
    }
    for (const int kind : kinds) {
        const GridShape shape = RandomGrid(random, kind, static_cast<std::int64_t>(cloth.Size()));
        const std::size_t blocks = shape.CountI > 0 ? static_cast<std::size_t>(shape.CountI) : 0;
        std::vector<double> storage((ClothGridBytes(blocks) / sizeof(double)) + 1);
        auto *bytes = reinterpret_cast<unsigned char *>(storage.data());
        for (std::size_t k = 0; k < ClothGridBytes(blocks); ++k) {
            bytes[k] = GridPattern(k);
        }
        auto *grid = reinterpret_cast<SurfaceGrid *>(bytes);
        grid->Kind = static_cast<std::uint8_t>(shape.Kind);
        grid->CountI = shape.CountI;
        grid->CountJ = shape.CountJ;
        Module().WriteGrid(grid, cloth.Variable());
        out.U8(static_cast<std::uint8_t>(shape.Kind));
        out.I32(shape.CountI);
        out.I32(shape.CountJ);
        for (std::int32_t i = 0; i < shape.CountI; ++i) {
            for (std::int32_t j = 0; j < shape.CountJ; ++j) {
                out.Raw(&grid->Points[i][j], sizeof(Dbl3D));
            }
        }
    }
}

struct Regime {
    std::uint64_t Seed;
    bool Stiff;
    bool SpecialValues;
    bool Tiny;
    std::int32_t NaNPercent;
};

// Soft and stiff springs, special values, subnormal states, and NaNs with
// payloads and signs of their own often enough that two meet in one
// operation (the regimes of DifferentialTest.cpp, with seeds of their own).
const Regime regimes[] = {
    {0x3a50f7, false, false, false, 0}, {0x3a5717f, true, false, false, 0}, {0x3a50f75, false, true, false, 0},
    {0x3a5717f5, true, true, false, 0}, {0x3a5ab, false, false, true, 0},   {0x3a5ab5, true, false, true, 0},
    {0x3a7a7, false, true, false, 6},   {0x3a7a75, true, true, false, 6},   {0x3a7a76, true, true, false, 25},
};

// Every method, and two values that are none (semi-implicit Euler).
const std::int32_t methods[] = {IntegrationSemiImplicitEuler, IntegrationHeun, IntegrationRungeKutta4, 7, -1};

std::uint32_t WriteCases(const std::filesystem::path &path)
{
    Writer body;
    std::uint32_t cases = 0;
    for (const Regime &regime : regimes) {
        Random random(regime.Seed);
        for (int n = 0; n < ClothsPerRegime; ++n) {
            clothtest::RandomClothOptions options;
            options.Stiff = regime.Stiff;
            options.SpecialValues = regime.SpecialValues;
            options.Tiny = regime.Tiny;
            options.NaNPercent = regime.NaNPercent;
            TestCloth cloth = clothtest::RandomCloth(random, options);
            ClothSettings settings =
                clothtest::RandomSettings(random, regime.Stiff, regime.SpecialValues, regime.NaNPercent);
            settings.Method = methods[n % std::size(methods)];
            WriteCase(body, random, cloth, settings);
            ++cases;
        }
    }
    Random random(0x3a1a77);
    for (const bool special : {false, true}) {
        for (const std::int32_t count : clothtest::latticeCounts) {
            for (const std::int32_t method : methods) {
                TestCloth cloth = clothtest::LatticeCloth(random, count, special);
                const ClothSettings settings = clothtest::LatticeSettings(random, method, special);
                WriteCase(body, random, cloth, settings);
                ++cases;
            }
        }
    }
    Writer out;
    out.Raw("CLOTHWC1", 8);
    out.U32(cases);
    out.Append(body);
    out.Save(path);
    return cases;
}

// The hanging sheet, once per method, with the settings of the golden hashes;
// Cloth.wasm runs it for as many steps as GoldenHashTest.cpp does.
void WriteGolden(const std::filesystem::path &path)
{
    Writer out;
    out.Raw("CLOTHWG1", 8);
    out.U32(3);
    for (std::int32_t method = 0; method < 3; ++method) {
        const TestCloth cloth = clothtest::HangingSheet();
        const ClothSettings settings = clothtest::MakeSettings(0.005, 0.002, 0.2, method);
        out.U32(static_cast<std::uint32_t>(cloth.Size()));
        out.Raw(&settings, sizeof settings);
        WriteParticles(out, cloth);
    }
    out.Save(path);
}

// ---- Settings files

std::string Utf8(std::u16string_view text)
{
    std::string bytes;
    for (const char16_t c : text) {
        bytes.push_back(static_cast<char>(c)); // ASCII only
    }
    return bytes;
}

std::vector<std::string> SettingsTexts()
{
    std::vector<std::string> texts = {
        "",
        "[Setup]\nClothK0=20\nClothK1=2.5\nClothC=0.5\nClothT0=800\nClothMethod=2\n",
        "[Setup]\r\nClothK0 = 7.25 \r\nClothMethod=1\r\n",
        "[Setup]\rClothK1=-0\rClothC=1e-400\r",
        "ClothK0=9\n[Other]\nClothK0=8\n",
        "[setup]\nclothk0=3\nCLOTHMETHOD=0x2\n",
        "[ Setup ]\nClothT0=$7fffffff\nClothMethod=-$80000000\n",
        "[Setup]\nClothT0=0X1F\nClothMethod=x10\nClothC=0x1p3\n",
        "[Setup]\nClothK0=1,5\nClothK1=1.5\nClothC=2.\nClothT0=1.0\n",
        "[Setup]\nClothK0=INF\nClothK1=NAN\nClothC=1e400\nClothT0=2147483648\nClothMethod=-2147483649\n",
        "[Setup]\nClothK0=\"4.5\"\nClothK1='3'\nClothC=\"2\nClothT0=\"\"\nClothMethod='1'\n",
        "[Setup]\nClothK0\nClothK1=\nClothC= \t\nClothMethod=2",
        "[Setup]\nClothK0=1\nClothK0=2\n[Setup]\nClothK1=3\n",
        "[Other]\nClothK0=1\n",
        "no section at all\nClothK0=6\n",
        "[Setup]\nClothK0=1\0ignored\nClothK1=2\n"s,
        "[Setup]\nClothK0=12345678901234567890123456789012345678901234567890e-45\nClothC=.5\nClothK1=+.5e+1\n",
        "[Setup]\nClothK0=0.000000000000000000000000000000000000000000000000000000000000001e-260\n",
        "[Setup]\nClothK0=\xc3\xa9\nClothK1=\xff\xfe\nClothC=\xe2\x80\x8b\x31\n",
        "\x1a\v\f[Setup]\f\n\tClothK0\t=\t8\t\n",
        "[Setup\nClothK0=1\n[Setup]x\nClothK0=2\n",
        "[Setup]]\nClothK0=1\n[Setup]\nClothK0=2\n",
        "[Setup]\nClothMethod=00000000002\nClothT0=-0\nClothK0=-0.0\n",
        "[Setup]\nClothT0=$FFFFFFFF\nClothMethod=0x100000000\nClothK0=$1\n",
    };
    // A value as long as the value buffer, and longer; quoted at the limit.
    const std::string digits(2047, '1');
    texts.push_back("[Setup]\nClothK0=" + digits + "\nClothK1=2\n");
    texts.push_back("[Setup]\nClothK0=0." + std::string(3000, '0') + "1e3001\nClothC=3\n");
    texts.push_back("[Setup]\nClothK0=\"" + std::string(2046, '2') + "\"\nClothK1=\"" + std::string(2047, '3') +
                    "\"\n");
    texts.push_back("[Setup]\nClothT0=" + std::string(5000, '7') + "\nClothMethod=1\n");
    // The keys across the native reader's 8 KiB pieces.
    texts.push_back(std::string(8185, ';') + "\n[Setup]\nClothK0=5.5\nClothK1=6.5\n");
    texts.push_back("[Setup]\n;" + std::string(8180, 'c') + "\nClothK0=31.25\n");
    // Byte-order marks: UTF-8, UTF-16 LE and BE; an odd last byte.
    const std::u16string plain = u"[Setup]\r\nClothK0=2.25\r\nClothK1=\u00e92\r\nClothMethod=2\r\n";
    texts.push_back(clothtest::Utf8BomFile(Utf8(u"[Setup]\nClothK0=2.25\nClothMethod=2\n")));
    texts.push_back(clothtest::Utf16File(plain, false));
    texts.push_back(clothtest::Utf16File(plain, true));
    texts.push_back(clothtest::Utf16File(plain, false) + "x");
    texts.push_back(clothtest::Utf16File(u"[Setup]\nClothK0=\xd800\x31\nClothK1=\xdc00\nClothC=4\n", false));
    texts.push_back(std::string("\xef\xbb", 2) + "[Setup]\nClothK0=7\n");
    texts.emplace_back("\xfe\xff\0[\0S", 6);
    texts.push_back(std::string("[Setup]\nClothK0=1\n") + std::string(64, '\0') + "ClothK1=2\n");

    // Random files from pieces: sections, keys, values valid and not, blanks,
    // quotes, line ends and the odd NUL.
    Random random(0x5e771265);
    const char *const sections[] = {"[Setup]", "[setup]", "[Other]", "[ SETUP ]", "[Setup", "", "[]"};
    const char *const keys[] = {"ClothK0", "ClothK1", "ClothC", "ClothT0", "ClothMethod", "clothk1", "Cloth", "K0"};
    const char *const values[] = {"1",        "2.5",    "-0",         "1e3",         "1E-3",       ".5",    "5.",
                                  "0x10",     "$ff",    "-$10",       "X7",          "1,5",        "abc",   "",
                                  " 3 ",      "\"4\"",  "'5'",        "\"6'",        "+7",         "--1",   "1e",
                                  "1e+",      "1.5e2",  "2147483647", "-2147483648", "4294967296", "1e308", "1e309",
                                  "4.9e-324", "2e-324", "00012",      "1 2"};
    const char *const blanks[] = {"", " ", "\t", "  ", "\v", "\f", "\x1a"};
    const char *const ends[] = {"\n", "\r\n", "\r", "\n\n"};
    for (int n = 0; n < 240; ++n) {
        std::string text;
        const int lines = 1 + random.Below(9);
        for (int line = 0; line < lines; ++line) {
            if (random.Percent(25)) {
                text += random.Pick(sections);
            } else {
                text += random.Pick(blanks);
                text += random.Pick(keys);
                text += random.Pick(blanks);
                if (!random.Percent(5)) {
                    text += "=";
                }
                text += random.Pick(blanks);
                text += random.Pick(values);
                text += random.Pick(blanks);
            }
            if (random.Percent(3)) {
                text.push_back('\0');
            }
            text += random.Pick(ends);
        }
        if (random.Percent(10)) {
            std::u16string wide;
            for (const char c : text) {
                wide.push_back(static_cast<unsigned char>(c));
            }
            text = clothtest::Utf16File(wide, random.Percent(50));
        } else if (random.Percent(10)) {
            text = clothtest::Utf8BomFile(text);
        }
        texts.push_back(text);
    }
    return texts;
}

void WriteSettings(const std::filesystem::path &path)
{
    clothtest::TempFolder folder;
    const std::vector<std::string> texts = SettingsTexts();
    Writer out;
    out.Raw("CLOTHWS1", 8);
    out.U32(static_cast<std::uint32_t>(texts.size()));
    for (const std::string &text : texts) {
        const std::u16string file = clothtest::HostPath(folder.Write(text));
        const char16_t *variable = file.c_str();
        ClothSettings settings;
        std::memset(&settings, 0xA5, sizeof settings);
        Module().LoadSettings(&variable, nullptr, nullptr, &settings);
        out.U32(static_cast<std::uint32_t>(text.size()));
        out.Raw(text.data(), text.size());
        out.Raw(&settings, sizeof settings);
    }
    out.Save(path);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        (void)std::fputs("usage: wasm_cases FOLDER\n", stderr);
        return 2;
    }
    try {
        const std::filesystem::path folder(argv[1]);
        std::filesystem::create_directories(folder);
        const std::uint32_t cases = WriteCases(folder / "cases.bin");
        WriteGolden(folder / "golden.bin");
        WriteSettings(folder / "settings.bin");
        std::printf("%u cases, the golden sheet and the settings files written to %s\n", cases,
                    folder.string().c_str());
        return 0;
    } catch (const std::exception &e) {
        (void)std::fprintf(stderr, "wasm_cases: %s\n", e.what());
        return 1;
    }
}
