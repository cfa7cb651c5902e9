// SPDX-License-Identifier: MIT
// What the page's live mode needs to step the cloth in the browser with the
// same bits as here: the run's exact state as little-endian bytes, the
// settings record as used, and the WebAssembly build of the module read
// from beside the program. Also the state hash that lets a person (or a
// test) compare a run here with one in the browser.
#pragma once

#include "HostRecords.h"
#include "StateHash.h"

#include <cloth/ClothPlugin.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace clothhost {

// The state hash of the particles (hostkit/StateHash.h).
std::uint64_t StateHash(const hostkit::ParticleArray &particles);

// Pos then Vel of every particle, six little-endian doubles each: what
// StateHash hashes, and what the page keeps of each frame.
std::vector<unsigned char> StateBytes(const hostkit::ParticleArray &particles);

// The scene as the run starts, for the page to build its own records from.
struct LiveStart {
    std::vector<unsigned char> State;      // StateBytes at step 0
    std::vector<unsigned char> Pinned;     // one byte per particle, 0 or 1
    std::vector<unsigned char> LinkCounts; // int32 per particle
    std::vector<unsigned char> LinkIndex;  // int32 per link, particle after particle
    std::vector<unsigned char> RestLength; // double per link, in the same order
    std::uint64_t Links = 0;
};
LiveStart StartOf(const hostkit::ParticleArray &particles);

// The 32-byte ClothSettings record, little-endian, as the module reads it.
std::vector<unsigned char> SettingsBytes(const ClothSettings &settings);

// The WebAssembly module for the page, or nothing with the reason why not
// (missing, unreadable, not a WebAssembly module, too large).
struct WasmModule {
    std::vector<unsigned char> Bytes;
    std::string Problem; // empty when Bytes hold the module; else the path and why
    std::string Reason;  // the same with the file's name alone, for the page
};
WasmModule ReadWasmModule(const std::filesystem::path &path);

} // namespace clothhost
