// SPDX-License-Identifier: MIT
// An independent, deliberately plain reading of the settings value rules,
// kept beside the fuzzers so that they can judge the module's parsers. It
// shares no code with the module: it walks the grammar one character at a
// time and leaves the decimal conversion to strtod in the "C" locale, which
// rounds correctly.
#pragma once

#include <cstdint>
#include <string_view>

namespace clothfuzz {

// What a value text gives under a rule.
enum class Verdict {
    Invalid, // the rule rejects the text
    Valid,   // the rule accepts it with exactly Value
    Either   // the rule leaves this text to the implementation: rejected, or accepted with Value
};

struct RealOutcome {
    Verdict verdict = Verdict::Invalid;
    double value = 0.0;
};

struct IntegerOutcome {
    Verdict verdict = Verdict::Invalid;
    std::int32_t value = 0;
};

// The real-number rule, with the given one-character decimal separator.
// Texts whose written exponent has five or more digits, or whose mantissa has
// a hundred digits or more, come out Either: their reading is the
// implementation's, as is a value that rounds to the largest finite double.
RealOutcome ReferenceReal(std::u16string_view text, char16_t separator);

// The integer rule. "-$80000000" (a negation that does not fit) is Either.
IntegerOutcome ReferenceInteger(std::u16string_view text);

} // namespace clothfuzz
