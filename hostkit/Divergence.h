// SPDX-License-Identifier: MIT
// Watching a run for a cloth that blows up: a position or velocity that is
// no longer finite, or that leaves a generous bound of the scene's size;
// and the setting most likely behind it. cloth-host prints these messages,
// other hosts show the same through the kit library (ClothHostKit.h).
#pragma once

#include <cloth/ClothPlugin.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace hostkit {

class DivergenceWatch {
public:
    // The bound follows the scene's starting positions.
    explicit DivergenceWatch(std::span<const Dbl3D> start);

    // Checks the particles after a step; a message the first time they leave
    // the bound ("the cloth diverged at step N: particle P ..."), nothing
    // otherwise. Each host adds what it does next.
    std::optional<std::string> Check(std::int64_t step, const ClothParticle *particles, std::size_t count);

    [[nodiscard]] bool Diverged() const { return step_ >= 0; }
    [[nodiscard]] std::int64_t Step() const { return step_; }

private:
    Dbl3D centre_{};
    double reach_ = 0.0; // positions farther from the centre have left the scene
    double speed_ = 0.0; // faster particles have left it too
    std::int64_t step_ = -1;
};

// The setting most likely behind a run that diverged.
std::string LikelyCause(const ClothSettings &settings);

} // namespace hostkit
