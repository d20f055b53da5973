/*
 * Checks what prepareToPlay and parameter changes derive for each of the eight bands of
 * FerrowaveAudioProcessor. It covers the knob-to-setting mappings, the starting reference levels,
 * oversampling and latency, delay-line capacity, and the rate-dependent time constants pinned at
 * four common rates. Parameter changes write band settings that can be read at once. Rescaling of
 * running state and the take-over of requested values wait for a processed block, so many tests
 * render audio or process an empty block before they read running values. Further tests cover
 * state restored before preparation, the once-only first-block refresh and parameter changes from
 * other threads while blocks run, and the band design table and shared constants are pinned last.
 */
#include "ProcessorTestUtils.h"

#include <gtest/gtest.h>

#include <thread>

using namespace ferrowave;
using namespace ferrowave::testing;

// Band A with default knobs: compA 28 % x 0.25 gives 7 dB of compression, satA 85 % gives -40 +
// 0.28 x 85 = -16.2 dB, and floor 1.8 leaves the gate on. The ratio comes straight from band A's
// design.
TEST (Mappings, DefaultsInBandA)
{
    FerrowaveAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    const auto& a = processor.getBand (0);
    EXPECT_FLOAT_EQ (a.settings.requestedCompAmountDb.load(), 7.0f);
    EXPECT_NEAR (a.running.activeStage2OffsetDb, 2.016f, 1e-5f);
    EXPECT_NEAR (a.running.activeStage3OffsetDb, 3.528f, 1e-5f);
    EXPECT_NEAR (a.settings.requestedSatThresholdDb.load(), -16.2f, 1e-5f);
    EXPECT_NEAR (a.running.activeSatTrim, 0.3277f, 1e-4f);
    EXPECT_EQ (a.settings.gateOn.load(), 1);
    EXPECT_NEAR (a.settings.gateThresholdDb.load(), 45.352485f, 1e-4f); // 70 - 45 sqrt (1.8 / 6)
    EXPECT_FLOAT_EQ (a.settings.compMix.load(), 0.25f);
    EXPECT_FLOAT_EQ (a.settings.satMix.load(), 0.25f);
    EXPECT_FLOAT_EQ (a.design().ratio, 4.2f);
}

TEST (Mappings, GateSaturationReleaseAndMixes)
{
    FerrowaveAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    const auto& a = processor.getBand (0);
    const auto& h = processor.getBand (7);

    // At floor 0 the gate switches off. At 6 the threshold is the band's gateBaseDb minus 45: 70 -
    // 45 = 25 for A and 98 - 45 = 53 for H.
    setParameter (processor, "floor", 0.0f);
    EXPECT_EQ (a.settings.gateOn.load(), 0);
    EXPECT_NEAR (a.settings.gateThresholdDb.load(), 69.55f, 1e-4f);
    setParameter (processor, "floor", 6.0f);
    EXPECT_EQ (a.settings.gateOn.load(), 1);
    EXPECT_NEAR (a.settings.gateThresholdDb.load(), 25.0f, 1e-4f);
    EXPECT_NEAR (h.settings.gateThresholdDb.load(), 53.0f, 1e-4f);
    EXPECT_FLOAT_EQ (h.settings.gateRangeDb.load(), 6.0f);

    // The trim follows the threshold once a block has taken the change over.
    const auto takeOver = [&processor] { render (processor, juce::AudioBuffer<float> (2, 64), 64); };
    setParameter (processor, "satA", 100.0f);
    EXPECT_FLOAT_EQ (a.settings.requestedSatThresholdDb.load(), -12.0f);
    takeOver();
    EXPECT_NEAR (a.running.activeSatTrim, 0.6f, 1e-6f);
    setParameter (processor, "satA", 0.0f);
    EXPECT_FLOAT_EQ (a.settings.requestedSatThresholdDb.load(), -40.0f);
    takeOver();
    EXPECT_EQ (a.running.activeSatTrim, 0.0f);

    setParameter (processor, "release", 10.0f);
    // 10 ms at 48 kHz is 480 samples, so the one-pole coefficient is 1 - e^(-1/480).
    EXPECT_NEAR (a.settings.releaseCoeff.load(), 1.0 - std::exp (-1.0 / 480.0), 1e-7);

    setParameter (processor, "compmix", 40.0f);
    setParameter (processor, "satmix", 100.0f);
    // Both mix knobs are shared, so one change must reach every band.
    for (int band = 0; band < numBands; ++band)
    {
        EXPECT_FLOAT_EQ (processor.getBand (band).settings.compMix.load(), 0.4f);
        EXPECT_FLOAT_EQ (processor.getBand (band).settings.satMix.load(), 1.0f);
    }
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
        EXPECT_FLOAT_EQ (b.running.refHoldDb[0], midExpected[band]) << band;
        EXPECT_FLOAT_EQ (b.running.refLevelDb[0], midExpected[band]) << band;
        EXPECT_FLOAT_EQ (b.running.refHoldDb[1], midExpected[band] - 20.0f) << band;
        const float change = b.settings.requestedCompAmountDb.load() - 7.5f;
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
        // A band prepared on its own, without a processor, keeps one reference entry per channel.
        // They start at the mid floor (-75) and, with a second channel, the side floor (-95). The
        // peak starts at -200, so any signal raises it.
        BandProcessor band;
        band.prepare (48000.0, channels, 512);
        ASSERT_EQ (band.running.refHoldDb.size(), (size_t) channels);
        EXPECT_EQ (band.running.refHoldDb[0], -75.0f);
        EXPECT_EQ (band.running.refLevelDb[0], -75.0f);
        if (channels == 2)
        {
            EXPECT_EQ (band.running.refHoldDb[1], -95.0f);
            EXPECT_EQ (band.running.refLevelDb[1], -95.0f);
        }
        EXPECT_EQ (band.running.peakDb[0], -200.0f);
        EXPECT_EQ (band.running.satHoldDb[0], -25.0f);
        // The reference falls 2 dB per second, spread over the samples; the gate release at 48 kHz
        // is about 1 - e^(-1/48).
        EXPECT_FLOAT_EQ (band.prepared.refFallPerSample, 2.0f / 48000.0f);
        EXPECT_NEAR (band.prepared.gateReleaseCoeff, 1.0 - std::exp (-1.0 / 48.0), 1e-7);
        EXPECT_NEAR (band.prepared.gateReleaseCoeff, 0.0206f, 1e-4f);
    }
}

