// SPDX-License-Identifier: MIT
// The INI text lookup over a corpus of awkward files. Every expected value is
// one that the Windows reader gives: the Windows build checks each case
// against GetPrivateProfileStringW on a file with the same bytes as well. The
// scanner sees a file in pieces; every case is fed in pieces of several sizes,
// so that a character, a line or a value split between two pieces shows.
#include "platform/IniText.h"

#include "TempFiles.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using namespace std::string_literals;
using clothtest::Printable;
using clothtest::Utf16File;
using clothtest::Utf8BomFile;

// What the scanner hands over for the keys, in pieces of the given size (0:
// the whole file at once); nullopt for a key that it does not report.
std::vector<std::optional<std::u16string>> Lookup(std::string_view file, const char16_t *section,
                                                  const std::vector<const char16_t *> &keys, std::size_t piece = 0)
{
    std::vector<std::optional<std::u16string>> values(keys.size());
    const auto sink = [](void *context, std::size_t key, std::u16string_view value) noexcept {
        auto &found = *static_cast<std::vector<std::optional<std::u16string>> *>(context);
        // At most once per key, as the buffer of the Windows reader allows.
        found[key] = found[key] ? u"<twice>" : std::u16string(value);
    };
    cloth::platform::IniScanner scanner({section, keys, sink, &values});
    piece = piece == 0 ? std::max<std::size_t>(file.size(), 1) : piece;
    for (std::size_t at = 0; at < file.size() && scanner.Feed(file.substr(at, piece)); at += piece) {
    }
    if (!scanner.Done()) {
        scanner.Finish();
    }
    return values;
}

// One key's value as the Windows reader's lookup gives it: empty when missing.
std::u16string FindProfileValue(std::string_view file, const std::u16string &section, const std::u16string &key,
                                std::size_t piece = 0)
{
    return Lookup(file, section.c_str(), {key.c_str()}, piece)[0].value_or(u"");
}

struct LookupCase {
    const char *What;
    std::string File;
    std::u16string Section;
    std::u16string Key;
    std::u16string Expected;
};

std::string Sevens(std::size_t n)
{
    std::string text(n, '7');
    return text;
}

std::u16string Sevens16(std::size_t n)
{
    std::u16string text(n, u'7');
    return text;
}

