#pragma once

#include <atomic>

// Kernels with versions for several x86 instruction sets: each is compiled for the baseline, for
// AVX2 and for AVX-512, and one explicit dispatch, chosen once when the library loads, picks the
// version for every call. The same mechanism serves every x86-64 platform (the loader's ifunc
// resolvers behind target_clones exist on Linux only) and lets tests run each version in turn.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && ! defined(FERROWAVE_NO_VECTOR_CLONES)
 #define FERROWAVE_X86_DISPATCH 1
#else
 #define FERROWAVE_X86_DISPATCH 0
#endif

namespace ferrowave::isa
{

/** The instruction sets the kernels have versions for, in increasing order. Every version
    computes exactly what the baseline computes (the signal path is built without fused
    multiply-adds): only the vector width differs. */
enum class Level : int
{
    baseline = 0, // SSE2 on x86-64, or whatever the target offers elsewhere
    avx2 = 1,
    avx512 = 2,
};

/** The highest level this processor and operating system run: found once, from CPUID and the
    register state the operating system saves (XGETBV). Always baseline off x86-64. */
Level supported() noexcept;

namespace detail
{
    inline std::atomic<int> activeLevel { (int) supported() };
}

/** The level every dispatch uses: supported() unless limitTo lowered it. */
inline Level active() noexcept { return (Level) detail::activeLevel.load (std::memory_order_relaxed); }

/** Makes the kernels use at most `level` (never more than supported()) and returns the level now
    in use. For tests and comparisons of the versions: call it while no block is processed. */
Level limitTo (Level level) noexcept;

/** "baseline", "AVX2" or "AVX-512". */
const char* name (Level level) noexcept;

} // namespace ferrowave::isa

#if FERROWAVE_X86_DISPATCH
 /** Defines `name` params, running nameBody (an always-inlined function of the same parameters)
     compiled for the level in use. */
 #define FERROWAVE_DISPATCHED(name, params, args)                                              \
    __attribute__ ((target ("avx512f"))) static void name##Avx512 params { name##Body args; }  \
    __attribute__ ((target ("avx2"))) static void name##Avx2 params { name##Body args; }       \
    void name params                                                                           \
    {                                                                                          \
        switch (::ferrowave::isa::active())                                                    \
        {                                                                                      \
            case ::ferrowave::isa::Level::avx512: return name##Avx512 args;                    \
            case ::ferrowave::isa::Level::avx2:   return name##Avx2 args;                      \
            case ::ferrowave::isa::Level::baseline: break;                                     \
        }                                                                                      \
        name##Body args;                                                                       \
    }
#else
 #define FERROWAVE_DISPATCHED(name, params, args) \
    void name params { name##Body args; }
#endif
