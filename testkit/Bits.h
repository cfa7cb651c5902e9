// Doubles compared bit for bit, and described so that two values that print
// alike in decimal still show how they differ.
#pragma once

#include <cloth/ClothPlugin.h>

#include <cstdint>
#include <string>

namespace clothtest {

std::uint64_t Bits(double value);
double FromBits(std::uint64_t bits);

// Equal in every bit: -0.0 differs from +0.0, and a NaN equals only the NaN
// with the same sign and payload.
bool SameBits(double a, double b);
bool SameBits(const Dbl3D &a, const Dbl3D &b);

// "0x1.8p+1 (3, bits 4008000000000000)".
std::string Describe(double value);
std::string Describe(const Dbl3D &value);

} // namespace clothtest
