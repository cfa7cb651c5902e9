// SPDX-License-Identifier: MIT
// What a vector width provides to the step's formulas (LaneKernel.h), once
// for every width: WidthSse2.h, WidthAvx2.h and WidthAvx512.h (and
// WidthSimd128.h in the WebAssembly module) each define a struct in
// cloth::width and check it against VectorWidth.
//
// A width holds N doubles per register, its lanes 0 to N - 1. Each
// operation works lane by lane and is the very IEEE double operation that
// the scalar formula names: Add, Sub, Mul and Div round like + - * /, and
// Sqrt is the correctly rounded square root. Only a kernel's own translation
// unit includes a width header, built with that width's target flags (see
// docs/Determinism.md).
#pragma once

#include "dynamics/PathChoice.h"

#include <cloth/ClothPlugin.h>

#include <concepts>

namespace cloth {

// This clang-format breaks the requirements apart.
// clang-format off
template <class W>
concept VectorWidth = requires(typename W::Reg a, typename W::Reg b, typename W::Mask m, double value,
                               double (&out)[W::N], const double (&in)[W::N], const bool (&on)[W::N],
                               const Dbl3D *const *of, typename W::Reg &x, typename W::Reg &y, typename W::Reg &z) {
    // Doubles per register: pairs of lanes (two trial positions of one
    // particle) must fit.
    requires W::N >= 2 && W::N % 2 == 0;
    // The path that runs this width, and so its name for CLOTH_SIMD.
    { W::Path } -> std::convertible_to<SimdPath>;
    // Whether the step reads ahead on a cloth that outgrows the caches: only
    // where the arithmetic is quick enough for the waits on memory to be
    // what stops it.
    { W::ReadsAhead } -> std::convertible_to<bool>;
    // Whether Add, Sub, Mul, Div and Sqrt give x86's NaN wherever they give
    // a NaN (X86NaNRule.h says which that is): true for the x86 widths,
    // whose instructions are x86's; false where the processor that runs the
    // code decides (WebAssembly). The step does a group again under
    // X86NaNRule wherever a width without it leaves a NaN in its new state.
    { W::X86NaNs } -> std::convertible_to<bool>;

    // ---- Moving values in and out
    // value in every lane; +0.0 in every lane.
    { W::Set1(value) } noexcept -> std::same_as<typename W::Reg>;
    { W::Zero() } noexcept -> std::same_as<typename W::Reg>;
    // Lane l holds in[l]; out[l] gets lane l.
    { W::Make(in) } noexcept -> std::same_as<typename W::Reg>;
    { W::Store(out, a) } noexcept;
    // X, Y and Z of N / S vectors, each in S lanes: lane l holds *of[l / S].
    // A vector may be read as 32 bytes, X Y Z and whatever follows it inside
    // the same host record.
    { W::template Gather<1>(of, x, y, z) } noexcept;
    { W::template Gather<2>(of, x, y, z) } noexcept;

    // ---- Arithmetic
    // a + b and a * b with a as the first operand of the instruction. Where
    // both are NaN, x86 returns the first one, payload and all; a compiler
    // may swap the operands of a commutative operation, and differently in
    // each copy it makes of a piece of code, so the width fixes the order.
    { W::Add(a, b) } noexcept -> std::same_as<typename W::Reg>;
    { W::Mul(a, b) } noexcept -> std::same_as<typename W::Reg>;
    { W::Sub(a, b) } noexcept -> std::same_as<typename W::Reg>;
    { W::Div(a, b) } noexcept -> std::same_as<typename W::Reg>;
    { W::Sqrt(a) } noexcept -> std::same_as<typename W::Reg>;

    // ---- Masks: one flag per lane
    // Ordered a > b: false where either is NaN, as the scalar test.
    { W::Greater(a, b) } noexcept -> std::same_as<typename W::Mask>;
    // a is NaN (an unordered comparison of a with itself).
    { W::IsNaN(a) } noexcept -> std::same_as<typename W::Mask>;
    // Whether any lane, or every lane, is set.
    { W::Any(m) } noexcept -> std::same_as<bool>;
    { W::All(m) } noexcept -> std::same_as<bool>;
    // Lane l set where on[l].
    { W::FromBools(on) } noexcept -> std::same_as<typename W::Mask>;
    // Lanes 1, 3, ...: the second of each pair.
    { W::SecondOfPairs() } noexcept -> std::same_as<typename W::Mask>;

    // ---- Choosing and moving lanes; no value is touched
    // m ? a : b per lane, chosen by bits, so that a branch predictor has
    // nothing to learn.
    { W::Select(m, a, b) } noexcept -> std::same_as<typename W::Reg>;
    // a where m is set, +0.0 elsewhere.
    { W::ZeroUnless(m, a) } noexcept -> std::same_as<typename W::Reg>;
    // a | b, bit by bit.
    { W::Or(a, b) } noexcept -> std::same_as<typename W::Reg>;
    // Lanes 2j and 2j + 1 exchanged.
    { W::SwapPairs(a) } noexcept -> std::same_as<typename W::Reg>;
};
// clang-format on

} // namespace cloth
