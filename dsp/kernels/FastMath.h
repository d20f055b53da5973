#pragma once

#include <cstdint>
#include <cstring>

namespace ferrowave::fastmath
{

/** Branch-free single-precision logarithm and exponential for whole-buffer passes and for the
    vector kernels. Written as plain arithmetic on the float's bits, once, for a float or for a
    vector of floats (Arithmetic below says how each type reaches its bits), so the compiler
    vectorises the loops that call the scalar versions and every lane of a vector version computes
    exactly what the scalar one does. Both stay within a few units in the last place of
    std::log10 and std::exp for the ranges the signal path uses (normal positive inputs for the
    logarithm; arguments within -87 to 88 for the exponential, beyond which results clamp to the
    smallest or largest normal float). */

#define FERROWAVE_FASTMATH_INLINE inline __attribute__ ((always_inline))

inline float bitsToFloat (std::int32_t bits) noexcept { float f; std::memcpy (&f, &bits, sizeof f); return f; }
inline std::int32_t floatToBits (float f) noexcept { std::int32_t bits; std::memcpy (&bits, &f, sizeof bits); return bits; }

/** How a floating-point type F reaches its bits: Int, the integers of F's width; bits and
    fromBits, reinterpretations; toFloat and toInt, value conversions; clamp, a clamp with NaN
    passed through. The vector types specialise it where they are defined. */
template <typename F>
struct Arithmetic;

template <>
struct Arithmetic<float>
{
    using Int = std::int32_t;
    static FERROWAVE_FASTMATH_INLINE Int bits (float x) noexcept { return floatToBits (x); }
    static FERROWAVE_FASTMATH_INLINE float fromBits (Int bits) noexcept { return bitsToFloat (bits); }
    static FERROWAVE_FASTMATH_INLINE float toFloat (Int i) noexcept { return (float) i; }
    static FERROWAVE_FASTMATH_INLINE Int toInt (float x) noexcept { return (Int) x; }
    static FERROWAVE_FASTMATH_INLINE float clamp (float x, float low, float high) noexcept
    {
        return x < low ? low : (x > high ? high : x);
    }
};

/** Natural logarithm of a positive normal float. The mantissa is brought to [sqrt(0.5), sqrt(2))
    and ln(m) = 2 atanh ((m - 1) / (m + 1)) summed to the t^9 term (error below 1e-9). */
template <typename F>
FERROWAVE_FASTMATH_INLINE F logOf (F x) noexcept
{
    using A = Arithmetic<F>;
    using Int = typename A::Int;
    const Int bits = A::bits (x);
    const Int mantissa = bits & 0x007fffff;
    // m in [1, 2) lies above sqrt(2) exactly when its mantissa bits exceed those of 1.41421356f;
    // such an m is halved by giving it the exponent of [0.5, 1) instead. Written as a mask
    // (all ones when above) rather than a condition, so the compiler keeps a single m, and a
    // single division below, instead of working out both cases and choosing afterwards.
    const Int highMask = (0x003504f3 - mantissa) >> 31;
    const Int exponent = ((bits >> 23) & 0xff) - 127 - highMask;
    const F m = A::fromBits (mantissa | (0x3f800000 + (highMask & -0x00800000)));

    const F t = (m - 1.0f) / (m + 1.0f);
    const F t2 = t * t;
    const F series = 1.0f + t2 * (1.0f / 3.0f + t2 * (1.0f / 5.0f + t2 * (1.0f / 7.0f + t2 * (1.0f / 9.0f))));
    constexpr float ln2 = 0.693147181f;
    return A::toFloat (exponent) * ln2 + 2.0f * t * series;
}

/** 20 * log10 (x) for a positive normal float. */
template <typename F>
FERROWAVE_FASTMATH_INLINE F amplitudeToDbOf (F x) noexcept
{
    constexpr float twentyOverLn10 = 8.68588964f; // 20 / ln (10)
    return twentyOverLn10 * logOf (x);
}

/** e^x: 2^n by the exponent bits times e^f, |f| <= ln2 / 2, by its Taylor series to the 7th
    power (error below 1e-8). */
template <typename F>
FERROWAVE_FASTMATH_INLINE F expOf (F x) noexcept
{
    using A = Arithmetic<F>;
    constexpr float log2e = 1.44269504f;
    constexpr float roundingShift = 12582912.0f; // 1.5 * 2^23: adding and subtracting rounds to an integer
    x = A::clamp (x, -87.0f, 88.0f);
    const F n = (x * log2e + roundingShift) - roundingShift;
    // f = x - n ln2 with ln2 split in two (Cody and Waite) so the reduction loses no precision.
    const F f = (x - n * 0.693145752f) - n * 1.42860677e-6f;
    const F p = 1.0f + f * (1.0f + f * (0.5f + f * (1.0f / 6.0f + f * (1.0f / 24.0f + f * (1.0f / 120.0f
                + f * (1.0f / 720.0f + f * (1.0f / 5040.0f)))))));
    return p * A::fromBits ((A::toInt (n) + 127) << 23);
}

inline float log (float x) noexcept { return logOf (x); }
inline float amplitudeToDb (float x) noexcept { return amplitudeToDbOf (x); }
inline float exp (float x) noexcept { return expOf (x); }

} // namespace ferrowave::fastmath
