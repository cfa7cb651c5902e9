// Dbl3D arithmetic for the cloth dynamics.
//
// Every result of a step must agree to the last bit on every platform, so
// each operation here is written as exactly the IEEE double operations it
// names, in the order shown: no fused multiply-add (the build forbids
// contraction), no reciprocal instead of a division, no regrouping of sums.
// Arguments are taken by value, so a result may overwrite an input.
#pragma once

#include <cloth/ClothPlugin.h>

#include <cmath>

namespace cloth {

// Starts the spring force sum and clears the end-of-step fields. Read only.
inline constexpr Dbl3D ZeroVector{+0.0, +0.0, +0.0};

inline Dbl3D VecAdd(Dbl3D a, Dbl3D b) noexcept
{
    return {a.X + b.X, a.Y + b.Y, a.Z + b.Z};
}

inline void VecAddTo(Dbl3D &a, Dbl3D b) noexcept
{
    a.X = a.X + b.X;
    a.Y = a.Y + b.Y;
    a.Z = a.Z + b.Z;
}

// a minus b, component by component.
inline Dbl3D VecSub(Dbl3D a, Dbl3D b) noexcept
{
    return {a.X - b.X, a.Y - b.Y, a.Z - b.Z};
}

inline Dbl3D VecScale(Dbl3D a, double s) noexcept
{
    return {a.X * s, a.Y * s, a.Z * s};
}

// (X*X + Y*Y) + Z*Z, then the correctly rounded square root. Every length in
// the dynamics uses this grouping; no rescaling against overflow.
inline double VecLength(Dbl3D a) noexcept
{
    const double xx = a.X * a.X;
    const double yy = a.Y * a.Y;
    const double zz = a.Z * a.Z;
    return std::sqrt((xx + yy) + zz);
}

// a divided by its length (three divisions, not a reciprocal). A length that
// is zero or NaN fails the ordered test and gives +0 in every component.
inline Dbl3D VecNormalize(Dbl3D a) noexcept
{
    const double length = VecLength(a);
    if (length > 0.0) {
        return {a.X / length, a.Y / length, a.Z / length};
    }
    return ZeroVector;
}

} // namespace cloth
