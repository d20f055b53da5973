#include "dsp/kernels/BandLanes.h"

#include "dsp/DspHelpers.h"
#include "dsp/kernels/FastMath.h"
#include "dsp/kernels/VectorTypes.h"

#if defined(__x86_64__)
 #include <immintrin.h>
#endif

#include <juce_core/juce_core.h>


// The kernels are written once over a vector type and built once per instruction set on x86-64
// (every platform there, see InstructionSet.h): with 4-lane vectors for the baseline, 8-lane ones
// for AVX2 and 16-lane ones for AVX-512 (all without fused multiply-adds, so every result stays
// that of the baseline build), chosen once when the library loads.

namespace ferrowave::lanes
{

namespace
{
    using namespace ferrowave::vec;

    /** fastmath::amplitudeToDb (max (|x|, amplitudeFloor)) per lane. */
    template <typename V, typename M>
    FERROWAVE_ALWAYS_INLINE V levelDb (V x) noexcept
    {
        const V magnitude = (V) ((M) x & 0x7fffffff);
        return fastmath::amplitudeToDbOf (select<V, M> (magnitude < amplitudeFloor, splat<V> (amplitudeFloor), magnitude));
    }

    /** Whether any lane of m, a mask of comparisons (each lane all ones or all zeros), is set.
        The branches that ask it sit inside the per-sample loops, so it should be one test of the
        lanes' sign bits (or of a mask register), not the halves folded together, which took a
        dozen instructions per sample. GCC gets the instruction from the intrinsics below; they
        are not forced inline because the kernels' templates carry no instruction set of their
        own, and GCC inlines them once a template is inside the kernel built for AVX2 or
        AVX-512. Clang rejects such a call before inlining, and has a reduction of its own. */
#if defined(__x86_64__) && ! defined(__clang__)
    FERROWAVE_ALWAYS_INLINE bool anyLane (Mask4 m) noexcept
    {
        return _mm_movemask_ps ((__m128) m) != 0;
    }

    __attribute__ ((target ("avx2"))) inline bool anyLane (Mask8 m) noexcept
    {
        return _mm256_movemask_ps ((__m256) m) != 0;
    }

    __attribute__ ((target ("avx512f"))) inline bool anyLane (Mask16 m) noexcept
    {
        return _mm512_test_epi32_mask ((__m512i) m, (__m512i) m) != 0;
    }
#elif defined(__clang__) && __has_builtin(__builtin_reduce_or)
    template <typename M>
    FERROWAVE_ALWAYS_INLINE bool anyLane (M m) noexcept
    {
        return __builtin_reduce_or (m) != 0;
    }
#else
    template <typename M>
    FERROWAVE_ALWAYS_INLINE bool anyLane (M m) noexcept
    {
        if constexpr (sizeof (M) == 64)
            return anyLane (__builtin_shufflevector (m, m, 0, 1, 2, 3, 4, 5, 6, 7) | __builtin_shufflevector (m, m, 8, 9, 10, 11, 12, 13, 14, 15));
        else if constexpr (sizeof (M) == 32)
            return anyLane (__builtin_shufflevector (m, m, 0, 1, 2, 3) | __builtin_shufflevector (m, m, 4, 5, 6, 7));
        else
        {
            const M pairs = m | __builtin_shufflevector (m, m, 2, 3, 0, 1);
            return (pairs[0] | pairs[1]) != 0;
        }
    }
#endif

    //==============================================================================
    template <typename V, typename M>
    struct Compressor
    {
        static constexpr int lanesPerVector = (int) (sizeof (V) / sizeof (float));
        static constexpr int vectors = width / lanesPerVector;

        /** One vector's share of the settings, loaded once per chunk. */
        struct Settings
        {
            V offset, slope, release, gateThreshold, gateRange, stage2Offset, stage3Offset;
            V peakFall, refFall, refFastFall, refCoeff, attack, gateRelease, ceiling, bleed;
            V kneeScale, kneeHalfWidth, riseThreshold, floorDb, delayAlpha;
            M gateActive, delayOn, delayWhole;

            FERROWAVE_ALWAYS_INLINE explicit Settings (const CompressorSettings& s, int k) noexcept
            {
                const int at = k * lanesPerVector;
                offset = load<V> (s.offset + at);
                slope = load<V> (s.slope + at);
                release = load<V> (s.release + at);
                gateThreshold = load<V> (s.gateThreshold + at);
                gateRange = load<V> (s.gateRange + at);
                stage2Offset = load<V> (s.stage2Offset + at);
                stage3Offset = load<V> (s.stage3Offset + at);
                peakFall = load<V> (s.peakFall + at);
                refFall = load<V> (s.refFall + at);
                refFastFall = load<V> (s.refFastFall + at);
                refCoeff = load<V> (s.refCoeff + at);
                attack = load<V> (s.attack + at);
                gateRelease = load<V> (s.gateRelease + at);
                ceiling = load<V> (s.ceiling + at);
                bleed = load<V> (s.bleed + at);
                kneeScale = load<V> (s.kneeScale + at);
                kneeHalfWidth = load<V> (s.kneeHalfWidth + at);
                riseThreshold = load<V> (s.riseThreshold + at);
                floorDb = load<V> (s.floorDb + at);
                delayAlpha = load<V> (s.delayAlpha + at);
                gateActive = load<M> (s.gateActive + at);
                delayOn = load<M> (s.delayOn + at);
                delayWhole = load<M> (s.delayWhole + at);
            }
        };

