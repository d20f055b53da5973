#pragma once

#include "dsp/kernels/FastMath.h"
#include "dsp/kernels/InstructionSet.h"

#include <cstdint>
#include <cstring>

// Vector types and helpers for hand-vectorised kernels, written with the compilers' vector
// extensions (GCC and Clang) so one source serves SSE, AVX2 and NEON builds alike.

// The helpers, and the kernels of the files that include this header, take and return vectors by
// value between always-inlined functions, so the note that such calls would change the ABI under
// other instruction sets does not apply. Include this header in kernel sources only.
#if defined(__GNUC__) && ! defined(__clang__)
 #pragma GCC diagnostic ignored "-Wpsabi"
#endif

#define FERROWAVE_ALWAYS_INLINE inline __attribute__ ((always_inline))

namespace ferrowave::vec
{

#if FERROWAVE_X86_DISPATCH
using Float16 = float __attribute__ ((vector_size (64)));
using Mask16 = std::int32_t __attribute__ ((vector_size (64)));
#endif

using Float4 = float __attribute__ ((vector_size (16)));
using Mask4 = std::int32_t __attribute__ ((vector_size (16)));
using Float8 = float __attribute__ ((vector_size (32)));
using Mask8 = std::int32_t __attribute__ ((vector_size (32)));

/** A vector from memory of any alignment. */
template <typename V>
FERROWAVE_ALWAYS_INLINE V load (const void* p) noexcept
{
    V v;
    std::memcpy (&v, p, sizeof v);
    return v;
}

template <typename V>
FERROWAVE_ALWAYS_INLINE void store (void* p, V v) noexcept
{
    std::memcpy (p, &v, sizeof v);
}

/** Per lane: m ? a : b (m all ones or all zeros per lane). */
template <typename V, typename M>
FERROWAVE_ALWAYS_INLINE V select (M m, V a, V b) noexcept
{
    return (V) ((m & (M) a) | (~m & (M) b));
}

/** Per lane: std::max (a, b), which is b only where a < b. */
template <typename V, typename M>
FERROWAVE_ALWAYS_INLINE V maxOf (V a, V b) noexcept
{
    return select<V, M> (a < b, b, a);
}

template <typename V>
FERROWAVE_ALWAYS_INLINE V splat (float x) noexcept
{
    return V {} + x;
}

/** The reinterpretations and conversions the fast logarithm and exponential need, per lane. */
template <typename V, typename M>
struct VectorArithmetic
{
    using Int = M;
    static FERROWAVE_ALWAYS_INLINE M bits (V x) noexcept { return (M) x; }
    static FERROWAVE_ALWAYS_INLINE V fromBits (M bits) noexcept { return (V) bits; }
    static FERROWAVE_ALWAYS_INLINE V toFloat (M i) noexcept { return __builtin_convertvector (i, V); }
    static FERROWAVE_ALWAYS_INLINE M toInt (V x) noexcept { return __builtin_convertvector (x, M); }
    static FERROWAVE_ALWAYS_INLINE V clamp (V x, float low, float high) noexcept
    {
        return select<V, M> (x < low, splat<V> (low), select<V, M> (x > high, splat<V> (high), x));
    }
};

} // namespace ferrowave::vec

namespace ferrowave::fastmath
{
template <> struct Arithmetic<vec::Float4> : vec::VectorArithmetic<vec::Float4, vec::Mask4> {};
template <> struct Arithmetic<vec::Float8> : vec::VectorArithmetic<vec::Float8, vec::Mask8> {};
#if FERROWAVE_X86_DISPATCH
template <> struct Arithmetic<vec::Float16> : vec::VectorArithmetic<vec::Float16, vec::Mask16> {};
#endif
} // namespace ferrowave::fastmath
