#include "dsp/band/BandProcessor.h"

#include "dsp/DspHelpers.h"

namespace ferrowave
{

namespace
{
    // Half-band filter settings of the 2x oversampler: normalised transition width and stop-band
    // attenuation, for up- and for down-sampling.
    constexpr float upTransition = 0.05f, upStopbandDb = -90.0f;
    constexpr float downTransition = 0.06f, downStopbandDb = -75.0f;

    // Above this rate the saturation already runs far above the audible band: no oversampling.
    constexpr double oversamplingLimitHz = 160000.0;

    struct ChannelReference { float riseThresholdDb, floorDb; };
    constexpr ChannelReference midReference { 10.0f, -75.0f }, sideReference { -10.0f, -95.0f };

    /** 1 - e^(-1 / x) with x in double (coefficients for rates and times that may be 0). */
    float coefficientFromSamples (double samples) noexcept
    {
        return onePoleCoeff (samples, 1.0);
    }
}

BandProcessor::BandProcessor() = default;

void BandProcessor::prepare (double rate, int channels, int blockSize)
{
    sampleRate.store (rate, std::memory_order_relaxed);
    maximumBlockSize = blockSize;

    refRiseThresholdDb = { midReference.riseThresholdDb, sideReference.riseThresholdDb };
    refFloorDb = { midReference.floorDb, sideReference.floorDb };
    refFallPerSample = (float) (2.0 / rate); // 2 dB per second

    const auto size = (size_t) std::max (0, channels);
    peakDb.assign (size, levelFloorDb);
    satPeakDb.assign (size, levelFloorDb);
    refHoldDb.assign (size, midReference.floorDb);
    if (size > 1)
        refHoldDb[1] = sideReference.floorDb;
    refLevelDb = refHoldDb;
    satHoldDb.assign (size, -25.0f);
    satLevelDb.assign (size, -25.0f);
    for (auto* values : { &gainReductionDb, &targetReductionDb, &overshootDb, &gateReductionDb })
        values->assign (size, 0.0f);

    for (auto* buffer : { &compBuffer, &sidechainBuffer })
        buffer->setSize (channels, 4 * blockSize, false, true, true);

    gateReleaseCoeff = onePoleCoeff (0.001, rate); // opens with a 1 ms time constant

    // Both lines take their chunks from the lanes (at most laneChunk samples at a time) and delay
    // by oversampling latencies, which stay below longestOversamplingLatency: their rings stay a
    // few cache lines long whatever the host's block length.
    latencyDelay.prepare (channels, laneChunk, longestOversamplingLatency);
    alignDelayLine.prepare (channels, laneChunk, longestOversamplingLatency);
    // The detector's delay is 5 % of the band's base time, at most 3 ms (band A's 60 ms). The line
    // keeps 5 ms of history, so the part of it a block touches stays small.
    detectorDelayLine.prepare (channels, laneChunk, (int) std::ceil (longestDetectorDelaySeconds * rate));

    // Three interleaved arrays (levels, peaks, taps), starting on an alignment boundary.
    laneLevels = alignedFloats (laneStorage, (size_t) ((3 * laneChunk + 1) * lanes::width), (size_t) lanes::alignment);
    lanePeaks = laneLevels + laneChunk * lanes::width;
    laneTaps = lanePeaks + laneChunk * lanes::width;
    laneRuns.assign ((size_t) (2 * lanes::width * (laneChunk + 1)), 0.0f);

    // The refresh that follows every preparation builds the oversampler for this channel count
    // and block size (or only resets it when they are unchanged).
    oversampler.reset();

    const auto rateAsFloat = (float) rate;
    compMatch.prepare (channels, blockSize, rateAsFloat, 4.0f, 15.0f, 0.0f, 0.2f);
    satMatch.prepare (channels, blockSize, rateAsFloat, 8.0f, 10.0f, -10.0f, 0.2f);
    bandMatch.prepare (channels, blockSize, rateAsFloat, 4.0f, 5.0f, -5.0f, 0.0125f);

    numChannels.store (channels, std::memory_order_relaxed);
}

//==============================================================================
float BandProcessor::setCompressionAmount (float percent) noexcept
{
    stage2OffsetDb.store (0.072f * percent, std::memory_order_relaxed);
    stage3OffsetDb.store (0.126f * percent, std::memory_order_relaxed);
    return compAmountDb.exchange (0.25f * percent, std::memory_order_relaxed);
}

void BandProcessor::rescaleForCompAmount (float oldDb, float newDb) noexcept
{
    // From here on the compressor works with the amount the state now matches. compAmountDb is a
    // quarter of the percentage, so 4 newDb gives the percentage back exactly.
    appliedCompAmountDb = newDb;
    appliedStage2OffsetDb = 0.072f * (4.0f * newDb);
    appliedStage3OffsetDb = 0.126f * (4.0f * newDb);

    const float change = newDb - oldDb;
    const float oldPlusOne = oldDb < 0.0f ? 1.0f : oldDb + 1.0f;
    const float scale = std::min ((newDb + 1.0f) / oldPlusOne, 1.5f);

    const auto channels = std::min ((size_t) numChannels.load (std::memory_order_relaxed), refHoldDb.size());
    for (size_t channel = 0; channel < channels; ++channel)
    {
        refHoldDb[channel] -= change;
        refLevelDb[channel] -= change;
        gainReductionDb[channel] *= scale;
        if ((int) channel < compMatch.getNumChannels())
            compMatch.setGainDb ((int) channel, compMatch.getGainDb ((int) channel) * scale + 0.025f * change);
    }
}

namespace
{
    /** The trim rises with the cube of the drive above -35 dB, to 0.6 dB at -12 dB. */
    float trimForThreshold (float thresholdDb) noexcept
    {
        const float y = juce::jlimit (0.0f, 1.0f, thresholdDb * (1.0f / 23.0f) + 35.0f / 23.0f);
        return 0.6f * y * y * y;
    }
}

float BandProcessor::setSaturationAmount (float percent) noexcept
{
    const float threshold = juce::jlimit (-40.0f, -12.0f, 0.28f * percent - 40.0f);
    satTrim.store (trimForThreshold (threshold), std::memory_order_relaxed);
    return satThresholdDb.exchange (threshold, std::memory_order_relaxed);
}

void BandProcessor::rescaleForSatThreshold (float oldDb, float newDb) noexcept
{
    // From here on the saturator drives and trims for the threshold the state now matches.
    appliedSatThresholdDb = newDb;
    appliedSatTrim = trimForThreshold (newDb);

    const float scale = std::min ((newDb + 41.0f) / (oldDb + 41.0f), 5.0f);
    const int channels = std::min (numChannels.load (std::memory_order_relaxed), satMatch.getNumChannels());
    for (int channel = 0; channel < channels; ++channel)
        satMatch.setGainDb (channel, satMatch.getGainDb (channel) * scale);
}

void BandProcessor::setRelease (float milliseconds) noexcept
{
    const double rate = sampleRate.load (std::memory_order_relaxed);
    if (! (milliseconds >= 0.0001f))
    {
        releaseCoeff.store (1.0f, std::memory_order_relaxed);
        return;
    }
    releaseCoeff.store (coefficientFromSamples ((double) (milliseconds * 0.001f) * rate), std::memory_order_relaxed);
}

void BandProcessor::setGate (float floorDb, int bandIndex) noexcept
{
    // Each band's gate opens lower than the one below it: 70 dB for band A, 4 dB more per band.
    const float base = 70.0f + 4.0f * (float) bandIndex;
    gateRangeDb.store (floorDb, std::memory_order_relaxed);
    gateOn.store (floorDb > 0.01f ? 1 : 0, std::memory_order_relaxed);
    gateThresholdDb.store (base - 45.0f * std::sqrt (std::max (floorDb * 0.166666672f, 0.0001f)), std::memory_order_relaxed);
}

//==============================================================================
void BandProcessor::applyTimeConstantsAndOversampling (float ratioValue, float baseTime) noexcept
{
    const double rate = sampleRate.load (std::memory_order_relaxed);

    ratio = ratioValue;
    baseTimeMs = baseTime;
    detectorDelayMs = baseTimeMs * detectorDelayFraction;
    detectorDelaySamples = (float) ((double) (baseTimeMs * 0.001f * detectorDelayFraction) * rate);

    const float attackMs = baseTimeMs - detectorDelayMs;
    attackCoeff = attackMs < 0.0001f ? 1.0f : coefficientFromSamples ((double) (attackMs * 0.001f) * rate);

    const bool oversample = rate < oversamplingLimitHz;
    oversamplingFactor = oversample ? 2 : 1;
    oversamplingStages = oversample ? 1 : 0;
    configureOversampler (oversamplingStages, firstStageFir);
    oversamplingLatency = oversamplingStages > 0 ? oversampler.getLatencyInSamples() : 0.0f;
    // The lines keep only the history these delays need (see prepare); a longer one would clamp.
    jassert (detectorDelaySamples <= longestDetectorDelaySeconds * rate);
    jassert (oversamplingLatency <= (float) longestOversamplingLatency);

    const double oversampledRate = (double) oversamplingFactor * rate;
    satPeakFallPerSample = satPeakFallBase / (float) oversamplingFactor;
    satHoldFallPerSample = (float) (0.4 / oversampledRate); // 0.4 dB per second
    satAttackCoeff = coefficientFromSamples ((double) 0.01f * oversampledRate);  // 10 ms
    satSmoothCoeff = coefficientFromSamples ((double) 0.05f * oversampledRate);  // 50 ms
    refLevelCoeff = (float) (1.0 - std::exp (-0.25 / rate));                     // 4 s
}

void BandProcessor::configureOversampler (int stages, int useFir)
{
    const int channels = numChannels.load (std::memory_order_relaxed);
    if (stages == builtStages && useFir == builtFir && maximumBlockSize == builtBlockSize && channels == builtChannels)
    {
        // Same filters and buffers: resetting gives exactly what a rebuild would, without
        // allocating (this may run on the audio thread in the first block).
        oversampler.reset();
        return;
    }

    if (stages > 0)
        oversampler.configure (useFir != 0 ? HalfBandOversampler::Design::equirippleFir : HalfBandOversampler::Design::polyphaseIir,
                               channels, std::max (1, maximumBlockSize),
                               upTransition, upStopbandDb, downTransition, downStopbandDb);

    builtStages = stages;
    builtFir = useFir;
    builtBlockSize = maximumBlockSize;
    builtChannels = channels;
}

} // namespace ferrowave
