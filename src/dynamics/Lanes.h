// Two doubles side by side in one SSE2 register, for the force evaluation
// and the Euler update, which run two evaluations at once, one per lane.
//
// SSE2 is part of every x86-64 processor, so there is nothing to detect at
// run time. Every operation here works lane by lane and is the very IEEE
// double operation that the scalar formula names, with its operands in the
// same order: _mm_add/sub/mul/div_pd round like + - * /, and _mm_sqrt_pd is
// the correctly rounded square root. Nothing is fused, reassociated or
// replaced by a reciprocal, so each lane yields the bits of the scalar
// formula. The divider bounds the whole step; two lanes per instruction
// halve its work.
#pragma once

#include <cloth/ClothPlugin.h>

#include <emmintrin.h>

namespace cloth {

using Lanes = __m128d;

// One Dbl3D per lane: X holds (first.X, second.X), and so on.
struct LaneVec {
    Lanes X;
    Lanes Y;
    Lanes Z;
};

inline Lanes Both(double value) noexcept
{
    return _mm_set1_pd(value);
}

inline Lanes Each(double first, double second) noexcept
{
    return _mm_set_pd(second, first); // lane 0 is the low half
}

inline LaneVec Each(const Dbl3D &first, const Dbl3D &second) noexcept
{
    return {Each(first.X, second.X), Each(first.Y, second.Y), Each(first.Z, second.Z)};
}

inline void Store(const LaneVec &v, Dbl3D &first, Dbl3D &second) noexcept
{
    _mm_storel_pd(&first.X, v.X);
    _mm_storel_pd(&first.Y, v.Y);
    _mm_storel_pd(&first.Z, v.Z);
    _mm_storeh_pd(&second.X, v.X);
    _mm_storeh_pd(&second.Y, v.Y);
    _mm_storeh_pd(&second.Z, v.Z);
}

// mask ? a : b in each lane; a mask lane is all ones or all zeros. A choice
// by bits instead of a branch: K0 against K1 is a coin toss on a perturbed
// cloth, and a mispredicted branch costs more than the whole choice.
inline Lanes Select(Lanes mask, Lanes a, Lanes b) noexcept
{
    return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b));
}

// Ordered a > b per lane: false where either is NaN, as the scalar test.
inline Lanes Greater(Lanes a, Lanes b) noexcept
{
    return _mm_cmpgt_pd(a, b);
}

// a + b and a * b with a as the first operand of the instruction. Where both
// operands are NaN, x86 returns the first one, payload and all. A compiler
// may swap the operands of a commutative operation, and may do so
// differently in each copy it makes of a piece of code (inlining, split or
// unswitched loops, duplicated tails); the copy that a link or a particle
// goes through can depend on its neighbours in the array, so the step fixes
// the order and every copy gives the same bits.
inline Lanes AddInOrder(Lanes a, Lanes b) noexcept
{
    asm("addpd %1, %0" : "+x"(a) : "x"(b));
    return a;
}

inline Lanes MulInOrder(Lanes a, Lanes b) noexcept
{
    asm("mulpd %1, %0" : "+x"(a) : "x"(b));
    return a;
}

// a + b per component (VecAdd).
inline LaneVec Add(const LaneVec &a, const LaneVec &b) noexcept
{
    return {AddInOrder(a.X, b.X), AddInOrder(a.Y, b.Y), AddInOrder(a.Z, b.Z)};
}

// a * s per component (VecScale).
inline LaneVec Scale(const LaneVec &a, Lanes s) noexcept
{
    return {MulInOrder(a.X, s), MulInOrder(a.Y, s), MulInOrder(a.Z, s)};
}

// VecLength's grouping: (X*X + Y*Y) + Z*Z, then the square root. (A square
// has one operand twice, so its order cannot matter.)
inline Lanes Length(const LaneVec &v) noexcept
{
    const Lanes xx = _mm_mul_pd(v.X, v.X);
    const Lanes yy = _mm_mul_pd(v.Y, v.Y);
    const Lanes zz = _mm_mul_pd(v.Z, v.Z);
    return _mm_sqrt_pd(AddInOrder(AddInOrder(xx, yy), zz));
}

} // namespace cloth
