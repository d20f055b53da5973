// The schedule of a block for all bands: the per-sample recurrences of every band and channel run
// side by side in the vector lanes of the kernels, each band's whole-buffer stages (BandProcessor.cpp)
// in between.

#include "dsp/band/BandBank.h"

#include "dsp/DspHelpers.h"

namespace ferrowave
{

BandBank::BandBank()
{
    for (int k = 0; k < numBands; ++k)
        bands[(size_t) k].setDesign (k);
}

void BandBank::prepare (double sampleRate, int numChannels, int maximumBlockSize)
{
    for (auto& band : bands)
        band.prepare (sampleRate, numChannels, maximumBlockSize);

    // Three interleaved arrays (levels, peaks, taps), starting on an alignment boundary.
    laneLevels = alignedFloats (laneStorage, (size_t) ((3 * laneChunk + 1) * lanes::width), (size_t) lanes::alignment);
    lanePeaks = laneLevels + laneChunk * lanes::width;
    laneTaps = lanePeaks + laneChunk * lanes::width;
    laneRuns.assign ((size_t) (2 * lanes::width * (laneChunk + 1)), 0.0f);
}

void BandBank::process (juce::AudioBuffer<float>* const* signals, int numSamples) noexcept
{
    std::array<BandProcessor*, numBands> chain {};
    for (size_t k = 0; k < bands.size(); ++k)
        chain[k] = &bands[k];
    run (chain.data(), signals, numBands, numSamples);
}

void BandBank::processBand (int band, juce::AudioBuffer<float>& signal, int numSamples) noexcept
{
    BandProcessor* const chain = &bands[(size_t) band];
    juce::AudioBuffer<float>* const signalPointer = &signal;
    run (&chain, &signalPointer, 1, numSamples);
}

void BandBank::run (BandProcessor* const* chain, juce::AudioBuffer<float>* const* signals, int count, int numSamples) noexcept
{
    for (int k = 0; k < count; ++k)
    {
        chain[k]->bandMatch.measureInput (*signals[k], numSamples);
        chain[k]->compMatch.copyInputLevelsFrom (chain[k]->bandMatch);
        // The band itself is the sidechain: it stays untouched until the compressor is done.
        chain[k]->beginCompressor (*signals[k], numSamples);
    }

    runCompressors (chain, count, numSamples);

    for (int k = 0; k < count; ++k)
    {
        chain[k]->finishCompressor (*signals[k], numSamples);
        if (chain[k]->settings.satEnabled.load (std::memory_order_relaxed) != 0)
            chain[k]->beginSaturator (*signals[k], numSamples);
    }

    saturateTogether (chain, count, numSamples);
    finishSaturators (chain, signals, count, numSamples);

    for (int k = 0; k < count; ++k)
    {
        auto& b = *chain[k];
        auto& band = *signals[k];
        b.bandMatch.apply (band, numSamples);
        b.bandMatch.measureOutput (band, numSamples);
        b.bandMatch.updateBand (numSamples);
    }
}

//==============================================================================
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
    void forLaneGroups (BandProcessor* const* chain, int count, ChannelsOf channelsOf, Work work) noexcept
    {
        std::array<Lane, lanes::width> group {};
        int used = 0;
        for (int k = 0; k < count; ++k)
        {
            const int channels = channelsOf (*chain[k]);
            for (int channel = 0; channel < channels; ++channel)
            {
                group[(size_t) used++] = { chain[k], channel };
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

void BandBank::runCompressors (BandProcessor* const* chain, int count, int numSamples) noexcept
{
    if (count <= 0)
        return;

    forLaneGroups (chain, count, [] (const BandProcessor& b) { return b.compBuffer.getNumChannels(); },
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
            const auto& reference = ch == 0 ? sharedBandDesign::midReference : sharedBandDesign::sideReference;

            s.offset[l] = b.running.activeCompAmountDb;
            s.slope[l] = 1.0f - 1.0f / b.design().ratio;
            s.release[l] = b.block.release;
            s.gateActive[l] = b.block.gateOn ? -1 : 0;
            s.gateThreshold[l] = b.block.gateThresholdDb;
            s.gateRange[l] = b.block.gateRangeDb;
            s.stage2Offset[l] = b.running.activeStage2OffsetDb;
            s.stage3Offset[l] = b.running.activeStage3OffsetDb;
            s.peakFall[l] = sharedBandDesign::peakFallPerSample;
            s.refFall[l] = b.prepared.refFallPerSample;
            s.refFastFall[l] = 5.0f * b.prepared.refFallPerSample;
            s.refCoeff[l] = b.prepared.refLevelCoeff;
            s.attack[l] = b.prepared.attackCoeff;
            s.gateRelease[l] = b.prepared.gateReleaseCoeff;
            s.ceiling[l] = b.block.maxReductionDb;
            s.bleed[l] = b.prepared.overshootScale;
            s.kneeScale[l] = 1.0f / (2.0f * sharedBandDesign::kneeWidthDb);
            s.kneeHalfWidth[l] = sharedBandDesign::kneeHalfWidthDb;
            s.riseThreshold[l] = reference.riseThresholdDb;
            s.floorDb[l] = reference.floorDb;
            s.delayOn[l] = sharedBandDesign::detectorDelayOn ? -1 : 0;
            s.delayWhole[l] = b.detectorDelayLine.isWholeDelay() ? -1 : 0;
            s.delayAlpha[l] = b.detectorDelayLine.getAlpha();

            c.peak[l] = b.running.peakDb[ch];
            c.hold[l] = b.running.refHoldDb[ch];
            c.reference[l] = b.running.refLevelDb[ch];
            c.gate[l] = b.running.gateReductionDb[ch];
            c.reduction[l] = b.running.gainReductionDb[ch];
            c.target[l] = b.running.targetReductionDb[ch];
            c.overshoot[l] = b.running.overshootDb[ch];
            c.delayed[l] = b.detectorDelayLine.allpassState ((int) ch);
        }

        for (int start = 0; start < numSamples; start += laneChunk)
        {
            const int n = std::min (laneChunk, numSamples - start);
            const auto sidechainOf = [start] (const Lane& lane) { return lane.band->block.compSidechain->getReadPointer (lane.channel) + start; };
            const auto gainsOf = [start] (const Lane& lane) { return lane.band->compBuffer.getWritePointer (lane.channel) + start; };
            gather (laneLevels, group, laneCount, n, sidechainOf);
            lanes::followDetectorPeaks (laneLevels, lanePeaks, n, c, s);

            // Each delayed lane's peaks go through its band's detector delay line, which hands
            // back the taps its allpass reads (undelayed lanes keep finite leftovers there).
            std::array<float*, lanes::width> runs {};
            std::array<const float*, lanes::width> taps {};
            for (int l = 0; l < laneCount; ++l)
                runs[(size_t) l] = laneInput (l);
            lanes::deinterleave (lanePeaks, runs.data(), laneCount, n);
            for (int l = 0; l < laneCount; ++l)
            {
                const auto& lane = group[(size_t) l];
                taps[(size_t) l] = sharedBandDesign::detectorDelayOn
                                       ? lane.band->detectorDelayLine.load (lane.channel, runs[(size_t) l], n, laneTapRun (l))
                                       : laneTapRun (l);
            }
            lanes::interleave (laneTaps, taps.data(), laneCount, n + 1);

            lanes::computeReductions (laneLevels, lanePeaks, laneTaps, n, c, s);
            scatter (laneLevels, group, laneCount, n, gainsOf);
        }

        for (int l = 0; l < laneCount; ++l)
        {
            auto& b = *group[(size_t) l].band;
            const auto ch = (size_t) group[(size_t) l].channel;
            b.running.peakDb[ch] = c.peak[l];
            b.running.refHoldDb[ch] = c.hold[l];
            b.running.refLevelDb[ch] = c.reference[l];
            b.running.gateReductionDb[ch] = c.gate[l];
            b.running.gainReductionDb[ch] = c.reduction[l];
            b.running.targetReductionDb[ch] = c.target[l];
            b.running.overshootDb[ch] = c.overshoot[l];
            if (sharedBandDesign::detectorDelayOn)
                b.detectorDelayLine.allpassState ((int) ch) = c.delayed[l];
        }
    });
}

//==============================================================================
void BandBank::saturateTogether (BandProcessor* const* chain, int count, int numSamples) noexcept
{
    if (count <= 0)
        return;

    // The oversamplers whose IIR cascades can run in the lanes (all with the first one's section
    // counts) up- and down-sample there, around the curve, so their oversampled signal never
    // leaves the lanes. The others (the FIR design) run on their own before and after, and their
    // lanes take the oversampled signal as it is, as do the bands that are not oversampled.
    int upSections = 0, downSections = 0;
    for (int k = 0; k < count && upSections == 0; ++k)
    {
        if (chain[k]->block.satWork != nullptr && chain[k]->block.satOversampled)
        {
            upSections = chain[k]->oversampler.laneSections (false);
            downSections = chain[k]->oversampler.laneSections (true);
        }
    }
    const auto oversamplesInLanes = [&] (const BandProcessor& b)
    {
        return b.block.satWork != nullptr && b.block.satOversampled && upSections > 0 && downSections > 0
               && b.oversampler.laneSections (false) == upSections && b.oversampler.laneSections (true) == downSections;
    };
    for (int k = 0; k < count; ++k)
    {
        auto& b = *chain[k];
        if (b.block.satWork != nullptr && b.block.satOversampled && ! oversamplesInLanes (b))
            b.block.satWork = &b.oversampler.processUp (b.satBuffer, numSamples);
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
            const bool holdMayFall = b.satMatch.getGainDb (ch) + b.running.activeSatTrim < 1.0f;
            s.holdFall[l] = holdMayFall ? b.prepared.satHoldFallPerSample : 0.0f;
            s.attack[l] = b.prepared.satAttackCoeff;
            s.peakFall[l] = sharedBandDesign::satPeakFallPerSample;
            s.smooth[l] = b.prepared.satSmoothCoeff;
            s.threshold[l] = b.running.activeSatThresholdDb;
            e.peak[l] = b.running.satPeakDb[(size_t) ch];
            e.hold[l] = b.running.satHoldDb[(size_t) ch];
            e.level[l] = b.running.satLevelDb[(size_t) ch];
            if (l < oversampledHere)
            {
                b.oversampler.loadLane (up, false, l, ch);
                b.oversampler.loadLane (down, true, l, ch);
            }
        }

        // Rows of the working signal in laneLevels, their levels in lanePeaks, base-rate rows of
        // the lanes oversampled here in laneTaps.
        float* rows = laneLevels;
        float* baseRows = laneTaps;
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
                    work[(size_t) l] = lane.band->block.satWork->getWritePointer (lane.channel) + start;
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

            lanes::saturate (rows, lanePeaks, n, e, s);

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
            b.running.satPeakDb[(size_t) ch] = e.peak[l];
            b.running.satHoldDb[(size_t) ch] = e.hold[l];
            b.running.satLevelDb[(size_t) ch] = e.level[l];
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
            if (used > 0 && (band.block.satWorkLength != groupLength || used == lanes::width))
            {
                runGroup (group, used, groupLength, groupOversampledHere);
                used = 0;
            }
            if (used == 0)
            {
                groupLength = band.block.satWorkLength;
                groupOversampledHere = 0;
            }
            group[(size_t) used++] = { &band, channel };
            groupOversampledHere += here ? 1 : 0;
        }
    };
    for (int k = 0; k < count; ++k)
        if (oversamplesInLanes (*chain[k]))
            addLanes (*chain[k], true);
    for (int k = 0; k < count; ++k)
        if (chain[k]->block.satWork != nullptr && chain[k]->block.satOversampled && ! oversamplesInLanes (*chain[k]))
            addLanes (*chain[k], false);
    for (int k = 0; k < count; ++k)
        if (chain[k]->block.satWork != nullptr && ! chain[k]->block.satOversampled)
            addLanes (*chain[k], false);
    if (used > 0)
        runGroup (group, used, groupLength, groupOversampledHere);

