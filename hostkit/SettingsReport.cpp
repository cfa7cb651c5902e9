// SPDX-License-Identifier: MIT
#include "SettingsReport.h"

#include "NumberText.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>

namespace hostkit {
namespace {

namespace fs = std::filesystem;

constexpr double DefaultK = 5.0;
constexpr double DefaultC = 1.0;
constexpr std::int32_t DefaultT0 = 500;
constexpr std::int32_t DefaultMethod = 0;

std::string Lower(std::string text)
{
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\x1a';
}

std::string Trim(const std::string &text)
{
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && IsBlank(text[first])) {
        ++first;
    }
    while (last > first && IsBlank(text[last - 1])) {
        --last;
    }
    return text.substr(first, last - first);
}

// The file's text as UTF-8: a UTF-8 byte-order mark dropped, UTF-16 with a
// mark narrowed (units beyond ASCII shown as '?'; only the look matters).
std::string ReadRaw(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        return bytes.substr(3);
    }
    const bool little = bytes.starts_with("\xFF\xFE");
    if (little || bytes.starts_with("\xFE\xFF")) {
        std::string narrow;
        for (std::size_t at = 2; at + 1 < bytes.size(); at += 2) {
            const auto low = static_cast<unsigned char>(bytes[little ? at : at + 1]);
            const auto high = static_cast<unsigned char>(bytes[little ? at + 1 : at]);
            narrow.push_back(high == 0 && low < 0x80 ? static_cast<char>(low) : '?');
        }
        return narrow;
    }
    return bytes;
}

struct RawSetup {
    bool HasSection = false;
    std::vector<std::pair<std::string, std::string>> Keys; // in file order, first of a name wins
    std::vector<std::string> Junk;                         // lines without '='
};

// The first [Setup] section's lines, names matched ignoring case, blanks
// and one pair of quotes around a value removed.
RawSetup ReadSetup(const fs::path &file)
{
    RawSetup setup;
    std::string text = ReadRaw(file);
    std::ranges::replace(text, '\r', '\n');
    std::istringstream lines(text);
    std::string line;
    bool inside = false;
    while (std::getline(lines, line)) {
        line = Trim(line);
        if (line.starts_with('[')) {
            if (inside) {
                break;
            }
            const std::size_t close = line.find(']');
            inside = Lower(Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1))) == "setup";
            setup.HasSection = setup.HasSection || inside;
            continue;
        }
        if (!inside || line.empty() || line.starts_with(';')) {
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) {
            setup.Junk.push_back(line);
            continue;
        }
        std::string value = Trim(line.substr(equals + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        setup.Keys.emplace_back(Trim(line.substr(0, equals)), value);
    }
    return setup;
}

std::optional<std::string> Find(const RawSetup &setup, const std::string &key)
{
    for (const auto &[name, value] : setup.Keys) {
        if (Lower(name) == Lower(key)) {
            return value;
        }
    }
    return std::nullopt;
}

// Whether text plainly reads as number (a full stop or, failing that, a
// comma as separator): then the module's default is what the file meant.
bool PlainlyReads(const std::string &text, double number)
{
    for (const char separator : {'.', ','}) {
        std::string plain = text;
        std::ranges::replace(plain, separator, '.');
        double value = 0.0;
        const char *last = plain.data() + plain.size();
        const auto result = std::from_chars(plain.data() + (plain.starts_with('+') ? 1 : 0), last, value);
        if (result.ec == std::errc() && result.ptr == last && value == number) {
            return true;
        }
    }
    // Hex integers, as the module also reads them.
    const std::string lower = Lower(text);
    for (const char *prefix : {"$", "0x", "x"}) {
        if (lower.starts_with(prefix)) {
            std::uint32_t value = 0;
            const char *first = lower.data() + std::string(prefix).size();
            const char *last = lower.data() + lower.size();
            const auto result = std::from_chars(first, last, value, 16);
            return result.ec == std::errc() && result.ptr == last && static_cast<double>(value) == number;
        }
    }
    return false;
}

bool HasDigit(const std::string &text)
{
    return std::ranges::any_of(text, [](unsigned char c) { return std::isdigit(c) != 0; });
}

