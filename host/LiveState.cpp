// SPDX-License-Identifier: MIT
#include "LiveState.h"

#include <algorithm>
#include <bit>
#include <fstream>
#include <iterator>
#include <system_error>

namespace clothhost {

namespace {

// Writes the least significant byte first whatever the host's byte order, so 0x0102 becomes 02 01
// followed by six zero bytes.
void Append64(std::vector<unsigned char> &bytes, std::uint64_t value)
{
    for (int shift = 0; shift < 64; shift += 8) {
        bytes.push_back(static_cast<unsigned char>(value >> shift));
    }
}

void Append32(std::vector<unsigned char> &bytes, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<unsigned char>(value >> shift));
    }
}

void AppendDouble(std::vector<unsigned char> &bytes, double value)
{
    // The exact bits are kept, so -0.0 and NaN payloads survive.
    Append64(bytes, std::bit_cast<std::uint64_t>(value));
}

// A module larger than this is not a build of Cloth; it stays out of the page.
constexpr std::uintmax_t MaxWasmBytes = 16'000'000;

} // namespace

std::vector<unsigned char> StateBytes(const hostkit::ParticleArray &particles)
{
    return hostkit::StateBytes(particles.First(), particles.Size());
}

std::uint64_t StateHash(const hostkit::ParticleArray &particles)
{
    return hostkit::StateHash(particles.First(), particles.Size());
}

// Two passes over the particles: the first sums the links only to reserve space, and the second
// fills the buffers. A negative LinkCount counts as zero in both passes. Two particles with 3 and
// -1 links give 2 Pinned bytes, 8 LinkCounts bytes, 12 LinkIndex bytes, 24 RestLength bytes and
// Links 3.
LiveStart StartOf(const hostkit::ParticleArray &particles)
{
    LiveStart start;
    start.State = StateBytes(particles);
    std::size_t links = 0;
    for (std::size_t p = 0; p < particles.Size(); ++p) {
        links += static_cast<std::size_t>(std::max(particles[p].LinkCount, std::int32_t{0}));
    }
    start.Pinned.reserve(particles.Size());
    start.LinkCounts.reserve(4 * particles.Size());
    start.LinkIndex.reserve(4 * links);
    start.RestLength.reserve(8 * links);
    for (std::size_t p = 0; p < particles.Size(); ++p) {
        const ClothParticle &particle = particles[p];
        // One byte per particle, 1 for any nonzero Pinned.
        start.Pinned.push_back(particle.Pinned != 0 ? 1 : 0);
        const std::int32_t count = particle.LinkCount > 0 ? particle.LinkCount : 0;
        Append32(start.LinkCounts, static_cast<std::uint32_t>(count));
        for (std::int32_t k = 0; k < count; ++k) {
            const SpringLink &link = particle.Links[k]; // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic)
            Append32(start.LinkIndex, static_cast<std::uint32_t>(link.Index));
            AppendDouble(start.RestLength, link.RestLength);
        }
        start.Links += static_cast<std::uint64_t>(count);
    }
    return start;
}

// Always 32 bytes: K0, K1 and C as eight-byte doubles, then T0 and Method as four bytes each, in
// that order.
std::vector<unsigned char> SettingsBytes(const ClothSettings &settings)
{
    std::vector<unsigned char> bytes;
    AppendDouble(bytes, settings.K0);
    AppendDouble(bytes, settings.K1);
    AppendDouble(bytes, settings.C);
    Append32(bytes, static_cast<std::uint32_t>(settings.T0));
    Append32(bytes, static_cast<std::uint32_t>(settings.Method));
    return bytes;
}

WasmModule ReadWasmModule(const std::filesystem::path &path)
{
    WasmModule module;
    // Every failure clears Bytes. Problem names the whole path, and Reason only the file name.
    const auto fail = [&](const std::string &why) {
        module.Bytes.clear();
        module.Problem = path.string() + " " + why;
        module.Reason = path.filename().string() + " " + why;
        return module;
    };
    std::error_code error;
    // With an error_code none of these checks throws; an error reads as false and falls through to
    // the next check.
    if (std::filesystem::is_directory(path, error)) {
        return fail("is a folder, not the module's file");
    }
    if (!std::filesystem::is_regular_file(path, error)) {
        return fail(std::filesystem::exists(path, error) ? "is not a file" : "does not exist");
    }
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error) {
        return fail("cannot be read");
    }
    if (size > MaxWasmBytes) {
        return fail("is far too large for the Cloth module");
    }
    std::ifstream in(path, std::ios::binary);
    module.Bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Comparing the count with file_size also catches a file that changed between the size check
    // and the read.
    if (in.bad() || module.Bytes.size() != size) {
        return fail("cannot be read");
    }
    // "\0asm" and version 1.
    static constexpr unsigned char Magic[] = {0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00};
    if (module.Bytes.size() < sizeof Magic || !std::equal(std::begin(Magic), std::end(Magic), module.Bytes.begin())) {
        return fail("is not a WebAssembly module");
    }
    return module;
}

} // namespace clothhost
