#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

namespace ferrowave
{

/** Number of frequency bands, A (lowest) to H (highest). Every per-band array uses this order. */
constexpr int numBands = 8;

/** ln (10) / 20 in single precision: e^(dB * ln10Over20) turns decibels into a gain. */
constexpr float ln10Over20 = 0.115129255f;

/** Smallest amplitude the decibel conversion looks at (-420 dB); keeps every logarithm finite. */
constexpr float amplitudeFloor = 1e-21f;

/** Lowest level or loudness any meter reports. */
constexpr float levelFloorDb = -200.0f;

/** 20 * log10 (max (|x|, 1e-21)). */
inline float amplitudeToDb (float x) noexcept
{
    return 20.0f * std::log10 (std::max (std::abs (x), amplitudeFloor));
}

/** The [7/6] Pade approximant of tanh, unclamped: it passes 1 near y = 5 and keeps growing slowly
    (towards y / 28), which both the saturation curve and the gain matchers' step limiter rely on. */
inline float tanhP (float y) noexcept
{
    const float y2 = y * y;
    const float y4 = y2 * y2;
    const float y6 = y4 * y2;
    const float numerator = 135135.0f + 17325.0f * y2 + 378.0f * y4 + y6;
    const float denominator = 135135.0f + 62370.0f * y2 + 3150.0f * y4 + 28.0f * y6;
    return y * numerator / denominator;
}

/** Multiplies numSamples samples by a gain moving linearly from startGain (first sample) towards
    endGain (reached one sample after the last), each sample's gain computed from its index so the
    loop has no chain from one sample to the next. */
void applyGainRamp (float* samples, int numSamples, float startGain, float endGain) noexcept;

/** Tolerant float comparison: equal within FLT_MIN absolutely or one epsilon relative to the
    larger magnitude; values that are not finite compare exactly. */
inline bool approximatelyEqual (float a, float b) noexcept
{
    if (! (std::isfinite (a) && std::isfinite (b)))
        return a == b;
    const float difference = std::abs (a - b);
    return difference <= FLT_MIN || difference <= FLT_EPSILON * std::max (std::abs (a), std::abs (b));
}

/** Asks for the cache line holding `address` ahead of its use. A hint only: it never faults and
    changes no result. */
inline void prefetchLine (const void* address) noexcept
{
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch (address);
    // The hint changes no memory, so the optimiser would count a function that only prefetches
    // as free of effects and drop calls to it; this empty statement, which emits nothing, keeps
    // them.
    asm volatile ("" : : "r" (address));
#else
    (void) address;
#endif
}

/** Sizes `storage` to hold `count` floats from an `alignment`-byte boundary on (a power of two)
    and returns that start. Vector code and FFTW's vector plans need such starts. */
inline float* alignedFloats (std::vector<float>& storage, size_t count, size_t alignment)
{
    const size_t slack = alignment / sizeof (float);
    storage.assign (count + slack, 0.0f);
    const auto address = reinterpret_cast<std::uintptr_t> (storage.data());
    const auto misalignment = address % alignment;
    return storage.data() + (misalignment == 0 ? 0 : (alignment - misalignment) / sizeof (float));
}

/** The one-pole smoothing coefficient 1 - e^(-1 / (seconds * rate)), exponential in double,
    clamped to [0, 1]; 1 when the time constant is too short to mean anything. */
inline float onePoleCoeff (double seconds, double sampleRate) noexcept
{
    const double samples = seconds * sampleRate;
    if (! (samples > 0.0))
        return 1.0f;
    const auto coeff = (float) (1.0 - std::exp (-1.0 / samples));
    return std::min (1.0f, std::max (0.0f, coeff));
}

} // namespace ferrowave
