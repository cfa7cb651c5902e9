// SPDX-License-Identifier: MIT
#include "SettingsReport.h"

#include "NumberText.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdlib>
#include <unistd.h>
#endif

namespace hostkit {
namespace {

namespace fs = std::filesystem;

// The report reads this much of a file at most; the module reads on, so a
// larger file whose [Setup] section has not ended by then is said to be.
constexpr std::size_t ReadLimit = std::size_t{8} << 20;

// The module's reader keeps this many UTF-16 units of a value.
constexpr std::size_t ValueMaxLength = 2047;

constexpr std::size_t KeyCount = 5;
constexpr const char *KeyNames[KeyCount] = {"ClothC", "ClothK0", "ClothK1", "ClothT0", "ClothMethod"};
constexpr bool Whole[KeyCount] = {false, false, false, true, true};
// The key whose field has another default and the same kind of value: the
// module's reading of a text under it tells whether the text is valid.
constexpr std::size_t Partner[KeyCount] = {1, 0, 0, 4, 3};

constexpr double DefaultK = 5.0;
constexpr double DefaultC = 1.0;
constexpr std::int32_t DefaultT0 = 500;
constexpr std::int32_t DefaultMethod = 0;

// A key's field of a record, as a double (the integers convert exactly).
double Field(const ClothSettings &settings, std::size_t key)
{
    switch (key) {
    case 0:
        return settings.C;
    case 1:
        return settings.K0;
    case 2:
        return settings.K1;
    case 3:
        return settings.T0;
    default:
        return settings.Method;
    }
}

double DefaultOf(std::size_t key)
{
    constexpr double defaults[KeyCount] = {DefaultC, DefaultK, DefaultK, DefaultT0, DefaultMethod};
    return defaults[key]; // NOLINT(cppcoreguidelines-pro-bounds-constant-array-index)
}

bool SameBits(double a, double b)
{
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// ---- The file's text, as the module's reader sees it ---------------------------

bool IsBlank(char16_t c)
{
    return c == u' ' || c == u'\t' || c == 0x0B || c == 0x0C || c == 0x1A;
}

void AppendUnits(std::u16string &out, char32_t c)
{
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
}

// UTF-8 with U+FFFD for each broken sequence, as browsers decode it (the
// page's port uses TextDecoder), so that both show the same text.
std::u16string DecodeUtf8(std::string_view bytes)
{
    std::u16string out;
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[at]);
        if (lead < 0x80) {
            out.push_back(lead);
            ++at;
            continue;
        }
        std::size_t need = 0;
        unsigned low = 0x80;
        unsigned high = 0xBF;
        char32_t c = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1;
            c = lead & 0x1FU;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            need = 2;
            c = lead & 0x0FU;
            low = lead == 0xE0 ? 0xA0 : low;
            high = lead == 0xED ? 0x9F : high;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            need = 3;
            c = lead & 0x07U;
            low = lead == 0xF0 ? 0x90 : low;
            high = lead == 0xF4 ? 0x8F : high;
        } else {
            out.push_back(0xFFFD);
            ++at;
            continue;
        }
        std::size_t k = 1;
        for (; k <= need && at + k < bytes.size(); ++k) {
            const auto next = static_cast<unsigned char>(bytes[at + k]);
            if (next < low || next > high) {
                break;
            }
            low = 0x80;
            high = 0xBF;
            c = (c << 6) | (next & 0x3FU);
        }
        if (k <= need) {
            out.push_back(0xFFFD); // the byte that broke it is read anew
            at += k;
            continue;
        }
        AppendUnits(out, c);
        at += need + 1;
    }
    return out;
}

// The file's text as UTF-16 units: UTF-16 LE or BE after its byte-order
// mark, UTF-8 with or without one.
std::u16string Decode(std::string_view bytes)
{
    const bool little = bytes.starts_with("\xFF\xFE");
    if (little || bytes.starts_with("\xFE\xFF")) {
        std::u16string units;
        for (std::size_t at = 2; at + 1 < bytes.size(); at += 2) {
            const auto first = static_cast<unsigned char>(bytes[at]);
            const auto second = static_cast<unsigned char>(bytes[at + 1]);
            units.push_back(static_cast<char16_t>(little ? (second << 8) | first : (first << 8) | second));
        }
        return units;
    }
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        bytes.remove_prefix(3);
    }
    return DecodeUtf8(bytes);
}

