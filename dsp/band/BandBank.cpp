// The per-block signal path of one band: compressor and gate, saturation, and the gain matchers
// around them. State and settings live in BandProcessor (BandProcessor.h).

#include "dsp/band/BandProcessor.h"

#include "dsp/DspHelpers.h"
#include "dsp/kernels/FastMath.h"
#include "dsp/kernels/VectorTypes.h"

namespace ferrowave
{

namespace
{
    /** Makes `buffer` a view of numChannels x numSamples within the storage sized at preparation. */
    void useSamples (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
    {
        buffer.setSize (numChannels, numSamples, false, false, true);
    }

    void copyInto (juce::AudioBuffer<float>& destination, const juce::AudioBuffer<float>& source, int numChannels, int numSamples) noexcept
    {
        useSamples (destination, numChannels, numSamples);
        for (int channel = 0; channel < numChannels; ++channel)
            destination.copyFrom (channel, 0, source, channel, 0, numSamples);
    }

    /** The bleed rate: 0.05 of the excess reduction per sample at 44.1 kHz. */
    constexpr double overshootRatePerSecond = 2205.0000328570604;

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

void BandProcessor::process (juce::AudioBuffer<float>& band, int numSamples) noexcept
{
    BandProcessor* const self = this;
    juce::AudioBuffer<float>* const signal = &band;
    processBands (&self, &signal, 1, numSamples);
}

void BandProcessor::processBands (BandProcessor* const* bands, juce::AudioBuffer<float>* const* signals,
                                  int count, int numSamples) noexcept
{
    for (int k = 0; k < count; ++k)
    {
        auto& b = *bands[k];
        auto& band = *signals[k];
        const int channels = std::min (band.getNumChannels(), b.numChannels.load (std::memory_order_relaxed));

        b.bandMatch.measureInput (band, numSamples);
        b.compMatch.copyInputLevelsFrom (b.bandMatch);

        // The band itself is the sidechain: it stays untouched until the compressor is done.
        useSamples (b.compBuffer, channels, numSamples);
        b.beginCompressor (band);
    }

    runCompressors (bands, count, numSamples);

    for (int k = 0; k < count; ++k)
    {
        auto& b = *bands[k];
        auto& band = *signals[k];
        b.finishCompressor (numSamples);
        b.compMatch.apply (b.compBuffer, numSamples);
        b.compMatch.measureOutput (b.compBuffer, numSamples);
        b.compMatch.updateBand (numSamples);

        const float mix = b.compMix.load (std::memory_order_relaxed);
        for (int channel = 0; channel < b.compBuffer.getNumChannels(); ++channel)
            blendToward (band.getWritePointer (channel), b.compBuffer.getReadPointer (channel), mix, numSamples);

        if (b.satEnabled.load (std::memory_order_relaxed) != 0)
            b.beginSaturator (band, numSamples);
    }

    saturateTogether (bands, count, numSamples);
    finishSaturators (bands, signals, count, numSamples);

    for (int k = 0; k < count; ++k)
    {
        auto& b = *bands[k];
        auto& band = *signals[k];
        b.bandMatch.apply (band, numSamples);
        b.bandMatch.measureOutput (band, numSamples);
        b.bandMatch.updateBand (numSamples);
    }
}

//==============================================================================
void BandProcessor::processCompressor (int numSamples) noexcept
{
    BandProcessor* const self = this;
    processCompressors (&self, 1, numSamples);
}

void BandProcessor::processCompressors (BandProcessor* const* bands, int count, int numSamples) noexcept
{
    for (int k = 0; k < count; ++k)
        bands[k]->beginCompressor (bands[k]->sidechainBuffer);
    runCompressors (bands, count, numSamples);
    for (int k = 0; k < count; ++k)
        bands[k]->finishCompressor (numSamples);
}

void BandProcessor::beginCompressor (const juce::AudioBuffer<float>& sidechain) noexcept
{
    const double rate = sampleRate.load (std::memory_order_relaxed);
    compSidechain = &sidechain;

    // One offset per block, the one the running state was last rescaled for; the ceiling of the
    // reduction follows from it.
    compAmountBlock = appliedCompAmountDb;
    const float slope = 1.0f - 1.0f / ratio;
    maxReductionDb = std::max (0.0f, compAmountBlock * slope);
    overshootScale = rate >= 1.0 ? (float) (overshootRatePerSecond / rate) : 0.0f;

    blockRelease = releaseCoeff.load (std::memory_order_relaxed);
    blockGateOn = gateOn.load (std::memory_order_relaxed) != 0;
    blockGateThresholdDb = gateThresholdDb.load (std::memory_order_relaxed);
    blockGateRangeDb = gateRangeDb.load (std::memory_order_relaxed);
    blockStage2OffsetDb = appliedStage2OffsetDb;
    blockStage3OffsetDb = appliedStage3OffsetDb;
    detectorDelayLine.setDelay (detectorDelaySamples);
}

void BandProcessor::finishCompressor (int numSamples) noexcept
{
    // The lanes left the gain of each sample's reduction in compBuffer; the compressor's input
    // is its sidechain.
    for (int channel = 0; channel < compBuffer.getNumChannels(); ++channel)
        applyGains (compBuffer.getWritePointer (channel), compSidechain->getReadPointer (channel), numSamples);
}

namespace
{
    /** One channel of one band in a lane of the kernels. */
    struct Lane
    {
        BandProcessor* band;
        int channel;
    };

    /** Calls work (lanes, laneCount) for the first channelsOf (band) channels of each band, at
        most lanes::width at a time. */
    template <typename ChannelsOf, typename Work>
    void forLaneGroups (BandProcessor* const* bands, int count, ChannelsOf channelsOf, Work work) noexcept
    {
        std::array<Lane, lanes::width> group {};
        int used = 0;
        for (int k = 0; k < count; ++k)
        {
            const int channels = channelsOf (*bands[k]);
            for (int channel = 0; channel < channels; ++channel)
            {
                group[(size_t) used++] = { bands[k], channel };
                if (used == lanes::width)
                {
                    work (group, used);
                    used = 0;
                }
            }
        }
        if (used > 0)
            work (group, used);
    }

    /** Interleaves numSamples samples of each lane's channel (source (lane) points at them)
        into lane order, and back. */
    template <typename Source>
    void gather (float* destination, const std::array<Lane, lanes::width>& group, int laneCount,
                 int numSamples, Source source) noexcept
    {
        std::array<const float*, lanes::width> sources {};
        for (int l = 0; l < laneCount; ++l)
            sources[(size_t) l] = source (group[(size_t) l]);
        lanes::interleave (destination, sources.data(), laneCount, numSamples);
    }

    template <typename Destination>
    void scatter (const float* source, const std::array<Lane, lanes::width>& group, int laneCount,
                  int numSamples, Destination destination) noexcept
    {
        std::array<float*, lanes::width> destinations {};
        for (int l = 0; l < laneCount; ++l)
            destinations[(size_t) l] = destination (group[(size_t) l]);
        lanes::deinterleave (source, destinations.data(), laneCount, numSamples);
    }
}

void BandProcessor::runCompressors (BandProcessor* const* bands, int count, int numSamples) noexcept
{
    if (count <= 0)
        return;
    auto& scratch = *bands[0];

    forLaneGroups (bands, count, [] (const BandProcessor& b) { return b.compBuffer.getNumChannels(); },
                   [&] (const std::array<Lane, lanes::width>& group, int laneCount)
    {
        // Lanes beyond laneCount run harmless finite values and are never read back.
        lanes::CompressorSettings s {};
        lanes::CompressorState c {};
        std::fill (std::begin (s.slope), std::end (s.slope), 1.0f);
        for (int l = 0; l < laneCount; ++l)
        {
            auto& b = *group[(size_t) l].band;
            const auto ch = (size_t) group[(size_t) l].channel;
            const auto plane = std::min<size_t> (ch, 1);

            s.offset[l] = b.compAmountBlock;
            s.slope[l] = 1.0f - 1.0f / b.ratio;
            s.release[l] = b.blockRelease;
            s.gateActive[l] = b.blockGateOn ? -1 : 0;
            s.gateThreshold[l] = b.blockGateThresholdDb;
            s.gateRange[l] = b.blockGateRangeDb;
            s.stage2Offset[l] = b.blockStage2OffsetDb;
            s.stage3Offset[l] = b.blockStage3OffsetDb;
            s.peakFall[l] = b.peakFallPerSample;
            s.refFall[l] = b.refFallPerSample;
            s.refFastFall[l] = 5.0f * b.refFallPerSample;
            s.refCoeff[l] = b.refLevelCoeff;
            s.attack[l] = b.attackCoeff;
            s.gateRelease[l] = b.gateReleaseCoeff;
            s.ceiling[l] = b.maxReductionDb;
            s.bleed[l] = b.overshootScale;
            s.kneeScale[l] = 1.0f / (2.0f * b.kneeWidthDb);
            s.kneeHalfWidth[l] = b.kneeHalfWidthDb;
            s.riseThreshold[l] = b.refRiseThresholdDb[plane];
            s.floorDb[l] = b.refFloorDb[plane];
            s.delayOn[l] = b.detectorDelayOn != 0 ? -1 : 0;
            s.delayWhole[l] = b.detectorDelayLine.isWholeDelay() ? -1 : 0;
            s.delayAlpha[l] = b.detectorDelayLine.getAlpha();

            c.peak[l] = b.peakDb[ch];
            c.hold[l] = b.refHoldDb[ch];
            c.reference[l] = b.refLevelDb[ch];
            c.gate[l] = b.gateReductionDb[ch];
            c.reduction[l] = b.gainReductionDb[ch];
            c.target[l] = b.targetReductionDb[ch];
            c.overshoot[l] = b.overshootDb[ch];
            c.delayed[l] = b.detectorDelayLine.allpassState ((int) ch);
        }

        for (int start = 0; start < numSamples; start += laneChunk)
        {
            const int n = std::min (laneChunk, numSamples - start);
            const auto sidechainOf = [start] (const Lane& lane) { return lane.band->compSidechain->getReadPointer (lane.channel) + start; };
            const auto gainsOf = [start] (const Lane& lane) { return lane.band->compBuffer.getWritePointer (lane.channel) + start; };
            gather (scratch.laneLevels, group, laneCount, n, sidechainOf);
            lanes::followDetectorPeaks (scratch.laneLevels, scratch.lanePeaks, n, c, s);

            // Each delayed lane's peaks go through its band's detector delay line, which hands
            // back the taps its allpass reads (undelayed lanes keep finite leftovers there).
            std::array<float*, lanes::width> runs {};
            std::array<const float*, lanes::width> taps {};
            for (int l = 0; l < laneCount; ++l)
                runs[(size_t) l] = scratch.laneInput (l);
            lanes::deinterleave (scratch.lanePeaks, runs.data(), laneCount, n);
            for (int l = 0; l < laneCount; ++l)
            {
                const auto& lane = group[(size_t) l];
                taps[(size_t) l] = lane.band->detectorDelayOn != 0
                                       ? lane.band->detectorDelayLine.load (lane.channel, runs[(size_t) l], n, scratch.laneTapRun (l))
                                       : scratch.laneTapRun (l);
            }
            lanes::interleave (scratch.laneTaps, taps.data(), laneCount, n + 1);

            lanes::computeReductions (scratch.laneLevels, scratch.lanePeaks, scratch.laneTaps, n, c, s);
            scatter (scratch.laneLevels, group, laneCount, n, gainsOf);
        }

        for (int l = 0; l < laneCount; ++l)
        {
            auto& b = *group[(size_t) l].band;
            const auto ch = (size_t) group[(size_t) l].channel;
            b.peakDb[ch] = c.peak[l];
            b.refHoldDb[ch] = c.hold[l];
            b.refLevelDb[ch] = c.reference[l];
            b.gateReductionDb[ch] = c.gate[l];
            b.gainReductionDb[ch] = c.reduction[l];
            b.targetReductionDb[ch] = c.target[l];
            b.overshootDb[ch] = c.overshoot[l];
            if (b.detectorDelayOn != 0)
                b.detectorDelayLine.allpassState ((int) ch) = c.delayed[l];
        }
    });
}

//==============================================================================
void BandProcessor::processSaturator (juce::AudioBuffer<float>& band, int numSamples) noexcept
{
    BandProcessor* const self = this;
    juce::AudioBuffer<float>* const signal = &band;
    processSaturators (&self, &signal, 1, numSamples);
}

void BandProcessor::processSaturators (BandProcessor* const* bands, juce::AudioBuffer<float>* const* signals,
                                       int count, int numSamples) noexcept
{
    for (int k = 0; k < count; ++k)
        bands[k]->beginSaturator (*signals[k], numSamples);
    saturateTogether (bands, count, numSamples);
    finishSaturators (bands, signals, count, numSamples);
}

void BandProcessor::beginSaturator (juce::AudioBuffer<float>& band, int numSamples) noexcept
{
    const int channels = std::min (band.getNumChannels(), numChannels.load (std::memory_order_relaxed));

    copyInto (satBuffer, band, channels, numSamples);
    satMatch.measureInput (satBuffer, numSamples);

    // saturateTogether points satWork at the oversampled signal where an oversampler of its own makes it.
    satOversampled = oversamplingFactor >= 2 && oversamplingStages > 0;
    satWork = &satBuffer;
    satWorkLength = satOversampled ? 2 * numSamples : numSamples;

    blockSatThresholdDb = appliedSatThresholdDb;
    blockSatTrim = appliedSatTrim;
}

void BandProcessor::saturateTogether (BandProcessor* const* bands, int count, int numSamples) noexcept
{
    if (count <= 0)
        return;
    auto& scratch = *bands[0];

    // The oversamplers whose IIR cascades can run in the lanes (all with the first one's section
    // counts) up- and down-sample there, around the curve, so their oversampled signal never
    // leaves the lanes. The others (the FIR design) run on their own before and after, and their
    // lanes take the oversampled signal as it is, as do the bands that are not oversampled.
    int upSections = 0, downSections = 0;
    for (int k = 0; k < count && upSections == 0; ++k)
    {
        if (bands[k]->satWork != nullptr && bands[k]->satOversampled)
        {
            upSections = bands[k]->oversampler.laneSections (false);
            downSections = bands[k]->oversampler.laneSections (true);
        }
    }
    const auto oversamplesInLanes = [&] (const BandProcessor& b)
    {
        return b.satWork != nullptr && b.satOversampled && upSections > 0 && downSections > 0
               && b.oversampler.laneSections (false) == upSections && b.oversampler.laneSections (true) == downSections;
    };
    for (int k = 0; k < count; ++k)
    {
        auto& b = *bands[k];
        if (b.satWork != nullptr && b.satOversampled && ! oversamplesInLanes (b))
            b.satWork = &b.oversampler.processUp (b.satBuffer, numSamples);
    }

    // A group's lanes all run the same number of rows; lanes oversampled in the kernels come first.
    const auto runGroup = [&] (const std::array<Lane, lanes::width>& group, int laneCount, int length, int oversampledHere)
    {
        lanes::SaturatorSettings s {};
        lanes::SaturatorState e {};
        lanes::AllpassCascades up, down;
        up.stages = upSections;
        down.stages = downSections;
        // Unused lanes run whatever the rows hold from earlier work: a peak no sample reaches,
        // and so the smallest drive, keep them from calling for the logarithm or the careful curve.
        constexpr float unusedLanePeakDb = 1.0e4f;
        std::fill (std::begin (e.peak) + laneCount, std::end (e.peak), unusedLanePeakDb);
        for (int l = 0; l < laneCount; ++l)
        {
            auto& b = *group[(size_t) l].band;
            const int ch = group[(size_t) l].channel;
            // The hold may only release while satMatch adds less than 1 dB (minus the trim).
            const bool holdMayFall = b.satMatch.getGainDb (ch) + b.blockSatTrim < 1.0f;
            s.holdFall[l] = holdMayFall ? b.satHoldFallPerSample : 0.0f;
            s.attack[l] = b.satAttackCoeff;
            s.peakFall[l] = b.satPeakFallPerSample;
            s.smooth[l] = b.satSmoothCoeff;
            s.threshold[l] = b.blockSatThresholdDb;
            e.peak[l] = b.satPeakDb[(size_t) ch];
            e.hold[l] = b.satHoldDb[(size_t) ch];
            e.level[l] = b.satLevelDb[(size_t) ch];
            if (l < oversampledHere)
            {
                b.oversampler.loadLane (up, false, l, ch);
                b.oversampler.loadLane (down, true, l, ch);
            }
        }

        // Rows of the working signal in laneLevels, their levels in lanePeaks, base-rate rows of
        // the lanes oversampled here in laneTaps.
        float* rows = scratch.laneLevels;
        float* baseRows = scratch.laneTaps;
        constexpr int rowsPerChunk = laneChunk;
        std::array<float*, lanes::width> base {}, work {};
        for (int start = 0; start < length; start += rowsPerChunk)
        {
            const int n = std::min (rowsPerChunk, length - start);
            for (int l = 0; l < laneCount; ++l)
            {
                const auto& lane = group[(size_t) l];
                if (l < oversampledHere)
                    base[(size_t) l] = lane.band->satBuffer.getWritePointer (lane.channel) + start / 2;
                else
                    work[(size_t) l] = lane.band->satWork->getWritePointer (lane.channel) + start;
            }

            if (oversampledHere > 0)
            {
                lanes::interleave (baseRows, base.data(), oversampledHere, n / 2);
                lanes::upsampleHalfBand (baseRows, rows, n / 2, up);
                for (int l = oversampledHere; l < laneCount; ++l)
                    for (int i = 0; i < n; ++i)
                        rows[i * lanes::width + l] = work[(size_t) l][i];
            }
            else
            {
                lanes::interleave (rows, work.data(), laneCount, n);
            }

            lanes::saturate (rows, scratch.lanePeaks, n, e, s);

            if (oversampledHere > 0)
            {
                lanes::downsampleHalfBand (rows, baseRows, n / 2, down);
                lanes::deinterleave (baseRows, base.data(), oversampledHere, n / 2);
                for (int l = oversampledHere; l < laneCount; ++l)
                    for (int i = 0; i < n; ++i)
                        work[(size_t) l][i] = rows[i * lanes::width + l];
            }
            else
            {
                lanes::deinterleave (rows, work.data(), laneCount, n);
            }
        }

        for (int l = 0; l < laneCount; ++l)
        {
            auto& b = *group[(size_t) l].band;
            const int ch = group[(size_t) l].channel;
            b.satPeakDb[(size_t) ch] = e.peak[l];
            b.satHoldDb[(size_t) ch] = e.hold[l];
            b.satLevelDb[(size_t) ch] = e.level[l];
            if (l < oversampledHere)
            {
                b.oversampler.storeLane (up, false, l, ch);
                b.oversampler.storeLane (down, true, l, ch);
            }
        }
    };

    // Lanes in order: the ones oversampled in the kernels, then the other oversampled ones, then
    // those at the base rate; a group ends when it is full or the number of rows changes.
    std::array<Lane, lanes::width> group {};
    int used = 0, groupLength = 0, groupOversampledHere = 0;
    const auto addLanes = [&] (BandProcessor& band, bool here)
    {
        for (int channel = 0; channel < band.satBuffer.getNumChannels(); ++channel)
        {
            if (used > 0 && (band.satWorkLength != groupLength || used == lanes::width))
            {
                runGroup (group, used, groupLength, groupOversampledHere);
                used = 0;
            }
            if (used == 0)
            {
                groupLength = band.satWorkLength;
                groupOversampledHere = 0;
            }
            group[(size_t) used++] = { &band, channel };
            groupOversampledHere += here ? 1 : 0;
        }
    };
    for (int k = 0; k < count; ++k)
        if (oversamplesInLanes (*bands[k]))
            addLanes (*bands[k], true);
    for (int k = 0; k < count; ++k)
        if (bands[k]->satWork != nullptr && bands[k]->satOversampled && ! oversamplesInLanes (*bands[k]))
            addLanes (*bands[k], false);
    for (int k = 0; k < count; ++k)
        if (bands[k]->satWork != nullptr && ! bands[k]->satOversampled)
            addLanes (*bands[k], false);
    if (used > 0)
        runGroup (group, used, groupLength, groupOversampledHere);

    for (int k = 0; k < count; ++k)
    {
        auto& b = *bands[k];
        if (b.satWork != nullptr && b.satOversampled && ! oversamplesInLanes (b))
            b.oversampler.processDown (b.satBuffer, numSamples);
    }
}

void BandProcessor::finishSaturators (BandProcessor* const* bands, juce::AudioBuffer<float>* const* signals,
                                      int count, int numSamples) noexcept
{
    for (int k = 0; k < count; ++k)
        if (bands[k]->satWork != nullptr)
            bands[k]->trimAndMatchSaturator (numSamples);

    // The dry band waits for the oversampler's latency, the mix joins it with the saturated one,
    // and the band is aligned with band H.
    delayInLanes (bands, signals, count, numSamples, &BandProcessor::latencyDelay, &BandProcessor::oversamplingLatency);
    for (int k = 0; k < count; ++k)
        if (bands[k]->satWork != nullptr)
            bands[k]->mixSaturator (*signals[k], numSamples);
    delayInLanes (bands, signals, count, numSamples, &BandProcessor::alignDelayLine, &BandProcessor::alignDelay);

    for (int k = 0; k < count; ++k)
        bands[k]->satWork = nullptr;
}

void BandProcessor::trimAndMatchSaturator (int numSamples) noexcept
{
    const int channels = satBuffer.getNumChannels();

    // The trim moves from the previous block's value to this one's across the block.
    const float trim = blockSatTrim;
    const float g0 = std::exp (satTrimPrev * ln10Over20);
    const float g1 = trim == satTrimPrev ? g0 : std::exp (trim * ln10Over20);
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
    satTrimPrev = trim;

    satMatch.apply (satBuffer, numSamples);
    satMatch.measureOutput (satBuffer, numSamples);
    satMatch.updateBand (numSamples);
}

void BandProcessor::mixSaturator (juce::AudioBuffer<float>& band, int numSamples) noexcept
{
    const float mix = satMix.load (std::memory_order_relaxed);
    for (int channel = 0; channel < satBuffer.getNumChannels(); ++channel)
        crossfade (band.getWritePointer (channel), satBuffer.getReadPointer (channel), mix, numSamples);
}

void BandProcessor::delayInLanes (BandProcessor* const* bands, juce::AudioBuffer<float>* const* signals, int count, int numSamples,
                                  ThiranDelay BandProcessor::*line, float BandProcessor::*delay) noexcept
{
    if (count <= 0)
        return;
    auto& scratch = *bands[0];

    // Lanes are (band, channel) pairs; the signal of a lane is found through its band's index.
    std::array<juce::AudioBuffer<float>*, lanes::width> laneSignals {};
    const auto delayedChannels = [&] (const BandProcessor& b)
    {
        return b.satWork != nullptr && b.*delay > 0.001f ? b.satBuffer.getNumChannels() : 0;
    };

    // forLaneGroups hands out bands in order; remember each band's signal for its lanes.
    const auto signalOf = [&] (const BandProcessor* band) -> juce::AudioBuffer<float>&
    {
        int k = 0;
        while (bands[k] != band)
            ++k;
        return *signals[k];
    };

    forLaneGroups (bands, count, delayedChannels, [&] (const std::array<Lane, lanes::width>& group, int laneCount)
    {
        alignas (lanes::alignment) lanes::Lanes state {}, alpha {};
        alignas (lanes::alignment) lanes::LaneMask whole {};
        for (int l = 0; l < laneCount; ++l)
        {
            auto& b = *group[(size_t) l].band;
            auto& delayLine = b.*line;
            delayLine.setDelay (b.*delay);
            alpha[l] = delayLine.getAlpha();
            whole[l] = delayLine.isWholeDelay() ? -1 : 0;
            state[l] = delayLine.allpassState (group[(size_t) l].channel);
            laneSignals[(size_t) l] = &signalOf (&b);
        }

        for (int start = 0; start < numSamples; start += laneChunk)
        {
            const int n = std::min (laneChunk, numSamples - start);
            std::array<const float*, lanes::width> taps {};
            std::array<float*, lanes::width> outputs {};
            for (int l = 0; l < laneCount; ++l)
            {
                const auto& lane = group[(size_t) l];
                float* samples = laneSignals[(size_t) l]->getWritePointer (lane.channel) + start;
                taps[(size_t) l] = (lane.band->*line).load (lane.channel, samples, n, scratch.laneTapRun (l));
                outputs[(size_t) l] = samples;
            }
            lanes::interleave (scratch.laneTaps, taps.data(), laneCount, n + 1);
            lanes::allpassDelay (scratch.laneTaps, scratch.laneLevels, n, state, alpha, whole);
            lanes::deinterleave (scratch.laneLevels, outputs.data(), laneCount, n);
        }

        for (int l = 0; l < laneCount; ++l)
            (group[(size_t) l].band->*line).allpassState (group[(size_t) l].channel) = state[l];
    });
}

} // namespace ferrowave
