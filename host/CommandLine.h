// SPDX-License-Identifier: MIT
// Checks of option values that CLI11 runs before converting them, with
// messages that say what is wrong.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>

namespace clothhost {

// A whole number from first to last: "not a whole number" or "not in range".
CLI::Validator WholeNumberIn(std::int64_t first, std::int64_t last);
// Refuses an empty value, which would silently mean the default.
CLI::Validator NotEmpty(const std::string &what);
// The text in lower case, for names given in any case.
std::string LowerCase(std::string text);

} // namespace clothhost
