// SPDX-License-Identifier: MIT
// The Linux reader against what the system's calls may do to it while a host
// loads its settings: an open or a read interrupted by the host's signal, reads
// shorter than asked, a read error halfway through the file, the file swapped
// for a FIFO between the reader's look and its open, a file that grows or
// shrinks while it is read; and that nothing but a regular file is ever
// opened.
//
// This program defines open, read, lseek and statx itself and exports them. The
// module takes those calls from the C library by name, so it gets this
// program's definitions, as it would get any host's; they make the system
// calls themselves, and bend them only for the settings file of the case at
// hand, and only while a load runs.
#include "Bits.h"
#include "HostModule.h"
#include "TempFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using clothtest::Describe;
using clothtest::HostModule;
using clothtest::HostPath;
using clothtest::SameBits;
using clothtest::TempFolder;

enum class Fault : std::uint8_t {
    None,          // the calls as they are, only counted
    Interrupt,     // the first open and every other read fail with EINTR
    ShortReads,    // each read gives at most a few bytes
    ErrorHalfway,  // a read fails with EIO once half the file is read
    SwapAfterLook, // after the first look at the path, a FIFO takes its place
    Grow,          // each read first appends to the file
    Shrink,        // the second read first cuts the file short
};

// What the calls below do to the settings file of one load. Written before
// the load's thread starts and read back after it ends.
struct Plan {
    std::atomic<bool> Armed{false};
    Fault Kind = Fault::Interrupt;
    std::string Path;    // the settings file, as the module names it
    std::string SwapIn;  // SwapAfterLook: a FIFO renamed onto Path
    std::size_t Size{0}; // the file's size when the load began
    int Fd = -1;         // the settings file, once the module opened it
    int AppendFd = -1;   // Grow: where the growth goes
    std::size_t GrowthLeft = 0;
    std::size_t ShrinkTo = 0; // Shrink: the file's length from the second read on
    bool Looked = false;
    int Opens = 0;
    int Reads = 0;
    int Seeks = 0;
    std::size_t BytesRead = 0;
    int Signals = 0;
};

Plan plan;

// The host's signal, delivered in the middle of a call; its handler was set
// without SA_RESTART, so the interrupted call fails with EINTR.
volatile std::sig_atomic_t signalsSeen = 0;

void OnSignal(int /*signal*/)
{
    signalsSeen = signalsSeen + 1;
}

int Interrupted()
{
    (void)std::raise(SIGUSR1);
    ++plan.Signals;
    errno = EINTR;
    return -1;
}

// The system calls themselves; errno as the C library sets it.
long RealOpen(const char *path, int flags, mode_t mode)
{
    return syscall(SYS_openat, AT_FDCWD, path, flags, mode);
}

long RealRead(int fd, void *buffer, std::size_t count)
{
    return syscall(SYS_read, fd, buffer, count);
}

bool IsPlanned(const char *path)
{
    return plan.Armed.load() && path != nullptr && plan.Path == path;
}

void Grow()
{
    // Lines that change nothing, after one that sets a value at once.
    static const std::string Lines = [] {
        std::string text = "ClothC=0.25\n";
        while (text.size() < 16384) {
            text += "; appended while the file was read\n";
        }
        return text;
    }();
    if (plan.GrowthLeft == 0) {
        return;
    }
    const std::size_t n = std::min(plan.GrowthLeft, Lines.size());
    if (syscall(SYS_write, plan.AppendFd, Lines.data(), n) == static_cast<long>(n)) {
        plan.GrowthLeft -= n;
    }
}

} // namespace

// The C library's declarations name the parameters in its own reserved way.
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name,cert-dcl50-cpp)
extern "C" {

int open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        std::va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, mode_t);
        va_end(arguments);
    }
    if (!IsPlanned(path)) {
        return static_cast<int>(RealOpen(path, flags, mode));
    }
    ++plan.Opens;
    if (plan.Kind == Fault::Interrupt && plan.Opens == 1) {
        return Interrupted();
    }
    const int fd = static_cast<int>(RealOpen(path, flags, mode));
    plan.Fd = fd;
    return fd;
}