        struct State
        {
            V peak, hold, reference, gate, reduction, target, overshoot, delayed;

            FERROWAVE_ALWAYS_INLINE explicit State (const CompressorState& c, int k) noexcept
            {
                const int at = k * lanesPerVector;
                peak = load<V> (c.peak + at);
                hold = load<V> (c.hold + at);
                reference = load<V> (c.reference + at);
                gate = load<V> (c.gate + at);
                reduction = load<V> (c.reduction + at);
                target = load<V> (c.target + at);
                overshoot = load<V> (c.overshoot + at);
                delayed = load<V> (c.delayed + at);
            }

            FERROWAVE_ALWAYS_INLINE void saveTo (CompressorState& c, int k) const noexcept
            {
                const int at = k * lanesPerVector;
                store (c.peak + at, peak);
                store (c.hold + at, hold);
                store (c.reference + at, reference);
                store (c.gate + at, gate);
                store (c.reduction + at, reduction);
                store (c.target + at, target);
                store (c.overshoot + at, overshoot);
                store (c.delayed + at, delayed);
            }
        };

        /** The soft-knee gain computer: 0 below -W, a (v + W)^2 / 2K inside the knee, a v above.
            The division by 2K is a multiplication by its reciprocal (exact for the 4 dB knee,
            where 1 / 2K is a power of two; within an ulp otherwise): three divisions per sample
            would be the slowest part of the whole recurrence. */
        static FERROWAVE_ALWAYS_INLINE V gainComputer (V v, const Settings& s) noexcept
        {
            const V shifted = v + s.kneeHalfWidth;
            const V knee = s.slope * shifted * shifted * s.kneeScale;
            return select<V, M> (v < -s.kneeHalfWidth, V {}, select<V, M> (v <= s.kneeHalfWidth, knee, s.slope * v));
        }

        static FERROWAVE_ALWAYS_INLINE void followPeaks (float* levels, float* peaks, int numSamples,
                                                         CompressorState& state, const CompressorSettings& settings) noexcept
        {
            const V floorDb = splat<V> (levelFloorDb);
            V peak[(size_t) vectors], fall[(size_t) vectors];
            for (int k = 0; k < vectors; ++k)
            {
                peak[k] = load<V> (state.peak + k * lanesPerVector);
                fall[k] = load<V> (settings.peakFall + k * lanesPerVector);
            }

            for (int i = 0; i < numSamples; ++i)
            {
#pragma GCC unroll 4
                for (int k = 0; k < vectors; ++k)
                {
                    const int at = i * width + k * lanesPerVector;
                    const V d = levelDb<V, M> (load<V> (levels + at));
                    store (levels + at, d);
                    peak[k] = maxOf<V, M> (select<V, M> (d >= peak[k], d, peak[k] - fall[k]), floorDb);
                    store (peaks + at, peak[k]);
                }
            }

            for (int k = 0; k < vectors; ++k)
                store (state.peak + k * lanesPerVector, peak[k]);
        }

        static FERROWAVE_ALWAYS_INLINE void step (State& c, const Settings& s, float* levels, const float* peaks,
                                                  const float* taps, int at) noexcept
        {
            const V d = load<V> (levels + at);
            const V peak = load<V> (peaks + at);

            // The held reference follows the peak (less the offset) up at once and falls slowly,
            // five times faster above the rise threshold, never below its floor.
            const V raised = peak - s.offset;
            const V fallen = maxOf<V, M> (c.hold - select<V, M> (c.hold > s.riseThreshold, s.refFastFall, s.refFall), s.floorDb);
            c.hold = select<V, M> (raised >= c.hold, raised, fallen);
            c.reference = c.reference + (c.hold - c.reference) * s.refCoeff;

            const M gateCloses = s.gateActive & (d < c.reference + s.offset - s.gateThreshold);
            c.gate = select<V, M> (gateCloses, c.gate + (s.gateRange - c.gate) * s.attack, c.gate - c.gate * s.gateRelease);

            // The detector delay: a first-order Thiran allpass between two taps of the line, or
            // the nearer tap alone when the delay is a whole number of samples.
            const V nearer = load<V> (taps + at + width);
            c.delayed = select<V, M> (s.delayWhole, nearer, load<V> (taps + at) + s.delayAlpha * (nearer - c.delayed));
            const V detected = select<V, M> (s.delayOn, c.delayed, peak);

            // Three passes through the knee, each lowered by 0.3 of what the passes before found.
            const V thirtyPercent = splat<V> (0.3f);
            const V distance = detected - c.reference;
            const V g1 = gainComputer (distance, s);
            const V g2 = gainComputer (distance - thirtyPercent * g1 - s.stage2Offset, s);
            const V g3 = gainComputer (distance - thirtyPercent * (g1 + g2) - s.stage3Offset, s);
            c.target = g1 + g2 + g3;

            c.reduction = c.reduction + (c.target - c.reduction) * select<V, M> (c.target > c.reduction, s.attack, s.release);

            // Reduction above the ceiling bleeds off, and the reference rises by the input change
            // that the bled amount stands for, so sustained louder passages move the reference.
            // That is rare, and a branch (predicted) rather than a selection keeps the bleed, a
            // division among it, out of the chain that carries the reference and the reduction
            // from one sample to the next.
            const M beyond = c.reduction > s.ceiling;
            if (anyLane (beyond))
            {
                const V bled = (c.reduction - s.ceiling) * s.bleed;
                c.overshoot = select<V, M> (beyond, bled, c.overshoot);
                c.reference = select<V, M> (beyond, c.reference + bled / s.slope, c.reference);
                const V lowered = c.reduction - bled;
                c.reduction = select<V, M> (beyond, select<V, M> (lowered < V {}, V {}, lowered), c.reduction);
            }

            store (levels + at, c.reduction + c.gate);
        }

