// SPDX-License-Identifier: MIT
// PluginExecQX71 on hostile settings files, called as a host calls it. The
// settings file is the module's only untrusted input, and a crash, a hang or
// a runaway allocation inside the call takes the host application down with
// the user's unsaved work. Every case must return promptly, hold its memory
// within a small budget, and leave each field at its default or at a value
// that the file really gives.
#include "Bits.h"
#include "HostModule.h"
#include "TempFiles.h"
#include "Unprivileged.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
// psapi.h needs windows.h first.
#include <psapi.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using clothtest::HostModule;
using clothtest::HostPath;
using clothtest::TempFolder;

// A call that has not returned after this long is taken for a hang. It is
// far above any honest load, sanitizers and Wine included.
constexpr auto HangLimit = std::chrono::seconds(60);
// Peak memory a single load may add: the Linux reader needs a few KiB of
// stack whatever the file; the bound leaves room for the system's own reader
// on Windows and for the page cache that a test's own files may count in.
// ThreadSanitizer keeps four bytes of shadow for every byte touched.
#if defined(__SANITIZE_THREAD__)
#define CLOTH_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CLOTH_TEST_TSAN 1
#endif
#endif
#ifdef CLOTH_TEST_TSAN
constexpr std::int64_t MemoryBudget = std::int64_t{5 * 64} << 20;
#else
constexpr std::int64_t MemoryBudget = std::int64_t{64} << 20;
#endif

constexpr ClothSettings Defaults{5.0, 5.0, 1.0, 500, 0};

// ---- Peak memory of this process -----------------------------------------

// Resets the peak so that the next reading shows only what follows; false
// when the platform cannot, and the peak then starts from the highest point
// of the process so far (which can only hide growth, never invent it).
bool ResetPeakMemory()
{
#ifdef _WIN32
    return false;
#else
    // Linux: "5" resets the peak resident set size of the process.
    std::FILE *f = std::fopen("/proc/self/clear_refs", "w");
    if (f == nullptr) {
        return false;
    }
    const bool ok = std::fputs("5", f) >= 0;
    return (std::fclose(f) == 0) && ok;
#endif
}

std::int64_t PeakMemoryBytes()
{
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters) == 0) {
        return 0;
    }
    return static_cast<std::int64_t>(counters.PeakWorkingSetSize);
#else
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::int64_t>(usage.ru_maxrss) * 1024;
#endif
}

// ---- One load, as a host makes it, under a watchdog -----------------------

struct Load {
    ClothSettings settings{};
    std::int64_t peakGrowth = 0; // bytes the peak memory grew during the call
    double seconds = 0;
};

// What the worker thread and the watchdog share; it outlives a hung call.
struct Pending {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    std::u16string path;
    bool nullPath = false;
    ClothSettings settings{};
};

// Calls PluginExecQX71 on its own thread and waits at most HangLimit. A
// blocked call cannot be cancelled: on a hang, unblock (if given) gets one
// chance to release it and the test fails; if even that does not help, the
// process ends here, so that ctest reports a failure instead of waiting.
Load LoadSettings(const std::u16string *path, const std::function<void()> &unblock = {})
{
    (void)HostModule::Shared(); // loaded on this thread, as a host loads it
    auto pending = std::make_shared<Pending>();
    pending->nullPath = path == nullptr;
    if (path != nullptr) {
        pending->path = *path;
    }
    // Whatever the record held before must not survive.
    std::memset(&pending->settings, 0x5A, sizeof pending->settings);

    const bool canReset = ResetPeakMemory();
    const std::int64_t before = PeakMemoryBytes();
    const auto start = std::chrono::steady_clock::now();
    std::thread worker([pending] {
        const char16_t *text = pending->nullPath ? nullptr : pending->path.c_str();
        ClothSettings result{};
        std::memcpy(&result, &pending->settings, sizeof result);
        HostModule::Shared().LoadSettings(&text, nullptr, nullptr, &result);
        const std::lock_guard<std::mutex> guard(pending->lock);
        pending->settings = result;
        pending->finished = true;
        pending->done.notify_all();
    });

    std::unique_lock<std::mutex> wait(pending->lock);
    if (!pending->done.wait_for(wait, HangLimit, [&] { return pending->finished; })) {
        ADD_FAILURE() << "PluginExecQX71 did not return within " << HangLimit.count() << " s";
        wait.unlock();
        if (unblock) {
            unblock();
        }
        wait.lock();
        if (!pending->done.wait_for(wait, std::chrono::seconds(10), [&] { return pending->finished; })) {
            std::cerr << "PluginExecQX71 hangs; ending the test program" << std::endl;
            std::_Exit(1);
        }
    }
    wait.unlock();
    worker.join();

    Load load;
    load.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    load.settings = pending->settings;
    load.peakGrowth = PeakMemoryBytes() - before;
    if (!canReset) {
        load.peakGrowth = std::max<std::int64_t>(load.peakGrowth, 0);
    }
    return load;
}

