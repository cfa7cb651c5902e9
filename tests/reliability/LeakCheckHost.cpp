// SPDX-License-Identifier: MIT
// A host that fills its settings record many times over, for Valgrind's
// memcheck: PluginExecQX71 reads files, through buffers of fixed size on its
// stack; nothing may leak (no descriptor either: the calls would run out of
// them), and no uninitialised byte may decide anything. Exits non-zero if a
// call leaves anything but defaults or the file's values.
//
// Usage: cloth_leak_host <folder for a scratch file> [calls per kind]
#include "Bits.h"
#include "HostModule.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace {

bool Same(const ClothSettings &a, const ClothSettings &b)
{
    using clothtest::SameBits;
    return SameBits(a.K0, b.K0) && SameBits(a.K1, b.K1) && SameBits(a.C, b.C) && a.T0 == b.T0 && a.Method == b.Method;
}

std::u16string Widen(const std::string &ascii)
{
    return {ascii.begin(), ascii.end()};
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::cerr << "usage: " << argv[0] << " <scratch folder> [calls]\n";
        return 2;
    }
    const std::string folder = argv[1];
    const long calls = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 200;

    const std::string file = folder + "/leak-check.ini";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << "; written by the leak check\n[Other]\nClothK0=1\n[Setup]\nClothK0=7.5\nClothK1=2.5\n"
               "ClothC=0.25\nClothT0=800\nClothMethod=2\nClothUnused=x\n";
        if (!out) {
            std::cerr << "cannot write " << file << "\n";
            return 2;
        }
    }

    clothtest::HostModule module(clothtest::HostModule::DefaultPath());
    const ClothSettings defaults{5.0, 5.0, 1.0, 500, 0};
    const ClothSettings fromFile{7.5, 2.5, 0.25, 800, 2};

    const std::u16string real = Widen(file);
    const std::u16string missing = Widen(folder + "/no-such-file.ini");
    const std::u16string longPath = Widen(folder + "/") + std::u16string(5000, u'z');
    struct Kind {
        const char *name;
        const std::u16string *path; // null: the host's variable holds null
        ClothSettings want;
    };
    const Kind kinds[] = {
        {"real file", &real, fromFile},
        {"missing file", &missing, defaults},
        {"null path", nullptr, defaults},
        {"path of 5000 characters", &longPath, defaults},
    };

    long wrong = 0;
    for (long n = 0; n < calls; ++n) {
        for (const Kind &kind : kinds) {
            const char16_t *variable = kind.path != nullptr ? kind.path->c_str() : nullptr;
            ClothSettings settings;
            std::memset(&settings, 0x5A, sizeof settings);
            module.LoadSettings(&variable, nullptr, nullptr, &settings);
            if (!Same(settings, kind.want) && wrong++ < 10) {
                std::cerr << kind.name << ": unexpected settings after call " << n << "\n";
            }
        }
    }
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    std::cout << calls * 4 << " calls of PluginExecQX71, " << wrong << " with unexpected results\n";
    return wrong == 0 ? 0 : 1;
}