        /** levels (each sample's total reduction in dB) become gains, in a pass of their own: the
            exponential's chain of multiplications and additions then overlaps from sample to
            sample instead of filling the processor's queues behind the recurrence. */
        static FERROWAVE_ALWAYS_INLINE void reductionsToGains (float* levels, int numSamples) noexcept
        {
            constexpr float ln10Over20Lanes = ln10Over20;
            for (int i = 0; i < numSamples * vectors; ++i)
            {
                float* at = levels + i * lanesPerVector;
                store (at, fastmath::expOf (-load<V> (at) * ln10Over20Lanes));
            }
        }

        static FERROWAVE_ALWAYS_INLINE void reduce (float* levels, const float* peaks, const float* taps, int numSamples,
                                                    CompressorState& state, const CompressorSettings& settings) noexcept
        {
            // Small fixed counts: the compiler keeps each vector's chain apart and interleaves them.
            if constexpr (vectors == 1)
            {
                const Settings s0 (settings, 0);
                State c0 (state, 0);
                for (int i = 0; i < numSamples; ++i)
                    step (c0, s0, levels, peaks, taps, i * width);
                c0.saveTo (state, 0);
            }
            else if constexpr (vectors == 2)
            {
                const Settings s0 (settings, 0), s1 (settings, 1);
                State c0 (state, 0), c1 (state, 1);
                for (int i = 0; i < numSamples; ++i)
                {
                    step (c0, s0, levels, peaks, taps, i * width);
                    step (c1, s1, levels, peaks, taps, i * width + lanesPerVector);
                }
                c0.saveTo (state, 0);
                c1.saveTo (state, 1);
            }
            else
            {
                static_assert (vectors == 4);
                const Settings s0 (settings, 0), s1 (settings, 1), s2 (settings, 2), s3 (settings, 3);
                State c0 (state, 0), c1 (state, 1), c2 (state, 2), c3 (state, 3);
                for (int i = 0; i < numSamples; ++i)
                {
                    step (c0, s0, levels, peaks, taps, i * width);
                    step (c1, s1, levels, peaks, taps, i * width + lanesPerVector);
                    step (c2, s2, levels, peaks, taps, i * width + 2 * lanesPerVector);
                    step (c3, s3, levels, peaks, taps, i * width + 3 * lanesPerVector);
                }
                c0.saveTo (state, 0);
                c1.saveTo (state, 1);
                c2.saveTo (state, 2);
                c3.saveTo (state, 3);
            }
            reductionsToGains (levels, numSamples);
        }
    };

    //==============================================================================
    /** Arguments of the curve beyond which its literal form is not used: there y^7 would come
        within reach of the float range (it overflows near 3e5, which the largest drive, 251,
        reaches with a band sample of about 1200). Input within full scale keeps the argument
        well below it, so it is shaped by the literal form. */
    constexpr float largeCurveArgument = 1.0e4f;

    /** The Pade tanh of y = drive x, scaled back by the drive. */
    template <typename V>
    FERROWAVE_ALWAYS_INLINE V literalShape (V y, V drive) noexcept
    {
        const V y2 = y * y, y4 = y2 * y2, y6 = y4 * y2;
        const V numerator = 135135.0f + 17325.0f * y2 + 378.0f * y4 + y6;
        const V denominator = 135135.0f + 62370.0f * y2 + 3150.0f * y4 + 28.0f * y6;
        return (y * numerator) / (drive * denominator);
    }

    /** The same where an argument may be large: there the rational function takes numerator and
        denominator divided by y^6, in powers of u = 1 / y^2, which stays finite for any finite
        argument (it tends to y / 28). */
    template <typename V, typename M>
    FERROWAVE_ALWAYS_INLINE V shapeAnyArgument (V y, V drive) noexcept
    {
        const M large = (V) ((M) y & 0x7fffffff) > largeCurveArgument;
        const V u = 1.0f / (y * y), u2 = u * u, u3 = u2 * u;
        const V scaledNumerator = 1.0f + 378.0f * u + 17325.0f * u2 + 135135.0f * u3;
        const V scaledDenominator = 28.0f + 3150.0f * u + 62370.0f * u2 + 135135.0f * u3;
        return select<V, M> (large, (y * scaledNumerator) / (drive * scaledDenominator), literalShape (y, drive));
    }

    /** The curve over a chunk's rows, each sample driven by the drive (in dB) in `levels`. */
    template <typename V, typename M, bool anyArgument>
    FERROWAVE_ALWAYS_INLINE void shapeRows (float* samples, const float* levels, int numSamples) noexcept
    {
        constexpr int lanesPerVector = (int) (sizeof (V) / sizeof (float));
        constexpr int vectors = width / lanesPerVector;
        constexpr float ln10Over20Lanes = ln10Over20;
        for (int i = 0; i < numSamples; ++i)
        {
#pragma GCC unroll 4
            for (int k = 0; k < vectors; ++k)
            {
                const int at = i * width + k * lanesPerVector;
                const V drive = fastmath::expOf (load<V> (levels + at) * ln10Over20Lanes);
                const V y = drive * load<V> (samples + at);
                if constexpr (anyArgument)
                    store (samples + at, shapeAnyArgument<V, M> (y, drive));
                else
                    store (samples + at, literalShape (y, drive));
            }
        }
    }

