// Which kernel the step uses: the widest that the processor has and the
// operating system enables, unless CLOTH_SIMD asks for a narrower one. The
// choice is made once, when the module loads, and never changes.
#include "dynamics/Kernel.h"

#include <cpuid.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace cloth {

namespace {

// XCR0: the register state that the operating system saves and restores.
std::uint64_t EnabledState() noexcept
{
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

bool Has(unsigned reg, unsigned bit) noexcept
{
    return ((reg >> bit) & 1U) != 0;
}

} // namespace

unsigned SupportedPaths() noexcept
{
    unsigned paths = 1U << static_cast<unsigned>(SimdPath::Sse2);
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || !Has(ecx, 27) || !Has(ecx, 28)) {
        return paths; // no OSXSAVE (so no XGETBV) or no AVX
    }
    const std::uint64_t state = EnabledState();
    constexpr std::uint64_t ymmState = 0x6;  // SSE and AVX halves
    constexpr std::uint64_t zmmState = 0xE6; // those, the k registers and both ZMM parts
    if ((state & ymmState) != ymmState || __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) {
        return paths;
    }
    if (Has(ebx, 5)) { // AVX2
        paths |= 1U << static_cast<unsigned>(SimdPath::Avx2);
        // AVX-512 F (bit 16), DQ (17) and VL (31).
        if (Has(ebx, 16) && Has(ebx, 17) && Has(ebx, 31) && (state & zmmState) == zmmState) {
            paths |= 1U << static_cast<unsigned>(SimdPath::Avx512);
        }
    }
    return paths;
}

SimdPath ChoosePath(const char *request, unsigned supported) noexcept
{
    int widest = SimdPathCount - 1;
    for (int path = 0; request != nullptr && path < SimdPathCount; ++path) {
        if (std::strcmp(request, KernelOf(static_cast<SimdPath>(path)).Name) == 0) {
            widest = path;
        }
    }
    for (int path = widest; path > 0; --path) {
        if (((supported >> path) & 1U) != 0) {
            return static_cast<SimdPath>(path);
        }
    }
    return SimdPath::Sse2;
}

const Kernel &KernelOf(SimdPath path) noexcept
{
    switch (path) {
    case SimdPath::Avx512:
        return Avx512Kernel;
    case SimdPath::Avx2:
        return Avx2Kernel;
    default:
        return Sse2Kernel;
    }
}

namespace {

// Read once while the module loads, like the decimal separator; a host that
// changes CLOTH_SIMD later changes nothing.
const SimdPath LoadedPath = ChoosePath(std::getenv("CLOTH_SIMD"), SupportedPaths());

} // namespace

SimdPath ChosenPath() noexcept
{
    return LoadedPath;
}

} // namespace cloth
