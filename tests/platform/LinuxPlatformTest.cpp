// SPDX-License-Identifier: MIT
// The Linux platform layer: the reader facing files that are not settings
// files, paths as a host hands them over, and the locale that names the
// decimal separator.
#include "platform/Platform.h"
#include "platform/PlatformLinux.h"

#include "TempFiles.h"
#include "Unprivileged.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using clothtest::HostPath;
using clothtest::TempFolder;

constexpr const char *Settings = "[Setup]\nClothK0=20\n";

// The values of ClothK0 and ClothK1 that the reader hands over; each empty
// when it hands over none, or when it declares the file unusable.
std::array<std::u16string, 2> ValuesAt(const char16_t *path)
{
    static constexpr const char16_t *Keys[] = {u"ClothK0", u"ClothK1"};
    std::array<std::u16string, 2> values;
    const auto sink = [](void *context, std::size_t key, std::u16string_view value) noexcept {
        (*static_cast<std::array<std::u16string, 2> *>(context))[key] = value;
    };
    if (!cloth::platform::ReadProfileValues(path, {u"Setup", Keys, sink, &values})) {
        return {};
    }
    return values;
}

std::u16string ValueAt(const std::u16string &path)
{
    return ValuesAt(path.c_str())[0];
}

std::u16string ValueAt(const std::filesystem::path &path)
{
    return ValueAt(HostPath(path));
}

TEST(LinuxReader, ThingsThatAreNoRegularFileGiveNothing)
{
    TempFolder folder;
    const std::filesystem::path &dir = folder.Path();

    const std::filesystem::path fifo = dir / "fifo.ini";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink(dir / "nowhere.ini", dir / "dangling.ini");
    std::filesystem::create_symlink(dir / "loop-b.ini", dir / "loop-a.ini");
    std::filesystem::create_symlink(dir / "loop-a.ini", dir / "loop-b.ini");

    const std::filesystem::path devices[] = {"/dev/zero", "/dev/null", "/dev/tty", "/proc/self/mem"};
    for (const std::filesystem::path &path :
         {dir, fifo, dir / "dangling.ini", dir / "loop-a.ini", devices[0], devices[1], devices[2], devices[3]}) {
        EXPECT_EQ(ValueAt(path), u"") << path;
    }
}

// The size of a regular file does not matter: what the scanner needs comes
// from its first section, wherever that lies. Sparse files of 16 MiB and of
// 16 MiB and one byte (once the reader's limit), the section at the start or
// past all of the file's NUL bytes; and one of 4 GiB and one byte, whose size
// cut to 32 bits would be a single byte.
TEST(LinuxReader, FilesOfAnySizeAreRead)
{
    TempFolder folder;
    const std::uintmax_t sizes[] = {std::uintmax_t{16} << 20, (std::uintmax_t{16} << 20) + 1,
                                    (std::uintmax_t{4} << 30) + 1};
    for (const std::uintmax_t size : sizes) {
        SCOPED_TRACE(size);
        const std::filesystem::path head = folder.Write("head.ini", "[Setup]\nClothK0=20\nClothK1=25\n");
        std::filesystem::resize_file(head, size);
        std::u16string host = HostPath(head);
        EXPECT_EQ(ValuesAt(host.c_str()), (std::array<std::u16string, 2>{u"20", u"25"}));
        std::filesystem::remove(head);
        if (size > (std::uintmax_t{1} << 30)) {
            continue; // reading gigabytes of holes proves nothing more
        }

        const std::string ending = "\n[Setup]\nClothK1=25\n\n";
        const std::filesystem::path tail = folder.Write("tail.ini", "");
        std::filesystem::resize_file(tail, size - ending.size());
        {
            std::ofstream file(tail, std::ios::binary | std::ios::app);
            file << ending;
            ASSERT_TRUE(file.flush());
        }
        ASSERT_EQ(std::filesystem::file_size(tail), size);
        host = HostPath(tail);
        EXPECT_EQ(ValuesAt(host.c_str())[1], u"25");
    }
}

// A hole of a sparse file reads as the NUL bytes it stands for: one inside
// a value cuts it, as a NUL there does; the data after it is read. The hole
// makes the file large enough for the reader to look for holes.
TEST(LinuxReader, HolesReadAsNulBytes)
{
    // The value ends where a hole can start: at 64 KiB, a multiple of any
    // file system's block.
    constexpr std::streamoff HoleStart = std::streamoff{64} << 10;
    std::string head = "[Setup]\n";
    head += "; " + std::string(static_cast<std::size_t>(HoleStart) - head.size() - 13, 'x') + "\nClothK0=12";
    ASSERT_EQ(static_cast<std::streamoff>(head.size()), HoleStart);
    TempFolder folder;
    const std::filesystem::path path = folder.Write("holes.ini", head);
    {
        std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(HoleStart + static_cast<std::streamoff>(cloth::platform::SparseFileMinBytes));
        file << "5\nClothK1=25\n";
        ASSERT_TRUE(file.flush());
    }
    const std::u16string host = HostPath(path);
    EXPECT_EQ(ValuesAt(host.c_str()), (std::array<std::u16string, 2>{u"12", u"25"}));
}

