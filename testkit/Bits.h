// SPDX-License-Identifier: MIT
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

// a + b and a * b with a as the first operand of the instruction, as the
// module computes them. x86 gives the first operand's NaN where both are
// NaN, and a compiler may commute a + b or a * b (differently in each copy
// it makes of the code), so the order is held in the instruction itself.
// Subtraction, division and square root do not commute, and a single NaN
// operand's payload survives whatever the order.
inline double Plus(double a, double b)
{
    asm("addsd %1, %0" : "+x"(a) : "x"(b));
    return a;
}

inline double Times(double a, double b)
{
    asm("mulsd %1, %0" : "+x"(a) : "x"(b));
    return a;
}

// "0x1.8p+1 (3, bits 4008000000000000)".
std::string Describe(double value);
std::string Describe(const Dbl3D &value);

} // namespace clothtest
