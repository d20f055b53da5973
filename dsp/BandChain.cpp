// The per-block signal path of one band: compressor and gate, saturation, and the gain matchers
// around them. State and settings live in BandProcessor (BandProcessor.h).

#include "dsp/BandProcessor.h"

#include "dsp/DspHelpers.h"
#include "dsp/FastMath.h"

namespace ferrowave
{

namespace
{
    /** Makes `buffer` a view of numChannels x numSamples within the storage sized at preparation. */
    void useSamples (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
    {
        buffer.setSize (numChannels, numSamples, false, false, true);
    }

    /** The saturator's level estimate of one channel at the oversampled rate: a peak follower
        that rises with the signal, a hold that follows it up (carrying the working level along)
        and releases slowly, never below -60 dB, and a working level that rises smoothly and
        falls at once. */
    struct SaturatorEnvelope
    {
        float peak, hold, level;
        float holdFall; // per sample; 0 while the hold may not release
        float attack, peakFall, smooth;

        /** Takes the level of one sample in dB and returns the working level m. */
        inline float next (float xDb) noexcept
        {
            peak = xDb >= peak ? xDb * attack + peak * (1.0f - attack) : peak - peakFall;
            peak = std::max (peak, levelFloorDb);

            const bool rising = peak >= hold;
            level = rising ? level + (peak - hold) : level;
            hold = rising ? peak : hold - holdFall;
            // The drive never exceeds that of a -60 dB level (a gain of about 251 at -12 dB).
            hold = hold < -60.0f ? -60.0f : hold;

            level = hold > level ? level + (hold - level) * smooth : hold;
            return level;
        }
    };

    /** samples[i] *= e^(-reduction[i] dB). */
    FERROWAVE_VECTOR_CLONES void applyReduction (float* __restrict samples, const float* __restrict reductionDb, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
            samples[i] *= fastmath::exp (-reductionDb[i] * ln10Over20);
    }

    /** levels[i] = 20 log10 (max (|x[i]|, 1e-21)). */
    FERROWAVE_VECTOR_CLONES void levelsInDb (const float* __restrict x, float* __restrict levels, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
            levels[i] = fastmath::amplitudeToDb (std::max (std::abs (x[i]), amplitudeFloor));
    }

    /** The saturation curve: each sample driven so that its working level sits at the threshold,
        through the Pade tanh, and scaled back by the same drive. */
    FERROWAVE_VECTOR_CLONES void driveAndShape (float* __restrict samples, const float* __restrict levels, float threshold, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
        {
            const float drive = fastmath::exp ((threshold - levels[i]) * ln10Over20);
            const float y = drive * samples[i];
            const float y2 = y * y, y4 = y2 * y2, y6 = y4 * y2;
            const float numerator = 135135.0f + 17325.0f * y2 + 378.0f * y4 + y6;
            const float denominator = 135135.0f + 62370.0f * y2 + 3150.0f * y4 + 28.0f * y6;
            samples[i] = (y * numerator) / (drive * denominator);
        }
    }

    void copyInto (juce::AudioBuffer<float>& destination, const juce::AudioBuffer<float>& source, int numChannels, int numSamples) noexcept
    {
        useSamples (destination, numChannels, numSamples);
        for (int channel = 0; channel < numChannels; ++channel)
            destination.copyFrom (channel, 0, source, channel, 0, numSamples);
    }

    /** The bleed rate: 0.05 of the excess reduction per sample at 44.1 kHz. */
    constexpr double overshootRatePerSecond = 2205.0000328570604;
}

void BandProcessor::process (juce::AudioBuffer<float>& band, int numSamples) noexcept
{
    const int channels = std::min (band.getNumChannels(), numChannels.load (std::memory_order_relaxed));
    const bool saturate = satEnabled.load (std::memory_order_relaxed) != 0;

    bandMatch.measureInput (band, numSamples);
    compMatch.copyInputLevelsFrom (bandMatch);

    copyInto (compBuffer, band, channels, numSamples);
    copyInto (sidechainBuffer, band, channels, numSamples);
    processCompressor (numSamples);

    compMatch.apply (compBuffer, numSamples);
    compMatch.measureOutput (compBuffer, numSamples);
    compMatch.updateBand (numSamples);

    const float mix = compMix.load (std::memory_order_relaxed);
    for (int channel = 0; channel < channels; ++channel)
    {
        float* __restrict out = band.getWritePointer (channel);
        const float* __restrict compressed = compBuffer.getReadPointer (channel);
        for (int i = 0; i < numSamples; ++i)
            out[i] = out[i] + (compressed[i] - out[i]) * mix;
    }

    if (saturate)
        processSaturator (band, numSamples);

    bandMatch.apply (band, numSamples);
    bandMatch.measureOutput (band, numSamples);
    bandMatch.updateBand (numSamples);
}

//==============================================================================
void BandProcessor::processCompressor (int numSamples) noexcept
{
    const int channels = compBuffer.getNumChannels();
    const double rate = sampleRate.load (std::memory_order_relaxed);

    // Sidechain to decibels over whole channels first (a vectorisable pass).
    useSamples (levelDbBuffer, channels, numSamples);
    for (int channel = 0; channel < channels; ++channel)
        levelsInDb (sidechainBuffer.getReadPointer (channel), levelDbBuffer.getWritePointer (channel), numSamples);

    // One offset per block; the ceiling of the reduction follows from it.
    compAmountBlock = compAmountDb.load (std::memory_order_relaxed);
    const float offset = compAmountBlock;
    const float slope = 1.0f - 1.0f / ratio;
    maxReductionDb = std::max (0.0f, offset * slope);
    overshootScale = rate >= 1.0 ? (float) (overshootRatePerSecond / rate) : 0.0f;

    const float release = releaseCoeff.load (std::memory_order_relaxed);
    const bool gateActive = gateOn.load (std::memory_order_relaxed) != 0;
    const float gateThreshold = gateThresholdDb.load (std::memory_order_relaxed);
    const float gateRange = gateRangeDb.load (std::memory_order_relaxed);
    const float stage2Offset = stage2OffsetDb.load (std::memory_order_relaxed);
    const float stage3Offset = stage3OffsetDb.load (std::memory_order_relaxed);

    // The per-sample detector and gain computer of one channel. Its state lives in locals so it
    // stays in registers; every setting is a copy taken once per block.
    struct ChannelState
    {
        float peak, hold, reference, gate, reduction, target, overshoot;
        float riseThreshold, floorDb;
    };

    const float peakFall = peakFallPerSample, refFall = refFallPerSample, refCoeff = refLevelCoeff;
    const float attack = attackCoeff, gateRelease = gateReleaseCoeff, ceiling = maxReductionDb, bleed = overshootScale;
    const float kneeWidth = kneeWidthDb, kneeHalfWidth = kneeHalfWidthDb;
    const bool delayDetector = detectorDelayOn != 0;
    detectorDelayLine.setDelay (detectorDelaySamples);

    // Returns the total reduction (compressor plus gate) in dB for a sidechain level d in dB.
    const auto step = [&, offset, slope, release, gateActive, gateThreshold, gateRange, stage2Offset, stage3Offset]
                      (ChannelState& c, int channel, float d) noexcept
    {
        c.peak = d >= c.peak ? d : c.peak - peakFall;
        c.peak = std::max (c.peak, levelFloorDb);

        if (c.peak - offset >= c.hold)
        {
            c.hold = c.peak - offset;
        }
        else
        {
            c.hold -= c.hold > c.riseThreshold ? 5.0f * refFall : refFall;
            c.hold = std::max (c.hold, c.floorDb);
        }

        c.reference += (c.hold - c.reference) * refCoeff;

        if (gateActive && d < c.reference + offset - gateThreshold)
            c.gate += (gateRange - c.gate) * attack;
        else
            c.gate -= c.gate * gateRelease;

        const float delayedPeak = delayDetector ? detectorDelayLine.processSample (channel, c.peak) : c.peak;

        const float distance = delayedPeak - c.reference;
        const float g1 = gainComputer (distance, slope, kneeWidth, kneeHalfWidth);
        const float g2 = gainComputer (distance - 0.3f * g1 - stage2Offset, slope, kneeWidth, kneeHalfWidth);
        const float g3 = gainComputer (distance - 0.3f * (g1 + g2) - stage3Offset, slope, kneeWidth, kneeHalfWidth);
        c.target = g1 + g2 + g3;

        c.reduction += (c.target - c.reduction) * (c.target > c.reduction ? attack : release);

        // Reduction above the ceiling bleeds off, and the reference rises by the input change
        // that the bled amount stands for, so sustained louder passages move the reference.
        if (c.reduction > ceiling)
        {
            c.overshoot = (c.reduction - ceiling) * bleed;
            c.reference += c.overshoot / slope;
            c.reduction -= c.overshoot;
            if (c.reduction < 0.0f)
                c.reduction = 0.0f;
        }

        return c.reduction + c.gate;
    };

    // Channels go in pairs through one loop: each channel's recurrence is bound by the latency
    // of its arithmetic, so the second chain runs in the first one's shadow. Each level is read
    // before the same slot receives that sample's total reduction.
    for (int first = 0; first < channels; first += 2)
    {
        const int count = std::min (2, channels - first);
        ChannelState states[2] {};
        float* levels[2] {};
        for (int k = 0; k < count; ++k)
        {
            const auto ch = (size_t) (first + k);
            const auto plane = std::min<size_t> (ch, 1);
            states[k] = { peakDb[ch], refHoldDb[ch], refLevelDb[ch], gateReductionDb[ch], gainReductionDb[ch],
                          targetReductionDb[ch], overshootDb[ch], refRiseThresholdDb[plane], refFloorDb[plane] };
            levels[k] = levelDbBuffer.getWritePointer (first + k);
        }

        if (count == 2)
        {
            for (int i = 0; i < numSamples; ++i)
            {
                levels[0][i] = step (states[0], first, levels[0][i]);
                levels[1][i] = step (states[1], first + 1, levels[1][i]);
            }
        }
        else
        {
            for (int i = 0; i < numSamples; ++i)
                levels[0][i] = step (states[0], first, levels[0][i]);
        }

        for (int k = 0; k < count; ++k)
        {
            const auto ch = (size_t) (first + k);
            const auto& c = states[k];
            peakDb[ch] = c.peak;
            refHoldDb[ch] = c.hold;
            refLevelDb[ch] = c.reference;
            gateReductionDb[ch] = c.gate;
            gainReductionDb[ch] = c.reduction;
            targetReductionDb[ch] = c.target;
            overshootDb[ch] = c.overshoot;
        }
    }

    // The gain trajectory in one vectorised pass.
    for (int channel = 0; channel < channels; ++channel)
        applyReduction (compBuffer.getWritePointer (channel), levelDbBuffer.getReadPointer (channel), numSamples);
}

//==============================================================================
void BandProcessor::processSaturator (juce::AudioBuffer<float>& band, int numSamples) noexcept
{
    const int channels = std::min (band.getNumChannels(), numChannels.load (std::memory_order_relaxed));

    copyInto (satBuffer, band, channels, numSamples);
    satMatch.measureInput (satBuffer, numSamples);

    const bool oversample = oversamplingFactor >= 2 && oversamplingStages > 0;
    auto& work = oversample ? oversampler.processUp (satBuffer, numSamples) : satBuffer;
    const int workLength = oversample ? 2 * numSamples : numSamples;

    const float threshold = satThresholdDb.load (std::memory_order_relaxed);
    const float trim = satTrim.load (std::memory_order_relaxed);

    // 1. Levels of the oversampled signal, vectorised.
    for (int channel = 0; channel < channels; ++channel)
        levelsInDb (work.getReadPointer (channel), satLevelBuffer.getWritePointer (channel), workLength);

    // 2. The level estimate, sample by sample; it replaces each level by the working level m.
    // Written without branches, and two channels per pass: the recurrence is bound by the
    // latency of its arithmetic, so a second independent chain comes almost for free.
    for (int first = 0; first < channels; first += 2)
    {
        const int count = std::min (2, channels - first);
        SaturatorEnvelope envelopes[2];
        float* levels[2] {};
        for (int k = 0; k < count; ++k)
        {
            const auto ch = (size_t) (first + k);
            // The hold may only release while satMatch adds less than 1 dB (minus the trim).
            const bool holdMayFall = satMatch.getGainDb (first + k) + trim < 1.0f;
            envelopes[k] = { satPeakDb[ch], satHoldDb[ch], satLevelDb[ch], holdMayFall ? satHoldFallPerSample : 0.0f,
                             satAttackCoeff, satPeakFallPerSample, satSmoothCoeff };
            levels[k] = satLevelBuffer.getWritePointer (first + k);
        }

        if (count == 2)
        {
            for (int i = 0; i < workLength; ++i)
            {
                levels[0][i] = envelopes[0].next (levels[0][i]);
                levels[1][i] = envelopes[1].next (levels[1][i]);
            }
        }
        else
        {
            for (int i = 0; i < workLength; ++i)
                levels[0][i] = envelopes[0].next (levels[0][i]);
        }

        for (int k = 0; k < count; ++k)
        {
            const auto ch = (size_t) (first + k);
            satPeakDb[ch] = envelopes[k].peak;
            satHoldDb[ch] = envelopes[k].hold;
            satLevelDb[ch] = envelopes[k].level;
        }
    }

    // 3. Drive so the estimated level sits at the threshold, shape, scale back: vectorised.
    for (int channel = 0; channel < channels; ++channel)
        driveAndShape (work.getWritePointer (channel), satLevelBuffer.getReadPointer (channel), threshold, workLength);

    if (oversample)
        oversampler.processDown (satBuffer, numSamples);

    // The trim moves from the previous block's value to this one's across the block.
    const float g0 = std::exp (satTrimPrev * ln10Over20);
    const float g1 = std::exp (trim * ln10Over20);
    const float step = numSamples > 0 ? (g1 - g0) / (float) numSamples : 0.0f;
    for (int channel = 0; channel < channels; ++channel)
    {
        float* samples = satBuffer.getWritePointer (channel);
        float gain = g0;
        for (int i = 0; i < numSamples; ++i)
        {
            samples[i] *= gain;
            gain += step;
        }
    }
    satTrimPrev = trim;

    satMatch.apply (satBuffer, numSamples);
    satMatch.measureOutput (satBuffer, numSamples);
    satMatch.updateBand (numSamples);

    if (oversamplingLatency > 0.001f)
    {
        latencyDelay.setDelay (oversamplingLatency);
        latencyDelay.process (band, channels, numSamples);
    }

    const float mix = satMix.load (std::memory_order_relaxed);
    for (int channel = 0; channel < channels; ++channel)
    {
        float* __restrict out = band.getWritePointer (channel);
        const float* __restrict saturated = satBuffer.getReadPointer (channel);
        for (int i = 0; i < numSamples; ++i)
            out[i] = out[i] * (1.0f - mix) + saturated[i] * mix;
    }

    if (alignDelay > 0.001f)
    {
        alignDelayLine.setDelay (alignDelay);
        alignDelayLine.process (band, channels, numSamples);
    }
}

} // namespace ferrowave
