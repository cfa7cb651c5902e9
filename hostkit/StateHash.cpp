// SPDX-License-Identifier: MIT
#include "StateHash.h"

#include <bit>

namespace hostkit {
namespace {

// Calls byte(b) for each byte of the state in hash order.
template <typename Byte>
void ForEachStateByte(const Dbl3D *pos, std::size_t posStride, const Dbl3D *vel, std::size_t velStride,
                      std::size_t count, Byte byte)
{
    // Byte pointers let the strides count bytes, so a stride of 112 walks whole particle records
    // and 24 walks packed Dbl3D arrays.
    const auto *posBytes = reinterpret_cast<const unsigned char *>(pos);
    const auto *velBytes = reinterpret_cast<const unsigned char *>(vel);
    for (std::size_t p = 0; p < count; ++p) {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic)
        for (const unsigned char *at : {posBytes + (p * posStride), velBytes + (p * velStride)}) {
            const auto &v = *reinterpret_cast<const Dbl3D *>(at);
            for (const double component : {v.X, v.Y, v.Z}) {
                const auto bits = std::bit_cast<std::uint64_t>(component);
                // Shifting out the low byte first gives little-endian order on any host; 1.0
                // (0x3FF0000000000000) yields six zero bytes, then F0, then 3F.
                for (unsigned shift = 0; shift < 64; shift += 8) {
                    byte(static_cast<unsigned char>(bits >> shift));
                }
            }
        }
    }
}

} // namespace

std::uint64_t StateHash(const Dbl3D *pos, std::size_t posStride, const Dbl3D *vel, std::size_t velStride,
                        std::size_t count)
{
    // FNV-1a offset basis; with count 0 no byte is mixed in, so this is the result.
    std::uint64_t hash = 0xcbf29ce484222325U;
    ForEachStateByte(pos, posStride, vel, velStride, count,
                     [&hash](unsigned char byte) { hash = (hash ^ byte) * 0x100000001b3U; });
    return hash;
}

std::uint64_t StateHash(const ClothParticle *particles, std::size_t count)
{
    // With no particles, particles may be null, so no member address is formed.
    if (count == 0) {
        return StateHash(nullptr, 0, nullptr, 0, 0);
    }
    return StateHash(&particles->Pos, sizeof(ClothParticle), &particles->Vel, sizeof(ClothParticle), count);
}

std::vector<unsigned char> StateBytes(const ClothParticle *particles, std::size_t count)
{
    std::vector<unsigned char> bytes;
    if (count == 0) {
        return bytes;
    }
    // Six doubles per particle: 48 bytes each.
    bytes.reserve(count * 6 * sizeof(double));
    ForEachStateByte(&particles->Pos, sizeof(ClothParticle), &particles->Vel, sizeof(ClothParticle), count,
                     [&bytes](unsigned char byte) { bytes.push_back(byte); });
    return bytes;
}

std::string HashText(std::uint64_t hash)
{
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text(16, '0');
    // Low nibble fills the last digit first, so 255 gives "00000000000000ff".
    for (int k = 15; k >= 0; --k) {
        text[static_cast<std::size_t>(k)] = Digits[hash & 15U];
        hash >>= 4;
    }
    return text;
}

} // namespace hostkit
