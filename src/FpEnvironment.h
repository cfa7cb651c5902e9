// SPDX-License-Identifier: MIT
// The floating-point environment of an exported call.
#pragma once

#if defined(__wasm__)

namespace cloth {

// WebAssembly has one floating-point environment, fixed: round to nearest,
// subnormals kept, no traps and no flags. There is nothing to save or set.
class FpEnvironmentGuard {
public:
    FpEnvironmentGuard() noexcept = default;
    FpEnvironmentGuard(const FpEnvironmentGuard &) = delete;
    FpEnvironmentGuard &operator=(const FpEnvironmentGuard &) = delete;
    FpEnvironmentGuard(FpEnvironmentGuard &&) = delete;
    FpEnvironmentGuard &operator=(FpEnvironmentGuard &&) = delete;
};

} // namespace cloth

#else

#include <xmmintrin.h>

namespace cloth {

// Runs the module's arithmetic in the environment its results are defined
// in, whatever the host left in the thread's MXCSR, and gives the host its
// own MXCSR back. Hosts commonly set flush-to-zero and denormals-are-zero,
// unmask exceptions or leave a directed rounding mode behind; any of these
// would change the module's bits or raise SIGFPE on a zero-length spring.
//
// On construction it saves the caller's MXCSR and loads round to nearest,
// no flush-to-zero, no denormals-are-zero, all six exceptions masked and no
// flag set. On destruction it loads the saved value again, flags included,
// so the call leaves no trace: not even the flags the module's own NaNs and
// inexact results raise. The guarded work must be a call into another
// translation unit, so that the compiler cannot move its arithmetic across
// either load.
//
// The x87 control word is neither set nor saved: it governs only x87
// instructions, and none runs in a call: doubles are SSE2 arithmetic
// (-mfpmath=sse), the module has no long double, calls no libm function and
// converts decimal text with its own code. tests/CheckNoX87.cmake keeps that
// true, and the floating-point environment tests run every call under an
// odd x87 control word.
class FpEnvironmentGuard {
public:
    FpEnvironmentGuard() noexcept : saved_(_mm_getcsr()) { _mm_setcsr(ModuleMxcsr); }
    ~FpEnvironmentGuard() { _mm_setcsr(saved_); }
    FpEnvironmentGuard(const FpEnvironmentGuard &) = delete;
    FpEnvironmentGuard &operator=(const FpEnvironmentGuard &) = delete;
    FpEnvironmentGuard(FpEnvironmentGuard &&) = delete;
    FpEnvironmentGuard &operator=(FpEnvironmentGuard &&) = delete;

    // Exception masks (bits 7 to 12) set; flags (0 to 5), DAZ (6), rounding
    // control (13, 14: 00 is to nearest) and FTZ (15) clear.
    static constexpr unsigned int ModuleMxcsr = 0x1F80U;

private:
    unsigned int saved_;
};

} // namespace cloth

#endif
