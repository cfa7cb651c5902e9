// SPDX-License-Identifier: MIT
// The four exported calls on a host thread with a 64 KiB stack. Hosts run
// plug-in work on pool threads, and some give them small stacks; a call that
// needs more than the thread has crashes the host.
//
// The calls run on a thread created with a 64 KiB stack: a pthread stack
// size on Linux, a 64 KiB reservation on Windows. Before the calls the
// thread fills its unused stack with a pattern, afterwards it finds the
// deepest byte the calls changed, which must lie within the top 64 KiB less
// the pages that Windows keeps at the bottom of a stack for its guard. Wine
// gives every thread at least 1 MiB, so there this measure alone holds the
// calls to 64 KiB. The results must equal those of the same calls on the
// test's main thread.
#include "GuardedRecords.h"
#include "HostModule.h"
#include "TempFiles.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace {

using clothtest::HostModule;

constexpr std::size_t StackBytes = std::size_t{64} * 1024;
// The bottom of the 64 KiB that the calls must leave alone: Windows keeps
// the last pages of a stack for its guard page and for handling overflow.
constexpr std::size_t Reserve = std::size_t{12} * 1024;
constexpr unsigned char Pattern = 0xC5;

// ---- The calls' records, prepared on the main thread -----------------------

constexpr std::int32_t Side = 4;
constexpr std::size_t SidePoints = std::size_t{Side} * Side;

// A Side x Side sheet of particles 0.1 apart with structural springs
// slightly stretched, one corner pinned.
class SmallCloth {
public:
    SmallCloth() : particles_(SidePoints)
    {
        links_.resize(particles_.Size());
        for (std::int32_t j = 0; j < Side; ++j) {
            for (std::int32_t i = 0; i < Side; ++i) {
                const std::size_t k = (static_cast<std::size_t>(j) * Side) + static_cast<std::size_t>(i);
                ClothParticle &p = particles_[k];
                p.Pos = Dbl3D{0.1 * i, 0.1 * j, 0.0};
                p.Pinned = k == 0 ? 1 : 0;
                const auto add = [&](std::int32_t ni, std::int32_t nj) {
                    if (ni >= 0 && ni < Side && nj >= 0 && nj < Side) {
                        SpringLink link{};
                        link.Index = (nj * Side) + ni;
                        link.RestLength = 0.09;
                        links_[k].push_back(link);
                    }
                };
                add(i - 1, j);
                add(i + 1, j);
                add(i, j - 1);
                add(i, j + 1);
                p.LinkCount = static_cast<std::int32_t>(links_[k].size());
                p.Links = links_[k].data();
            }
        }
    }

    [[nodiscard]] ClothParticle *const *Variable() const { return particles_.Variable(); }

    [[nodiscard]] std::vector<unsigned char> StateBytes() const { return particles_.StateBytes(); }

private:
    clothtest::HostParticles particles_;
    std::vector<std::vector<SpringLink>> links_;
};

// Every record the four calls work on, and what they give back.
struct FourCalls {
    const char16_t *path = nullptr;
    const char16_t *identity = nullptr;
    ClothSettings settings{};
    std::array<SmallCloth, 3> cloths; // one per method
    clothtest::HostParticles gridParticles{SidePoints};
    clothtest::HostGrid grid{GridSheet, Side, Side, Side};
    // The calls' stack use, when they ran on the small thread.
    std::size_t deepest = 0;    // bytes from the top of the stack
    bool reachedBottom = false; // the calls wrote into the unpainted bottom

    explicit FourCalls(const char16_t *settingsPath) : path(settingsPath)
    {
        for (std::size_t k = 0; k < gridParticles.Size(); ++k) {
            gridParticles[k].Pos = Dbl3D{0.5 * static_cast<double>(k), -1.0, 2.0};
        }
    }

    // The calls alone, nothing else: this is what runs on the small stack.
    void Make()
    {
        const HostModule &module = HostModule::Shared();
        identity = module.Name();
        module.LoadSettings(&path, nullptr, nullptr, &settings);
        for (std::size_t m = 0; m < cloths.size(); ++m) {
            const ClothSettings method{20.0, 2.5, 0.5, 800, static_cast<std::int32_t>(m)};
            module.Step(nullptr, cloths[m].Variable(), &method);
        }
        module.WriteGrid(grid.Record(), gridParticles.Variable());
    }
};

// ---- The small thread --------------------------------------------------------

// The stack of the running thread: its lowest address and one past its top.
void StackBounds(unsigned char *&low, unsigned char *&high)
{
#ifdef _WIN32
    ULONG_PTR lowLimit = 0;
    ULONG_PTR highLimit = 0;
    GetCurrentThreadStackLimits(&lowLimit, &highLimit);
    low = reinterpret_cast<unsigned char *>(lowLimit);
    high = reinterpret_cast<unsigned char *>(highLimit);
#else
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    void *address = nullptr;
    std::size_t size = 0;
    pthread_attr_getstack(&attributes, &address, &size);
    pthread_attr_destroy(&attributes);
    low = static_cast<unsigned char *>(address);
    high = low + size;
#endif
}