TEST (Preparation, OversamplingFollowsTheSampleRate)
{
    FerrowaveAudioProcessor processor;
    // At 192 kHz, which is above the 160 kHz limit pinned at the end of this file, oversampling is
    // off in every band: factor 1 and no oversampling latency.
    processor.prepareToPlay (192000.0, 512);
    for (int band = 0; band < numBands; ++band)
    {
        EXPECT_EQ (processor.getBand (band).prepared.oversamplingFactor, 1);
        EXPECT_EQ (processor.getBand (band).prepared.oversamplingLatency, 0.0f);
    }
    // The reported latency follows the rate: 4112 samples here against 1078 at 48 kHz below.
    EXPECT_EQ (processor.getLatencySamples(), 4112);

    processor.prepareToPlay (48000.0, 512);
    for (int band = 0; band < numBands; ++band)
        EXPECT_EQ (processor.getBand (band).prepared.oversamplingFactor, 2);
    // Band H has the longest oversampling latency, 49 samples, and needs no alignment. Band A gets
    // 49 - 3.137321 = 45.862679 samples of align delay, so its output lines up with H.
    EXPECT_FLOAT_EQ (processor.getBand (7).prepared.oversamplingLatency, 49.0f);
    EXPECT_NEAR (processor.getBand (0).prepared.oversamplingLatency, 3.137321f, 1e-5f);
    EXPECT_NEAR (processor.getBand (0).prepared.alignDelay, 45.862679f, 1e-4f);
    EXPECT_EQ (processor.getBand (7).prepared.alignDelay, 0.0f);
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
            // getBandForSetUp gives mutable access. Each delay is set and read back, and a reading
            // that falls short would mean the line's capacity clamped it.
            auto& b = processor.getBandForSetUp (band);
            b.latencyDelay.setDelay (b.prepared.oversamplingLatency);
            b.alignDelayLine.setDelay (b.prepared.alignDelay);
            b.detectorDelayLine.setDelay (b.prepared.detectorDelaySamples);
            EXPECT_NEAR (b.latencyDelay.getDelay(), b.prepared.oversamplingLatency, 1e-5f) << rate << " Hz, band " << band;
            EXPECT_NEAR (b.alignDelayLine.getDelay(), b.prepared.alignDelay, 1e-5f) << rate << " Hz, band " << band;
            EXPECT_NEAR (b.detectorDelayLine.getDelay(), b.prepared.detectorDelaySamples, 1e-3f) << rate << " Hz, band " << band;
        }
    }
}

