// A host that fills its settings record many times over, for Valgrind's
// memcheck: PluginExecQX71 is the one function that reserves memory, and
// whatever it reserves must be released before it returns. Exits non-zero
// if a call leaves anything but defaults or the file's values.
//
// Usage: cloth_leak_host <folder for a scratch file> [calls per kind]
#include "HostModule.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool Same(const ClothSettings &a, const ClothSettings &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

std::u16string Widen(const std::string &ascii)
{
    return {ascii.begin(), ascii.end()};
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <scratch folder> [calls]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const int calls = argc > 2 ? std::atoi(argv[2]) : 200;

    const std::string file = folder + "/leak-check.ini";
    std::FILE *out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        return 2;
    }
    std::fputs("; written by the leak check\n[Other]\nClothK0=1\n[Setup]\nClothK0=7.5\nClothK1=2.5\n"
               "ClothC=0.25\nClothT0=800\nClothMethod=2\nClothUnused=x\n",
               out);
    std::fclose(out);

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
        ClothSettings alsoFine; // until the loader reads files, it leaves defaults
    };
    const Kind kinds[] = {
        {"real file", &real, fromFile, defaults},
        {"missing file", &missing, defaults, defaults},
        {"null path", nullptr, defaults, defaults},
        {"path of 5000 characters", &longPath, defaults, defaults},
    };

    int wrong = 0;
    for (int n = 0; n < calls; ++n) {
        for (const Kind &kind : kinds) {
            const char16_t *variable = kind.path != nullptr ? kind.path->c_str() : nullptr;
            ClothSettings settings;
            std::memset(&settings, 0x5A, sizeof settings);
            module.LoadSettings(&variable, nullptr, nullptr, &settings);
            if (!Same(settings, kind.want) && !Same(settings, kind.alsoFine) && wrong++ < 10) {
                std::fprintf(stderr, "%s: unexpected settings after call %d\n", kind.name, n);
            }
        }
    }
    std::remove(file.c_str());
    std::printf("%d calls of PluginExecQX71, %d with unexpected results\n", calls * 4, wrong);
    return wrong == 0 ? 0 : 1;
}
