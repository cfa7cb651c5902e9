// SPDX-License-Identifier: MIT
// The settings loader on a settings file of arbitrary bytes. It must not
// crash, leak or report to a sanitizer, and each field must end as the rules
// say for the value text that the plain whole-file reading in ReferenceIni.cpp
// finds under its key: the default when that text is empty or not valid by
// the plain reading in ReferenceRules.cpp, otherwise exactly its value. The
// module's scanner, fed the same bytes in small pieces, must hand over exactly
// the texts of that reading, also when it gets each run of NUL bytes by its
// length. Values are at most 2047 code units long.
#include "ReferenceIni.h"
#include "ReferenceRules.h"
#include "platform/IniText.h"
#include "platform/Platform.h"
#include "settings/Settings.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace {

using clothfuzz::Verdict;

std::string &FilePath()
{
    static std::string path;
    return path;
}

void RemoveFile()
{
    if (!FilePath().empty()) {
        std::remove(FilePath().c_str());
    }
}

void WriteFile(const std::uint8_t *data, std::size_t size)
{
    const int fd = open(FilePath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::perror("settings fuzzer: cannot write its file");
        std::abort();
    }
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) {
            std::perror("settings fuzzer: cannot write its file");
            std::abort();
        }
        done += static_cast<std::size_t>(n);
    }
    close(fd);
}

[[noreturn]] void Fail(const char *key, const char *what)
{
    std::fprintf(stderr, "settings: %s: %s\n", key, what);
    std::abort();
}

bool SameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

std::u16string ValueText(std::string_view file, const char16_t *key, const char *name)
{
    std::u16string text = clothfuzz::FindProfileValue(file, u"Setup", key);
    if (text.size() > 2047) {
        Fail(name, "a value text longer than 2047 code units");
    }
    return text;
}

void CheckReal(std::string_view file, const char16_t *key, const char *name, double got, double fallback)
{
    if (!std::isfinite(got)) {
        Fail(name, "not a finite value");
    }
    const std::u16string text = ValueText(file, key, name);
    const clothfuzz::RealOutcome want =
        text.empty() ? clothfuzz::RealOutcome{} : clothfuzz::ReferenceReal(text, cloth::platform::DecimalSeparator());
    const bool isDefault = SameBits(got, fallback);
    const bool isValue = want.verdict != Verdict::Invalid && SameBits(got, want.value);
    const bool fine = want.verdict == Verdict::Invalid ? isDefault
                      : want.verdict == Verdict::Valid ? isValue
                                                       : (isDefault || isValue);
    if (!fine) {
        std::fprintf(stderr, "field %.17g (%a), rule's value %.17g, verdict %d\n", got, got, want.value,
                     static_cast<int>(want.verdict));
        Fail(name, "the field is not what the rules make of its value text");
    }
}

void CheckInteger(std::string_view file, const char16_t *key, const char *name, std::int32_t got, std::int32_t fallback)
{
    const std::u16string text = ValueText(file, key, name);
    const clothfuzz::IntegerOutcome want =
        text.empty() ? clothfuzz::IntegerOutcome{} : clothfuzz::ReferenceInteger(text);
    const bool isDefault = got == fallback;
    const bool isValue = want.verdict != Verdict::Invalid && got == want.value;
    const bool fine = want.verdict == Verdict::Invalid ? isDefault
                      : want.verdict == Verdict::Valid ? isValue
                                                       : (isDefault || isValue);
    if (!fine) {
        std::fprintf(stderr, "field %d, rule's value %d, verdict %d\n", got, want.value,
                     static_cast<int>(want.verdict));
        Fail(name, "the field is not what the rules make of its value text");
    }
}

constexpr const char16_t *Keys[] = {u"ClothC", u"ClothK0", u"ClothK1", u"ClothT0", u"ClothMethod"};

// The module's scanner over the bytes in pieces of `piece` bytes, and with
// nulsByCount each run of NUL bytes handed over by its length, as the holes
// of a sparse file are: each key's text must be the reference's (a key that
// it does not report: empty).
void CheckScanner(std::string_view file, std::size_t piece, bool nulsByCount)
{
    std::optional<std::u16string> found[std::size(Keys)];
    const auto sink = [](void *context, std::size_t key, std::u16string_view value) noexcept {
        auto *values = static_cast<std::optional<std::u16string> *>(context);
        if (values[key]) {
            Fail("scanner", "a key handed over twice");
        }
        values[key] = std::u16string(value);
    };
    cloth::platform::IniScanner scanner({u"Setup", Keys, sink, found});
    for (std::size_t at = 0; at < file.size();) {
        std::size_t nuls = 0;
        while (nulsByCount && at + nuls < file.size() && file[at + nuls] == '\0') {
            ++nuls;
        }
        if (nuls > 0) {
            if (!scanner.FeedNuls(nuls)) {
                break;
            }
            at += nuls;
            continue;
        }
        std::string_view next = file.substr(at, piece);
        if (nulsByCount) {
            next = next.substr(0, next.find('\0'));
        }
        if (!scanner.Feed(next)) {
            break;
        }
        at += next.size();
    }
    if (!scanner.Done()) {
        scanner.Finish();
    }
    for (std::size_t k = 0; k < std::size(Keys); ++k) {
        if (found[k].value_or(u"") != clothfuzz::FindProfileValue(file, u"Setup", Keys[k])) {
            std::fprintf(stderr, "key %zu, pieces of %zu bytes%s\n", k, piece, nulsByCount ? ", NULs by count" : "");
            Fail("scanner", "the scanner's value text differs from the whole-file reading");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int * /*argc*/, char *** /*argv*/)
{
    // One file per process (parallel jobs run side by side), in memory if
    // the system offers a memory file system.
    const char *folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    FilePath() = std::string(folder) + "/cloth-fuzz-settings-" + std::to_string(getpid()) + ".ini";
    std::atexit(RemoveFile);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    WriteFile(data, size);
    const std::u16string path(FilePath().begin(), FilePath().end());

    ClothSettings settings;
    std::memset(&settings, 0x5A, sizeof settings); // nothing of this may survive
    cloth::LoadSettings(path.c_str(), settings);

    const std::string_view file(reinterpret_cast<const char *>(data), size);
    CheckReal(file, u"ClothK0", "ClothK0", settings.K0, 5.0);
    CheckReal(file, u"ClothK1", "ClothK1", settings.K1, 5.0);
    CheckReal(file, u"ClothC", "ClothC", settings.C, 1.0);
    CheckInteger(file, u"ClothT0", "ClothT0", settings.T0, 500);
    CheckInteger(file, u"ClothMethod", "ClothMethod", settings.Method, 0);
    // Pieces of 1 to 7 bytes split characters, lines and values everywhere.
    CheckScanner(file, 1 + size % 7, false);
    CheckScanner(file, 1 + size % 5, true);
    return 0;
}