    /** Three passes over the rows, so that only the level estimate waits on the row before: the
        levels and the curve have no such chain, and rows of them overlap in the processor. The
        first two also find each lane's largest magnitude and drive (in dB), which bound its
        arguments: only where that bound comes near largeCurveArgument (never with music) does
        the curve check each argument. */
    template <typename V, typename M>
    FERROWAVE_ALWAYS_INLINE void saturateRows (float* samples, float* levels, int numSamples, SaturatorState& state,
                                               const SaturatorSettings& s) noexcept
    {
        constexpr int lanesPerVector = (int) (sizeof (V) / sizeof (float));
        constexpr int vectors = width / lanesPerVector;

        const V floorDb = splat<V> (levelFloorDb);
        constexpr float ln10Over20Lanes = ln10Over20;

        // A sample's level matters only where it reaches the peak follower: below, the follower
        // falls (or holds) whatever the level. Within a chunk the peak stays above its value at
        // the start less the chunk's fall, so a magnitude below that in amplitude (less a margin
        // far wider than the rounding of the logarithm and the exponential) cannot reach it.
        // A vector of lanes in which no sample of the row can reach skips the logarithm and passes
        // on a level below any peak. A NaN sample counts as reaching, so its level is always
        // worked out, whatever lanes share its vector.
        constexpr float margin = 0.999f;
        constexpr float belowAnyPeak = -1.0e30f;
        V reachable[(size_t) vectors], largestMagnitude[(size_t) vectors], largestDriveDb[(size_t) vectors];
        for (int k = 0; k < vectors; ++k)
        {
            const int at = k * lanesPerVector;
            const V lowestPeak = maxOf<V, M> (load<V> (state.peak + at) - (float) numSamples * load<V> (s.peakFall + at), floorDb);
            reachable[k] = margin * fastmath::expOf (lowestPeak * ln10Over20Lanes);
            largestMagnitude[k] = largestDriveDb[k] = splat<V> (-1.0e30f);
        }

        for (int i = 0; i < numSamples; ++i)
        {
#pragma GCC unroll 4
            for (int k = 0; k < vectors; ++k)
            {
                const int at = i * width + k * lanesPerVector;
                const V x = load<V> (samples + at);
                const V magnitude = (V) ((M) x & 0x7fffffff);
                largestMagnitude[k] = maxOf<V, M> (largestMagnitude[k], magnitude);
                store (levels + at, anyLane (! (magnitude < reachable[k])) ? levelDb<V, M> (x) : splat<V> (belowAnyPeak));
            }
        }

        // The drive never exceeds that of a -60 dB level (a gain of about 251 at -12 dB).
        const V holdFloorDb = splat<V> (-60.0f);
        V peak[(size_t) vectors], hold[(size_t) vectors], level[(size_t) vectors];
        V holdFall[(size_t) vectors], attack[(size_t) vectors], keep[(size_t) vectors], peakFall[(size_t) vectors], smooth[(size_t) vectors];
        V threshold[(size_t) vectors];
        for (int k = 0; k < vectors; ++k)
        {
            const int at = k * lanesPerVector;
            peak[k] = load<V> (state.peak + at);
            hold[k] = load<V> (state.hold + at);
            level[k] = load<V> (state.level + at);
            holdFall[k] = load<V> (s.holdFall + at);
            attack[k] = load<V> (s.attack + at);
            keep[k] = splat<V> (1.0f) - attack[k];
            peakFall[k] = load<V> (s.peakFall + at);
            smooth[k] = load<V> (s.smooth + at);
            threshold[k] = load<V> (s.threshold + at);
        }

        for (int i = 0; i < numSamples; ++i)
        {
#pragma GCC unroll 4
            for (int k = 0; k < vectors; ++k)
            {
                float* at = levels + i * width + k * lanesPerVector;
                const V d = load<V> (at);
                V p = maxOf<V, M> (select<V, M> (d >= peak[k], d * attack[k] + peak[k] * keep[k], peak[k] - peakFall[k]), floorDb);

                const M rising = p >= hold[k];
                V m = select<V, M> (rising, level[k] + (p - hold[k]), level[k]);
                V h = select<V, M> (rising, p, hold[k] - holdFall[k]);
                h = select<V, M> (h < holdFloorDb, holdFloorDb, h);

                m = select<V, M> (h > m, m + (h - m) * smooth[k], h);
                peak[k] = p;
                hold[k] = h;
                level[k] = m;
                const V driveDb = threshold[k] - m;
                largestDriveDb[k] = maxOf<V, M> (largestDriveDb[k], driveDb);
                store (at, driveDb);
            }
        }

        for (int k = 0; k < vectors; ++k)
        {
            const int at = k * lanesPerVector;
            store (state.peak + at, peak[k]);
            store (state.hold + at, hold[k]);
            store (state.level + at, level[k]);
        }

        // Half the limit leaves room for the rounding of the bound's own product and exponential.
        bool anyLarge = false;
        for (int k = 0; k < vectors; ++k)
            anyLarge = anyLarge || anyLane (largestMagnitude[k] * fastmath::expOf (largestDriveDb[k] * ln10Over20Lanes) > 0.5f * largeCurveArgument);

        // Chosen once for the chunk: the compiler leaves a choice inside the loop.
        if (anyLarge)
            shapeRows<V, M, true> (samples, levels, numSamples);
        else
            shapeRows<V, M, false> (samples, levels, numSamples);
    }