ssize_t read(int fd, void *buffer, std::size_t count)
{
    if (!plan.Armed.load() || fd != plan.Fd || fd < 0) {
        return RealRead(fd, buffer, count);
    }
    ++plan.Reads;
    switch (plan.Kind) {
    case Fault::Interrupt:
        if (plan.Reads % 2 == 1) {
            return Interrupted();
        }
        break;
    case Fault::ShortReads:
        count = std::min<std::size_t>(count, 1 + (plan.Reads % 7));
        break;
    case Fault::ErrorHalfway:
        if (plan.BytesRead >= plan.Size / 2) {
            errno = EIO;
            return -1;
        }
        count = std::min(count, plan.Size / 2 - plan.BytesRead);
        break;
    case Fault::Grow:
        Grow();
        break;
    case Fault::Shrink:
        if (plan.Reads == 2 && syscall(SYS_truncate, plan.Path.c_str(), static_cast<off_t>(plan.ShrinkTo)) != 0) {
            std::cerr << "cannot cut the file short: " << std::strerror(errno) << std::endl;
        }
        break;
    case Fault::None:
    case Fault::SwapAfterLook:
        break;
    }
    const long got = RealRead(fd, buffer, count);
    if (got > 0) {
        plan.BytesRead += static_cast<std::size_t>(got);
    }
    return got;
}

off_t lseek(int fd, off_t offset, int whence) noexcept
{
    if (plan.Armed.load() && fd == plan.Fd && fd >= 0) {
        ++plan.Seeks;
    }
    return static_cast<off_t>(syscall(SYS_lseek, fd, offset, whence));
}

int statx(int directory, const char *path, int flags, unsigned int mask, struct statx *info) noexcept
{
    const long result = syscall(SYS_statx, directory, path, flags, mask, info);
    if (IsPlanned(path) && plan.Kind == Fault::SwapAfterLook && !plan.Looked) {
        // Between the look and the open.
        plan.Looked = true;
        const int saved = errno;
        if (std::rename(plan.SwapIn.c_str(), plan.Path.c_str()) != 0) {
            std::cerr << "cannot swap the FIFO in: " << std::strerror(errno) << std::endl;
        }
        errno = saved;
    }
    return static_cast<int>(result);
}

} // extern "C"
// NOLINTEND(readability-inconsistent-declaration-parameter-name,cert-dcl50-cpp)

namespace {

constexpr ClothSettings Defaults{5.0, 5.0, 1.0, 500, 0};

// The values of Valid(), each other than its default.
constexpr ClothSettings FileValues{7.5, 2.5, 0.25, 800, 2};

std::string Valid()
{
    return "[Setup]\nClothK0=7.5\nClothK1=2.5\nClothC=0.25\nClothT0=800\nClothMethod=2\n";
}

// Comment lines, so that what matters lies beyond the first reads.
std::string Comments(std::size_t bytes)
{
    std::string text;
    while (text.size() < bytes) {
        text += "; a comment line that changes nothing\n";
    }
    return text;
}

void ExpectSettings(const ClothSettings &got, const ClothSettings &want)
{
    EXPECT_TRUE(SameBits(got.K0, want.K0)) << "K0 " << Describe(got.K0);
    EXPECT_TRUE(SameBits(got.K1, want.K1)) << "K1 " << Describe(got.K1);
    EXPECT_TRUE(SameBits(got.C, want.C)) << "C " << Describe(got.C);
    EXPECT_EQ(got.T0, want.T0);
    EXPECT_EQ(got.Method, want.Method);
}

// A call that has not returned after this long is taken for a hang.
constexpr auto HangLimit = std::chrono::seconds(30);

// One load of the file at path under the plan, on a thread of its own. On a
// hang the test fails, `unblock` gets one chance to release the call, and if
// that does not help the program ends.
ClothSettings LoadUnderPlan(const fs::path &path, const std::function<void()> &unblock = {})
{
    (void)HostModule::Shared(); // loaded before the plan is armed
    plan.Path = path.string();
    plan.Size = fs::is_regular_file(path) ? static_cast<std::size_t>(fs::file_size(path)) : 0;
    struct Shared {
        std::mutex Lock;
        std::condition_variable Done;
        bool Finished = false;
        ClothSettings Settings{};
        std::u16string Path;
    };
    auto shared = std::make_shared<Shared>();
    shared->Path = HostPath(path);
    std::memset(&shared->Settings, 0x5A, sizeof shared->Settings);

    plan.Armed = true;
    std::thread worker([shared] {
        const char16_t *variable = shared->Path.c_str();
        ClothSettings settings = shared->Settings;
        HostModule::Shared().LoadSettings(&variable, nullptr, nullptr, &settings);
        const std::lock_guard<std::mutex> guard(shared->Lock);
        shared->Settings = settings;
        shared->Finished = true;
        shared->Done.notify_all();
    });
    std::unique_lock<std::mutex> wait(shared->Lock);
    if (!shared->Done.wait_for(wait, HangLimit, [&] { return shared->Finished; })) {
        ADD_FAILURE() << "PluginExecQX71 did not return within " << HangLimit.count() << " s";
        wait.unlock();
        if (unblock) {
            unblock();
        }
        wait.lock();
        if (!shared->Done.wait_for(wait, std::chrono::seconds(10), [&] { return shared->Finished; })) {
            std::cerr << "PluginExecQX71 hangs; ending the test program" << std::endl;
            std::_Exit(1);
        }
    }
    wait.unlock();
    worker.join();
    plan.Armed = false;
    return shared->Settings;
}

// Starts a case afresh: nothing armed, nothing counted.
void ResetPlan(Fault kind)
{
    plan.Kind = kind;
    plan.Fd = -1;
    plan.AppendFd = -1;
    plan.GrowthLeft = 0;
    plan.ShrinkTo = 0;
    plan.Looked = false;
    plan.Opens = 0;
    plan.Reads = 0;
    plan.Seeks = 0;
    plan.BytesRead = 0;
    plan.Signals = 0;
    signalsSeen = 0;
}

// The host's handler of SIGUSR1, set without SA_RESTART, for each test.
class ReaderSystemCalls : public testing::Test {
protected:
    void SetUp() override
    {
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ASSERT_EQ(sigaction(SIGUSR1, &action, &previous_), 0);
    }
    void TearDown() override { sigaction(SIGUSR1, &previous_, nullptr); }