TEST(LinuxReader, UnreadableFileGivesNothing)
{
    TempFolder folder;
    const std::filesystem::path path = folder.Write(Settings);
    std::filesystem::permissions(path, std::filesystem::perms::none);
    // In a child that cannot read the file, as root can (testkit/Unprivileged.h).
    const auto run = clothtest::RunWhereUnreadable(
        path, [&] { return clothtest::Printable(ValueAt(path)); }, std::chrono::seconds(60));
    if (run.Outcome == clothtest::UnprivilegedRun::Result::StillReadable) {
        GTEST_SKIP() << run.Problem;
    }
    ASSERT_EQ(run.Outcome, clothtest::UnprivilegedRun::Result::Ran) << run.Problem;
    EXPECT_EQ(run.Output, "") << "the reader handed over a value of a file it cannot read";
}

TEST(LinuxReader, PathsThatNameNoFile)
{
    TempFolder folder;
    const std::u16string good = HostPath(folder.Write("x.ini", Settings));
    ASSERT_EQ(ValueAt(good), u"20");
    EXPECT_EQ(ValueAt(std::u16string()), u"");
    EXPECT_EQ(ValuesAt(nullptr)[0], u"");
    EXPECT_EQ(ValueAt(good + u"\xD800"), u"") << "unpaired high surrogate";
    EXPECT_EQ(ValueAt(u"\xDC00" + good), u"") << "unpaired low surrogate";
    EXPECT_EQ(ValueAt(HostPath(folder.Path()) + u"/" + std::u16string(5000, u'a')), u"") << "name too long";
    std::u16string deep = HostPath(folder.Path());
    while (deep.size() < 100000) {
        deep += u"/sub";
    }
    EXPECT_EQ(ValueAt(deep), u"") << "path too long";
}

TEST(LinuxReader, PathEndsAtItsFirstNul)
{
    TempFolder folder;
    const std::u16string good = HostPath(folder.Write("x.ini", Settings));
    EXPECT_EQ(ValueAt(good + u'\0' + u"tail"), u"20");
}

TEST(LinuxReader, NonAsciiPathsAreUtf8)
{
    TempFolder folder;
    const std::u16string name = u"\u00E9t\u00E9-\U0001F600.ini";
    const std::filesystem::path written = folder.Write(std::filesystem::path(name), Settings);
    EXPECT_EQ(ValueAt(HostPath(folder.Path()) + u"/" + name), u"20");
    EXPECT_EQ(ValueAt(written), u"20");
}

TEST(LinuxReader, RelativePathsStartAtTheWorkingDirectory)
{
    TempFolder folder;
    folder.Write("relative.ini", Settings);
    std::filesystem::create_directory(folder.Path() / "sub");
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(folder.Path());
    const std::u16string plain = ValueAt(std::u16string(u"relative.ini"));
    const std::u16string winding = ValueAt(std::u16string(u"./sub/../relative.ini"));
    std::filesystem::current_path(previous);
    EXPECT_EQ(plain, u"20");
    EXPECT_EQ(winding, u"20");
}

// The UTF-8 path, or nullopt where the conversion declines it.
std::optional<std::string> Utf8Path(const std::u16string &path)
{
    std::array<char, cloth::platform::PathBufferBytes> out{};
    if (!cloth::platform::PathToUtf8(path.c_str(), out)) {
        return std::nullopt;
    }
    return std::string(out.data());
}