// Files in one long list, grouped by the convention they probe.
std::vector<LookupCase> Corpus()
{
    const std::u16string S = u"Setup";
    const std::u16string K = u"ClothK0";
    return {
        // Letter case, blanks.
        {"plain", "[Setup]\nClothK0=20\n", S, K, u"20"},
        {"lower case names", "[setup]\nclothk0=20\n", S, K, u"20"},
        {"upper case names, CRLF", "[SETUP]\r\nCLOTHK0=20\r\n", S, K, u"20"},
        {"blanks inside the brackets", "[ Setup ]\nClothK0=20\n", S, K, u"20"},
        {"blanks around everything", "  [Setup]  \n  ClothK0  =  20  \n", S, K, u"20"},
        {"tabs around everything", "\t[Setup]\t\n\tClothK0\t=\t20\t\n", S, K, u"20"},
        {"VT, FF and SUB are blanks too", "[Setup]\n\v\fClothK0\x1A=\x1A 20\v\n", S, K, u"20"},
        {"no-break space is no blank",
         Utf8BomFile("[Setup]\nClothK0=\xC2\xA0"
                     "20\n"),
         S, K,
         u"\u00A0"
         u"20"},
        {"blank inside a key", "[Setup]\nClo thK0=2\n", S, u"Clo thK0", u"2"},
        {"names passed with blanks", "[Setup]\nClothK0=20\n", u" Setup\t", u"\tClothK0 ", u"20"},
        {"a longer key does not match", "[Setup]\nClothK00=2\n", S, K, u""},
        {"a shorter key does not match", "[Setup]\nClothK=2\n", S, K, u""},
        {"non-ASCII letters keep their case", Utf8BomFile("[Setup]\n\xC3\x84=2\n"), S, u"\u00E4", u""},
        // Comments are not special: they are keys that nobody asks for.
        {"text after the value stays", "[Setup]\nClothK0=2 ; note\n", S, K, u"2 ; note"},
        {"comment lines", "[Setup]\n;ClothK0=1\n#ClothK0=3\nClothK0=2\n", S, K, u"2"},
        {"a comment line is a key", "[Setup]\n;ClothK0=1\n", S, u";ClothK0", u"1"},
        // Line ends.
        {"CR alone ends a line", "[Setup]\rClothK0=20\r", S, K, u"20"},
        {"CR inside a value ends it", "[Setup]\nClothK0=1\r2\n", S, K, u"1"},
        {"empty lines, no final line end", "[Setup]\n\n\r\n\nClothK0=20", S, K, u"20"},
        {"LF CR", "[Setup]\n\rClothK0=1\n\r", S, K, u"1"},
        // Quotes.
        {"double quotes", "[Setup]\nClothK0=\"20\"\n", S, K, u"20"},
        {"single quotes", "[Setup]\nClothK0='20'\n", S, K, u"20"},
        {"unmatched quotes stay", "[Setup]\nClothK0=\"20'\n", S, K, u"\"20'"},
        {"an opening quote alone stays", "[Setup]\nClothK0=\"20\n", S, K, u"\"20"},
        {"a lone quote stays", "[Setup]\nClothK0=\"\n", S, K, u"\""},
        {"two quotes give empty", "[Setup]\nClothK0=\"\"\n", S, K, u""},
        {"blanks inside quotes stay", "[Setup]\nClothK0= \" 20 \" \n", S, K, u" 20 "},
        {"one pair only", "[Setup]\nClothK0=\"\"20\"\"\n", S, K, u"\"20\""},
        {"outer pair only", "[Setup]\nClothK0=\"2\"3\"\n", S, K, u"2\"3"},
        {"backquotes are no quotes", "[Setup]\nClothK0=`2`\n", S, K, u"`2`"},
        {"quoted key name is not unquoted", "[Setup]\n\"ClothK0\"=2\n", S, K, u""},
        {"quoted key name matches as written", "[Setup]\n\"ClothK0\"=2\n", S, u"\"ClothK0\"", u"2"},
        // Repeated keys and sections: the first one wins.
        {"repeated key", "[Setup]\nClothK0=1\nClothK0=2\n", S, K, u"1"},
        {"repeated key, first empty", "[Setup]\nClothK0=\nClothK0=2\n", S, K, u""},
        {"a key without = shadows a later one", "[Setup]\nClothK0\nClothK0=2\n", S, K, u""},
        {"only the first section of a name", "[Setup]\nClothK1=1\n[Setup]\nClothK0=2\n", S, K, u""},
        {"first section wins over a later one", "[Setup]\nClothK0=1\n[Other]\nClothK0=3\n[Setup]\nClothK0=2\n", S, K,
         u"1"},
        {"same section name in other case", "[Setup]\n[SETUP]\nClothK0=1\n", S, K, u""},
        {"keys before any section", "ClothK0=1\n[Setup]\nClothK0=2\n", S, K, u"2"},
        {"keys in another section", "[Other]\nClothK0=1\n[Setup]\nClothK0=2\n", S, K, u"2"},
        {"section ends at the next one", "[Setup]\n[Other]\nClothK0=2\n", S, K, u""},
        {"keys before any section, empty name", "ClothK0=1\n[Setup]\n", u"", K, u"1"},
        // Section lines.
        {"unclosed section line", "[Setup\nClothK0=2\n", S, K, u""},
        {"an unclosed section line is a key", "[Setup]\n[Other\nClothK0=2\n", S, K, u"2"},
        {"an unclosed section line with =", "[Setup]\n[K=5\n", S, u"[K", u"5"},
        {"the last ] closes", "[Se]tup]\nClothK0=2\n", u"Se]tup", K, u"2"},
        {"the last ] closes, not the first", "[Se]tup]\nClothK0=2\n", S, K, u""},
        {"text after ] is ignored", "[Setup] trailing\nClothK0=2\n", S, K, u"2"},
        {"[ not first is no section", "[Setup]\nx[Other]\nClothK0=2\n", S, K, u"2"},
        {"indented section line", "[Setup]\n  [Other]\nClothK0=2\n", S, K, u""},
        {"a key in brackets is a section", "[Setup]\n[ClothK0]=2\n", S, u"[ClothK0]", u""},
        {"empty section name", "[]\nClothK0=2\n", u"", K, u""},
        // Equals signs.
        {"second = belongs to the value", "[Setup]\nClothK0==2\n", S, K, u"=2"},
        {"= inside the value", "[Setup]\nClothK0=a=b\n", S, K, u"a=b"},
        {"empty key name", "[Setup]\n=5\nClothK0=2\n", S, u"", u"5"},
        // Encodings.
        {"UTF-8 with BOM", Utf8BomFile("[Setup]\r\nClothK0=20\r\n"), S, K, u"20"},
        {"UTF-16 LE with BOM", Utf16File(u"[Setup]\r\nClothK0=20\r\n"), S, K, u"20"},
        {"UTF-16 BE with BOM", Utf16File(u"[Setup]\r\nClothK0=20\r\n", true), S, K, u"20"},
        {"UTF-16 LE without BOM is not UTF-16", Utf16File(u"[Setup]\r\nClothK0=20\r\n").substr(2), S, K, u""},
        {"UTF-8 value", Utf8BomFile("[Setup]\nClothK0=\xC3\xA9\xE2\x82\xAC\n"), S, K, u"\u00E9\u20AC"},
        {"UTF-8 astral value", Utf8BomFile("[Setup]\nClothK0=\xF0\x9F\x98\x80\n"), S, K, u"\U0001F600"},
        {"two BOMs", "\xEF\xBB\xBF" + Utf8BomFile("[Setup]\nClothK0=2\n"), S, K, u""},
        {"half a BOM", "\xEF\xBB[Setup]\nClothK0=2\n", S, K, u""},
        {"BOM inside a value stays",
         Utf16File(u"[Setup]\nClothK0=\uFEFF"
                   u"2\n"),
         S, K,
         u"\uFEFF"
         u"2"},
        {"unpaired surrogates pass",
         Utf16File(u"[Setup]\nClothK0=2\xD800\n\nClothK1=\xDC00"
                   u"2\n"),
         S, K, u"2\xD800"},
        {"overlong UTF-8", Utf8BomFile("[Setup]\nClothK0=<\xE0\x80\x80>\n"), S, K, u"<\uFFFD\uFFFD>"},
        {"UTF-8 surrogate", Utf8BomFile("[Setup]\nClothK0=<\xED\xA0\x80>\n"), S, K, u"<\uFFFD\uFFFD>"},
        {"UTF-8 beyond U+10FFFF", Utf8BomFile("[Setup]\nClothK0=<\xF4\x90\x80\x80>\n"), S, K, u"<\uFFFD\uFFFD\uFFFD>"},
        {"UTF-8 cut short", Utf8BomFile("[Setup]\nClothK0=<\xF0\x9F\x98>\n"), S, K, u"<\uFFFD>"},
        {"UTF-8 invalid bytes", Utf8BomFile("[Setup]\nClothK0=<\xC0\xAF\xFF\x80>\n"), S, K,
         u"<\uFFFD\uFFFD\uFFFD\uFFFD>"},
        {"UTF-8 lead before ASCII",
         Utf8BomFile("[Setup]\nClothK0=<\xC2"
                     "A>\n"),
         S, K,
         u"<\uFFFD"
         u"A>"},
        {"UTF-8 cut short by the end",
         Utf8BomFile("[Setup]\nClothK0=2\xE2"
                     "A"),
         S, K, u"2\uFFFD"},
        // NULs end names and values.
        {"NUL in a value", "[Setup]\nClothK0=2\0x\n"s, S, K, u"2"},
        {"NUL in a key", "[Setup]\nClo\0thK0=2\n"s, S, K, u""},
        {"NUL in a key, matched up to it", "[Setup]\nClo\0thK0=2\n"s, S, u"Clo", u"2"},
        {"NUL in a section name", "[Se\0tup]\nClothK0=2\n"s, u"Se", K, u"2"},
        {"blank before a NUL stays", "[Setup]\nClothK0=2 \0 \n"s, S, K, u"2 "},
        {"quotes around a NUL", "[Setup]\nClothK0=\"\0\"\n"s, S, K, u"\""},
        {"NUL before a section line", "\0[Setup]\nClothK0=2\n"s, S, K, u""},
        {"a NUL line is an empty key", "[Setup]\n\0\n=5\n"s, S, u"", u""},
        {"NULs after the last line", "[Setup]\nClothK0=2\n"s + std::string(100, '\0'), S, K, u"2"},
        // Long values: cut to 2047 units.
        {"2046 units", "[Setup]\nClothK0=" + Sevens(2046) + "\n", S, K, Sevens16(2046)},
        {"2047 units", "[Setup]\nClothK0=" + Sevens(2047) + "\n", S, K, Sevens16(2047)},
        {"2048 units", "[Setup]\nClothK0=" + Sevens(2048) + "\n", S, K, Sevens16(2047)},
        {"70000 units", "[Setup]\nClothK0=" + Sevens(70000) + "\n", S, K, Sevens16(2047)},
        {"2046 quoted", "[Setup]\nClothK0=\"" + Sevens(2046) + "\"\n", S, K, Sevens16(2046)},
        {"2047 quoted lose one more", "[Setup]\nClothK0=\"" + Sevens(2047) + "\"\n", S, K, Sevens16(2046)},
        {"2048 quoted", "[Setup]\nClothK0=\"" + Sevens(2048) + "\"\n", S, K, Sevens16(2047)},
        {"3000 quoted", "[Setup]\nClothK0=\"" + Sevens(3000) + "\"\n", S, K, Sevens16(2047)},
        {"3000 after an opening quote", "[Setup]\nClothK0=\"" + Sevens(3000) + "\n", S, K, u"\"" + Sevens16(2046)},
        {"blanks before a long value", "[Setup]\nClothK0=" + std::string(3000, ' ') + "7\n", S, K, u"7"},
        {"cut between surrogates", Utf16File(u"[Setup]\nClothK0=" + Sevens16(2046) + u"\U0001F600\n"), S, K,
         Sevens16(2046) + u"\xD83D"},
        // Lines whose rest can change nothing, skipped to their end.
        {"a long line before the section", "; " + std::string(5000, 'x') + "\n[Setup]\nClothK0=2\n", S, K, u"2"},
        {"a long comment in the section", "[Setup]\n; " + std::string(5000, 'x') + "\nClothK0=2\n", S, K, u"2"},
        {"a long value of another key", "[Setup]\nOther=" + std::string(5000, '[') + "]\nClothK0=2\n", S, K, u"2"},
        {"a long name that has =", "[Setup]\n" + std::string(5000, 'k') + "=[x]\nClothK0=2\n", S, K, u"2"},
        {"blanks after a name are no part of it", "[Setup]\nClothK0" + std::string(5000, ' ') + "=2\n", S, K, u"2"},
        {"CR ends a skipped line", "[Other]\nlong text\rClothK0=1\r[Setup]\rx\rClothK0=2\r", S, K, u"2"},
        {"UTF-8 cut short by the end of a skipped line", "[Other]\nx\xE2\n[Setup]\nClothK0=2\n", S, K, u"2"},
        {"a NUL-cut name in the section", "[Setup]\nx\0=1\nClothK0=2\n"s, S, K, u"2"},
        {"a NUL-cut name that matches", "[Setup]\nClothK0\0junk=1\n"s, S, K, u"1"},
        // Nothing there.
        {"empty file", "", S, K, u""},
        {"BOM only", "\xEF\xBB\xBF", S, K, u""},
        {"UTF-16 BOM only", "\xFF\xFE", S, K, u""},
        {"missing key", "[Setup]\nClothK1=2\n", S, K, u""},
        {"missing section", "[Other]\nClothK0=2\n", S, K, u""},
    };
}