Load LoadSettings(const std::u16string &path, const std::function<void()> &unblock = {})
{
    return LoadSettings(&path, unblock);
}

// ---- What a load may leave --------------------------------------------------

// The values each field may end with.
struct Allowed {
    std::vector<double> K0;
    std::vector<double> K1;
    std::vector<double> C;
    std::vector<std::int32_t> T0;
    std::vector<std::int32_t> Method;
};

// Exactly these values.
Allowed Exactly(const ClothSettings &s)
{
    return {{s.K0}, {s.K1}, {s.C}, {s.T0}, {s.Method}};
}

#ifdef _WIN32
// For each field, its default or the given value: where the system's reader
// decides how much of a file it reads.
Allowed DefaultOr(const ClothSettings &s)
{
    return {
        {Defaults.K0, s.K0}, {Defaults.K1, s.K1}, {Defaults.C, s.C}, {Defaults.T0, s.T0}, {Defaults.Method, s.Method}};
}
#endif

template <typename T> testing::AssertionResult FieldIn(const char *name, T value, const std::vector<T> &allowed)
{
    for (const T &a : allowed) {
        if constexpr (std::is_floating_point_v<T>) {
            if (clothtest::SameBits(value, a)) {
                return ::testing::AssertionSuccess();
            }
        } else if (value == a) {
            return ::testing::AssertionSuccess();
        }
    }
    auto failure = ::testing::AssertionFailure() << name << " = ";
    if constexpr (std::is_floating_point_v<T>) {
        failure << clothtest::Describe(value);
    } else {
        failure << value;
    }
    failure << ", allowed:";
    for (const T &a : allowed) {
        failure << ' ' << a;
    }
    return failure;
}

void ExpectWithin(const Load &load, const Allowed &allowed)
{
    EXPECT_TRUE(FieldIn("K0", load.settings.K0, allowed.K0));
    EXPECT_TRUE(FieldIn("K1", load.settings.K1, allowed.K1));
    EXPECT_TRUE(FieldIn("C", load.settings.C, allowed.C));
    EXPECT_TRUE(FieldIn("T0", load.settings.T0, allowed.T0));
    EXPECT_TRUE(FieldIn("Method", load.settings.Method, allowed.Method));
    EXPECT_LT(load.peakGrowth, MemoryBudget) << "peak memory grew by " << (load.peakGrowth >> 20) << " MiB";
}

void ExpectDefaults(const Load &load)
{
    ExpectWithin(load, Exactly(Defaults));
}

// The values that Valid() writes, each other than its default.
constexpr ClothSettings FileValues{7.5, 2.5, 0.25, 800, 2};

Allowed ValidValues()
{
    return Exactly(FileValues);
}

// A well-formed section that sets every field to a value other than its
// default; the decimal separator is the full stop of the test locale.
std::string Valid()
{
    return "[Setup]\nClothK0=7.5\nClothK1=2.5\nClothC=0.25\nClothT0=800\nClothMethod=2\n";
}

// ---- Files and paths --------------------------------------------------------

// One folder for this test program's files, removed at the end.
TempFolder &Files()
{
    static TempFolder folder;
#ifndef _WIN32
    // Readable by the unprivileged user of the permission case.
    static const bool readable = [] {
        fs::permissions(folder.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                           fs::perms::others_read | fs::perms::others_exec);
        return true;
    }();
    (void)readable;
#endif
    return folder;
}

// Random bytes from a fixed seed (mt19937 is the same on every platform).
std::string Junk(std::size_t size, std::uint32_t seed, const std::string &without = "")
{
    std::mt19937 random(seed);
    std::string bytes;
    bytes.reserve(size);
    while (bytes.size() < size) {
        const auto c = static_cast<char>(random() & 0xFFu);
        if (without.find(c) == std::string::npos) {
            bytes.push_back(c);
        }
    }
    return bytes;
}

