// SPDX-License-Identifier: MIT
// The benchmark cloth: a square sheet of side x side particles in host
// memory, laid out exactly as a host lays it out (the 64-bit count right
// before element 0, one link list per particle), and nothing else: no copy
// of any state is kept, so the process holds little more than the host's
// own data.
#pragma once

#include "GuardedRecords.h"

#include <cloth/ClothPlugin.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace clothbench {

class Sheet {
public:
    explicit Sheet(std::int32_t side);

    // Puts every particle at a freshly perturbed start state, a different
    // one for each draw (so that no branch predictor learns a step by heart
    // over repeated runs). The state is computed from the particle's grid
    // place and the draw, not copied.
    void Reset(std::uint64_t draw);

    [[nodiscard]] std::int32_t Side() const { return side_; }
    [[nodiscard]] std::int32_t Count() const { return side_ * side_; }
    [[nodiscard]] ClothParticle *First() const { return particles_.First(); }
    // What a host passes to PluginExecQX72: the address of its array variable.
    [[nodiscard]] ClothParticle *const *Variable() const { return particles_.Variable(); }
    // Springs evaluated in one force evaluation of every free particle.
    [[nodiscard]] std::int64_t FreeLinks() const { return freeLinks_; }
    // Particles that are not pinned.
    [[nodiscard]] std::int64_t FreeParticles() const { return freeParticles_; }
    // Bytes of host data: the count, the particles and the link lists.
    [[nodiscard]] std::size_t HostBytes() const;

private:
    std::int32_t side_;
    clothtest::HostParticles particles_; // the count, then the particles
    std::vector<SpringLink> links_;
    std::int64_t freeLinks_ = 0;
    std::int64_t freeParticles_ = 0;
};

} // namespace clothbench
