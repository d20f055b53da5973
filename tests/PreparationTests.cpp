#include "ProcessorTestUtils.h"

#include <gtest/gtest.h>

#include <thread>

using namespace ferrowave;
using namespace ferrowave::testing;

namespace
{
    void processEmptyBlock (FerrowaveAudioProcessor& processor)
    {
        juce::AudioBuffer<float> empty (2, 0);
        juce::MidiBuffer midi;
        processor.processBlock (empty, midi);
    }
}

TEST (Mappings, DefaultsInBandA)
{
    FerrowaveAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    const auto& a = processor.getBand (0);
    EXPECT_FLOAT_EQ (a.compAmountDb.load(), 7.0f);
    EXPECT_NEAR (a.stage2OffsetDb.load(), 2.016f, 1e-5f);
    EXPECT_NEAR (a.stage3OffsetDb.load(), 3.528f, 1e-5f);
    EXPECT_NEAR (a.satThresholdDb.load(), -16.2f, 1e-5f);
    EXPECT_NEAR (a.satTrim.load(), 0.6f * std::pow ((-16.2f + 35.0f) / 23.0f, 3.0f), 1e-5f);
    EXPECT_NEAR (a.satTrim.load(), 0.3277f, 1e-4f);
    EXPECT_EQ (a.gateOn.load(), 1);
    EXPECT_NEAR (a.gateThresholdDb.load(), 70.0f - 45.0f * std::sqrt (0.3f), 1e-4f);
    EXPECT_FLOAT_EQ (a.compMix.load(), 0.25f);
    EXPECT_FLOAT_EQ (a.satMix.load(), 0.25f);
    EXPECT_FLOAT_EQ (a.ratio, 4.2f);
}

TEST (Mappings, GateSaturationReleaseAndMixes)
{
    FerrowaveAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    const auto& a = processor.getBand (0);
    const auto& h = processor.getBand (7);

    setParameter (processor, "floor", 0.0f);
    EXPECT_EQ (a.gateOn.load(), 0);
    EXPECT_NEAR (a.gateThresholdDb.load(), 69.55f, 1e-4f);
    setParameter (processor, "floor", 6.0f);
    EXPECT_EQ (a.gateOn.load(), 1);
    EXPECT_NEAR (a.gateThresholdDb.load(), 25.0f, 1e-4f);
    EXPECT_NEAR (h.gateThresholdDb.load(), 53.0f, 1e-4f);
    EXPECT_FLOAT_EQ (h.gateRangeDb.load(), 6.0f);

    setParameter (processor, "satA", 100.0f);
    EXPECT_FLOAT_EQ (a.satThresholdDb.load(), -12.0f);
    EXPECT_NEAR (a.satTrim.load(), 0.6f, 1e-6f);
    setParameter (processor, "satA", 0.0f);
    EXPECT_FLOAT_EQ (a.satThresholdDb.load(), -40.0f);
    EXPECT_EQ (a.satTrim.load(), 0.0f);

    setParameter (processor, "release", 10.0f);
    EXPECT_NEAR (a.releaseCoeff.load(), 1.0 - std::exp (-1.0 / 480.0), 1e-7);

    setParameter (processor, "compmix", 40.0f);
    setParameter (processor, "satmix", 100.0f);
    for (int band = 0; band < numBands; ++band)
    {
        EXPECT_FLOAT_EQ (processor.getBand (band).compMix.load(), 0.4f);
        EXPECT_FLOAT_EQ (processor.getBand (band).satMix.load(), 1.0f);
    }
}

TEST (Mappings, ControlsChangesNoBandSetting)
{
    FerrowaveAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    const auto& d = processor.getBand (3);
    const float before[] = { d.compAmountDb.load(), d.satThresholdDb.load(), d.releaseCoeff.load(), d.gateThresholdDb.load(),
                             d.compMix.load(), d.satMix.load(), d.refLevelDb[0] };
    setParameter (processor, "controls", 1.0f);
    processEmptyBlock (processor);
    const float after[] = { d.compAmountDb.load(), d.satThresholdDb.load(), d.releaseCoeff.load(), d.gateThresholdDb.load(),
                            d.compMix.load(), d.satMix.load(), d.refLevelDb[0] };
    for (size_t i = 0; i < std::size (before); ++i)
        EXPECT_EQ (after[i], before[i]) << i;
}