// ---- Control cases -------------------------------------------------------

TEST(HostileSettings, ControlNullPathMissingFileAndValidFile)
{
    ExpectDefaults(LoadSettings(nullptr));
    ExpectDefaults(LoadSettings(std::u16string()));
    ExpectDefaults(LoadSettings(HostPath(Files().Path() / "missing.ini")));
    ExpectWithin(LoadSettings(HostPath(Files().Write("valid.ini", Valid()))), ValidValues());
}

// ---- Hostile contents -------------------------------------------------------

TEST(HostileSettings, BinaryJunkWithoutASectionLeavesDefaults)
{
    // No "[" anywhere, so no section can open; no byte order mark either.
    for (std::uint32_t seed = 1; seed <= 8; ++seed) {
        std::string junk = Junk(std::size_t{1} << 18, seed, "[");
        while (!junk.empty() && (static_cast<unsigned char>(junk[0]) >= 0xEF)) {
            junk.erase(0, 1);
        }
        SCOPED_TRACE("seed " + std::to_string(seed));
        ExpectDefaults(LoadSettings(HostPath(Files().Write("junk.ini", junk))));
    }
}

TEST(HostileSettings, BinaryJunkAroundAValidSection)
{
    for (std::uint32_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // Junk of every byte value, NUL and brackets included, on both sides.
        // A leading "x": no byte order mark turns the file into UTF-16.
        std::string text = "x";
        text.append(Junk(100000, seed)).append("\n").append(Valid()).append(Junk(100000, seed + 100));
        ExpectWithin(LoadSettings(HostPath(Files().Write("junk-section.ini", text))), ValidValues());
    }
}

TEST(HostileSettings, NulBytesInsideLines)
{
    using namespace std::string_literals;
    const std::string text = "[Se\0tup]\nClothK0=1\n"s // a section name cut by a NUL
                             "[Setup]\n"s
                             "ClothK0=7.5\0junk\n"s // a value cut by a NUL
                             "Cloth\0K1=9\n"s       // a key cut by a NUL
                             "\0\0\0\0\0\0\0\0\n"s  // a line of NULs
                             "ClothC=\0\n"s         // an empty value before a NUL
                             "ClothT0=800\n"s
                             "ClothMethod=2\0\0\0\n"s;
    // Names and values end at a NUL, as C strings do.
    const ClothSettings want{7.5, Defaults.K1, Defaults.C, 800, 2};
#ifdef _WIN32
    // The platform's reader decides what a NUL does to the rest of the file
    // (Wine's reads nothing after the first one).
    ExpectWithin(LoadSettings(HostPath(Files().Write("nul.ini", text))), DefaultOr(want));
#else
    ExpectWithin(LoadSettings(HostPath(Files().Write("nul.ini", text))), Exactly(want));
#endif
}

TEST(HostileSettings, LineOfSeveralMegabytes)
{
    const std::size_t size = std::size_t{2} << 20;
    std::string text = "[Setup]\n";
    text += "Padding=" + std::string(size, 'x') + "\n";    // a foreign key's long value
    text += "ClothK0=7.5" + std::string(size, ' ') + "\n"; // blanks after a real value
    text += "ClothC=1" + std::string(size, '0') + "\n";    // 10^(size): overflows
    text += std::string(size, 'y') + "\n";                 // a long line that is no setting
    text += "ClothT0=800\n" + std::string(size, '\0') + "\nClothMethod=2\n";
    // A value is cut to its first 2047 code units before it is parsed.
    const ClothSettings want{7.5, Defaults.K1, Defaults.C, 800, 2};
    ExpectWithin(LoadSettings(HostPath(Files().Write("long-line.ini", text))), Exactly(want));
}

TEST(HostileSettings, ManySectionsAndKeys)
{
    // Two hundred thousand short lines: quadratic work in the reader shows as a hang.
    std::string text;
    for (int k = 0; k < 100000; ++k) {
        text += "[S" + std::to_string(k) + "]\nClothK0=" + std::to_string(k) + "\n";
    }
    text += Valid();
    ExpectWithin(LoadSettings(HostPath(Files().Write("many.ini", text))), ValidValues());
}

// ---- Hostile paths -------------------------------------------------------