    for (int k = 0; k < count; ++k)
    {
        auto& b = *chain[k];
        if (b.block.satWork != nullptr && b.block.satOversampled && ! oversamplesInLanes (b))
            b.oversampler.processDown (b.satBuffer, numSamples);
    }
}

void BandBank::finishSaturators (BandProcessor* const* chain, juce::AudioBuffer<float>* const* signals,
                                      int count, int numSamples) noexcept
{
    for (int k = 0; k < count; ++k)
        if (chain[k]->block.satWork != nullptr)
            chain[k]->trimAndMatchSaturator (numSamples);

    // The dry band waits for the oversampler's latency, the mix joins it with the saturated one,
    // and the band is aligned with band H.
    delayInLanes (chain, signals, count, numSamples, &BandProcessor::latencyDelay, &BandProcessor::Prepared::oversamplingLatency);
    for (int k = 0; k < count; ++k)
        if (chain[k]->block.satWork != nullptr)
            chain[k]->mixSaturator (*signals[k], numSamples);
    delayInLanes (chain, signals, count, numSamples, &BandProcessor::alignDelayLine, &BandProcessor::Prepared::alignDelay);

    for (int k = 0; k < count; ++k)
        chain[k]->block.satWork = nullptr;
}

void BandBank::delayInLanes (BandProcessor* const* chain, juce::AudioBuffer<float>* const* signals, int count, int numSamples,
                                  ThiranDelay BandProcessor::*line, float BandProcessor::Prepared::*delay) noexcept
{
    if (count <= 0)
        return;

    // Lanes are (band, channel) pairs; the signal of a lane is found through its band's index.
    std::array<juce::AudioBuffer<float>*, lanes::width> laneSignals {};
    const auto delayedChannels = [&] (const BandProcessor& b)
    {
        return b.block.satWork != nullptr && b.prepared.*delay > 0.001f ? b.satBuffer.getNumChannels() : 0;
    };

    // forLaneGroups hands out bands in order; remember each band's signal for its lanes.
    const auto signalOf = [&] (const BandProcessor* band) -> juce::AudioBuffer<float>&
    {
        int k = 0;
        while (chain[k] != band)
            ++k;
        return *signals[k];
    };

    forLaneGroups (chain, count, delayedChannels, [&] (const std::array<Lane, lanes::width>& group, int laneCount)
    {
        alignas (lanes::alignment) lanes::Lanes state {}, alpha {};
        alignas (lanes::alignment) lanes::LaneMask whole {};
        for (int l = 0; l < laneCount; ++l)
        {
            auto& b = *group[(size_t) l].band;
            auto& delayLine = b.*line;
            delayLine.setDelay (b.prepared.*delay);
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
                taps[(size_t) l] = (lane.band->*line).load (lane.channel, samples, n, laneTapRun (l));
                outputs[(size_t) l] = samples;
            }
            lanes::interleave (laneTaps, taps.data(), laneCount, n + 1);
            lanes::allpassDelay (laneTaps, laneLevels, n, state, alpha, whole);
            lanes::deinterleave (laneLevels, outputs.data(), laneCount, n);
        }

        for (int l = 0; l < laneCount; ++l)
            (group[(size_t) l].band->*line).allpassState (group[(size_t) l].channel) = state[l];
    });
}

} // namespace ferrowave
