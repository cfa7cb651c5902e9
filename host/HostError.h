// SPDX-License-Identifier: MIT
// The one kind of failure the program reports to the user: a message that
// stands on its own, printed once, followed by a non-zero exit. And the
// exit statuses, which docs/HostProgram.md lists.
#pragma once

#include <stdexcept>
#include <string>

namespace clothhost {

inline constexpr int ExitSuccess = 0;
inline constexpr int ExitRunError = 1;   // the module, the settings file or the output folder failed
inline constexpr int ExitUsageError = 2; // the command line is wrong; nothing was run
inline constexpr int ExitDiverged = 3;   // the run finished, but the cloth blew up on the way
inline constexpr int ExitInterrupted = 130;

class HostError : public std::runtime_error {
public:
    explicit HostError(const std::string &message) : std::runtime_error(message) {}
};

// A wrong command line, found after parsing (a size, for example).
class UsageError : public HostError {
public:
    explicit UsageError(const std::string &message) : HostError(message) {}
};

} // namespace clothhost