    //==============================================================================
    template <typename V, typename M>
    FERROWAVE_ALWAYS_INLINE void allpass (const float* taps, float* out, int numSamples, Lanes& state, const Lanes& alpha,
                                          const LaneMask& wholeDelay) noexcept
    {
        constexpr int lanesPerVector = (int) (sizeof (V) / sizeof (float));
        constexpr int vectors = width / lanesPerVector;
        V previous[(size_t) vectors], a[(size_t) vectors];
        M whole[(size_t) vectors];
        for (int k = 0; k < vectors; ++k)
        {
            previous[k] = load<V> (state + k * lanesPerVector);
            a[k] = load<V> (alpha + k * lanesPerVector);
            whole[k] = load<M> (wholeDelay + k * lanesPerVector);
        }

        for (int i = 0; i < numSamples; ++i)
        {
#pragma GCC unroll 4
            for (int k = 0; k < vectors; ++k)
            {
                const int at = i * width + k * lanesPerVector;
                const V nearer = load<V> (taps + at + width);
                previous[k] = select<V, M> (whole[k], nearer, load<V> (taps + at) + a[k] * (nearer - previous[k]));
                store (out + at, previous[k]);
            }
        }

        for (int k = 0; k < vectors; ++k)
            store (state + k * lanesPerVector, previous[k]);
    }

    //==============================================================================
    template <typename V, int Stages>
    struct Cascades
    {
        static constexpr int lanesPerVector = (int) (sizeof (V) / sizeof (float));
        static constexpr int vectors = width / lanesPerVector;

        V a[2][(size_t) Stages][(size_t) vectors], s[2][(size_t) Stages][(size_t) vectors]; // [direct, delayed]

        FERROWAVE_ALWAYS_INLINE explicit Cascades (const AllpassCascades& c) noexcept
        {
            for (int n = 0; n < Stages; ++n)
                for (int k = 0; k < vectors; ++k)
                {
                    a[0][n][k] = load<V> (c.direct[n] + k * lanesPerVector);
                    a[1][n][k] = load<V> (c.delayed[n] + k * lanesPerVector);
                    s[0][n][k] = load<V> (c.directState[n] + k * lanesPerVector);
                    s[1][n][k] = load<V> (c.delayedState[n] + k * lanesPerVector);
                }
        }

        FERROWAVE_ALWAYS_INLINE void saveTo (AllpassCascades& c) const noexcept
        {
            for (int n = 0; n < Stages; ++n)
                for (int k = 0; k < vectors; ++k)
                {
                    store (c.directState[n] + k * lanesPerVector, s[0][n][k]);
                    store (c.delayedState[n] + k * lanesPerVector, s[1][n][k]);
                }
        }

        /** One sample of vector k through path p, section after section. */
        FERROWAVE_ALWAYS_INLINE V pass (int p, int k, V in) noexcept
        {
#pragma GCC unroll 8
            for (int n = 0; n < Stages; ++n)
            {
                const V out = a[p][n][k] * in + s[p][n][k];
                s[p][n][k] = in - a[p][n][k] * out;
                in = out;
            }
            return in;
        }
    };

    template <typename V, int Stages>
    FERROWAVE_ALWAYS_INLINE void upsample (const float* input, float* output, int numSamples, AllpassCascades& c) noexcept
    {
        using C = Cascades<V, Stages>;
        C cascades (c);
        for (int i = 0; i < numSamples; ++i)
        {
#pragma GCC unroll 4
            for (int k = 0; k < C::vectors; ++k)
            {
                const V in = load<V> (input + i * width + k * C::lanesPerVector);
                store (output + (2 * i) * width + k * C::lanesPerVector, cascades.pass (0, k, in));
                store (output + (2 * i + 1) * width + k * C::lanesPerVector, cascades.pass (1, k, in));
            }
        }
        cascades.saveTo (c);
    }

    template <typename V, int Stages>
    FERROWAVE_ALWAYS_INLINE void downsample (const float* input, float* output, int numSamples, AllpassCascades& c) noexcept
    {
        using C = Cascades<V, Stages>;
        C cascades (c);
        V previous[(size_t) C::vectors];
        for (int k = 0; k < C::vectors; ++k)
            previous[k] = load<V> (c.delayedOutput + k * C::lanesPerVector);
        const V half = splat<V> (0.5f);
        for (int i = 0; i < numSamples; ++i)
        {
#pragma GCC unroll 4
            for (int k = 0; k < C::vectors; ++k)
            {
                const V direct = cascades.pass (0, k, load<V> (input + (2 * i) * width + k * C::lanesPerVector));
                const V delayed = cascades.pass (1, k, load<V> (input + (2 * i + 1) * width + k * C::lanesPerVector));
                store (output + i * width + k * C::lanesPerVector, (previous[k] + direct) * half);
                previous[k] = delayed;
            }
        }
        for (int k = 0; k < C::vectors; ++k)
            store (c.delayedOutput + k * C::lanesPerVector, previous[k]);
        cascades.saveTo (c);
    }

    // The section count as a compile-time constant, so the states stay in registers. (A plain
    // switch, not a lambda: everything must inline into the instruction-set version that calls it.)
  #define FERROWAVE_FOR_STAGE_COUNTS(call)  \
        switch (c.stages)                   \
        {                                   \
            case 1: call (1); break;        \
            case 2: call (2); break;        \
            case 3: call (3); break;        \
            case 4: call (4); break;        \
            case 5: call (5); break;        \
            case 6: call (6); break;        \
            case 7: call (7); break;        \
            case 8: call (8); break;        \
            default: jassertfalse; break;   \
        }

