// SPDX-License-Identifier: MIT
// A plain, independent implementation of one cloth time step, written
// straight from the formulas with no attention to speed, except that every
// + and * keeps its operands in the formula's order (a compiler may commute
// them, and that changes which NaN survives where both are NaN). Tests
// compare the module against it bit for bit, NaN payloads and signs
// included. LiteralReferenceStep is the same code with plain + and *, as an
// ordinary build of the formulas would run: the benchmarks' baseline (the
// fixed order costs the reference 15 to 20 %, which is no cost of the
// formulas).
//
// It shares nothing with the module but the public record layouts, and it
// assumes the host keeps every limit: every link Index lies in 0 to count - 1.
#pragma once

#include <cloth/ClothPlugin.h>

#include <cstdint>

namespace clothref {

// Advances particles[0] to particles[count - 1] by one time step of 0.005
// and commits the new state, exactly as Cloth.kzm must. count <= 0 changes
// nothing; settings is read only for unpinned particles.
void ReferenceStep(ClothParticle *particles, std::int32_t count, const ClothSettings &settings);

// The same with plain + and *: the same bits but for which NaN survives an
// addition or multiplication of two NaNs.
void LiteralReferenceStep(ClothParticle *particles, std::int32_t count, const ClothSettings &settings);

} // namespace clothref