// Fills the stack from below the caller's frame down to low, from the top
// down, so that a Windows stack commits its pages in order. The memory is
// this thread's own stack, unused at this point; the sanitizers would take
// the writes below the stack pointer for stray ones.
__attribute__((noinline, no_sanitize("address", "thread"))) unsigned char *Paint(const unsigned char *low)
{
    unsigned char *top = static_cast<unsigned char *>(__builtin_frame_address(0)) - 1024;
    for (volatile unsigned char *p = top; p > low;) {
        *--p = Pattern;
    }
    return top;
}

// The lowest address in [low, top) that no longer holds the pattern.
__attribute__((noinline, no_sanitize("address", "thread"))) unsigned char *DeepestChange(unsigned char *low,
                                                                                         const unsigned char *top)
{
    volatile unsigned char *p = low;
    while (p < top && *p == Pattern) {
        ++p;
    }
    return const_cast<unsigned char *>(p);
}

void RunOnThisStack(FourCalls &calls)
{
    unsigned char *low = nullptr;
    unsigned char *high = nullptr;
    StackBounds(low, high);
    // The whole stack, which Wine makes larger than asked, except its bottom.
    unsigned char *const bottom = low + Reserve;
    unsigned char *const top = Paint(bottom);
    calls.Make();
    unsigned char *const deepest = DeepestChange(bottom, top);
    calls.deepest = static_cast<std::size_t>(high - deepest);
    calls.reachedBottom = deepest == bottom;
}

#ifdef _WIN32
DWORD WINAPI SmallThread(void *argument)
{
    RunOnThisStack(*static_cast<FourCalls *>(argument));
    return 0;
}

bool RunOnSmallThread(FourCalls &calls)
{
    HANDLE thread = CreateThread(nullptr, StackBytes, SmallThread, &calls, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) {
        return false;
    }
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return true;
}
#else
void *SmallThread(void *argument)
{
    RunOnThisStack(*static_cast<FourCalls *>(argument));
    return nullptr;
}

bool RunOnSmallThread(FourCalls &calls)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    const bool sized = pthread_attr_setstacksize(&attributes, StackBytes) == 0;
    pthread_t thread{};
    const bool started = sized && pthread_create(&thread, &attributes, SmallThread, &calls) == 0;
    pthread_attr_destroy(&attributes);
    if (started) {
        pthread_join(thread, nullptr);
    }
    return started;
}
#endif

TEST(SmallStack, FourCallsFitIn64KiBAndGiveTheMainThreadsResults)
{
    clothtest::TempFolder folder;
    const std::u16string path = clothtest::HostPath(
        folder.Write("[Setup]\r\nClothK0=20\r\nClothK1=2.5\r\nClothC=0.5\r\nClothT0=800\r\nClothMethod=2\r\n"));
    FourCalls onMain(path.c_str());
    onMain.Make();
    FourCalls onSmall(path.c_str());
    ASSERT_TRUE(RunOnSmallThread(onSmall)) << "no thread with a 64 KiB stack";

    std::cout << "deepest stack use of the four calls: " << onSmall.deepest << " bytes of " << StackBytes << "\n";
    RecordProperty("DeepestStackBytes", std::to_string(onSmall.deepest));
    EXPECT_FALSE(onSmall.reachedBottom) << "the calls reached the bottom of the stack";
    EXPECT_LE(onSmall.deepest, StackBytes - Reserve)
        << "the calls need more than a 64 KiB stack holds above its last " << Reserve / 1024 << " KiB";

    EXPECT_EQ(onSmall.identity, onMain.identity);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(onSmall.settings.K0), std::bit_cast<std::uint64_t>(onMain.settings.K0));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(onSmall.settings.K1), std::bit_cast<std::uint64_t>(onMain.settings.K1));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(onSmall.settings.C), std::bit_cast<std::uint64_t>(onMain.settings.C));
    EXPECT_EQ(onSmall.settings.T0, onMain.settings.T0);
    EXPECT_EQ(onSmall.settings.Method, onMain.settings.Method);
    EXPECT_EQ(onMain.settings.K0, 20.0) << "the settings file was not read";
    for (std::size_t m = 0; m < onMain.cloths.size(); ++m) {
        EXPECT_TRUE(onSmall.cloths[m].StateBytes() == onMain.cloths[m].StateBytes()) << "Method " << m;
    }
    EXPECT_TRUE(onSmall.grid.Bytes() == onMain.grid.Bytes());
}

} // namespace