    template <typename V>
    FERROWAVE_ALWAYS_INLINE void upsampleAny (const float* input, float* output, int numSamples, AllpassCascades& c) noexcept
    {
      #define FERROWAVE_UPSAMPLE(stages) upsample<V, stages> (input, output, numSamples, c)
        FERROWAVE_FOR_STAGE_COUNTS (FERROWAVE_UPSAMPLE)
      #undef FERROWAVE_UPSAMPLE
    }

    template <typename V>
    FERROWAVE_ALWAYS_INLINE void downsampleAny (const float* input, float* output, int numSamples, AllpassCascades& c) noexcept
    {
      #define FERROWAVE_DOWNSAMPLE(stages) downsample<V, stages> (input, output, numSamples, c)
        FERROWAVE_FOR_STAGE_COUNTS (FERROWAVE_DOWNSAMPLE)
      #undef FERROWAVE_DOWNSAMPLE
    }
  #undef FERROWAVE_FOR_STAGE_COUNTS

    //==============================================================================
    void interleaveScalar (float* interleaved, const float* const* sources, int firstLane, int laneCount, int start, int numSamples) noexcept
    {
        for (int l = firstLane; l < laneCount; ++l)
            for (int i = start; i < numSamples; ++i)
                interleaved[i * width + l] = sources[l][i];
    }

    void deinterleaveScalar (const float* interleaved, float* const* destinations, int firstLane, int laneCount, int start, int numSamples) noexcept
    {
        for (int l = firstLane; l < laneCount; ++l)
            for (int i = start; i < numSamples; ++i)
                destinations[l][i] = interleaved[i * width + l];
    }

#if FERROWAVE_X86_DISPATCH
    /** Transposes the 8 x 8 block in rows (row r becomes column r). */
    __attribute__ ((target ("avx2"))) inline void transpose8 (__m256 (&rows)[8]) noexcept
    {
        const __m256 t0 = _mm256_unpacklo_ps (rows[0], rows[1]), t1 = _mm256_unpackhi_ps (rows[0], rows[1]);
        const __m256 t2 = _mm256_unpacklo_ps (rows[2], rows[3]), t3 = _mm256_unpackhi_ps (rows[2], rows[3]);
        const __m256 t4 = _mm256_unpacklo_ps (rows[4], rows[5]), t5 = _mm256_unpackhi_ps (rows[4], rows[5]);
        const __m256 t6 = _mm256_unpacklo_ps (rows[6], rows[7]), t7 = _mm256_unpackhi_ps (rows[6], rows[7]);
        const __m256 u0 = _mm256_shuffle_ps (t0, t2, _MM_SHUFFLE (1, 0, 1, 0)), u1 = _mm256_shuffle_ps (t0, t2, _MM_SHUFFLE (3, 2, 3, 2));
        const __m256 u2 = _mm256_shuffle_ps (t1, t3, _MM_SHUFFLE (1, 0, 1, 0)), u3 = _mm256_shuffle_ps (t1, t3, _MM_SHUFFLE (3, 2, 3, 2));
        const __m256 u4 = _mm256_shuffle_ps (t4, t6, _MM_SHUFFLE (1, 0, 1, 0)), u5 = _mm256_shuffle_ps (t4, t6, _MM_SHUFFLE (3, 2, 3, 2));
        const __m256 u6 = _mm256_shuffle_ps (t5, t7, _MM_SHUFFLE (1, 0, 1, 0)), u7 = _mm256_shuffle_ps (t5, t7, _MM_SHUFFLE (3, 2, 3, 2));
        rows[0] = _mm256_permute2f128_ps (u0, u4, 0x20);
        rows[1] = _mm256_permute2f128_ps (u1, u5, 0x20);
        rows[2] = _mm256_permute2f128_ps (u2, u6, 0x20);
        rows[3] = _mm256_permute2f128_ps (u3, u7, 0x20);
        rows[4] = _mm256_permute2f128_ps (u0, u4, 0x31);
        rows[5] = _mm256_permute2f128_ps (u1, u5, 0x31);
        rows[6] = _mm256_permute2f128_ps (u2, u6, 0x31);
        rows[7] = _mm256_permute2f128_ps (u3, u7, 0x31);
    }

    // Whole groups of eight lanes and eight samples go through 8 x 8 transposes; what is left
    // over goes element by element.
    /** Transposes the 16 x 16 block in rows: pairs of rows, then pairs of pairs (as doubles),
        then quarters and halves of the registers. */
    __attribute__ ((target ("avx512f"))) inline void transpose16 (__m512 (&r)[16]) noexcept
    {
        __m512 t[16];
        for (int i = 0; i < 16; i += 2)
        {
            t[i] = _mm512_unpacklo_ps (r[i], r[i + 1]);
            t[i + 1] = _mm512_unpackhi_ps (r[i], r[i + 1]);
        }
        for (int i = 0; i < 16; i += 4)
        {
            const __m512d a = _mm512_castps_pd (t[i]), b = _mm512_castps_pd (t[i + 2]);
            const __m512d c = _mm512_castps_pd (t[i + 1]), d = _mm512_castps_pd (t[i + 3]);
            r[i] = _mm512_castpd_ps (_mm512_unpacklo_pd (a, b));
            r[i + 1] = _mm512_castpd_ps (_mm512_unpackhi_pd (a, b));
            r[i + 2] = _mm512_castpd_ps (_mm512_unpacklo_pd (c, d));
            r[i + 3] = _mm512_castpd_ps (_mm512_unpackhi_pd (c, d));
        }
        for (int i = 0; i < 16; i += 8)
            for (int j = 0; j < 4; ++j)
            {
                t[i + j] = _mm512_shuffle_f32x4 (r[i + j], r[i + 4 + j], 0x88);
                t[i + 4 + j] = _mm512_shuffle_f32x4 (r[i + j], r[i + 4 + j], 0xdd);
            }
        for (int j = 0; j < 8; ++j)
        {
            r[j] = _mm512_shuffle_f32x4 (t[j], t[8 + j], 0x88);
            r[8 + j] = _mm512_shuffle_f32x4 (t[j], t[8 + j], 0xdd);
        }
    }

