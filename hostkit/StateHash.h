// SPDX-License-Identifier: MIT
// The state hash that hosts print so that two runs can be compared at a
// glance: FNV-1a 64 over, for each particle in index order, the 48 bytes of
// Pos then Vel (six little-endian doubles). cloth-host prints it after its
// run, the page's live mode and the Python package compute the same.
#pragma once

#include <cloth/ClothPlugin.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hostkit {

// The hash of count particles' state. Particle p's position is the three
// doubles at pos + p * posStride bytes, its velocity those at vel + p *
// velStride bytes: the records themselves (stride 112), or positions and
// velocities kept in arrays of their own (stride 24).
std::uint64_t StateHash(const Dbl3D *pos, std::size_t posStride, const Dbl3D *vel, std::size_t velStride,
                        std::size_t count);
// The same over a host's particle records.
std::uint64_t StateHash(const ClothParticle *particles, std::size_t count);

// Pos then Vel of every particle, six little-endian doubles each: the bytes
// that StateHash hashes.
std::vector<unsigned char> StateBytes(const ClothParticle *particles, std::size_t count);

// The hash as 16 lowercase hex digits, as hosts print it.
std::string HashText(std::uint64_t hash);

} // namespace hostkit
