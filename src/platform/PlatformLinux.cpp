// SPDX-License-Identifier: MIT
// Linux: our own private-profile reader and the separator from the locale that
// the environment names.
#include "platform/PlatformLinux.h"
#include "Utf.h"
#include "platform/IniText.h"
#include "platform/Platform.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include <fcntl.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cloth::platform {

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    ~FileDescriptor()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    [[nodiscard]] int Get() const noexcept { return fd_; }

private:
    int fd_;
};

// What the reader needs to know of a regular file.
struct RegularFile {
    std::uint64_t Size = 0;
    bool Sparse = false; ///< large, and fewer bytes allocated than its size
};

// Whether path (relative to directory, with the flags of statx) names a
// regular file, and what it is then. statx, not stat or fstat: glibc 2.33
// gave those new symbol versions, and the module must load with glibc 2.28.
bool IsRegularFile(int directory, const char *path, int flags, RegularFile &file) noexcept
{
    struct statx info {};
    constexpr unsigned Wanted = STATX_TYPE | STATX_SIZE;
    if (::statx(directory, path, flags | AT_STATX_SYNC_AS_STAT, Wanted | STATX_BLOCKS, &info) != 0 ||
        (info.stx_mask & Wanted) != Wanted || !S_ISREG(info.stx_mode)) {
        return false;
    }
    file.Size = info.stx_size;
    file.Sparse = (info.stx_mask & STATX_BLOCKS) != 0 && info.stx_size >= SparseFileMinBytes &&
                  info.stx_blocks < info.stx_size / 512;
    return true;
}

// Non-blocking, so that a FIFO swapped in after the look cannot hang us; a
// host's signal that interrupts the open (one without SA_RESTART) does not
// end the load.
int OpenForReading(const char *path) noexcept
{
    for (;;) {
        const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0 || errno != EINTR) {
            return fd;
        }
    }
}

// A stretch of the file from some offset on: data to read, or a hole of a
// sparse file, which reads as NUL bytes and need not be read.
struct Stretch {
    bool Hole;
    std::uint64_t End; ///< where it ends, at most the size being read
    bool Failed;       ///< the file could not be positioned for reading
};

// The stretch of the open file that starts at `at`; when it is data, the
// file is positioned at `at` to read it. A file system that cannot tell holes
// from data gives one stretch of data; so does any other failure to ask.
Stretch StretchAt(int fd, std::uint64_t at, std::uint64_t size) noexcept
{
    const off_t data = ::lseek(fd, static_cast<off_t>(at), SEEK_DATA);
    if (data < 0) {
        // ENXIO: no data from `at` on, a hole to the end (or the end itself,
        // if the file has shrunk, which NUL bytes tell no differently).
        return {errno == ENXIO, size, ::lseek(fd, static_cast<off_t>(at), SEEK_SET) < 0};
    }
    if (static_cast<std::uint64_t>(data) > at) {
        return {true, std::min<std::uint64_t>(static_cast<std::uint64_t>(data), size), false};
    }
    const off_t hole = ::lseek(fd, data, SEEK_HOLE);
    const std::uint64_t end = hole > data ? std::min<std::uint64_t>(static_cast<std::uint64_t>(hole), size) : size;
    return {false, end, ::lseek(fd, static_cast<off_t>(at), SEEK_SET) < 0};
}

char16_t ReadSeparatorAtLoad() noexcept
{
    return SeparatorOfLocale(ChooseLocaleName(std::getenv("LC_ALL"), std::getenv("LC_NUMERIC"), std::getenv("LANG")));
}

// Read once, by the runtime's start-up when the module is loaded.
const char16_t LoadedSeparator = ReadSeparatorAtLoad();

} // namespace

bool PathToUtf8(const char16_t *path, std::span<char, PathBufferBytes> out) noexcept
{
    if (path == nullptr || *path == u'\0') {
        return false;
    }
    std::size_t at = 0;
    for (std::u16string_view rest(path); !rest.empty();) {
        const text::Decoded c = text::DecodeUtf16(rest);
        if (!c.Valid) {
            return false;
        }
        rest.remove_prefix(c.Length);
        const text::Utf8Bytes bytes = text::EncodeUtf8(c.Char);
        if (out.size() - at <= bytes.Count) { // the terminating NUL must fit too
            return false;
        }
        for (const char byte : bytes.View()) {
            out[at++] = byte;
        }
    }
    out[at] = '\0';
    return true;
}