// Every value preparation derives from the sample rate, pinned at the four common rates. The
// expected numbers were worked out once, outside the code, from the published formulas (single
// precision where they say so): F = 2 below 160 kHz; refLevelCoeff = 1 - e^(-0.25 / fs);
// gateReleaseCoeff = 1 - e^(-999.9999525 / fs); satAttackCoeff and satSmoothCoeff = 1 - e^(-1 /
// (0.01 or 0.05 x F fs)); satHoldFallPerSample = 0.4 / (F fs); refFallPerSample = 2 / fs; the bleed
// rate 2205.0000328570604 / fs; the history interval trunc (fs x 0.0175); releaseCoeff at the
// default 52.6 ms; attackCoeff and detectorDelaySamples of bands A (60 ms) and H (9 ms).
namespace
{
    // One expected row per rate, compared in float. At 192 kHz the factor of 1 makes F x fs equal
    // to the 96 kHz case, so the saturation coefficients and hold fall repeat the 96 kHz row.
    struct DerivedAtRate
    {
        double rate;
        int factor, stages;
        float refLevelCoeff, gateReleaseCoeff, satAttackCoeff, satSmoothCoeff, satHoldFallPerSample;
        float refFallPerSample, bleedRate;
        int historyInterval;
        float releaseCoeff, attackA, detectorDelayA, attackH, detectorDelayH;
        float outputMatcherAlpha; // 1 - e^(-1 / (8 s x fs))
    };

    const DerivedAtRate derivedAtRates[] {
        { 44100.0, 2, 1, 5.66891822e-06f, 0.022420574f, 0.00113314437f, 0.000226731659f, 4.53514758e-06f,
          4.53514731e-05f, 0.0500000007f, 771, 0.000431004737f, 0.000397740834f, 132.300003f, 0.00264861924f, 19.8450012f, 2.8344631e-06f },
        { 48000.0, 2, 1, 5.20831964e-06f, 0.0206178185f, 0.00104112434f, 0.000208311627f, 4.16666671e-06f,
          4.16666662e-05f, 0.0459375009f, 840, 0.000395992538f, 0.000365430285f, 144.000015f, 0.00243368093f, 21.6000023f, 2.60416328e-06f },
        { 96000.0, 2, 1, 2.60416323e-06f, 0.0103626009f, 0.000520697737f, 0.000104161241f, 2.08333336e-06f,
          2.08333331e-05f, 0.0229687504f, 1680, 0.000198015885f, 0.000182731834f, 288.000031f, 0.00121758168f, 43.2000046f, 1.30208249e-06f },
        { 192000.0, 1, 0, 1.30208252e-06f, 0.00519479346f, 0.000520697737f, 0.000104161241f, 2.08333336e-06f,
          1.04166666e-05f, 0.0114843752f, 3360, 9.90128392e-05f, 9.13700933e-05f, 576.000061f, 0.00060897629f, 86.4000092f, 6.51041455e-07f },
    };

    /** Within a few units in the last place of a float. */
    ::testing::AssertionResult closeTo (float actual, float expected)
    {
        // The tolerance is relative, 4e-7 x |expected|, so an expected value of zero would pass
        // only on an exact match.
        if (std::abs (actual - expected) <= 4e-7f * std::abs (expected))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << actual << " instead of " << expected;
    }

    class DerivedValues : public ::testing::TestWithParam<DerivedAtRate> {};
}

