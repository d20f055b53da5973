#include "dsp/band/BandProcessor.h"

#include "dsp/band/BandBank.h"

#include "dsp/DspHelpers.h"
#include "dsp/kernels/VectorTypes.h"

namespace ferrowave
{

namespace
{
    using namespace sharedBandDesign;

    /** 1 - e^(-1 / x) with x in double (coefficients for rates and times that may be 0). */
    float coefficientFromSamples (double samples) noexcept
    {
        return onePoleCoeff (samples, 1.0);
    }
}

void BandProcessor::setDesign (int index) noexcept
{
    bandIndex = juce::jlimit (0, numBands - 1, index);
}


void BandProcessor::prepare (double rate, int channels, int blockSize)
{
    prepared.sampleRate.store (rate, std::memory_order_relaxed);
    prepared.maximumBlockSize = blockSize;
    prepared.refFallPerSample = (float) (refFallDbPerSecond / rate);
    prepared.overshootScale = rate >= 1.0 ? (float) (overshootRatePerSecond / rate) : 0.0f;

    const auto size = (size_t) std::max (0, channels);
    running.peakDb.assign (size, levelFloorDb);
    running.satPeakDb.assign (size, levelFloorDb);
    running.refHoldDb.assign (size, midReference.floorDb);
    if (size > 1)
        running.refHoldDb[1] = sideReference.floorDb;
    running.refLevelDb = running.refHoldDb;
    running.satHoldDb.assign (size, -25.0f);
    running.satLevelDb.assign (size, -25.0f);
    for (auto* values : { &running.gainReductionDb, &running.targetReductionDb, &running.overshootDb, &running.gateReductionDb })
        values->assign (size, 0.0f);

    compBuffer.setSize (channels, blockSize, false, true, true);

    prepared.gateReleaseCoeff = onePoleCoeff (gateReleaseSeconds, rate);

    // Both lines take their chunks from the bank's lanes (at most laneChunk samples at a time) and
    // delay by oversampling latencies, which stay below longestOversamplingLatency: their rings
    // stay a few cache lines long whatever the host's block length.
    constexpr int laneChunk = BandBank::laneChunk;
    latencyDelay.prepare (channels, laneChunk, longestOversamplingLatency);
    alignDelayLine.prepare (channels, laneChunk, longestOversamplingLatency);
    // The detector's delay is 5 % of the band's base time, at most 3 ms (band A's 60 ms). The line
    // keeps 5 ms of history, so the part of it a block touches stays small.
    detectorDelayLine.prepare (channels, laneChunk, (int) std::ceil (longestDetectorDelaySeconds * rate));

    // The refresh that follows every preparation builds the oversampler for this channel count
    // and block size (or only resets it when they are unchanged).
    oversampler.reset();

    const auto rateAsFloat = (float) rate;
    for (auto [matcher, d] : { std::pair { &compMatch, sharedBandDesign::compMatch },
                               std::pair { &satMatch, sharedBandDesign::satMatch },
                               std::pair { &bandMatch, sharedBandDesign::bandMatch } })
        matcher->prepare (channels, blockSize, rateAsFloat, d.timeConstantSeconds, d.maximumGainDb, d.minimumGainDb, d.rateDbPerSecond);

    prepared.numChannels.store (channels, std::memory_order_relaxed);
}

//==============================================================================
namespace
{
    /** The offsets of the knee's second and third passes for a compression amount (dB): 0.072 and
        0.126 dB per percent, the amount being a quarter of the percentage. */
    constexpr float stage2OffsetPerPercent = 0.072f, stage3OffsetPerPercent = 0.126f;