    TempFolder folder_;

private:
    struct sigaction previous_ {};
};

// Interrupted and short reads only delay the reading: the values are those
// of the file, whatever lies before them.
TEST_F(ReaderSystemCalls, InterruptedAndShortReadsGiveTheFileValues)
{
    const struct {
        const char *What;
        Fault Kind;
    } cases[] = {{"interrupted open and reads", Fault::Interrupt}, {"short reads", Fault::ShortReads}};
    const fs::path path = folder_.Write("settings.ini", Comments(40000) + Valid() + Comments(40000));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.What);
        ResetPlan(c.Kind);
        ExpectSettings(LoadUnderPlan(path), FileValues);
        EXPECT_GT(plan.Reads, 2);
        EXPECT_EQ(plan.Signals, signalsSeen);
        EXPECT_EQ(plan.Opens, c.Kind == Fault::Interrupt ? 2 : 1);
    }
}

// A read that fails halfway leaves every field at its default, even those
// whose lines were read before the failure.
TEST_F(ReaderSystemCalls, ReadErrorHalfwayGivesTheDefaults)
{
    const std::string text =
        "[Setup]\nClothK0=7.5\nClothK1=2.5\n" + Comments(100000) + "ClothC=0.25\nClothT0=800\nClothMethod=2\n";
    ResetPlan(Fault::ErrorHalfway);
    ExpectSettings(LoadUnderPlan(folder_.Write("settings.ini", text)), Defaults);
    EXPECT_EQ(plan.BytesRead, text.size() / 2);
}

