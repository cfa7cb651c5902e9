// SPDX-License-Identifier: MIT
// The fixed physical constants of the step; none of them is a setting.
#pragma once

namespace cloth {

inline constexpr double TimeStep = 0.005;       ///< length of one step
inline constexpr double ParticleMass = 0.001;   ///< the spring force sum is divided by it
inline constexpr double Gravity = 0.4;          ///< subtracted from Z after that division
inline constexpr double MaxAcceleration = 0.48; ///< cap on the length of springs plus gravity

} // namespace cloth
