// SPDX-License-Identifier: MIT
#include "Bits.h"

#include <cstdio>
#include <cstring>
#include <sstream>

namespace clothtest {

// Copies the object representation with memcpy rather than casting pointers, so every bit comes
// back as stored, the sign of zero and a NaN's payload included; FromBits is the same copy the
// other way.
std::uint64_t Bits(double value)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

double FromBits(std::uint64_t bits)
{
    double value = 0.0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

bool SameBits(double a, double b)
{
    return Bits(a) == Bits(b);
}

bool SameBits(const Dbl3D &a, const Dbl3D &b)
{
    return SameBits(a.X, b.X) && SameBits(a.Y, b.Y) && SameBits(a.Z, b.Z);
}

// Hexfloat gives the exact binary value, %.17g enough decimal digits to tell any two finite
// doubles apart, and the raw bits separate -0.0 from +0.0 and one NaN from another.
std::string Describe(double value)
{
    std::ostringstream text;
    text << std::hexfloat << value << std::defaultfloat;
    // The longest suffix, " (" plus at most 24 characters of %.17g, ", bits " and 16 hex digits
    // and ")", stays well under 64 bytes.
    char rest[64];
    (void)std::snprintf(rest, sizeof rest, " (%.17g, bits %016llx)", value,
                        static_cast<unsigned long long>(Bits(value)));
    text << rest;
    return text.str();
}

std::string Describe(const Dbl3D &value)
{
    std::ostringstream text;
    text << '{' << Describe(value.X) << ", " << Describe(value.Y) << ", " << Describe(value.Z) << '}';
    return text.str();
}

} // namespace clothtest
