// SPDX-License-Identifier: MIT
// Shared record types of the host interface, as the module sees them.
//
// The layouts themselves live in the public header; this adds what several
// subsystems need: reading the particle array that a host hands over by
// reference, and the zero vector.
#pragma once

#include <cloth/ClothPlugin.h>

#include <cstdint>
#include <cstring>

namespace cloth {

// Starts every sum of vectors and clears the end-of-step fields. Read only.
inline constexpr Dbl3D ZeroVector{+0.0, +0.0, +0.0};

// The particle array a host handed over: element 0 and the usable count.
struct HostArray {
    ClothParticle *First = nullptr;
    std::int32_t Count = 0; ///< low 32 bits of the host's count; 0 when that is negative
};

// Reads the array variable and the signed 64-bit count stored in the 8 bytes
// before element 0. A null variable address or a null variable counts as an
// empty array. Only the low 32 bits of the count are used, as a signed count.
inline HostArray ReadHostArray(ClothParticle *const *variable) noexcept
{
    HostArray array;
    if (variable == nullptr || *variable == nullptr) {
        return array;
    }
    array.First = *variable;
    std::int64_t stored = 0;
    std::memcpy(&stored, reinterpret_cast<const unsigned char *>(array.First) - sizeof stored, sizeof stored);
    const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(stored)));
    array.Count = low > 0 ? low : 0;
    return array;
}

} // namespace cloth
