// SPDX-License-Identifier: MIT
// The benchmark's sheet, stepped a few times through Cloth.kzm, described
// by hashes: bench/wasm/StepBench.js --hash prints the same lines for the
// sheet it builds in the WebAssembly module's memory, so equal output says
// that both benchmarks step the same cloth (particles, links, rest lengths,
// pins, settings) and get the same bits.
//
//   cloth_sheet_hash [SIDE [STEPS]]   (256 and 3 by default)
//
// prints
//   structure <hash>            FNV-1a 64 over every particle's Pinned byte
//                               and LinkCount, then each of its links' Index
//                               and RestLength (little-endian)
//   state 0 <hash>              FNV-1a 64 over Pos then Vel of every particle
//   <method> state STEPS <hash> the same after STEPS steps from there, for
//                               Euler, Heun and RungeKutta4 in turn
#include "HostModule.h"
#include "Sheet.h"

#include <cloth/ClothPlugin.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

class Fnv {
public:
    template <typename T> void Add(const T &value)
    {
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof bytes); // little-endian on every target of the project
        for (unsigned char b : bytes) {
            hash_ = (hash_ ^ b) * 0x100000001b3ULL;
        }
    }
    [[nodiscard]] std::uint64_t Value() const { return hash_; }

private:
    std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

std::uint64_t StructureHash(const clothbench::Sheet &sheet)
{
    Fnv fnv;
    for (std::int32_t k = 0; k < sheet.Count(); ++k) {
        const ClothParticle &p = sheet.First()[k];
        fnv.Add(p.Pinned);
        fnv.Add(p.LinkCount);
        for (std::int32_t l = 0; l < p.LinkCount; ++l) {
            fnv.Add(p.Links[l].Index);
            fnv.Add(p.Links[l].RestLength);
        }
    }
    return fnv.Value();
}

std::uint64_t StateHash(const clothbench::Sheet &sheet)
{
    Fnv fnv;
    for (std::int32_t k = 0; k < sheet.Count(); ++k) {
        const ClothParticle &p = sheet.First()[k];
        for (const Dbl3D *v : {&p.Pos, &p.Vel}) {
            fnv.Add(v->X);
            fnv.Add(v->Y);
            fnv.Add(v->Z);
        }
    }
    return fnv.Value();
}

} // namespace

int main(int argc, char **argv)
{
    const long side = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 256;
    const long steps = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 3;
    if (side < 2 || side > 2048 || steps < 0) {
        (void)std::fprintf(stderr, "usage: cloth_sheet_hash [SIDE [STEPS]]\n");
        return 2;
    }
    clothbench::Sheet sheet(static_cast<std::int32_t>(side));
    std::printf("structure %016" PRIx64 "\n", StructureHash(sheet));
    std::printf("state 0 %016" PRIx64 "\n", StateHash(sheet));
    const PluginExecQX72Fn step = clothtest::HostModule::Shared().Step;
    const char *const methods[] = {"Euler", "Heun", "RungeKutta4"};
    for (std::int32_t method = 0; method < 3; ++method) {
        // The benchmark's settings (bench/StepBench.cpp): the defaults, T0 500.
        ClothSettings settings{};
        settings.K0 = 5.0;
        settings.K1 = 5.0;
        settings.C = 1.0;
        settings.T0 = 500;
        settings.Method = method;
        sheet.Reset(0);
        for (long s = 0; s < steps; ++s) {
            step(nullptr, sheet.Variable(), &settings);
        }
        std::printf("%s state %ld %016" PRIx64 "\n", methods[method], steps, StateHash(sheet));
    }
    return 0;
}