TEST (Preparation, FirstPreparationRescalesFromTheConstructionValues)
{
    // Bands are built with compAmountDb 7.5; the defaults map to 0.25 x amount, and the first
    // refresh moves the reference levels by the difference.
    const float midExpected[] = { -74.5f, -77.5f, -83.0f, -85.0f, -83.75f, -83.75f, -84.5f, -80.5f };

    FerrowaveAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    for (int band = 0; band < numBands; ++band)
    {
        const auto& b = processor.getBand (band);
        EXPECT_FLOAT_EQ (b.refHoldDb[0], midExpected[band]) << band;
        EXPECT_FLOAT_EQ (b.refLevelDb[0], midExpected[band]) << band;
        EXPECT_FLOAT_EQ (b.refHoldDb[1], midExpected[band] - 20.0f) << band;
        const float change = b.compAmountDb.load() - 7.5f;
        EXPECT_FLOAT_EQ (b.compMatch.getGainDb (0), 0.025f * change) << band;
    }
    EXPECT_FLOAT_EQ (processor.getBand (0).compMatch.getGainDb (0), -0.0125f);
    EXPECT_FLOAT_EQ (processor.getBand (3).compMatch.getGainDb (0), 0.25f);
}

TEST (Preparation, BandStartsFromItsFloors)
{
    struct Case { int channels; };
    for (const int channels : { 1, 2 })
    {
        BandProcessor band;
        band.prepare (48000.0, channels, 512);
        ASSERT_EQ (band.refHoldDb.size(), (size_t) channels);
        EXPECT_EQ (band.refHoldDb[0], -75.0f);
        EXPECT_EQ (band.refLevelDb[0], -75.0f);
        if (channels == 2)
        {
            EXPECT_EQ (band.refHoldDb[1], -95.0f);
            EXPECT_EQ (band.refLevelDb[1], -95.0f);
        }
        EXPECT_EQ (band.peakDb[0], -200.0f);
        EXPECT_EQ (band.satHoldDb[0], -25.0f);
        EXPECT_FLOAT_EQ (band.refFallPerSample, 2.0f / 48000.0f);
        EXPECT_NEAR (band.gateReleaseCoeff, 1.0 - std::exp (-1.0 / 48.0), 1e-7);
        EXPECT_NEAR (band.gateReleaseCoeff, 0.0206f, 1e-4f);
    }
}

TEST (Preparation, OversamplingFollowsTheSampleRate)
{
    FerrowaveAudioProcessor processor;
    processor.prepareToPlay (192000.0, 512);
    for (int band = 0; band < numBands; ++band)
    {
        EXPECT_EQ (processor.getBand (band).oversamplingFactor, 1);
        EXPECT_EQ (processor.getBand (band).oversamplingLatency, 0.0f);
    }
    EXPECT_EQ (processor.getLatencySamples(), 4112);

    processor.prepareToPlay (48000.0, 512);
    for (int band = 0; band < numBands; ++band)
        EXPECT_EQ (processor.getBand (band).oversamplingFactor, 2);
    EXPECT_FLOAT_EQ (processor.getBand (7).oversamplingLatency, 49.0f);
    EXPECT_NEAR (processor.getBand (0).oversamplingLatency, 3.137321f, 1e-5f);
    EXPECT_NEAR (processor.getBand (0).alignDelay, 45.862679f, 1e-4f);
    EXPECT_EQ (processor.getBand (7).alignDelay, 0.0f);
    EXPECT_EQ (processor.getLatencySamples(), 1078);
}

TEST (Preparation, DelayLinesHoldTheirDelaysAtEveryRate)
{
    // The lines keep only as much history as the longest of their delays needs: none may clamp.
    for (const double rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0 })
    {
        FerrowaveAudioProcessor processor;
        processor.prepareToPlay (rate, 512);
        for (int band = 0; band < numBands; ++band)
        {
            auto& b = processor.getBandForSetUp (band);
            b.latencyDelay.setDelay (b.oversamplingLatency);
            b.alignDelayLine.setDelay (b.alignDelay);
            b.detectorDelayLine.setDelay (b.detectorDelaySamples);
            EXPECT_NEAR (b.latencyDelay.getDelay(), b.oversamplingLatency, 1e-5f) << rate << " Hz, band " << band;
            EXPECT_NEAR (b.alignDelayLine.getDelay(), b.alignDelay, 1e-5f) << rate << " Hz, band " << band;
            EXPECT_NEAR (b.detectorDelayLine.getDelay(), b.detectorDelaySamples, 1e-3f) << rate << " Hz, band " << band;
        }
    }
}

TEST (Preparation, TimeConstantsPerBand)
{
    FerrowaveAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    const float attackMs[] = { 57.0f, 52.25f, 42.75f, 31.35f, 23.75f, 18.05f, 13.3f, 8.55f };
    const float delayMs[] = { 3.0f, 2.75f, 2.25f, 1.65f, 1.25f, 0.95f, 0.7f, 0.45f };
    for (int band = 0; band < numBands; ++band)
    {
        const auto& b = processor.getBand (band);
        EXPECT_NEAR (b.detectorDelayMs, delayMs[band], 1e-5f);
        EXPECT_NEAR (b.detectorDelaySamples, delayMs[band] * 48.0f, 1e-3f);
        EXPECT_NEAR (b.attackCoeff, 1.0 - std::exp (-1.0 / (attackMs[band] * 48.0)), 1e-6);
    }
    EXPECT_FLOAT_EQ (processor.getBand (0).detectorDelaySamples, 144.0f);
    EXPECT_EQ (processor.getHistoryInterval(), 840);
}

