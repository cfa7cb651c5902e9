// Linux: our own private-profile reader and the separator from the locale that
// the environment names.
#include "platform/IniText.h"
#include "platform/Platform.h"
#include "platform/PlatformLinux.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdlib>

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

bool IsSmallRegularFile(const struct stat &info) noexcept
{
    return S_ISREG(info.st_mode) && info.st_size >= 0 &&
           static_cast<std::uint64_t>(info.st_size) <= ProfileFileMaxBytes;
}

void AppendUtf8(std::string &out, char32_t c)
{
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

char16_t ReadSeparatorAtLoad() noexcept
{
    return SeparatorOfLocale(ChooseLocaleName(std::getenv("LC_ALL"), std::getenv("LC_NUMERIC"), std::getenv("LANG")));
}

// Read once, by the runtime's start-up when the module is loaded.
const char16_t LoadedSeparator = ReadSeparatorAtLoad();

} // namespace

std::optional<std::string> PathToUtf8(std::u16string_view path)
{
    path = path.substr(0, std::min(path.find(u'\0'), path.size()));
    if (path.empty()) {
        return std::nullopt;
    }
    std::string utf8;
    utf8.reserve(path.size());
    for (std::size_t k = 0; k < path.size(); ++k) {
        const char16_t unit = path[k];
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return std::nullopt;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (k + 1 == path.size() || path[k + 1] < 0xDC00 || path[k + 1] > 0xDFFF) {
                return std::nullopt;
            }
            const char16_t low = path[++k];
            AppendUtf8(utf8, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00));
        } else {
            AppendUtf8(utf8, unit);
        }
    }
    return utf8;
}

std::optional<std::string> ReadProfileFile(const std::string &path)
{
    // Looking before opening keeps open() away from devices, where opening
    // alone may act; the check after opening settles any swap in between.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !IsSmallRegularFile(info)) {
        return std::nullopt;
    }
    // Non-blocking, so that a FIFO swapped in after the check cannot hang us.
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.Get() < 0 || ::fstat(file.Get(), &info) != 0 || !IsSmallRegularFile(info)) {
        return std::nullopt;
    }
    // One byte more than the file claims, so that growth shows.
    std::string bytes(static_cast<std::size_t>(info.st_size) + 1, '\0');
    std::size_t have = 0;
    for (;;) {
        if (have == bytes.size()) {
            if (bytes.size() > ProfileFileMaxBytes) {
                return std::nullopt;
            }
            bytes.resize(std::min(bytes.size() * 2, ProfileFileMaxBytes + 1));
        }
        const ssize_t got = ::read(file.Get(), bytes.data() + have, bytes.size() - have);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        have += static_cast<std::size_t>(got);
    }
    bytes.resize(have);
    return bytes;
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
    if (radix == nullptr) {
        return u'.';
    }
    const auto *b = reinterpret_cast<const unsigned char *>(radix);
    // One code point of at most three UTF-8 bytes and not a surrogate: one
    // UTF-16 code unit. Anything else, a legacy code page's byte included,
    // falls back.
    if (b[0] != 0 && b[0] < 0x80 && b[1] == 0) {
        return static_cast<char16_t>(b[0]);
    }
    if (b[0] >= 0xC2 && b[0] <= 0xDF && (b[1] & 0xC0) == 0x80 && b[2] == 0) {
        return static_cast<char16_t>(((b[0] & 0x1F) << 6) | (b[1] & 0x3F));
    }
    if (b[0] >= 0xE0 && b[0] <= 0xEF && (b[1] & 0xC0) == 0x80 && (b[2] & 0xC0) == 0x80 && b[3] == 0) {
        const auto c = static_cast<char16_t>(((b[0] & 0x0F) << 12) | ((b[1] & 0x3F) << 6) | (b[2] & 0x3F));
        if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) {
            return c;
        }
    }
    return u'.';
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

ProfileReader::ProfileReader(std::u16string_view path)
{
    if (const std::optional<std::string> utf8 = PathToUtf8(path)) {
        if (const std::optional<std::string> bytes = ReadProfileFile(*utf8)) {
            text_ = DecodeProfileText(*bytes);
        }
    }
}

std::u16string ProfileReader::Value(std::u16string_view section, std::u16string_view key) const
{
    return FindProfileValue(std::u16string_view(text_), section, key);
}

char16_t DecimalSeparator() noexcept
{
    return LoadedSeparator;
}

} // namespace cloth::platform