TEST_P (DerivedValues, FollowTheFormulasAtThisRate)
{
    const auto& expected = GetParam();
    FerrowaveAudioProcessor processor;
    processor.prepareToPlay (expected.rate, 512);
    // The bleed rate is checked through overshootScale, which is set per block, so one block must
    // run before the comparison.
    render (processor, makeNoise (2, 512), 512); // the bleed rate is taken per block

    for (int band = 0; band < numBands; ++band)
    {
        const auto& b = processor.getBand (band);
        SCOPED_TRACE ("band " + std::to_string (band));
        EXPECT_EQ (b.prepared.oversamplingFactor, expected.factor);
        EXPECT_EQ (b.prepared.oversamplingStages, expected.stages);
        EXPECT_TRUE (closeTo (b.prepared.refLevelCoeff, expected.refLevelCoeff));
        EXPECT_TRUE (closeTo (b.prepared.gateReleaseCoeff, expected.gateReleaseCoeff));
        EXPECT_TRUE (closeTo (b.prepared.satAttackCoeff, expected.satAttackCoeff));
        EXPECT_TRUE (closeTo (b.prepared.satSmoothCoeff, expected.satSmoothCoeff));
        EXPECT_TRUE (closeTo (b.prepared.satHoldFallPerSample, expected.satHoldFallPerSample));
        EXPECT_TRUE (closeTo (b.prepared.refFallPerSample, expected.refFallPerSample));
        // overshootScale holds the bleed rate: 2205 / 48000 = 0.0459375 at 48 kHz.
        EXPECT_TRUE (closeTo (b.prepared.overshootScale, expected.bleedRate));
        EXPECT_TRUE (closeTo (b.settings.releaseCoeff.load(), expected.releaseCoeff));
    }
    const auto& a = processor.getBand (0);
    const auto& h = processor.getBand (7);
    EXPECT_TRUE (closeTo (a.prepared.attackCoeff, expected.attackA));
    EXPECT_TRUE (closeTo (a.prepared.detectorDelaySamples, expected.detectorDelayA));
    EXPECT_TRUE (closeTo (h.prepared.attackCoeff, expected.attackH));
    EXPECT_TRUE (closeTo (h.prepared.detectorDelaySamples, expected.detectorDelayH));
    // The history interval truncates fs x 0.0175, e.g. 48000 x 0.0175 = 840.
    EXPECT_EQ (processor.getHistoryInterval(), expected.historyInterval);

    // The output matcher: 8 s, +-10 dB, 0.05 dB per second. Its smoothing coefficient is worked
    // out in single precision, where 1 - e^(-x) of so small an x keeps only a few digits.
    const auto& output = processor.outputMatcher;
    EXPECT_NEAR (output.getAlpha(), expected.outputMatcherAlpha, 0.03f * expected.outputMatcherAlpha);
    EXPECT_EQ (output.getMaximumGainDb(), 10.0f);
    EXPECT_EQ (output.getMinimumGainDb(), -10.0f);
    EXPECT_FLOAT_EQ (output.getRateDbPerSecond(), 0.05f);
}

// Each instance is named after its integer rate, e.g. 48000Hz.
INSTANTIATE_TEST_SUITE_P (CommonRates, DerivedValues, ::testing::ValuesIn (derivedAtRates),
                          [] (const auto& row) { return std::to_string ((int) row.param.rate) + "Hz"; });

TEST (Mappings, ReleaseAtTenMillisecondsAt44kHz)
{
    FerrowaveAudioProcessor processor;
    processor.prepareToPlay (44100.0, 512);
    setParameter (processor, "release", 10.0f);
    EXPECT_TRUE (closeTo (processor.getBand (0).settings.releaseCoeff.load(), 0.00226500467f)); // 1 - e^(-1/441)
}

TEST (Preparation, TimeConstantsPerBand)
{
    FerrowaveAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    // The detector delay is 5 % of the band's baseTimeMs and the attack is the other 95 %. Band
    // A's 60 ms gives a 3 ms delay and a 57 ms attack, and at 48 samples per millisecond the delay
    // is 144 samples.
    const float attackMs[] = { 57.0f, 52.25f, 42.75f, 31.35f, 23.75f, 18.05f, 13.3f, 8.55f };
    const float delayMs[] = { 3.0f, 2.75f, 2.25f, 1.65f, 1.25f, 0.95f, 0.7f, 0.45f };
    for (int band = 0; band < numBands; ++band)
    {
        const auto& b = processor.getBand (band);
        EXPECT_NEAR (b.prepared.detectorDelayMs, delayMs[band], 1e-5f);
        EXPECT_NEAR (b.prepared.detectorDelaySamples, delayMs[band] * 48.0f, 1e-3f);
        EXPECT_NEAR (b.prepared.attackCoeff, 1.0 - std::exp (-1.0 / (attackMs[band] * 48.0)), 1e-6);
    }
    EXPECT_FLOAT_EQ (processor.getBand (0).prepared.detectorDelaySamples, 144.0f);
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
    EXPECT_FLOAT_EQ (a.running.refHoldDb[0], -74.5f);
    // One empty block applies both pending changes in order. The references fall by 8 + 10 = 18
    // dB. The matcher gain goes through each step, scaled by z and offset by 0.025 x d: 0.2 after
    // the first change, 0.25 after the second.
    processEmptyBlock (processor);

    EXPECT_FLOAT_EQ (a.running.refHoldDb[0], -74.5f - 18.0f);
    EXPECT_FLOAT_EQ (a.running.refLevelDb[1], -94.5f - 18.0f);
    EXPECT_NEAR (a.compMatch.getGainDb (0), (gain0 * 1.5f + 0.2f) * 1.5f + 0.25f, 1e-6f);
}