TEST(LinuxPath, Utf16ToUtf8)
{
    EXPECT_EQ(Utf8Path(u"/tmp/a.ini"), std::optional<std::string>("/tmp/a.ini"));
    EXPECT_EQ(Utf8Path(u"\u00E9\u20AC\U0001F600"), std::optional<std::string>("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));
    EXPECT_EQ(Utf8Path(std::u16string(u"a\0b", 3)), std::optional<std::string>("a"));
    EXPECT_EQ(Utf8Path(u""), std::nullopt);
    EXPECT_EQ(Utf8Path(std::u16string(u"\0a", 2)), std::nullopt);
    EXPECT_EQ(Utf8Path(u"a\xD800"), std::nullopt);
    EXPECT_EQ(Utf8Path(u"a\xD800"
                       u"b"),
              std::nullopt);
    EXPECT_EQ(Utf8Path(u"\xDE00"
                       u"a"),
              std::nullopt);
    EXPECT_EQ(Utf8Path(u"\xD83D\xD83D\xDE00"), std::nullopt);
}

// The buffer holds what the system takes (PATH_MAX, its NUL included), and
// not a byte more: a longer path names no file.
TEST(LinuxPath, LongestPathThatFitsTheBuffer)
{
    const std::size_t room = cloth::platform::PathBufferBytes - 1;
    EXPECT_EQ(Utf8Path(std::u16string(room, u'a')), std::string(room, 'a'));
    EXPECT_EQ(Utf8Path(std::u16string(room + 1, u'a')), std::nullopt);
    // Three bytes each: the last one must fit whole.
    const std::u16string wide((room / 3) + 1, u'\u20AC');
    EXPECT_EQ(Utf8Path(wide), std::nullopt);
    EXPECT_EQ(Utf8Path(wide.substr(1))->size(), (room / 3) * 3);
}

TEST(LinuxLocale, NameComesFromLcAllThenLcNumericThenLang)
{
    using cloth::platform::ChooseLocaleName;
    const char *none = nullptr;
    EXPECT_STREQ(ChooseLocaleName("a", "b", "c"), "a");
    EXPECT_STREQ(ChooseLocaleName(none, "b", "c"), "b");
    EXPECT_STREQ(ChooseLocaleName("", "b", "c"), "b"); // empty counts as unset
    EXPECT_STREQ(ChooseLocaleName("", "", "c"), "c");
    EXPECT_STREQ(ChooseLocaleName(none, none, "c"), "c");
    EXPECT_EQ(ChooseLocaleName("", "", ""), nullptr);
    EXPECT_EQ(ChooseLocaleName(none, none, none), nullptr);
}

TEST(LinuxLocale, SeparatorMustBeOneUtf16Unit)
{
    using cloth::platform::SeparatorFromRadix;
    EXPECT_EQ(SeparatorFromRadix("."), u'.');
    EXPECT_EQ(SeparatorFromRadix(","), u',');
    EXPECT_EQ(SeparatorFromRadix("\xD9\xAB"), u'\u066B');     // ARABIC DECIMAL SEPARATOR
    EXPECT_EQ(SeparatorFromRadix("\xE2\x8E\x96"), u'\u2396'); // three UTF-8 bytes, one unit
    EXPECT_EQ(SeparatorFromRadix(",,"), u'.');
    EXPECT_EQ(SeparatorFromRadix(""), u'.');
    EXPECT_EQ(SeparatorFromRadix(nullptr), u'.');
    EXPECT_EQ(SeparatorFromRadix("\xF0\x9F\x98\x80"), u'.'); // two units
    EXPECT_EQ(SeparatorFromRadix("\xED\xA0\x80"), u'.');     // a surrogate
    EXPECT_EQ(SeparatorFromRadix("\xC0\xAE"), u'.');         // overlong
    EXPECT_EQ(SeparatorFromRadix("\xE0\x80\xAE"), u'.');     // overlong
    EXPECT_EQ(SeparatorFromRadix("\xAC"), u'.');             // a legacy code page's byte
    EXPECT_EQ(SeparatorFromRadix("\xC3"), u'.');             // cut short
}

TEST(LinuxLocale, LocalesThatCannotBeReadGiveTheFullStop)
{
    using cloth::platform::SeparatorOfLocale;
    EXPECT_EQ(SeparatorOfLocale(nullptr), u'.');
    EXPECT_EQ(SeparatorOfLocale("C"), u'.');
    EXPECT_EQ(SeparatorOfLocale("POSIX"), u'.');
    EXPECT_EQ(SeparatorOfLocale("xx_NOWHERE.UTF-8"), u'.');
    EXPECT_EQ(SeparatorOfLocale("../../../../etc/passwd"), u'.');
    EXPECT_EQ(SeparatorOfLocale(std::string(100000, 'x').c_str()), u'.');
}

// The separator fixed at load is that of the locale the environment names,
// as the C library itself picks it from LC_ALL, LC_NUMERIC and LANG. Runs in
// the environment CTest gives and in a comma locale (see CMakeLists), where
// the run also names the separator it must find.
TEST(LinuxSeparator, FixedAtLoadFromTheEnvironment)
{
    const locale_t numeric = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
    const std::string radix = numeric != static_cast<locale_t>(nullptr) ? nl_langinfo_l(RADIXCHAR, numeric) : ".";
    if (numeric != static_cast<locale_t>(nullptr)) {
        freelocale(numeric);
    }
    // The separator of every real locale is one ASCII character; any other
    // radix is SeparatorFromRadix's to judge, whose cases are above.
    const char16_t expected =
        radix.size() == 1 ? static_cast<char16_t>(radix[0]) : cloth::platform::SeparatorFromRadix(radix.c_str());
    EXPECT_EQ(cloth::platform::DecimalSeparator(), expected) << "the C library's radix is \"" << radix << "\"";
    if (const char *named = std::getenv("CLOTH_EXPECT_SEPARATOR"); named != nullptr && *named != '\0') {
        EXPECT_EQ(cloth::platform::DecimalSeparator(), static_cast<char16_t>(named[0]));
    }
}

} // namespace