TEST (ParameterChanges, CompressionAmountRescalesInOrder)
{
    FerrowaveAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    const auto& a = processor.getBand (0);
    const float gain0 = a.compMatch.getGainDb (0);

    setParameter (processor, "compA", 60.0f);  // 7 -> 15 dB: d = 8, z = 1.5
    setParameter (processor, "compA", 100.0f); // 15 -> 25 dB: d = 10, z = min (26/16, 1.5)
    // Rescaling waits for the audio thread.
    EXPECT_FLOAT_EQ (a.refHoldDb[0], -74.5f);
    processEmptyBlock (processor);

    EXPECT_FLOAT_EQ (a.refHoldDb[0], -74.5f - 18.0f);
    EXPECT_FLOAT_EQ (a.refLevelDb[1], -94.5f - 18.0f);
    EXPECT_NEAR (a.compMatch.getGainDb (0), (gain0 * 1.5f + 0.2f) * 1.5f + 0.25f, 1e-6f);
}

TEST (ParameterChanges, SaturationAmountRescalesTheMatcherGain)
{
    FerrowaveAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    processEmptyBlock (processor);
    auto& a = const_cast<BandProcessor&> (processor.getBand (0));
    a.satMatch.setGainDb (0, 2.0f);
    setParameter (processor, "satA", 100.0f); // -16.2 -> -12
    processEmptyBlock (processor);
    EXPECT_NEAR (a.satMatch.getGainDb (0), 2.0f * ((-12.0f + 41.0f) / (-16.2f + 41.0f)), 1e-5f);
}

TEST (ParameterChanges, RestoredStateReachesTheBandsWithoutPreparation)
{
    FerrowaveAudioProcessor source;
    setParameter (source, "compC", 80.0f);
    setParameter (source, "satmix", 60.0f);
    setParameter (source, "floor", 0.0f);
    juce::MemoryBlock state;
    source.getStateInformation (state);

    // State restored and parameters changed before the first preparation, then prepared.
    FerrowaveAudioProcessor processor;
    processor.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_FLOAT_EQ (processor.getBand (2).compAmountDb.load(), 20.0f);
    EXPECT_FLOAT_EQ (processor.getBand (5).satMix.load(), 0.6f);
    EXPECT_EQ (processor.getBand (0).gateOn.load(), 0);

    processor.prepareToPlay (44100.0, 256);
    // The refresh maps from the restored value: no change, so no rescaling of the fresh state.
    EXPECT_FLOAT_EQ (processor.getBand (2).refHoldDb[0], -75.0f);
    render (processor, makeNoise (2, 2048), 256);
}

TEST (ParameterChanges, FirstBlockRefreshRunsExactlyOnce)
{
    FerrowaveAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    EXPECT_EQ (processor.getFirstBlockRefreshCount(), 0);
    render (processor, makeNoise (2, 1024), 256);
    EXPECT_EQ (processor.getFirstBlockRefreshCount(), 1);
    processor.prepareToPlay (96000.0, 256);
    render (processor, makeNoise (2, 1024), 256);
    EXPECT_EQ (processor.getFirstBlockRefreshCount(), 1);
}

TEST (ParameterChanges, KnobMovesKeepTheLatencyAndAlignment)
{
    FerrowaveAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    render (processor, makeNoise (2, 1024), 256);
    const float latency = processor.getBand (0).oversamplingLatency;
    const float align = processor.getBand (0).alignDelay;
    setParameter (processor, "compA", 90.0f);
    setParameter (processor, "satmix", 70.0f);
    render (processor, makeNoise (2, 1024), 256);
    EXPECT_EQ (processor.getBand (0).oversamplingLatency, latency);
    EXPECT_EQ (processor.getBand (0).alignDelay, align);
    EXPECT_EQ (processor.getLatencySamples(), 1078);
}

TEST (ParameterChanges, HammeredFromTwoThreadsWhileBlocksRun)
{
    FerrowaveAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    std::atomic<bool> running { true };

    std::thread first (hammerParameters, std::ref (processor), std::cref (running), 1);
    std::thread second (hammerParameters, std::ref (processor), std::cref (running), 2);

    const auto output = render (processor, makeNoise (2, 48000), 256);
    running = false;
    first.join();
    second.join();

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < output.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (output.getSample (ch, i)));
    for (int band = 0; band < numBands; ++band)
    {
        const auto& b = processor.getBand (band);
        EXPECT_GE (b.compAmountDb.load(), 0.0f);
        EXPECT_LE (b.compAmountDb.load(), 25.0f);
        EXPECT_TRUE (std::isfinite (b.compMatch.getGainDb (0)));
        EXPECT_TRUE (std::isfinite (b.refLevelDb[0]));
    }
}