bool HasLetter(const std::string &text)
{
    return std::ranges::any_of(text, [](unsigned char c) { return std::isalpha(c) != 0; });
}

// A guess at why the module did not take text, from how it looks.
std::string Reason(const std::string &key, const std::string &text, bool whole)
{
    if (whole) {
        const std::string lower = Lower(text);
        const bool hex = lower.starts_with('$') || lower.starts_with("0x") || lower.starts_with('x');
        if (!hex && std::isalpha(static_cast<unsigned char>(text.front())) != 0) {
            return key == "ClothMethod"
                       ? "a method name where a whole number is expected (0 semi-implicit Euler, 1 Heun, "
                         "2 Runge-Kutta 4)"
                       : "a name where a whole number is expected";
        }
        if (text.find_first_of(".,eE") != std::string::npos) {
            return "not a whole number";
        }
        return "not a whole number in the 32-bit range";
    }
    if (HasDigit(text) && text.find(',') != std::string::npos) {
        return "a comma where the module's decimal separator (from the locale) is a full stop";
    }
    if (HasDigit(text) && text.find('.') != std::string::npos && !HasLetter(text)) {
        return "a full stop where the module's decimal separator (from the locale) is another sign";
    }
    if (!HasDigit(text)) {
        return "not a number";
    }
    return "not a number the module reads (or out of its range)";
}

} // namespace

const SettingsKeyReport &SettingsReport::Key(const std::string &name) const
{
    for (const SettingsKeyReport &key : Keys) {
        if (name == key.Key) {
            return key;
        }
    }
    return Keys.front();
}

SettingsReport ReportSettings(const fs::path &file, bool found, const ClothSettings &loaded)
{
    SettingsReport report;
    const struct {
        const char *Key;
        double Value;
        double Default;
        bool Whole;
    } keys[] = {
        {"ClothC", loaded.C, DefaultC, false},
        {"ClothK0", loaded.K0, DefaultK, false},
        {"ClothK1", loaded.K1, DefaultK, false},
        {"ClothT0", static_cast<double>(loaded.T0), DefaultT0, true},
        {"ClothMethod", static_cast<double>(loaded.Method), DefaultMethod, true},
    };
    RawSetup setup;
    if (found) {
        setup = ReadSetup(file);
        if (!setup.HasSection) {
            report.Warnings.push_back("settings file " + file.string() +
                                      " has no [Setup] section; every value is the module's default");
        }
    }
    for (std::size_t k = 0; k < report.Keys.size(); ++k) {
        SettingsKeyReport &line = report.Keys.at(k);
        const auto &key = keys[k]; // NOLINT(cppcoreguidelines-pro-bounds-constant-array-index)
        line.Key = key.Key;
        line.Text = Find(setup, key.Key);
        line.Used = key.Whole ? std::to_string(static_cast<std::int32_t>(key.Value)) : Shortest(key.Value);
        // Bit for bit: -0 is not the default 0.
        line.Default = std::bit_cast<std::uint64_t>(key.Value) == std::bit_cast<std::uint64_t>(key.Default);
        if (line.Default && line.Text && !line.Text->empty() && !PlainlyReads(*line.Text, key.Default)) {
            report.Warnings.push_back(std::string(key.Key) + "=" + *line.Text + " was not taken (" +
                                      Reason(key.Key, *line.Text, key.Whole) + "); the module's default " + line.Used +
                                      " is used");
        }
        // A value that reads as the default is the file's own choice.
        line.Default = line.Default && (!line.Text || line.Text->empty() || !PlainlyReads(*line.Text, key.Default));
    }
    for (const auto &[name, value] : setup.Keys) {
        const std::string lower = Lower(name);
        const bool known = std::ranges::any_of(keys, [&](const auto &key) { return Lower(key.Key) == lower; });
        if (!known && lower.starts_with("cloth")) {
            report.Warnings.push_back("unknown key " + name +
                                      " in [Setup], ignored (the keys are ClothC, ClothK0, ClothK1, ClothT0 and "
                                      "ClothMethod)");
        }
    }
    for (const std::string &junk : setup.Junk) {
        report.Warnings.push_back("line \"" + junk + "\" in [Setup] is not KEY=VALUE; ignored");
    }
    return report;
}

} // namespace hostkit