TEST(HostileSettings, DirectoryInsteadOfAFile)
{
    ExpectDefaults(LoadSettings(HostPath(Files().Path())));
    ExpectDefaults(LoadSettings(HostPath(Files().Path()) + u"/"));
    ExpectDefaults(LoadSettings(u"."));
}

TEST(HostileSettings, PathsOfThousandsOfCharacters)
{
    for (std::size_t length : {300, 4097, 5000, 33000, 100000}) {
        SCOPED_TRACE("path of " + std::to_string(length) + " characters");
        std::u16string path = HostPath(Files().Path()) + u"/";
        path.append(length - std::min(length, path.size() + 4), u'a');
        path += u".ini";
        ExpectDefaults(LoadSettings(path));
        // The same length made of many short components.
        std::u16string deep = HostPath(Files().Path());
        while (deep.size() + 6 < length) {
            deep += u"/dir";
        }
        deep += u"/x.ini";
        ExpectDefaults(LoadSettings(deep));
    }
}

TEST(HostileSettings, UnpairedSurrogatesInThePath)
{
    const std::u16string dir = HostPath(Files().Path()) + u"/";
    const std::u16string names[] = {
        std::u16string(u"a") + char16_t(0xD800) + u"b.ini",             // lone high surrogate
        std::u16string(u"a") + char16_t(0xDC00) + u"b.ini",             // lone low surrogate
        std::u16string(u"a.ini") + char16_t(0xDBFF),                    // high surrogate at the very end
        std::u16string(1, char16_t(0xDFFF)),                            // low surrogate alone
        std::u16string{char16_t(0xDBFF), char16_t(0xDBFF), u'.', u'i'}, // two highs
        std::u16string{char16_t(0xDC00), char16_t(0xD800)},             // a pair in the wrong order
    };
    for (const std::u16string &name : names) {
        ExpectDefaults(LoadSettings(dir + name));
    }
}

TEST(HostileSettings, PairedSurrogatesNameTheirFile)
{
    // U+1F9F5 (a spool of thread) needs a surrogate pair in UTF-16.
    const fs::path path = Files().Path() / fs::path(u"\U0001F9F5.ini");
    {
        std::ofstream out(path, std::ios::binary);
        out << Valid();
    }
    if (!fs::exists(path)) {
        // Wine without a UTF-8 locale maps file names to ASCII only.
        GTEST_SKIP() << "this file system cannot hold the name U+1F9F5.ini";
    }
    ExpectWithin(LoadSettings(HostPath(path)), ValidValues());
}

// ---- Linux: what a host on Linux meets in its file system ------------------

#ifndef _WIN32

TEST(HostileSettingsLinux, FileOfFifteenMegabytes)
{
    // Ordinary lines, many of them: read in pieces, a file costs no memory
    // of its size. (On Windows the system's reader does the reading.)
    const std::string line = "SomeKey=some value that nobody asks for\n";
    std::string text = Valid();
    text.reserve(std::size_t{15} << 20);
    while (text.size() + line.size() < (std::size_t{15} << 20)) {
        text += line;
    }
    ExpectWithin(LoadSettings(HostPath(Files().Write("fifteen.ini", text))), ValidValues());
}

TEST(HostileSettingsLinux, DevZero)
{
    ExpectDefaults(LoadSettings(u"/dev/zero"));
}

TEST(HostileSettingsLinux, OtherDevices)
{
    ExpectDefaults(LoadSettings(u"/dev/null"));
    ExpectDefaults(LoadSettings(u"/dev/urandom"));
    ExpectDefaults(LoadSettings(u"/proc/self/mem"));
}

TEST(HostileSettingsLinux, FifoWithoutAWriter)
{
    const fs::path fifo = Files().Path() / "fifo.ini";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // On a hang, a writer that opens and closes at once releases the reader.
    const auto unblock = [fifo] {
        const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            close(fd);
        }
    };
    ExpectDefaults(LoadSettings(HostPath(fifo), unblock));
    ExpectDefaults(LoadSettings(HostPath(fifo), unblock)); // and again: nothing left open
    fs::remove(fifo);
}