// UTF-8 for messages; a surrogate without its pair shows as U+FFFD.
std::string Utf8(std::u16string_view units)
{
    std::string out;
    for (std::size_t at = 0; at < units.size(); ++at) {
        char32_t c = units[at];
        if (c >= 0xD800 && c <= 0xDBFF && at + 1 < units.size() && units[at + 1] >= 0xDC00 && units[at + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++at] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// A name or a value as the reader builds it: leading blanks skipped, cut at
// a NUL, trailing blanks dropped unless the NUL cut them off.
std::u16string_view Piece(std::u16string_view text)
{
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    if (const std::size_t nul = text.find(u'\0'); nul != std::u16string_view::npos) {
        return text.substr(0, nul);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// A value as the reader hands it over: one pair of quotes removed, cut to
// the buffer; a quoted text that fills the buffer loses its last unit.
std::u16string Copied(std::u16string_view value)
{
    if (value.size() > 1 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front()) {
        const std::size_t inner = value.size() - 1;
        std::size_t copied = std::min(inner, ValueMaxLength);
        if (inner <= ValueMaxLength + 1) {
            copied -= 1;
        }
        return std::u16string(value.substr(1, copied));
    }
    return std::u16string(value.substr(0, ValueMaxLength));
}

bool SameName(std::u16string_view name, std::string_view ascii)
{
    const auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
    return name.size() == ascii.size() && std::equal(name.begin(), name.end(), ascii.begin(), [&](char16_t a, char b) {
               return fold(a) == fold(static_cast<char16_t>(static_cast<unsigned char>(b)));
           });
}

// Where a line lies: before any section line, in the first [Setup] section
// (the only one the module reads), in another section, in a later [Setup].
enum class Place : std::uint8_t { BeforeSections, Setup, OtherSection, LaterSetup };

struct Line {
    int Number = 0; ///< 1 for the first, as an editor counts (CR LF is one line end)
    Place Where = Place::BeforeSections;
    std::string Section;    ///< the section it lies in, as written
    bool IsSection = false; ///< a section line
    std::u16string Name;    ///< a key's name, or a section line's section
    bool Equals = false;    ///< a key line holding "="
    std::u16string Value;   ///< a key's value, as the reader hands it over
    std::u16string Text;    ///< the line without the blanks around it
};

struct FileLines {
    std::vector<Line> Lines; ///< every line that is not blank
    bool HasSetup = false;
    bool SetupEnded = false; ///< the first [Setup] section ended within the text
};

// The lines of the file's text, read as the module's reader reads them.
FileLines ReadLines(std::u16string_view text, bool whole)
{
    FileLines file;
    Place where = Place::BeforeSections;
    std::string section;
    int number = 1;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find_first_of(u"\r\n", at);
        if (end == std::u16string_view::npos) {
            if (!whole) {
                break; // the rest of this line lies beyond what was read
            }
            end = text.size();
        }
        std::u16string_view raw = text.substr(at, end - at);
        at = end + (end + 1 < text.size() && text[end] == u'\r' && text[end + 1] == u'\n' ? 2 : 1);
        const int lineNumber = number++;
        while (!raw.empty() && IsBlank(raw.front())) {
            raw.remove_prefix(1);
        }
        if (raw.empty()) {
            continue;
        }
        Line line;
        line.Number = lineNumber;
        line.Text = raw;
        while (!line.Text.empty() && IsBlank(line.Text.back())) {
            line.Text.pop_back();
        }
        const std::size_t close = raw.rfind(u']');
        if (raw.front() == u'[' && close != std::u16string_view::npos && close > 0) {
            line.IsSection = true;
            line.Name = Piece(raw.substr(1, close - 1));
            if (where == Place::Setup) {
                file.SetupEnded = true;
            }
            if (SameName(line.Name, "Setup")) {
                where = file.HasSetup ? Place::LaterSetup : Place::Setup;
                file.HasSetup = true;
            } else {
                where = Place::OtherSection;
            }
            section = Utf8(raw.substr(0, close + 1));
        } else {
            const std::size_t equals = raw.find(u'=');
            line.Equals = equals != std::u16string_view::npos;
            line.Name = Piece(raw.substr(0, equals));
            if (line.Equals) {
                line.Value = Copied(Piece(raw.substr(equals + 1)));
            }
        }
        line.Where = where;
        line.Section = section;
        file.Lines.push_back(std::move(line));
    }
    return file;
}

// ---- Reading a value's look ------------------------------------------------------

enum class Separator : std::uint8_t { Unknown, FullStop, Comma, Other };

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsHexDigit(char c)
{
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool HasDigit(const std::string &text)
{
    return std::ranges::any_of(text, IsDigit);
}

std::string Trimmed(std::string_view text)
{
    while (!text.empty() && IsBlank(static_cast<char16_t>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(static_cast<char16_t>(text.back()))) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

// Where the blanks and the sign before a number end.
std::size_t NumberStart(const std::string &text)
{
    std::size_t at = 0;
    while (at < text.size() && text[at] == ' ') {
        ++at;
    }
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        ++at;
    }
    return at;
}

// The length of a hexadecimal prefix ("$", "x", "0x") followed by a hex
// digit at at, else 0.
std::size_t HexPrefix(const std::string &text, std::size_t at)
{
    const auto digitAt = [&](std::size_t k) { return k < text.size() && IsHexDigit(text[k]); };
    if (at < text.size() && (text[at] == '$' || text[at] == 'x' || text[at] == 'X') && digitAt(at + 1)) {
        return 1;
    }
    if (at + 1 < text.size() && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X') && digitAt(at + 2)) {
        return 2;
    }
    return 0;
}

std::string TrailingReason(const std::string &rest)
{
    return "text after the number, \"" + rest + "\", which the module does not read as a comment";
}

std::string SeparatorName(char c)
{
    return c == '.' ? "a full stop" : "a comma";
}

// Why the module did not take a real value, from how it looks.
std::string RealReason(const std::string &text, Separator separator)
{
    std::size_t at = NumberStart(text);
    if (!HasDigit(text) || at == text.size()) {
        return "not a number";
    }
    if (HexPrefix(text, at) != 0) {
        return "a hexadecimal number where a decimal one is expected";
    }
    // Digits with full stops and commas, then an exponent.
    const std::size_t run = at;
    std::string separators;
    while (at < text.size() && (IsDigit(text[at]) || text[at] == '.' || text[at] == ',')) {
        if (!IsDigit(text[at])) {
            separators.push_back(text[at]);
        }
        ++at;
    }
    if (at == run || !std::any_of(text.begin() + static_cast<std::ptrdiff_t>(run),
                                  text.begin() + static_cast<std::ptrdiff_t>(at), IsDigit)) {
        return "not a number";
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
            ++at;
        }
        while (at < text.size() && IsDigit(text[at])) {
            ++at;
        }
    }
    const std::string rest = Trimmed(std::string_view(text).substr(at));
    std::vector<std::string> reasons;
    if (separators.size() > 1) {
        reasons.emplace_back("more than one separator in the number: the module reads no thousands separators");
    } else if (separators.size() == 1) {
        const char used = separators.front();
        switch (separator) {
        case Separator::FullStop:
        case Separator::Comma:
            if ((used == '.') != (separator == Separator::FullStop)) {
                reasons.push_back(SeparatorName(used) + " where the module's decimal separator is " +
                                  SeparatorName(used == '.' ? ',' : '.'));
            }
            break;
        case Separator::Other:
            reasons.push_back(SeparatorName(used) + " where the module's decimal separator is another sign");
            break;
        case Separator::Unknown:
            reasons.emplace_back(used == ',' ? "a comma where the module's decimal separator (from the locale) is a "
                                               "full stop"
                                             : "a full stop where the module's decimal separator (from the locale) "
                                               "is another sign");
            break;
        }
    }
    if (!rest.empty()) {
        reasons.push_back(TrailingReason(rest));
    }
    if (reasons.empty()) {
        return separator == Separator::Unknown ? "not a number the module reads (or out of its range)"
                                               : "out of the range of a double";
    }
    std::string joined = reasons.front();
    for (std::size_t k = 1; k < reasons.size(); ++k) {
        joined += ", and " + reasons[k];
    }
    return joined;
}

// Why the module did not take a whole value, from how it looks.
std::string WholeReason(std::size_t key, const std::string &text)
{
    std::size_t at = NumberStart(text);
    const std::size_t prefix = HexPrefix(text, at);
    if (prefix == 0 && at < text.size() && IsLetter(text[at])) {
        return key == 4 ? "a method name where a whole number is expected (0 semi-implicit Euler, 1 Heun, "
                          "2 Runge-Kutta 4)"
                        : "a name where a whole number is expected";
    }
    at += prefix;
    const std::size_t digits = at;
    while (at < text.size() && (prefix != 0 ? IsHexDigit(text[at]) : IsDigit(text[at]))) {
        ++at;
    }
    if (at == digits ||
        (prefix == 0 && at < text.size() && std::string_view(".,eE").find(text[at]) != std::string::npos)) {
        return "not a whole number";
    }
    if (const std::string rest = Trimmed(std::string_view(text).substr(at)); !rest.empty()) {
        return TrailingReason(rest);
    }
    return "not a whole number in the 32-bit range";
}

// Whether text plainly reads as number, with the given separators (a full
// stop or a comma while the module's is unknown): the guess without the module.
bool PlainlyReads(const std::string &text, double number, Separator separator)
{
    for (const char mark : {'.', ','}) {
        if ((mark == '.' && separator != Separator::FullStop && separator != Separator::Unknown) ||
            (mark == ',' && separator != Separator::Comma && separator != Separator::Unknown)) {
            continue;
        }
        std::string plain = text;
        std::ranges::replace(plain, mark, '.');
        double value = 0.0;
        const char *last = plain.data() + plain.size();
        const auto result = std::from_chars(plain.data() + (plain.starts_with('+') ? 1 : 0), last, value);
        if (result.ec == std::errc() && result.ptr == last && value == number) {
            return true;
        }
    }
    // Hex integers, as the module also reads them.
    const std::size_t prefix = HexPrefix(text, 0);
    if (prefix != 0) {
        std::uint32_t value = 0;
        const char *last = text.data() + text.size();
        const auto result = std::from_chars(text.data() + prefix, last, value, 16);
        return result.ec == std::errc() && result.ptr == last && static_cast<double>(value) == number;
    }
    return false;
}

// The parts one after the other.
template <class... Parts> std::string Joined(const Parts &...parts)
{
    std::string text;
    (text += ... += parts);
    return text;
}

std::string LineList(const std::vector<int> &numbers)
{
    std::string list;
    for (std::size_t k = 0; k < numbers.size(); ++k) {
        list += (k == 0 ? "" : k + 1 == numbers.size() ? " and " : ", ") + std::to_string(numbers[k]);
    }
    return list;
}

// The questions the report puts to the module, each asked once.
class Questions {
public:
    explicit Questions(const SettingsQuestion &ask) : ask_(ask) {}

    // The module's decimal separator, found by reading 1.5 written both ways.
    Separator ModuleSeparator()
    {
        if (!separator_) {
            separator_ = Separator::Unknown;
            if (const auto read = Ask("ClothK0=1.5\nClothK1=1,5\n", true)) {
                separator_ = read->K0 == 1.5   ? Separator::FullStop
                             : read->K1 == 1.5 ? Separator::Comma
                                               : Separator::Other;
            }
        }
        return *separator_;
    }

    // Whether the module reads text as key's default value: the text given
    // to the partner key, whose default differs, comes back as that value.
    // The separator's guess where the module cannot be asked.
    bool ReadsAsDefault(std::size_t key, const std::string &text)
    {
        const std::size_t partner = Partner[key]; // NOLINT(cppcoreguidelines-pro-bounds-constant-array-index)
        // Quoted, so that the module gets the text as it stands.
        if (const auto read = Ask(std::string(KeyNames[partner]) + "=\"" + text + "\"\n", !Whole[key])) {
            return SameBits(Field(*read, partner), DefaultOf(key));
        }
        return PlainlyReads(text, DefaultOf(key), ModuleSeparator());
    }

private:
    // The record the module fills from a [Setup] section of these lines and
    // a mark: ClothT0=12345 beside real keys, ClothK1=3 beside whole ones.
    // An answer without the mark (the module did not read the file) ends
    // the asking, as does one not given.
    std::optional<ClothSettings> Ask(const std::string &lines, bool real)
    {
        if (!ask_ || failed_) {
            return std::nullopt;
        }
        auto read = ask_("[Setup]\n" + lines + (real ? "ClothT0=12345\n" : "ClothK1=3\n"));
        failed_ = !read || (real ? read->T0 != 12345 : read->K1 != 3.0);
        return failed_ ? std::nullopt : read;
    }

    const SettingsQuestion &ask_;
    std::optional<Separator> separator_;
    bool failed_ = false;
};

// What a line of one of our keys outside the first [Setup] section means.
std::string Where(const Line &line)
{
    switch (line.Where) {
    case Place::BeforeSections:
        return "comes before any section; the module reads only [Setup]";
    case Place::LaterSetup:
        return "is in a second " + line.Section + " section; the module reads only the first";
    default:
        return "is in section " + line.Section + ", not in [Setup]; the module does not read it";
    }
}

// The report over the first bytes of a file (all of it when whole); no
// file at all when not found.
SettingsReport Report(std::string_view bytes, bool whole, bool found, const std::string &name,
                      const ClothSettings &loaded, const SettingsQuestion &ask)
{
    SettingsReport report;
    const FileLines file = ReadLines(Decode(bytes), whole);
    if (found && !file.HasSetup && whole) {
        report.Warnings.push_back("settings file " + name + " has no [Setup] section; every value is the module's " +
                                  "default");
    }
    if (found && !whole && !file.SetupEnded) {
        report.Warnings.push_back("settings file " + name + " is larger than " + std::to_string(ReadLimit >> 20) +
                                  " MiB; this report looked only at its start, while the module reads on");
    }
    Questions questions(ask);
    for (std::size_t k = 0; k < KeyCount; ++k) {
        SettingsKeyReport &line = report.Keys.at(k);
        line.Key = KeyNames[k];        // NOLINT(cppcoreguidelines-pro-bounds-constant-array-index)
        const bool isWhole = Whole[k]; // NOLINT(cppcoreguidelines-pro-bounds-constant-array-index)
        const double value = Field(loaded, k);
        line.Used = isWhole ? std::to_string(static_cast<std::int32_t>(value)) : Shortest(value);
        std::vector<const Line *> inSetup;
        std::vector<const Line *> elsewhere;
        for (const Line &fileLine : file.Lines) {
            if (!fileLine.IsSection && SameName(fileLine.Name, line.Key)) {
                (fileLine.Where == Place::Setup ? inSetup : elsewhere).push_back(&fileLine);
            }
        }
        const std::string key(line.Key);
        const std::string fallback = "the module's default " + line.Used + " is used";
        if (!inSetup.empty()) {
            const Line &first = *inSetup.front();
            line.Text = Utf8(first.Value);
            // Bit for bit: -0 is not the default 0. A text that the module
            // reads as the default is the file's own choice.
            line.Default =
                SameBits(value, DefaultOf(k)) && (line.Text->empty() || !questions.ReadsAsDefault(k, *line.Text));
            if (!first.Equals) {
                report.Warnings.push_back(Joined("line ", std::to_string(first.Number), R"( in [Setup], ")",
                                                 Utf8(first.Text), R"(", has no "=": the module reads it as )", key,
                                                 " with an empty value; ", fallback));
            } else if (line.Text->empty()) {
                report.Warnings.push_back(
                    Joined(key, " is empty (line ", std::to_string(first.Number), "); ", fallback));
            } else if (line.Default) {
                const std::string reason =
                    isWhole ? WholeReason(k, *line.Text) : RealReason(*line.Text, questions.ModuleSeparator());
                report.Warnings.push_back(Joined(key, "=", *line.Text, " was not taken (", reason, "); ", fallback));
            }
            if (inSetup.size() > 1) {
                std::vector<int> numbers;
                numbers.reserve(inSetup.size());
                for (const Line *repeated : inSetup) {
                    numbers.push_back(repeated->Number);
                }
                report.Warnings.push_back(Joined(key, " is in [Setup] ", std::to_string(inSetup.size()),
                                                 " times (lines ", LineList(numbers),
                                                 "); the module reads only the first, line ",
                                                 std::to_string(first.Number), ", and ignores the others"));
            }
        } else {
            line.Default = SameBits(value, DefaultOf(k));
        }
        for (const Line *other : elsewhere) {
            report.Warnings.push_back(key + " on line " + std::to_string(other->Number) + " " + Where(*other));
        }
    }
    for (const Line &fileLine : file.Lines) {
        if (fileLine.Where != Place::Setup || fileLine.IsSection) {
            continue;
        }
        const bool ours = std::ranges::any_of(KeyNames, [&](const char *key) { return SameName(fileLine.Name, key); });
        const std::string lineName = Utf8(fileLine.Name);
        if (ours) {
            continue;
        }
        if (fileLine.Equals) {
            if (lineName.size() >= 5 && SameName(std::u16string_view(fileLine.Name).substr(0, 5), "cloth")) {
                report.Warnings.push_back("unknown key " + lineName +
                                          " in [Setup], ignored (the keys are ClothC, ClothK0, ClothK1, ClothT0 "
                                          "and ClothMethod)");
            }
        } else if (!fileLine.Text.starts_with(u";") && !fileLine.Text.starts_with(u"#")) {
            report.Warnings.push_back("line " + std::to_string(fileLine.Number) + " in [Setup], \"" +
                                      Utf8(fileLine.Text) + "\", is not KEY=VALUE; ignored");
        }
    }
    return report;
}

#ifdef _WIN32
// A new, empty file of this process's own in the temporary folder.
std::optional<fs::path> NewTemporaryFile()
{
    wchar_t folder[MAX_PATH + 1];
    wchar_t file[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH || GetTempFileNameW(folder, L"cst", 0, file) == 0) {
        return std::nullopt;
    }
    return fs::path(file);
}
#endif

// Writes bytes into a new temporary file: its path, or nothing.
std::optional<fs::path> WriteTemporary(const std::string &bytes)
{
#ifdef _WIN32
    const std::optional<fs::path> path = NewTemporaryFile();
    if (!path) {
        return std::nullopt;
    }
    std::ofstream out(*path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::error_code error;
        fs::remove(*path, error);
        return std::nullopt;
    }
    return path;
#else
    std::error_code error;
    const fs::path folder = fs::temp_directory_path(error);
    if (error) {
        return std::nullopt;
    }
    std::string name = (folder / "cloth-settings-XXXXXX").string();
    const int descriptor = ::mkstemp(name.data()); // created 0600, a name no one else has
    if (descriptor < 0) {
        return std::nullopt;
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(descriptor, bytes.data() + written, bytes.size() - written);
        if (count <= 0) {
            break;
        }
        written += static_cast<std::size_t>(count);
    }
    const bool closed = ::close(descriptor) == 0;
    if (written != bytes.size() || !closed) {
        ::unlink(name.c_str());
        return std::nullopt;
    }
    return fs::path(name);
#endif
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

std::u16string PathUnits(const fs::path &path)
{
#ifdef _WIN32
    const std::wstring &native = path.native();
    return {native.begin(), native.end()};
#else
    return DecodeUtf8(path.native());
#endif
}

SettingsQuestion AskThroughFile(PluginExecQX71Fn load)
{
    return AskThroughFile([load](const fs::path &file, ClothSettings &read) {
        const std::u16string units = PathUnits(file);
        const char16_t *variable = units.c_str();
        load(&variable, nullptr, nullptr, &read);
    });
}

SettingsQuestion AskThroughFile(std::function<void(const fs::path &, ClothSettings &)> load)
{
    return [load = std::move(load)](const std::string &text) -> std::optional<ClothSettings> {
        // UTF-8 with its mark, which the readers of both systems take as such.
        const std::optional<fs::path> path = WriteTemporary("\xEF\xBB\xBF" + text);
        if (!path) {
            return std::nullopt;
        }
        ClothSettings read{};
        std::optional<ClothSettings> answer;
        try {
            load(*path, read);
            answer = read;
        } catch (...) { // NOLINT(bugprone-empty-catch): no answer, as when the file cannot be written
        }
        std::error_code error;
        fs::remove(*path, error);
        return answer;
    };
}

SettingsReport ReportSettingsText(std::string_view bytes, const std::string &name, const ClothSettings &loaded,
                                  const SettingsQuestion &ask)
{
    return Report(bytes, true, true, name, loaded, ask);
}

SettingsReport ReportSettings(const fs::path &file, bool found, const ClothSettings &loaded,
                              const SettingsQuestion &ask)
{
    if (!found) {
        return Report({}, true, false, file.string(), loaded, {});
    }
    std::ifstream in(file, std::ios::binary);
    std::string bytes;
    std::array<char, 65536> piece{};
    while (in && bytes.size() <= ReadLimit) {
        in.read(piece.data(), piece.size());
        bytes.append(piece.data(), static_cast<std::size_t>(in.gcount()));
    }
    const bool whole = bytes.size() <= ReadLimit;
    bytes.resize(std::min(bytes.size(), ReadLimit));
    return Report(bytes, whole, true, file.string(), loaded, ask);
}

} // namespace hostkit