    /** The trim rises with the cube of the drive above -35 dB, to 0.6 dB at -12 dB. */
    float trimForThreshold (float thresholdDb) noexcept
    {
        const float y = juce::jlimit (0.0f, 1.0f, thresholdDb * (1.0f / 23.0f) + 35.0f / 23.0f);
        return 0.6f * y * y * y;
    }
}

float BandProcessor::setCompressionAmount (float percent) noexcept
{
    return settings.requestedCompAmountDb.exchange (0.25f * percent, std::memory_order_relaxed);
}

void BandProcessor::rescaleForCompAmount (float oldDb, float newDb) noexcept
{
    // From here on the compressor works with the amount the state now matches. The amount is a
    // quarter of the percentage, so 4 newDb gives the percentage back exactly.
    running.activeCompAmountDb = newDb;
    running.activeStage2OffsetDb = stage2OffsetPerPercent * (4.0f * newDb);
    running.activeStage3OffsetDb = stage3OffsetPerPercent * (4.0f * newDb);

    const float change = newDb - oldDb;
    const float oldPlusOne = oldDb < 0.0f ? 1.0f : oldDb + 1.0f;
    const float scale = std::min ((newDb + 1.0f) / oldPlusOne, 1.5f);

    const auto channels = std::min ((size_t) prepared.numChannels.load (std::memory_order_relaxed), running.refHoldDb.size());
    for (size_t channel = 0; channel < channels; ++channel)
    {
        running.refHoldDb[channel] -= change;
        running.refLevelDb[channel] -= change;
        running.gainReductionDb[channel] *= scale;
        if ((int) channel < compMatch.getNumChannels())
            compMatch.setGainDb ((int) channel, compMatch.getGainDb ((int) channel) * scale + 0.025f * change);
    }
}

float BandProcessor::setSaturationAmount (float percent) noexcept
{
    const float threshold = juce::jlimit (-40.0f, -12.0f, 0.28f * percent - 40.0f);
    return settings.requestedSatThresholdDb.exchange (threshold, std::memory_order_relaxed);
}

void BandProcessor::rescaleForSatThreshold (float oldDb, float newDb) noexcept
{
    // From here on the saturator drives and trims for the threshold the state now matches.
    running.activeSatThresholdDb = newDb;
    running.activeSatTrim = trimForThreshold (newDb);

    const float scale = std::min ((newDb + 41.0f) / (oldDb + 41.0f), 5.0f);
    const int channels = std::min (prepared.numChannels.load (std::memory_order_relaxed), satMatch.getNumChannels());
    for (int channel = 0; channel < channels; ++channel)
        satMatch.setGainDb (channel, satMatch.getGainDb (channel) * scale);
}

void BandProcessor::setRelease (float milliseconds) noexcept
{
    const double rate = prepared.sampleRate.load (std::memory_order_relaxed);
    if (! (milliseconds >= 0.0001f))
    {
        settings.releaseCoeff.store (1.0f, std::memory_order_relaxed);
        return;
    }
    settings.releaseCoeff.store (coefficientFromSamples ((double) (milliseconds * 0.001f) * rate), std::memory_order_relaxed);
}

void BandProcessor::setGate (float floorDb) noexcept
{
    settings.gateRangeDb.store (floorDb, std::memory_order_relaxed);
    settings.gateOn.store (floorDb > 0.01f ? 1 : 0, std::memory_order_relaxed);
    settings.gateThresholdDb.store (design().gateBaseDb - 45.0f * std::sqrt (std::max (floorDb * 0.166666672f, 0.0001f)),
                                    std::memory_order_relaxed);
}

//==============================================================================
void BandProcessor::applyTimeConstantsAndOversampling() noexcept
{
    const double rate = prepared.sampleRate.load (std::memory_order_relaxed);
    const float baseTimeMs = design().baseTimeMs;

    prepared.detectorDelayMs = baseTimeMs * detectorDelayFraction;
    prepared.detectorDelaySamples = (float) ((double) (baseTimeMs * 0.001f * detectorDelayFraction) * rate);

    const float attackMs = baseTimeMs - prepared.detectorDelayMs;
    prepared.attackCoeff = attackMs < 0.0001f ? 1.0f : coefficientFromSamples ((double) (attackMs * 0.001f) * rate);

    const bool oversample = rate < oversamplingLimitHz;
    prepared.oversamplingFactor = oversample ? 2 : 1;
    prepared.oversamplingStages = oversample ? 1 : 0;
    configureOversampler (prepared.oversamplingStages);
    prepared.oversamplingLatency = prepared.oversamplingStages > 0 ? oversampler.getLatencyInSamples() : 0.0f;
    // The lines keep only the history these delays need (see prepare); a longer one would clamp.
    jassert (prepared.detectorDelaySamples <= longestDetectorDelaySeconds * rate);
    jassert (prepared.oversamplingLatency <= (float) longestOversamplingLatency);

    const double oversampledRate = (double) prepared.oversamplingFactor * rate;
    prepared.satHoldFallPerSample = (float) (0.4 / oversampledRate); // 0.4 dB per second
    prepared.satAttackCoeff = coefficientFromSamples ((double) 0.01f * oversampledRate);  // 10 ms
    prepared.satSmoothCoeff = coefficientFromSamples ((double) 0.05f * oversampledRate);  // 50 ms
    prepared.refLevelCoeff = (float) (1.0 - std::exp (-0.25 / rate));                     // 4 s
}

void BandProcessor::configureOversampler (int stages)
{
    const int channels = prepared.numChannels.load (std::memory_order_relaxed);
    if (stages == builtStages && prepared.maximumBlockSize == builtBlockSize && channels == builtChannels)
    {
        // Same filters and buffers: resetting gives exactly what a rebuild would, without
        // allocating (this may run on the audio thread in the first block).
        oversampler.reset();
        return;
    }

    if (stages > 0)
        oversampler.configure (design().oversampler, channels, std::max (1, prepared.maximumBlockSize),
                               upTransition, upStopbandDb, downTransition, downStopbandDb);

    builtStages = stages;
    builtBlockSize = prepared.maximumBlockSize;
    builtChannels = channels;
}

//==============================================================================
// The stages of a block around the lane passes, in the order the bank calls them.

namespace
{
    /** Makes `buffer` a view of numChannels x numSamples within the storage sized at preparation. */
    void useSamples (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
    {
        buffer.setSize (numChannels, numSamples, false, false, true);
    }

    // The whole-buffer passes between the lane kernels, in versions for each instruction set
    // (element by element, so every version computes the same samples).

    /** out[i] += (toward[i] - out[i]) amount: a dry signal moved toward a processed one. */
    FERROWAVE_ALWAYS_INLINE void blendTowardBody (float* __restrict out, const float* __restrict toward, float amount, int numSamples) noexcept
    {
        for (int i = 0; i < numSamples; ++i)
            out[i] = out[i] + (toward[i] - out[i]) * amount;
    }

    FERROWAVE_DISPATCHED (blendToward, (float* __restrict out, const float* __restrict toward, float amount, int numSamples) noexcept,
                          (out, toward, amount, numSamples))

    /** samples[i] = input[i] samples[i]: gains applied to the signal they were worked out for. */
    FERROWAVE_ALWAYS_INLINE void applyGainsBody (float* __restrict samples, const float* __restrict input, int numSamples) noexcept
    {
        for (int i = 0; i < numSamples; ++i)
            samples[i] = input[i] * samples[i];
    }

    FERROWAVE_DISPATCHED (applyGains, (float* __restrict samples, const float* __restrict input, int numSamples) noexcept,
                          (samples, input, numSamples))

    /** out[i] = out[i] (1 - mix) + wet[i] mix. */
    FERROWAVE_ALWAYS_INLINE void crossfadeBody (float* __restrict out, const float* __restrict wet, float mix, int numSamples) noexcept
    {
        const float dry = 1.0f - mix;
        for (int i = 0; i < numSamples; ++i)
            out[i] = out[i] * dry + wet[i] * mix;
    }

    FERROWAVE_DISPATCHED (crossfade, (float* __restrict out, const float* __restrict wet, float mix, int numSamples) noexcept,
                          (out, wet, mix, numSamples))
}

void BandProcessor::beginCompressor (const juce::AudioBuffer<float>& sidechain, int numSamples) noexcept
{
    useSamples (compBuffer, std::min (sidechain.getNumChannels(), prepared.numChannels.load (std::memory_order_relaxed)), numSamples);
    block.compSidechain = &sidechain;

    // The ceiling of the reduction follows from the amount the running state was last rescaled for.
    block.maxReductionDb = std::max (0.0f, running.activeCompAmountDb * (1.0f - 1.0f / design().ratio));

    block.release = settings.releaseCoeff.load (std::memory_order_relaxed);
    block.gateOn = settings.gateOn.load (std::memory_order_relaxed) != 0;
    block.gateThresholdDb = settings.gateThresholdDb.load (std::memory_order_relaxed);
    block.gateRangeDb = settings.gateRangeDb.load (std::memory_order_relaxed);
    detectorDelayLine.setDelay (prepared.detectorDelaySamples);
}

void BandProcessor::applyCompressorGains (int numSamples) noexcept
{
    // The lanes left the gain of each sample's reduction in compBuffer; the compressor's input
    // is its sidechain.
    for (int channel = 0; channel < compBuffer.getNumChannels(); ++channel)
        applyGains (compBuffer.getWritePointer (channel), block.compSidechain->getReadPointer (channel), numSamples);
}

void BandProcessor::finishCompressor (juce::AudioBuffer<float>& band, int numSamples) noexcept
{
    applyCompressorGains (numSamples);
    compMatch.apply (compBuffer, numSamples);
    compMatch.measureOutput (compBuffer, numSamples);
    compMatch.updateBand (numSamples);

    const float mix = settings.compMix.load (std::memory_order_relaxed);
    for (int channel = 0; channel < compBuffer.getNumChannels(); ++channel)
        blendToward (band.getWritePointer (channel), compBuffer.getReadPointer (channel), mix, numSamples);
}

void BandProcessor::beginSaturator (juce::AudioBuffer<float>& band, int numSamples) noexcept
{
    const int channels = std::min (band.getNumChannels(), prepared.numChannels.load (std::memory_order_relaxed));
    useSamples (satBuffer, channels, numSamples);
    for (int channel = 0; channel < channels; ++channel)
        satBuffer.copyFrom (channel, 0, band, channel, 0, numSamples);
    satMatch.measureInput (satBuffer, numSamples);

    // The bank points block.satWork at the oversampled signal where an oversampler of its own makes it.
    block.satOversampled = prepared.oversamplingFactor >= 2 && prepared.oversamplingStages > 0;
    block.satWork = &satBuffer;
    block.satWorkLength = block.satOversampled ? 2 * numSamples : numSamples;
}

void BandProcessor::trimAndMatchSaturator (int numSamples) noexcept
{
    const int channels = satBuffer.getNumChannels();

    // The trim moves from the previous block's value to this one's across the block.
    const float trim = running.activeSatTrim;
    const float g0 = std::exp (running.satTrimPrev * ln10Over20);
    const float g1 = trim == running.satTrimPrev ? g0 : std::exp (trim * ln10Over20);
    const float step = numSamples > 0 ? (g1 - g0) / (float) numSamples : 0.0f;
    for (int channel = 0; channel < channels; ++channel)
    {
        float* __restrict samples = satBuffer.getWritePointer (channel);
        if (step == 0.0f)
        {
            // An unchanged trim (the usual case) is one gain: a loop without a running sum.
            for (int i = 0; i < numSamples; ++i)
                samples[i] *= g0;
            continue;
        }
        float gain = g0;
        for (int i = 0; i < numSamples; ++i)
        {
            samples[i] *= gain;
            gain += step;
        }
    }
    running.satTrimPrev = trim;

    satMatch.apply (satBuffer, numSamples);
    satMatch.measureOutput (satBuffer, numSamples);
    satMatch.updateBand (numSamples);
}

void BandProcessor::mixSaturator (juce::AudioBuffer<float>& band, int numSamples) noexcept
{
    const float mix = settings.satMix.load (std::memory_order_relaxed);
    for (int channel = 0; channel < satBuffer.getNumChannels(); ++channel)
        crossfade (band.getWritePointer (channel), satBuffer.getReadPointer (channel), mix, numSamples);
}

} // namespace ferrowave