    // With more than eight lanes in use, blocks of sixteen samples go through 16 x 16 transposes
    // (lanes beyond laneCount read zeros and write to a scratch row); otherwise, and for what is
    // left over, the AVX2 path takes over.
    void interleaveAvx2 (float* interleaved, const float* const* sources, int laneCount, int numSamples) noexcept;
    void deinterleaveAvx2 (const float* interleaved, float* const* destinations, int laneCount, int numSamples) noexcept;

    __attribute__ ((target ("avx512f"))) void interleaveAvx512 (float* interleaved, const float* const* sources, int laneCount, int numSamples) noexcept
    {
        if (laneCount <= 8)
            return interleaveAvx2 (interleaved, sources, laneCount, numSamples);
        alignas (alignment) static const float zeros[16] {};
        const int full = numSamples - numSamples % 16;
        for (int i = 0; i < full; i += 16)
        {
            __m512 rows[16];
            for (int r = 0; r < 16; ++r)
                rows[r] = _mm512_loadu_ps (r < laneCount ? sources[r] + i : zeros);
            transpose16 (rows);
            for (int r = 0; r < 16; ++r)
                _mm512_storeu_ps (interleaved + (i + r) * width, rows[r]);
        }
        interleaveScalar (interleaved, sources, 0, laneCount, full, numSamples);
    }

    __attribute__ ((target ("avx512f"))) void deinterleaveAvx512 (const float* interleaved, float* const* destinations, int laneCount, int numSamples) noexcept
    {
        if (laneCount <= 8)
            return deinterleaveAvx2 (interleaved, destinations, laneCount, numSamples);
        alignas (alignment) float unused[16];
        const int full = numSamples - numSamples % 16;
        for (int i = 0; i < full; i += 16)
        {
            __m512 rows[16];
            for (int r = 0; r < 16; ++r)
                rows[r] = _mm512_loadu_ps (interleaved + (i + r) * width);
            transpose16 (rows);
            for (int r = 0; r < 16; ++r)
                _mm512_storeu_ps (r < laneCount ? destinations[r] + i : unused, rows[r]);
        }
        deinterleaveScalar (interleaved, destinations, 0, laneCount, full, numSamples);
    }

    __attribute__ ((target ("avx2"))) void interleaveAvx2 (float* interleaved, const float* const* sources, int laneCount, int numSamples) noexcept
    {
        const int fullLanes = laneCount - laneCount % 8, fullSamples = numSamples - numSamples % 8;
        for (int l0 = 0; l0 < fullLanes; l0 += 8)
            for (int i = 0; i < fullSamples; i += 8)
            {
                __m256 rows[8];
                for (int r = 0; r < 8; ++r)
                    rows[r] = _mm256_loadu_ps (sources[l0 + r] + i);
                transpose8 (rows);
                for (int r = 0; r < 8; ++r)
                    _mm256_storeu_ps (interleaved + (i + r) * width + l0, rows[r]);
            }
        interleaveScalar (interleaved, sources, 0, fullLanes, fullSamples, numSamples);
        interleaveScalar (interleaved, sources, fullLanes, laneCount, 0, numSamples);
    }

    __attribute__ ((target ("avx2"))) void deinterleaveAvx2 (const float* interleaved, float* const* destinations, int laneCount, int numSamples) noexcept
    {
        const int fullLanes = laneCount - laneCount % 8, fullSamples = numSamples - numSamples % 8;
        for (int l0 = 0; l0 < fullLanes; l0 += 8)
            for (int i = 0; i < fullSamples; i += 8)
            {
                __m256 rows[8];
                for (int r = 0; r < 8; ++r)
                    rows[r] = _mm256_loadu_ps (interleaved + (i + r) * width + l0);
                transpose8 (rows);
                for (int r = 0; r < 8; ++r)
                    _mm256_storeu_ps (destinations[l0 + r] + i, rows[r]);
            }
        deinterleaveScalar (interleaved, destinations, 0, fullLanes, fullSamples, numSamples);
        deinterleaveScalar (interleaved, destinations, fullLanes, laneCount, 0, numSamples);
    }