TEST(IniText, CorpusGivesWhatTheWindowsReaderGives)
{
    for (const LookupCase &c : Corpus()) {
        for (const std::size_t piece : {0, 1, 2, 3, 5, 4096}) {
            const std::u16string got = FindProfileValue(c.File, c.Section, c.Key, piece);
            EXPECT_EQ(got, c.Expected) << c.What << " (pieces of " << piece << " bytes): got \"" << Printable(got)
                                       << "\", expected \"" << Printable(c.Expected) << "\"";
        }
    }
}

// A run of NUL bytes handed over by count (a hole of a sparse file) gives
// what the same bytes give: every corpus file with runs of several lengths
// at its start, in its middle and at its end.
TEST(IniText, RunsOfNulsByCountGiveWhatTheBytesGive)
{
    const auto sink = [](void *context, std::size_t, std::u16string_view value) noexcept {
        *static_cast<std::optional<std::u16string> *>(context) = std::u16string(value);
    };
    for (const LookupCase &c : Corpus()) {
        const std::u16string section = c.Section;
        const std::u16string key = c.Key;
        const std::vector<const char16_t *> keys = {key.c_str()};
        for (const std::size_t at : {std::size_t{0}, c.File.size() / 3, c.File.size() / 2 + 1, c.File.size()}) {
            for (const std::size_t run : {1, 2, 3, 7, 8, 9, 10, 11, 1000, 1001}) {
                const std::size_t cut = std::min(at, c.File.size());
                const std::string_view before(c.File.data(), cut);
                const std::string_view after(c.File.data() + cut, c.File.size() - cut);
                std::optional<std::u16string> bytes;
                std::optional<std::u16string> counted;
                cloth::platform::IniScanner withBytes({section.c_str(), keys, sink, &bytes});
                cloth::platform::IniScanner withCount({section.c_str(), keys, sink, &counted});
                const std::string nuls(run, '\0');
                const bool goesOn = withBytes.Feed(before) && withBytes.Feed(nuls) && withBytes.Feed(after);
                const bool countGoesOn = withCount.Feed(before) && withCount.FeedNuls(run) && withCount.Feed(after);
                EXPECT_EQ(countGoesOn, goesOn) << c.What << ", " << run << " NULs at " << cut;
                withBytes.Finish();
                withCount.Finish();
                EXPECT_EQ(counted, bytes) << c.What << ", " << run << " NULs at " << cut;
            }
        }
    }
}

