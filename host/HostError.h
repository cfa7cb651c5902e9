// SPDX-License-Identifier: MIT
// The one kind of failure the program reports to the user: a message that
// stands on its own, printed once, followed by a non-zero exit.
#pragma once

#include <stdexcept>
#include <string>

namespace clothhost {

class HostError : public std::runtime_error {
public:
    explicit HostError(const std::string &message) : std::runtime_error(message) {}
};

} // namespace clothhost