    // Each kernel for AVX-512 (one 16-lane vector per sample) and AVX2 (two 8-lane vectors).
  #define FERROWAVE_LANE_KERNELS(suffix, isa, V, M)                                                                             \
    __attribute__ ((target (isa))) void followDetectorPeaks##suffix (float* levels, float* peaks, int numSamples,               \
                                                                     CompressorState& state, const CompressorSettings& settings) noexcept \
    {                                                                                                                            \
        Compressor<V, M>::followPeaks (levels, peaks, numSamples, state, settings);                                              \
    }                                                                                                                            \
    __attribute__ ((target (isa))) void computeReductions##suffix (float* levels, const float* peaks, const float* taps,        \
                                                                   int numSamples, CompressorState& state,                      \
                                                                   const CompressorSettings& settings) noexcept                 \
    {                                                                                                                            \
        Compressor<V, M>::reduce (levels, peaks, taps, numSamples, state, settings);                                             \
    }                                                                                                                            \
    __attribute__ ((target (isa))) void allpassDelay##suffix (const float* taps, float* out, int numSamples, Lanes& state,       \
                                                              const Lanes& alpha, const LaneMask& wholeDelay) noexcept           \
    {                                                                                                                            \
        allpass<V, M> (taps, out, numSamples, state, alpha, wholeDelay);                                                         \
    }                                                                                                                            \
    __attribute__ ((target (isa))) void upsampleHalfBand##suffix (const float* input, float* output, int numSamples,            \
                                                                  AllpassCascades& c) noexcept                                   \
    {                                                                                                                            \
        upsampleAny<V> (input, output, numSamples, c);                                                                           \
    }                                                                                                                            \
    __attribute__ ((target (isa))) void downsampleHalfBand##suffix (const float* input, float* output, int numSamples,          \
                                                                    AllpassCascades& c) noexcept                                 \
    {                                                                                                                            \
        downsampleAny<V> (input, output, numSamples, c);                                                                         \
    }                                                                                                                            \
    __attribute__ ((target (isa))) void saturate##suffix (float* samples, float* levels, int numSamples, SaturatorState& state,  \
                                                          const SaturatorSettings& settings) noexcept                            \
    {                                                                                                                            \
        saturateRows<V, M> (samples, levels, numSamples, state, settings);                                                       \
    }

    FERROWAVE_LANE_KERNELS (Avx512, "avx512f", Float16, Mask16)
    FERROWAVE_LANE_KERNELS (Avx2, "avx2", Float8, Mask8)
  #undef FERROWAVE_LANE_KERNELS

#endif
}

// Each kernel runs the version of the instruction set in use: AVX-512, AVX2, or the baseline's
// four-lane vectors.
#if FERROWAVE_X86_DISPATCH
 #define FERROWAVE_LANES_DISPATCH(name, ...)                                    \
    switch (isa::active())                                                      \
    {                                                                           \
        case isa::Level::avx512: return name##Avx512 (__VA_ARGS__);             \
        case isa::Level::avx2: return name##Avx2 (__VA_ARGS__);                 \
        case isa::Level::baseline: break;                                       \
    }
#else
 #define FERROWAVE_LANES_DISPATCH(name, ...)
#endif

void interleave (float* interleaved, const float* const* sources, int laneCount, int numSamples) noexcept
{
    FERROWAVE_LANES_DISPATCH (interleave, interleaved, sources, laneCount, numSamples)
    interleaveScalar (interleaved, sources, 0, laneCount, 0, numSamples);
}

void deinterleave (const float* interleaved, float* const* destinations, int laneCount, int numSamples) noexcept
{
    FERROWAVE_LANES_DISPATCH (deinterleave, interleaved, destinations, laneCount, numSamples)
    deinterleaveScalar (interleaved, destinations, 0, laneCount, 0, numSamples);
}

void followDetectorPeaks (float* levels, float* peaks, int numSamples, CompressorState& state,
                          const CompressorSettings& settings) noexcept
{
    FERROWAVE_LANES_DISPATCH (followDetectorPeaks, levels, peaks, numSamples, state, settings)
    Compressor<Float4, Mask4>::followPeaks (levels, peaks, numSamples, state, settings);
}

void computeReductions (float* levels, const float* peaks, const float* taps, int numSamples,
                        CompressorState& state, const CompressorSettings& settings) noexcept
{
    FERROWAVE_LANES_DISPATCH (computeReductions, levels, peaks, taps, numSamples, state, settings)
    Compressor<Float4, Mask4>::reduce (levels, peaks, taps, numSamples, state, settings);
}

void allpassDelay (const float* taps, float* out, int numSamples, Lanes& state, const Lanes& alpha, const LaneMask& wholeDelay) noexcept
{
    FERROWAVE_LANES_DISPATCH (allpassDelay, taps, out, numSamples, state, alpha, wholeDelay)
    allpass<Float4, Mask4> (taps, out, numSamples, state, alpha, wholeDelay);
}

void upsampleHalfBand (const float* input, float* output, int numSamples, AllpassCascades& cascades) noexcept
{
    FERROWAVE_LANES_DISPATCH (upsampleHalfBand, input, output, numSamples, cascades)
    upsampleAny<Float4> (input, output, numSamples, cascades);
}

void downsampleHalfBand (const float* input, float* output, int numSamples, AllpassCascades& cascades) noexcept
{
    FERROWAVE_LANES_DISPATCH (downsampleHalfBand, input, output, numSamples, cascades)
    downsampleAny<Float4> (input, output, numSamples, cascades);
}

void saturate (float* samples, float* levels, int numSamples, SaturatorState& state, const SaturatorSettings& settings) noexcept
{
    FERROWAVE_LANES_DISPATCH (saturate, samples, levels, numSamples, state, settings)
    saturateRows<Float4, Mask4> (samples, levels, numSamples, state, settings);
}

} // namespace ferrowave::lanes