TEST(HostileSettingsLinux, FifoWithSettingsWaitingInIt)
{
    // A writer holds the FIFO open, a valid section waiting in it: no FIFO
    // is a settings file, and a reader that waited for the writer's end of
    // the data would wait as long as the writer lives.
    const fs::path fifo = Files().Path() / "waiting.ini";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK); // lets the writer open at once
    int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, Valid().data(), Valid().size()), static_cast<ssize_t>(Valid().size()));
    // On a hang, closing the writer ends the wait.
    const auto unblock = [&writer] {
        close(writer);
        writer = -1;
    };
    ExpectDefaults(LoadSettings(HostPath(fifo), unblock));
    ExpectDefaults(LoadSettings(HostPath(fifo), unblock));
    close(reader);
    if (writer >= 0) {
        close(writer);
    }
    fs::remove(fifo);
}

TEST(HostileSettingsLinux, SparseFileOfSeveralGigabytes)
{
    const std::uintmax_t size = (std::uintmax_t{5} << 30) + 17;
    // The section at the start, then gigabytes of NUL bytes.
    const fs::path head = Files().Write("huge-head.ini", Valid());
    fs::resize_file(head, size);
    ExpectWithin(LoadSettings(HostPath(head)), ValidValues());
    fs::remove(head);

    // Gigabytes of NUL bytes, then the section: read to the end, as any
    // regular file is.
    const fs::path tail = Files().Write("huge-tail.ini", "");
    fs::resize_file(tail, size);
    {
        std::fstream out(tail, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(static_cast<std::streamoff>(size));
        out << "\n" << Valid();
    }
    ExpectWithin(LoadSettings(HostPath(tail)), ValidValues());
    fs::remove(tail);
}

TEST(HostileSettingsLinux, DanglingAndLoopingSymbolicLinks)
{
    const fs::path dangling = Files().Path() / "dangling.ini";
    fs::create_symlink(Files().Path() / "nowhere.ini", dangling);
    ExpectDefaults(LoadSettings(HostPath(dangling)));

    const fs::path loopA = Files().Path() / "loop-a.ini";
    const fs::path loopB = Files().Path() / "loop-b.ini";
    fs::create_symlink(loopB, loopA);
    fs::create_symlink(loopA, loopB);
    ExpectDefaults(LoadSettings(HostPath(loopA)));
    ExpectDefaults(LoadSettings(HostPath(loopA) + u"/x.ini"));

    const fs::path self = Files().Path() / "self.ini";
    fs::create_symlink(self, self);
    ExpectDefaults(LoadSettings(HostPath(self)));

    // A link to a real file is followed, as any program follows it.
    const fs::path link = Files().Path() / "link.ini";
    fs::create_symlink(Files().Write("target.ini", Valid()), link);
    ExpectWithin(LoadSettings(HostPath(link)), ValidValues());
}

TEST(HostileSettingsLinux, DeepPathToARealFile)
{
    // About 3000 characters in short components: below the system's limit
    // on a path, so the file can be read.
    fs::path dir = Files().Path();
    while (dir.native().size() < 3000) {
        dir /= "level";
    }
    fs::create_directories(dir);
    {
        std::ofstream out(dir / "deep.ini", std::ios::binary);
        out << Valid();
    }
    ExpectWithin(LoadSettings(HostPath(dir / "deep.ini")), ValidValues());
}

TEST(HostileSettingsLinux, FileWithoutReadPermission)
{
    const fs::path path = Files().Write("secret.ini", Valid());
    fs::permissions(path, fs::perms::none);
    (void)HostModule::Shared(); // loaded before the fork, as a host had it
    // In a child that cannot read the file, as root can (testkit/Unprivileged.h),
    // with the same hang limit as every other load.
    const auto run = clothtest::RunWhereUnreadable(
        path,
        [&] {
            const std::u16string text = HostPath(path);
            const char16_t *variable = text.c_str();
            ClothSettings result;
            std::memset(&result, 0x5A, sizeof result);
            HostModule::Shared().LoadSettings(&variable, nullptr, nullptr, &result);
            return std::string(reinterpret_cast<const char *>(&result), sizeof result);
        },
        HangLimit);
    if (run.Outcome == clothtest::UnprivilegedRun::Result::StillReadable) {
        GTEST_SKIP() << run.Problem;
    }
    ASSERT_EQ(run.Outcome, clothtest::UnprivilegedRun::Result::Ran) << run.Problem;
    ASSERT_EQ(run.Output.size(), sizeof(ClothSettings));
    Load load;
    std::memcpy(&load.settings, run.Output.data(), sizeof load.settings);
    ExpectDefaults(load);
}

#endif // !_WIN32

} // namespace