TEST (ParameterChanges, SaturationAmountRescalesTheMatcherGain)
{
    FerrowaveAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    processEmptyBlock (processor);
    // The cast gives write access so the saturation matcher can be seeded with a known 2 dB gain
    // before the threshold changes.
    auto& a = const_cast<BandProcessor&> (processor.getBand (0));
    a.satMatch.setGainDb (0, 2.0f);
    setParameter (processor, "satA", 100.0f); // -16.2 -> -12
    processEmptyBlock (processor);
    // Traced: the gain scales by the new threshold + 41 over the old threshold + 41, so 2 x 29 /
    // 24.8 ≈ 2.339.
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
    // Restored before any prepareToPlay, the values already reach the bands: compC 80 % x 0.25 =
    // 20 dB, satmix 60 % = 0.6, and floor 0 turns the gate off.
    processor.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_FLOAT_EQ (processor.getBand (2).settings.requestedCompAmountDb.load(), 20.0f);
    EXPECT_FLOAT_EQ (processor.getBand (5).settings.satMix.load(), 0.6f);
    EXPECT_EQ (processor.getBand (0).settings.gateOn.load(), 0);

    processor.prepareToPlay (44100.0, 256);
    // The refresh maps from the restored value: no change, so no rescaling of the fresh state.
    EXPECT_FLOAT_EQ (processor.getBand (2).running.refHoldDb[0], -75.0f);
    // Noise is rendered after restore and preparation at a new rate and block size; only that this
    // completes is checked.
    render (processor, makeNoise (2, 2048), 256);
}

TEST (ParameterChanges, FirstBlockRefreshRunsExactlyOnce)
{
    FerrowaveAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    // Preparation alone does not run the refresh; the first render does. Preparing again at 96 kHz
    // and rendering more does not raise the count past one.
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
    // The values are captured after a render, so they are the ones in use. The knob moves must
    // then leave both, and the reported 1078 samples, unchanged.
    const float latency = processor.getBand (0).prepared.oversamplingLatency;
    const float align = processor.getBand (0).prepared.alignDelay;
    setParameter (processor, "compA", 90.0f);
    setParameter (processor, "satmix", 70.0f);
    render (processor, makeNoise (2, 1024), 256);
    EXPECT_EQ (processor.getBand (0).prepared.oversamplingLatency, latency);
    EXPECT_EQ (processor.getBand (0).prepared.alignDelay, align);
    EXPECT_EQ (processor.getLatencySamples(), 1078);
}

TEST (ParameterChanges, HammeredFromTwoThreadsWhileBlocksRun)
{
    FerrowaveAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    std::atomic<bool> running { true };

    std::atomic<int> changes { 0 };
    // Both threads run hammerParameters with a different third argument and share the running flag
    // and the change counter.
    std::thread first (hammerParameters, std::ref (processor), std::cref (running), 1, &changes);
    std::thread second (hammerParameters, std::ref (processor), std::cref (running), 2, &changes);

    // Blocks run until both threads have made many changes among them: the interleaving this
    // test exists for, however the threads are scheduled.
    const auto noise = makeNoise (2, 256);
    juce::AudioBuffer<float> block (2, 256);
    juce::MidiBuffer midi;
    int blocks = 0;
    bool finite = true;
    // The first lambda is the stop condition: at least 200 blocks and 1000 counted changes. The
    // result is reported below as whether the two threads really interleaved with the blocks.
    const bool interleaved = keepStepping ([&] { return blocks >= 200 && changes.load() >= 1000; },
                                           [&]
                                           {
                                               block.makeCopyOf (noise, true);
                                               processor.processBlock (block, midi);
                                               for (int ch = 0; ch < 2; ++ch)
                                                   for (int i = 0; i < 256; ++i)
                                                       finite = finite && std::isfinite (block.getSample (ch, i));
                                               ++blocks;
                                           });
    // The threads are stopped and joined before the final checks, so no change lands while the
    // bands are read.
    running = false;
    first.join();
    second.join();
    EXPECT_TRUE (interleaved) << blocks << " blocks, " << changes.load() << " changes";
    EXPECT_TRUE (finite);
    for (int band = 0; band < numBands; ++band)
    {
        const auto& b = processor.getBand (band);
        // 0 to 25 dB is what the compA to compH knobs can request (0 to 100 % x 0.25), so no
        // interleaving may leave a value outside that span.
        EXPECT_GE (b.settings.requestedCompAmountDb.load(), 0.0f);
        EXPECT_LE (b.settings.requestedCompAmountDb.load(), 25.0f);
        EXPECT_TRUE (std::isfinite (b.compMatch.getGainDb (0)));
        EXPECT_TRUE (std::isfinite (b.running.refLevelDb[0]));
    }
}

