// SPDX-License-Identifier: MIT
// The real-number and integer rules of the settings values, on any text.
// Whatever the module accepts must have exactly the value that the plain
// reading in ReferenceRules.cpp gives the same text, and whatever that
// reading accepts the module must accept too, except where the rules leave
// the reading to the implementation.
//
// Input: the first byte chooses the decimal separator and how the rest
// becomes UTF-16: one code unit per byte (so the mutator's ASCII edits stay
// readable), or the bytes as UTF-16LE (any code unit at all).
#include "ReferenceRules.h"
#include "settings/ValueRules.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

using clothfuzz::Verdict;

// Separators a locale may give: the full stop, the comma, and the Arabic
// decimal separator, which lies outside the ASCII range.
constexpr char16_t Separators[] = {u'.', u',', char16_t(0x066B), u'.'};

std::string Printable(const std::u16string &text)
{
    std::string out;
    for (const char16_t c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out.push_back(static_cast<char>(c));
        } else {
            char escape[12];
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
            out += escape;
        }
    }
    return out;
}

[[noreturn]] void Fail(const char *what, const std::u16string &text, char16_t separator)
{
    std::fprintf(stderr, "%s\n  text: \"%s\"\n  separator: U+%04X\n", what, Printable(text).c_str(),
                 static_cast<unsigned>(separator));
    std::abort();
}

bool SameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void CheckReal(const std::u16string &text, char16_t separator)
{
    const std::optional<double> got = cloth::ParseRealValue(text, separator);
    const clothfuzz::RealOutcome want = clothfuzz::ReferenceReal(text, separator);
    switch (want.verdict) {
    case Verdict::Invalid:
        if (got.has_value()) {
            std::fprintf(stderr, "module's value: %.17g (%a)\n", *got, *got);
            Fail("real: the module accepts a text that the rule rejects", text, separator);
        }
        break;
    case Verdict::Valid:
        if (!got.has_value()) {
            std::fprintf(stderr, "rule's value: %.17g (%a)\n", want.value, want.value);
            Fail("real: the module rejects a text that the rule accepts", text, separator);
        }
        [[fallthrough]];
    case Verdict::Either:
        if (got.has_value() && !SameBits(*got, want.value)) {
            std::fprintf(stderr, "module's value: %.17g (%a)\nrule's value:   %.17g (%a)\n", *got, *got, want.value,
                         want.value);
            Fail("real: the values differ", text, separator);
        }
        break;
    }
}

void CheckInteger(const std::u16string &text)
{
    const std::optional<std::int32_t> got = cloth::ParseIntegerValue(text);
    const clothfuzz::IntegerOutcome want = clothfuzz::ReferenceInteger(text);
    switch (want.verdict) {
    case Verdict::Invalid:
        if (got.has_value()) {
            std::fprintf(stderr, "module's value: %d\n", *got);
            Fail("integer: the module accepts a text that the rule rejects", text, 0);
        }
        break;
    case Verdict::Valid:
        if (!got.has_value()) {
            std::fprintf(stderr, "rule's value: %d\n", want.value);
            Fail("integer: the module rejects a text that the rule accepts", text, 0);
        }
        [[fallthrough]];
    case Verdict::Either:
        if (got.has_value() && *got != want.value) {
            std::fprintf(stderr, "module's value: %d\nrule's value:   %d\n", *got, want.value);
            Fail("integer: the values differ", text, 0);
        }
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::uint8_t control = data[0];
    const char16_t separator = Separators[control & 3U];
    std::u16string text;
    if ((control & 4U) == 0) {
        text.assign(data + 1, data + size);
    } else {
        for (std::size_t k = 1; k + 1 < size; k += 2) {
            text.push_back(static_cast<char16_t>(data[k] | (data[k + 1] << 8)));
        }
    }
    CheckReal(text, separator);
    CheckInteger(text);
    return 0;
}
