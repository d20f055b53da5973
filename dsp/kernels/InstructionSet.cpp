#include "dsp/kernels/InstructionSet.h"

#include <algorithm>

#if FERROWAVE_X86_DISPATCH
 #include <cpuid.h>
#endif

namespace ferrowave::isa
{

namespace
{
#if FERROWAVE_X86_DISPATCH
    /** The register state the operating system saves on a context switch (XCR0). */
    unsigned long long enabledRegisterState() noexcept
    {
        unsigned int low = 0, high = 0;
        __asm__ volatile ("xgetbv" : "=a" (low), "=d" (high) : "c" (0));
        return ((unsigned long long) high << 32) | low;
    }

    Level detect() noexcept
    {
        unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
        if (__get_cpuid (1, &eax, &ebx, &ecx, &edx) == 0)
            return Level::baseline;
        const bool osSavesVectors = (ecx & bit_OSXSAVE) != 0;
        const bool hasAvx = (ecx & bit_AVX) != 0;
        if (! osSavesVectors || ! hasAvx)
            return Level::baseline;

        // An instruction set is usable only if the operating system also saves its registers:
        // XMM and YMM (bits 1, 2) for AVX2; the mask registers and the upper ZMM halves and
        // registers (bits 5 to 7) as well for AVX-512.
        const auto state = enabledRegisterState();
        constexpr unsigned long long ymmState = 0x6, zmmState = 0xe0;
        if ((state & ymmState) != ymmState)
            return Level::baseline;

        if (__get_cpuid_count (7, 0, &eax, &ebx, &ecx, &edx) == 0 || (ebx & bit_AVX2) == 0)
            return Level::baseline;
        if ((ebx & bit_AVX512F) != 0 && (state & zmmState) == zmmState)
            return Level::avx512;
        return Level::avx2;
    }
#else
    Level detect() noexcept { return Level::baseline; }
#endif
}

Level supported() noexcept
{
    static const Level level = detect();
    return level;
}

Level limitTo (Level level) noexcept
{
    const auto limited = std::min ((int) level, (int) supported());
    detail::activeLevel.store (limited, std::memory_order_relaxed);
    return (Level) limited;
}

const char* name (Level level) noexcept
{
    switch (level)
    {
        case Level::avx512: return "AVX-512";
        case Level::avx2: return "AVX2";
        case Level::baseline: break;
    }
    return "baseline";
}

} // namespace ferrowave::isa
