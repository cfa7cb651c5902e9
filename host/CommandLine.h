// SPDX-License-Identifier: MIT
// Checks of option values that CLI11 runs before converting them, with
// messages that say what is wrong, and the arguments made ready for CLI11.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace clothhost {

// A whole number from first to last: "not a whole number" or "not in range".
CLI::Validator WholeNumberIn(std::int64_t first, std::int64_t last);
// Refuses an empty value, which would silently mean the default; what names
// the value wanted ("a folder"), kind what it is ("path", "value").
CLI::Validator NotEmpty(const std::string &what, const std::string &kind = "path");
// A finite decimal number written with a full stop, such as 0.5, -3 or 1e-3:
// no comma, no blank, no "inf" or "nan", nothing after it.
CLI::Validator DecimalNumber();
// The number DecimalNumber accepted.
double ParseDecimal(const std::string &text);
// The text in lower case, for names given in any case.
std::string LowerCase(std::string text);

// The command line as CLI11 should see it, args without the program's name.
// CLI11 reads "--size=" as "--size" and then takes the next argument as the
// value, an option too: "--size= --out e3" would set the size to "--out"
// and leave e3 over. Here "--name=" becomes "--name" with an empty value,
// which the option's own check refuses, and a value-taking option followed
// by another option, or by nothing, is an error of its own (returned; empty
// when the arguments are fine). valueOptions: the long options that take a
// value; options: every long option.
std::string PrepareArguments(std::vector<std::string> &args, const std::vector<std::string> &valueOptions,
                             const std::vector<std::string> &options);

// Frames every so many steps for a frame rate of model time: the nearest
// whole number of steps of stepLength seconds (halves up), at least 1.
std::int64_t StepsPerFrame(double framesPerSecond, double stepLength);

} // namespace clothhost
