// SPDX-License-Identifier: MIT
#include "Pins.h"

#include "HostError.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <system_error>

namespace clothhost {

namespace {

// A line shown in a message: long ones cut short.
std::string Quoted(std::string_view line)
{
    // A line longer than 40 characters shows its first 40, then "..." inside the quotes.
    constexpr std::size_t Longest = 40;
    std::string quoted = "\"";
    quoted += line.substr(0, Longest);
    quoted += line.size() > Longest ? "...\"" : "\"";
    return quoted;
}

std::string_view Trimmed(std::string_view text)
{
    // Carriage returns are stripped too, so files with CRLF line ends parse the same as LF ones.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace

std::vector<std::int32_t> ParsePins(std::string_view text, std::size_t particles, const std::string &name,
                                    const std::string &scene)
{
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3); // a UTF-8 byte order mark
    }
    // With zero particles every index is out of range, and the messages say "none".
    const std::string range = particles == 0 ? std::string("none") : "0 to " + std::to_string(particles - 1);
    std::vector<std::int32_t> pins;
    std::size_t number = 0;
    while (!text.empty()) {
        ++number;
        // find gives npos when no newline is left, and min turns that into the rest of the text as
        // the last line.
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        // A '#' starts a comment anywhere on the line: "12 # corner" leaves "12".
        line = Trimmed(line.substr(0, std::min(line.find('#'), line.size())));
        if (line.empty()) {
            continue;
        }
        std::uint64_t index = 0;
        const char *last = line.data() + line.size();
        const auto result = std::from_chars(line.data(), last, index);
        // The whole trimmed line must be the number: "12 13" or "12x" fail because the parse stops
        // before the end.
        const bool digits = line.front() >= '0' && line.front() <= '9' && result.ptr == last;
        const bool inRange = digits && result.ec == std::errc() && index < particles;
        if (!inRange) {
            std::string message = "pins file " + name + ", line " + std::to_string(number) + ": ";
            // A number too large for 64 bits counts as out of range, not as malformed: with 100
            // particles, "150" reads "particle 150 is out of range: ... has particles 0 to 99".
            if (!digits || (result.ec != std::errc() && result.ec != std::errc::result_out_of_range)) {
                message += Quoted(line);
                message += " is not a particle index (one whole number from ";
                message += range;
                message += " per line)";
            } else {
                message += "particle ";
                message += line;
                message += " is out of range: ";
                message += scene;
                message += " has particles ";
                message += range;
            }
            throw HostError(message);
        }
        const auto pin = static_cast<std::int32_t>(index);
        // A repeated index is kept once, at its first position; the linear search makes this
        // quadratic in the number of pins.
        if (std::find(pins.begin(), pins.end(), pin) == pins.end()) {
            pins.push_back(pin);
        }
    }
    return pins;
}

std::vector<std::int32_t> ReadPinsFile(const std::filesystem::path &path, std::size_t particles,
                                       const std::string &scene)
{
    std::error_code error;
    // The error_code overloads do not throw, so a missing path and a folder get different
    // messages.
    if (!std::filesystem::is_regular_file(path, error)) {
        throw HostError("pins file " + path.string() +
                        (std::filesystem::exists(path, error) ? " is not a file" : " does not exist"));
    }
    std::ifstream in(path, std::ios::binary);
    const std::string text = in.is_open() ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string();
    // bad() catches a failure during the read itself, not just a failure to open.
    if (!in.is_open() || in.bad()) {
        throw HostError("pins file " + path.string() + " cannot be read");
    }
    return ParsePins(text, particles, path.string(), scene);
}

} // namespace clothhost