// Several keys in one pass: each gets what a lookup of its own gives, and a
// key that the section lacks gets no value at all.
TEST(IniText, SeveralKeysInOnePass)
{
    const std::vector<const char16_t *> keys = {u"ClothC", u"ClothK0", u"ClothK1", u"ClothT0", u"ClothMethod"};
    const std::string file = "ClothC=0\n[Setup]\nClothK1=\"2\"\nclothk0= 1 \nClothK1=3\nClothT0\nClothK0=4\n"
                             "[Other]\nClothMethod=2\n";
    for (const std::size_t piece : {0, 1, 7}) {
        const auto values = Lookup(file, u"Setup", keys, piece);
        EXPECT_EQ(values[0], std::nullopt) << "ClothC lies before the section";
        EXPECT_EQ(values[1], u"1");
        EXPECT_EQ(values[2], u"2");
        EXPECT_EQ(values[3], u"") << "a key without = has an empty value";
        EXPECT_EQ(values[4], std::nullopt) << "ClothMethod lies in another section";
    }
}

// The scanner says when the rest of the file can change nothing, so that a
// reader may stop: at the end of the section, or when every key is found.
TEST(IniText, DoneAtTheEndOfTheSectionOrWhenEveryKeyIsFound)
{
    const std::vector<const char16_t *> keys = {u"A", u"B"};
    const auto sink = [](void *, std::size_t, std::u16string_view) noexcept {};
    const struct {
        const char *What;
        std::string File;
        bool Done;
    } cases[] = {
        {"section still open", "[Setup]\nA=1\n", false},
        {"section ended", "[Setup]\nA=1\n[Next]\n", true},
        {"every key found", "[Setup]\nA=1\nB=2\n", true},
        {"last line not yet ended", "[Setup]\nA=1\nB=2", false},
        {"before the section", "[Other]\nA=1\nB=2\n[Other2]\n", false},
    };
    for (const auto &c : cases) {
        cloth::platform::IniScanner scanner({u"Setup", keys, sink, nullptr});
        EXPECT_EQ(!scanner.Feed(c.File), c.Done) << c.What;
        EXPECT_EQ(scanner.Done(), c.Done) << c.What;
    }
}

