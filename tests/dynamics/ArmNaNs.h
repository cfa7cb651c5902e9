// SPDX-License-Identifier: MIT
// The step as an ARM64 processor would run it, emulated on this x86 one,
// for the tests: the SSE2 width whose + - * / and square root give ARM64's
// NaNs (a NaN made of numbers is the positive 7ff8000000000000; of two NaN
// operands a signalling one wins, quieted, over a quiet one before it).
// Cloth.wasm meets that rule on an ARM64 machine, and the step must still
// give x86's bits there (src/dynamics/X86NaNRule.h); these let the native
// tests show that it does, and that without doing the NaN groups again it
// would not. Built with the SSE2 kernel's flags (CMakeLists.txt).
#pragma once

#include "dynamics/Kernel.h"

namespace clothtest {

// The step at the emulated width, as Cloth.wasm runs it: NaN groups done
// again under X86NaNRule.
extern const cloth::Kernel ArmNaNsKernel;
// The same width taken at its word that its NaNs are x86's: no group is
// done again, and ARM64's NaNs come out.
extern const cloth::Kernel ArmNaNsUnfixedKernel;

// One operation in every lane, for a table of operands.
enum class Operation { Add, Sub, Mul, Div, Sqrt };
// As the emulated ARM64 width gives it.
double ArmOperation(Operation op, double a, double b);
// As X86NaNRule over the emulated ARM64 width gives it.
double X86RuleOverArm(Operation op, double a, double b);
// As X86NaNRule over the SSE2 width gives it.
double X86RuleOverSse2(Operation op, double a, double b);

} // namespace clothtest