// The one place the tests state each band's character: the reference chain and the set-up helpers
// read the table, so a slip in it must show here.
TEST (BandDesign, TableHoldsEachBandsCharacter)
{
    struct Expected { float ratio, baseTimeMs, gateBaseDb; bool fir; };
    constexpr Expected expected[numBands] {
        { 4.2f, 60.0f, 70.0f, false }, { 4.5f, 55.0f, 74.0f, false }, { 4.5f, 45.0f, 78.0f, false }, { 4.3f, 33.0f, 82.0f, false },
        { 4.2f, 25.0f, 86.0f, false }, { 3.8f, 19.0f, 90.0f, false }, { 2.8f, 14.0f, 94.0f, false }, { 1.5f, 9.0f, 98.0f, true },
    };
    for (int band = 0; band < numBands; ++band)
    {
        // bandDesigns is indexed by band number; in the table only band H uses the equiripple FIR
        // oversampler.
        const auto& design = bandDesigns[(size_t) band];
        const auto& e = expected[band];
        EXPECT_EQ (design.ratio, e.ratio) << band;
        EXPECT_EQ (design.baseTimeMs, e.baseTimeMs) << band;
        EXPECT_EQ (design.gateBaseDb, e.gateBaseDb) << band;
        EXPECT_EQ (design.oversampler == HalfBandOversampler::Design::equirippleFir, e.fir) << band;
    }

    using namespace sharedBandDesign;
    EXPECT_EQ (kneeWidthDb, 4.0f);
    EXPECT_EQ (kneeHalfWidthDb, 2.0f);
    EXPECT_EQ (detectorDelayFraction, 0.05f);
    EXPECT_EQ (peakFallPerSample, 0.01f);
    EXPECT_EQ (satPeakFallPerSample, 0.0f);
    // Compared exactly as a double. Divided by 48000 this gives the 0.0459375 bleed rate pinned
    // above.
    EXPECT_EQ (overshootRatePerSecond, 2205.0000328570604);
    EXPECT_EQ (midReference.riseThresholdDb, 10.0f);
    EXPECT_EQ (midReference.floorDb, -75.0f);
    EXPECT_EQ (sideReference.riseThresholdDb, -10.0f);
    EXPECT_EQ (sideReference.floorDb, -95.0f);
    struct Matcher { MatcherDesign actual, expected; };
    // Each matcher's expected fields are, in order: time constant in seconds, maximum and minimum
    // gain in dB, and rate in dB per second.
    for (const auto& m : { Matcher { compMatch, { 4.0f, 15.0f, 0.0f, 0.2f } }, Matcher { satMatch, { 8.0f, 10.0f, -10.0f, 0.2f } },
                           Matcher { bandMatch, { 4.0f, 5.0f, -5.0f, 0.0125f } } })
    {
        EXPECT_EQ (m.actual.timeConstantSeconds, m.expected.timeConstantSeconds);
        EXPECT_EQ (m.actual.maximumGainDb, m.expected.maximumGainDb);
        EXPECT_EQ (m.actual.minimumGainDb, m.expected.minimumGainDb);
        EXPECT_EQ (m.actual.rateDbPerSecond, m.expected.rateDbPerSecond);
    }
    EXPECT_EQ (upTransition, 0.05f);
    EXPECT_EQ (upStopbandDb, -90.0f);
    EXPECT_EQ (downTransition, 0.06f);
    EXPECT_EQ (downStopbandDb, -75.0f);
    // The sample-rate limit above which oversampling is off, as the 192 kHz cases above show.
    EXPECT_EQ (oversamplingLimitHz, 160000.0);
}
