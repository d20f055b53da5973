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
    {
        const float* __restrict in = sidechainBuffer.getReadPointer (channel);
        float* __restrict out = levelDbBuffer.getWritePointer (channel);
        for (int i = 0; i < numSamples; ++i)
            out[i] = fastmath::amplitudeToDb (std::max (std::abs (in[i]), amplitudeFloor));
    }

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

    for (int channel = 0; channel < channels; ++channel)
    {
        const auto ch = (size_t) channel;
        // Each level is read before the same slot receives that sample's total reduction.
        float* levels = levelDbBuffer.getWritePointer (channel);
        float* __restrict samples = compBuffer.getWritePointer (channel);

        const float riseThreshold = refRiseThresholdDb[std::min<size_t> (ch, 1)];
        const float floorDb = refFloorDb[std::min<size_t> (ch, 1)];

        detectorDelayLine.setDelay (detectorDelaySamples);
        float peak = peakDb[ch], hold = refHoldDb[ch], reference = refLevelDb[ch];
        float gate = gateReductionDb[ch], reduction = gainReductionDb[ch];
        float target = targetReductionDb[ch], overshoot = overshootDb[ch];

        for (int i = 0; i < numSamples; ++i)
        {
            const float d = levels[i];

            peak = d >= peak ? d : peak - peakFallPerSample;
            peak = std::max (peak, levelFloorDb);

            if (peak - offset >= hold)
            {
                hold = peak - offset;
            }
            else
            {
                hold -= hold > riseThreshold ? 5.0f * refFallPerSample : refFallPerSample;
                hold = std::max (hold, floorDb);
            }

            reference += (hold - reference) * refLevelCoeff;

            if (gateActive && d < reference + offset - gateThreshold)
                gate += (gateRange - gate) * attackCoeff;
            else
                gate -= gate * gateReleaseCoeff;

            float delayedPeak = peak;
            if (detectorDelayOn != 0)
                delayedPeak = detectorDelayLine.processSample (channel, peak);

            const float distance = delayedPeak - reference;
            const float g1 = gainComputer (distance, slope, kneeWidthDb, kneeHalfWidthDb);
            const float g2 = gainComputer (distance - 0.3f * g1 - stage2Offset, slope, kneeWidthDb, kneeHalfWidthDb);
            const float g3 = gainComputer (distance - 0.3f * (g1 + g2) - stage3Offset, slope, kneeWidthDb, kneeHalfWidthDb);
            target = g1 + g2 + g3;

            reduction += (target - reduction) * (target > reduction ? attackCoeff : release);

            // Reduction above the ceiling bleeds off, and the reference rises by the input change
            // that the bled amount stands for, so sustained louder passages move the reference.
            if (reduction > maxReductionDb)
            {
                overshoot = (reduction - maxReductionDb) * overshootScale;
                reference += overshoot / slope;
                reduction -= overshoot;
                if (reduction < 0.0f)
                    reduction = 0.0f;
            }

            levels[i] = reduction + gate;
        }

        // The gain trajectory in one vectorised pass.
        for (int i = 0; i < numSamples; ++i)
            samples[i] *= fastmath::exp (-levels[i] * ln10Over20);

        peakDb[ch] = peak;
        refHoldDb[ch] = hold;
        refLevelDb[ch] = reference;
        gateReductionDb[ch] = gate;
        gainReductionDb[ch] = reduction;
        targetReductionDb[ch] = target;
        overshootDb[ch] = overshoot;
    }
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
    {
        const float* __restrict samples = work.getReadPointer (channel);
        float* __restrict levels = satLevelBuffer.getWritePointer (channel);
        for (int i = 0; i < workLength; ++i)
            levels[i] = fastmath::amplitudeToDb (std::max (std::abs (samples[i]), amplitudeFloor));
    }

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
    {
        float* __restrict samples = work.getWritePointer (channel);
        const float* __restrict levels = satLevelBuffer.getReadPointer (channel);
        for (int i = 0; i < workLength; ++i)
        {
            const float drive = fastmath::exp ((threshold - levels[i]) * ln10Over20);
            const float y = drive * samples[i];
            const float y2 = y * y, y4 = y2 * y2, y6 = y4 * y2;
            const float numerator = 135135.0f + 17325.0f * y2 + 378.0f * y4 + y6;
            const float denominator = 135135.0f + 62370.0f * y2 + 3150.0f * y4 + 28.0f * y6;
            samples[i] = (y * numerator) / (drive * denominator);
        }
    }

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
        for (int channel = 0; channel < channels; ++channel)
            latencyDelay.process (channel, band.getWritePointer (channel), numSamples);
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
        for (int channel = 0; channel < channels; ++channel)
            alignDelayLine.process (channel, band.getWritePointer (channel), numSamples);
    }
}

} // namespace ferrowave