// Between the reader's look at the path and its open, a FIFO takes the file's
// place: one that holds a valid section from a writer that keeps it open, and
// one without a writer, whose open waits for one unless it must not block.
TEST_F(ReaderSystemCalls, FifoSwappedInBeforeTheOpenGivesTheDefaults)
{
    for (const bool withWriter : {true, false}) {
        SCOPED_TRACE(withWriter ? "FIFO with a writer" : "FIFO without a writer");
        ResetPlan(Fault::SwapAfterLook);
        const fs::path path = folder_.Write("swapped.ini", Valid());
        const fs::path fifo = folder_.Path() / "fifo";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        int reader = -1;
        int writer = -1;
        if (withWriter) {
            reader = static_cast<int>(RealOpen(fifo.c_str(), O_RDONLY | O_NONBLOCK, 0));
            writer = static_cast<int>(RealOpen(fifo.c_str(), O_WRONLY | O_NONBLOCK, 0));
            ASSERT_GE(writer, 0);
            const std::string text = Valid();
            ASSERT_EQ(write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        }
        plan.SwapIn = fifo.string();
        // On a hang: a writer that comes and goes releases a blocked open.
        const auto unblock = [path] {
            const int fd = static_cast<int>(RealOpen(path.c_str(), O_WRONLY | O_NONBLOCK, 0));
            if (fd >= 0) {
                close(fd);
            }
        };
        ExpectSettings(LoadUnderPlan(path, unblock), Defaults);
        EXPECT_TRUE(plan.Looked);
        EXPECT_EQ(plan.Reads + plan.Seeks, 0) << "the FIFO was used";
        for (const int fd : {reader, writer}) {
            if (fd >= 0) {
                close(fd);
            }
        }
        fs::remove(path);
    }
}

// A file that grows while it is read, by 64 MiB in all, the first of it
// setting a value: the reader reads what the file held when the load began
// and not a byte more, and its values are that file's.
TEST_F(ReaderSystemCalls, FileThatGrowsIsReadAsFarAsItsSizeOnceOpen)
{
    // The section stays open and two keys are missing: nothing ends the
    // reading but the end of the file.
    const std::string text = "[Setup]\nClothK0=7.5\nClothK1=2.5\nClothT0=800\n" + Comments(100000);
    const fs::path path = folder_.Write("growing.ini", text);
    ResetPlan(Fault::Grow);
    plan.AppendFd = static_cast<int>(RealOpen(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC, 0));
    ASSERT_GE(plan.AppendFd, 0);
    plan.GrowthLeft = std::size_t{64} << 20;
    ExpectSettings(LoadUnderPlan(path), ClothSettings{7.5, 2.5, Defaults.C, 800, Defaults.Method});
    EXPECT_EQ(plan.BytesRead, text.size());
    EXPECT_GT(fs::file_size(path), text.size()) << "the file did not grow";
    close(plan.AppendFd);
}

// A file that shrinks while it is read ends where its end is then met, and
// the line cut there counts like any last line without its newline: here
// the one that sets ClothC. What followed it is gone.
TEST_F(ReaderSystemCalls, FileThatShrinksKeepsTheKeyOnItsLastLine)
{
    const std::string kept = "[Setup]\nClothK0=7.5\n" + Comments(30000) + "ClothC=0.25";
    const std::string text = kept + "\nClothK1=2.5\nClothT0=800\n" + Comments(30000);
    const fs::path path = folder_.Write("shrinking.ini", text);
    ResetPlan(Fault::Shrink);
    plan.ShrinkTo = kept.size();
    ExpectSettings(LoadUnderPlan(path), ClothSettings{7.5, Defaults.K1, 0.25, Defaults.T0, Defaults.Method});
    EXPECT_GT(plan.Reads, 2);
    EXPECT_EQ(plan.BytesRead, kept.size());
    EXPECT_EQ(fs::file_size(path), kept.size()) << "the file was not cut short";
}

// Only a regular file is opened. Opening alone may act on anything else: a
// FIFO's open waits for a writer or takes a reader's place, a device's may
// start it. So the reader looks first, and leaves a FIFO that holds a valid
// section, a device and a folder unopened, and their values unread.
TEST_F(ReaderSystemCalls, NothingButARegularFileIsOpened)
{
    const fs::path fifo = folder_.Path() / "fifo.ini";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = static_cast<int>(RealOpen(fifo.c_str(), O_RDONLY | O_NONBLOCK, 0));
    const int writer = static_cast<int>(RealOpen(fifo.c_str(), O_WRONLY | O_NONBLOCK, 0));
    ASSERT_GE(writer, 0);
    const std::string text = Valid();
    ASSERT_EQ(write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    const fs::path folder = folder_.Path() / "folder.ini";
    fs::create_directory(folder);

    for (const fs::path &path : {fifo, fs::path("/dev/null"), folder}) {
        SCOPED_TRACE(path.string());
        ResetPlan(Fault::None);
        ExpectSettings(LoadUnderPlan(path), Defaults);
        EXPECT_EQ(plan.Opens, 0) << "opened";
        EXPECT_EQ(plan.Reads + plan.Seeks, 0);
    }
    // A regular file beside them is opened, once.
    ResetPlan(Fault::None);
    ExpectSettings(LoadUnderPlan(folder_.Write("regular.ini", Valid())), FileValues);
    EXPECT_EQ(plan.Opens, 1);
    close(reader);
    close(writer);
}

} // namespace