bool ReadProfileValues(const char16_t *path, const ProfileLookup &lookup) noexcept
{
    // First the path as UTF-8, then, once the file is open, its pieces.
    std::array<char, ReadPieceBytes> buffer{};
    const std::span<char, PathBufferBytes> utf8 = std::span(buffer).first<PathBufferBytes>();
    if (!PathToUtf8(path, utf8)) {
        return true; // names no file: nothing to read
    }
    // Looking before opening keeps open() away from devices, where opening
    // alone may act; the look after opening settles any swap in between.
    RegularFile facts;
    if (!IsRegularFile(AT_FDCWD, utf8.data(), 0, facts)) {
        return true;
    }
    const FileDescriptor file(OpenForReading(utf8.data()));
    if (file.Get() < 0 || !IsRegularFile(file.Get(), "", AT_EMPTY_PATH, facts)) {
        return true;
    }
    const std::uint64_t size = facts.Size;

    // The file is read as far as the size that it has now, once open, and no
    // further. A file that grows while it is read (a program appending to it
    // without end) cannot keep the call running, and what is read is the
    // file as it stood when the call began; a file that shrinks ends where
    // its end is met. Files that report no size (those of /proc) read as
    // empty. Memory does not depend on the size: the scanner sees the file
    // piece by piece and stops at the end of the first section it looks in.
    IniScanner scanner(lookup);
    std::uint64_t at = 0;
    while (at < size) {
        // Holes of a sparse file are NUL bytes that the scanner takes by
        // count, so that gigabytes of them cost no reading. Only a large file
        // that looks sparse is asked for them: file systems have been known
        // to report data not yet written back as a hole, and an ordinary
        // settings file must never depend on that.
        const Stretch stretch = facts.Sparse ? StretchAt(file.Get(), at, size) : Stretch{false, size, false};
        if (stretch.Failed) {
            return false;
        }
        if (stretch.Hole) {
            if (!scanner.FeedNuls(stretch.End - at)) {
                return true;
            }
            at = stretch.End;
            continue;
        }
        while (at < stretch.End) {
            const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(stretch.End - at, buffer.size()));
            const ssize_t got = ::read(file.Get(), buffer.data(), wanted);
            if (got < 0) {
                if (errno == EINTR) {
                    continue; // a host's signal, not an error of the file
                }
                return false; // the values of half a file are never used
            }
            if (got == 0) {
                scanner.Finish(); // shorter than when it was opened
                return true;
            }
            at += static_cast<std::uint64_t>(got);
            if (!scanner.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
                return true; // the rest of the file can change nothing
            }
        }
    }
    scanner.Finish();
    return true;
}

const char *ChooseLocaleName(const char *lcAll, const char *lcNumeric, const char *lang) noexcept
{
    for (const char *name : {lcAll, lcNumeric, lang}) {
        if (name != nullptr && *name != '\0') {
            return name;
        }
    }
    return nullptr;
}

char16_t SeparatorFromRadix(const char *radix) noexcept
{
    if (radix == nullptr || *radix == '\0') {
        return u'.';
    }
    // One code point and nothing more, a single UTF-16 code unit. Anything
    // else, a legacy code page's byte included, falls back.
    const std::string_view text(radix);
    const text::Decoded c = text::DecodeUtf8(text);
    return c.Valid && c.Length == text.size() && c.Char < 0x10000 ? static_cast<char16_t>(c.Char) : u'.';
}

char16_t SeparatorOfLocale(const char *name) noexcept
{
    if (name == nullptr) {
        return u'.';
    }
    const locale_t numeric = ::newlocale(LC_NUMERIC_MASK, name, static_cast<locale_t>(nullptr));
    if (numeric == static_cast<locale_t>(nullptr)) {
        return u'.';
    }
    const char16_t separator = SeparatorFromRadix(::nl_langinfo_l(RADIXCHAR, numeric));
    ::freelocale(numeric);
    return separator;
}

char16_t DecimalSeparator() noexcept
{
    return LoadedSeparator;
}

} // namespace cloth::platform