// A line of any length costs nothing more than a short one: values are cut,
// and names too long to be asked for match nothing.
TEST(IniText, LongLinesAndNames)
{
    const std::string blanks(100000, ' ');
    const std::string file = "[Setup]\n" + std::string(200000, 'x') + "\nClothK0" + blanks + "=" + blanks + "2" +
                             blanks + "\n" + std::string(65, 'k') + "=3\n";
    EXPECT_EQ(FindProfileValue(file, u"Setup", u"ClothK0", 4096), u"2");
    EXPECT_EQ(FindProfileValue(file, u"Setup", std::u16string(64, u'k'), 4096), u"");
    EXPECT_EQ(FindProfileValue("[Setup]\n" + std::string(64, 'k') + "=3\n", u"Setup", std::u16string(64, u'k')), u"3");
}

#ifdef _WIN32
// The oracle: the system's reader on a file with the same bytes.
TEST(IniText, CorpusExpectationsHoldForGetPrivateProfileStringW)
{
    clothtest::TempFolder folder;
    for (const LookupCase &c : Corpus()) {
        const std::wstring path = folder.Write(c.File).wstring();
        const std::wstring section(c.Section.begin(), c.Section.end());
        const std::wstring key(c.Key.begin(), c.Key.end());
        std::wstring buffer(2048, L'\0');
        const DWORD length =
            GetPrivateProfileStringW(section.c_str(), key.c_str(), L"", buffer.data(), 2048, path.c_str());
        const std::u16string got(buffer.begin(), buffer.begin() + length);
        EXPECT_EQ(got, c.Expected) << c.What << ": the Windows reader gave \"" << Printable(got) << "\"";
    }
}
#endif

// Where our reader deliberately reads what the Windows reader cannot: files
// without a byte-order mark are UTF-8 (Windows: the ANSI code page), and an
// odd last byte of UTF-16 is no code unit (Windows: undefined).
TEST(IniText, ChoicesWhereTheWindowsReaderDiffers)
{
    const std::string utf8 = "[Setup]\nClothK0=\xC3\xA9\n";
    EXPECT_EQ(FindProfileValue(utf8, u"Setup", u"ClothK0"), u"\u00E9");
    const std::string oddUtf16 = Utf16File(u"[Setup]\nClothK0=2") + "3";
    EXPECT_EQ(FindProfileValue(oddUtf16, u"Setup", u"ClothK0"), u"2");
}

} // namespace
