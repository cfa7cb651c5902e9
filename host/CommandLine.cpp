// SPDX-License-Identifier: MIT
#include "CommandLine.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace clothhost {

CLI::Validator WholeNumberIn(std::int64_t first, std::int64_t last)
{
    return {[first, last](const std::string &text) {
                std::int64_t value = 0;
                const char *end = text.data() + text.size();
                const auto result = std::from_chars(text.data(), end, value);
                const bool digits = !text.empty() && result.ptr == end &&
                                    (result.ec == std::errc() || result.ec == std::errc::result_out_of_range);
                if (!digits) {
                    return "\"" + text + "\" is not a whole number";
                }
                if (result.ec != std::errc() || value < first || value > last) {
                    return text + " is not in range " + std::to_string(first) + " to " + std::to_string(last);
                }
                return std::string();
            },
            ""};
}

CLI::Validator NotEmpty(const std::string &what)
{
    return {[what](const std::string &text) {
                return text.empty() ? "an empty path; give " + what + " or leave the option out for the default"
                                    : std::string();
            },
            ""};
}

std::string LowerCase(std::string text)
{
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace clothhost
