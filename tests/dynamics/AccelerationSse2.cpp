// SPDX-License-Identifier: MIT
// The acceleration at the width of WidthSse2.h, built with that width's flags
// (CMakeLists.txt). Nothing else is included here: an inline function of
// another header, compiled with these flags, could be the copy that the
// linker keeps for every caller.
#include "dynamics/WidthSse2.h"

#include "AccelerationAt.h"
#include "WidthAcceleration.h"

namespace clothtest {

const AccelerationFn Sse2Acceleration = &cloth::AccelerationAt<cloth::width::Sse2>;

} // namespace clothtest
