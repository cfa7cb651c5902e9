// SPDX-License-Identifier: MIT
#include "CommandLine.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

namespace clothhost {

namespace {

bool Contains(const std::vector<std::string> &names, const std::string &name)
{
    return std::ranges::find(names, name) != names.end();
}

// The option an argument names, "--size" of "--size=33x25"; empty when it
// names none of options.
std::string OptionOf(const std::string &arg, const std::vector<std::string> &options)
{
    // Only long options can match; "-h" and plain values give an empty name. Without '=', find
    // returns npos and the whole argument is the name.
    if (!arg.starts_with("--")) {
        return {};
    }
    const std::string name = arg.substr(0, arg.find('='));
    return Contains(options, name) ? name : std::string();
}

} // namespace

// The lambda returns an empty string to accept and a message to refuse. from_chars takes a leading
// '-' but no '+' and no blanks, so "+5" is "not a whole number".
CLI::Validator WholeNumberIn(std::int64_t first, std::int64_t last)
{
    return {[first, last](const std::string &text) {
                std::int64_t value = 0;
                const char *end = text.data() + text.size();
                const auto result = std::from_chars(text.data(), end, value);
                // Out-of-range digits still count as a whole number, so "99999999999999999999"
                // gets the range message instead.
                const bool digits = !text.empty() && result.ptr == end &&
                                    (result.ec == std::errc() || result.ec == std::errc::result_out_of_range);
                if (!digits) {
                    return "\"" + text + "\" is not a whole number";
                }
                // The error code is tested before value, because an out-of-range result leaves
                // value at 0, and 0 could be in range.
                if (result.ec != std::errc() || value < first || value > last) {
                    return text + " is not in range " + std::to_string(first) + " to " + std::to_string(last);
                }
                return std::string();
            },
            ""};
}

CLI::Validator NotEmpty(const std::string &what, const std::string &kind)
{
    return {[what, kind](const std::string &text) {
                return text.empty() ? "an empty " + kind + "; give " + what + " or leave the option out for the default"
                                    : std::string();
            },
            ""};
}

// The comma check comes before the number check, so "0,5" gets the hint "(0.5)" instead of "is not
// a number".
CLI::Validator DecimalNumber()
{
    return {[](const std::string &text) {
                if (text.empty()) {
                    return std::string("an empty value; give a number such as 0.5, or leave the option out");
                }
                // Digits, one sign, a full stop and an exponent only: from_chars
                // alone would also take "inf" and "nan".
                const bool plain = std::ranges::all_of(text, [](char c) {
                    return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
                });
                const bool digit = std::ranges::any_of(text, [](char c) { return c >= '0' && c <= '9'; });
                if (text.find(',') != std::string::npos && digit) {
                    std::string stop = text;
                    std::ranges::replace(stop, ',', '.');
                    return "\"" + text + "\" has a comma; the decimal separator here is a full stop (" + stop + ")";
                }
                // from_chars refuses a leading '+', so it is stepped over: "+0.5" is read from
                // "0.5".
                const char *first = text.data() + (text.starts_with('+') ? 1 : 0);
                const char *last = text.data() + text.size();
                double value = 0.0;
                const auto result = std::from_chars(first, last, value);
                if (!plain || !digit || result.ptr != last ||
                    (result.ec != std::errc() && result.ec != std::errc::result_out_of_range)) {
                    return "\"" + text + "\" is not a number (such as 0.5, -3 or 1e-3)";
                }
                // "1e400", for example, ends here.
                if (result.ec == std::errc::result_out_of_range || !std::isfinite(value)) {
                    return text + " is beyond the range of a double";
                }
                return std::string();
            },
            ""};
}

// Errors are ignored; the value stays 0.0 if the text does not parse, so the text must first have
// passed DecimalNumber.
double ParseDecimal(const std::string &text)
{
    double value = 0.0;
    std::from_chars(text.data() + (text.starts_with('+') ? 1 : 0), text.data() + text.size(), value);
    return value;
}

std::string LowerCase(std::string text)
{
    // std::tolower needs its argument as an unsigned char; a plain char above 127 would be
    // negative.
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Rewrites args in place and stops at the first problem, returning its message.
std::string PrepareArguments(std::vector<std::string> &args, const std::vector<std::string> &valueOptions,
                             const std::vector<std::string> &options)
{
    for (std::size_t k = 0; k < args.size(); ++k) {
        const std::string name = OptionOf(args[k], options);
        if (name.empty() || !Contains(valueOptions, name)) {
            continue; // a flag, a value, or something for CLI11 to refuse
        }
        // "--size=33x25" is left as it is; only a bare "--size=" is split into the name and an
        // empty argument.
        if (args[k].size() > name.size()) {
            if (args[k].size() == name.size() + 1) { // "--size=": an empty value
                args[k] = name;
                args.insert(args.begin() + static_cast<std::ptrdiff_t>(k) + 1, std::string());
                // This steps over the inserted empty value, so it is not examined as an option.
                ++k;
            }
            continue;
        }
        std::string problem = name;
        if (k + 1 == args.size()) {
            problem.append(" has no value: give one after it, or drop ").append(name).append(" for its default");
            return problem;
        }
        // "-h" is checked by hand because OptionOf only knows long options, as in "--out -h".
        if (const std::string next = OptionOf(args[k + 1], options); !next.empty() || args[k + 1] == "-h") {
            problem.append(" has no value: the next argument, ").append(args[k + 1]);
            problem.append(", is an option (give the value after ").append(name);
            problem.append(", or drop ").append(name).append(" for its default)");
            return problem;
        }
        // A following argument that is no known long option is taken as the value, even when it
        // starts with '-', such as "-3".
        ++k; // its value, whatever it looks like
    }
    return {};
}

std::int64_t StepsPerFrame(double framesPerSecond, double stepLength)
{
    // At 30 frames per second and steps of 0.01 seconds, 1/0.3 = 3.33 rounds to 3. At 1000 frames
    // per second the result, 0.1, rounds to 0 and is raised to 1.
    return std::max<std::int64_t>(1, std::llround(1.0 / (framesPerSecond * stepLength)));
}

} // namespace clothhost
