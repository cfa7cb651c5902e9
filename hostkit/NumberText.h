// SPDX-License-Identifier: MIT
// Numbers as text for messages and captions, independent of the locale.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>

namespace hostkit {

// The shortest text that reads back as the same value: 5, 0.05, 1e-07.
inline std::string Shortest(double value)
{
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return {buffer, result.ptr};
}

// value with a fixed number of decimals: 8.00.
inline std::string FixedDecimals(double value, int decimals)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return result.ec == std::errc() ? std::string(buffer, result.ptr) : Shortest(value);
}

// Whole numbers with thousands separated: 12,345.
inline std::string Grouped(std::int64_t value)
{
    const std::string digits = std::to_string(value);
    std::string grouped;
    for (std::size_t k = 0; k < digits.size(); ++k) {
        if (k > 0 && (digits.size() - k) % 3 == 0 && digits[k - 1] != '-') {
            grouped += ',';
        }
        grouped += digits[k];
    }
    return grouped;
}

} // namespace hostkit
