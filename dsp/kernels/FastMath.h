#pragma once

#include <cstdint>
#include <cstring>

namespace ferrowave::fastmath
{

/** Branch-free single-precision logarithm and exponential for whole-buffer passes. Written as
    plain arithmetic on the float's bits so the compiler vectorises the loops that call them.
    Both stay within a few units in the last place of std::log10 and std::exp for the ranges the
    signal path uses (normal positive inputs for the logarithm; arguments within -87 to 88 for the
    exponential, beyond which results clamp to the smallest or largest normal float). */

inline float bitsToFloat (std::int32_t bits) noexcept { float f; std::memcpy (&f, &bits, sizeof f); return f; }
inline std::int32_t floatToBits (float f) noexcept { std::int32_t bits; std::memcpy (&bits, &f, sizeof bits); return bits; }

/** Natural logarithm of a positive normal float. The mantissa is brought to [sqrt(0.5), sqrt(2))
    and ln(m) = 2 atanh ((m - 1) / (m + 1)) summed to the t^9 term (error below 1e-9). */
inline float log (float x) noexcept
{
    const std::int32_t bits = floatToBits (x);
    const std::int32_t mantissa = bits & 0x007fffff;
    // m in [1, 2) lies above sqrt(2) exactly when its mantissa bits exceed those of 1.41421356f;
    // such an m is halved by giving it the exponent of [0.5, 1) instead. Written as a mask
    // (all ones when above) rather than a condition, so the compiler keeps a single m, and a
    // single division below, instead of working out both cases and choosing afterwards.
    const std::int32_t highMask = (0x003504f3 - mantissa) >> 31;
    const std::int32_t exponent = ((bits >> 23) & 0xff) - 127 - highMask;
    const float m = bitsToFloat (mantissa | (0x3f800000 + (highMask & -0x00800000)));

    const float t = (m - 1.0f) / (m + 1.0f);
    const float t2 = t * t;
    const float series = 1.0f + t2 * (1.0f / 3.0f + t2 * (1.0f / 5.0f + t2 * (1.0f / 7.0f + t2 * (1.0f / 9.0f))));
    constexpr float ln2 = 0.693147181f;
    return (float) exponent * ln2 + 2.0f * t * series;
}

/** 20 * log10 (x) for a positive normal float. */
inline float amplitudeToDb (float x) noexcept
{
    constexpr float twentyOverLn10 = 8.68588964f; // 20 / ln (10)
    return twentyOverLn10 * log (x);
}

/** e^x: 2^n by the exponent bits times e^f, |f| <= ln2 / 2, by its Taylor series to the 7th
    power (error below 1e-8). */
inline float exp (float x) noexcept
{
    constexpr float log2e = 1.44269504f;
    constexpr float roundingShift = 12582912.0f; // 1.5 * 2^23: adding and subtracting rounds to an integer
    x = x < -87.0f ? -87.0f : (x > 88.0f ? 88.0f : x);
    const float n = (x * log2e + roundingShift) - roundingShift;
    // f = x - n ln2 with ln2 split in two (Cody and Waite) so the reduction loses no precision.
    const float f = (x - n * 0.693145752f) - n * 1.42860677e-6f;
    const float p = 1.0f + f * (1.0f + f * (0.5f + f * (1.0f / 6.0f + f * (1.0f / 24.0f + f * (1.0f / 120.0f
                    + f * (1.0f / 720.0f + f * (1.0f / 5040.0f)))))));
    return p * bitsToFloat (((std::int32_t) n + 127) << 23);
}

} // namespace ferrowave::fastmath
