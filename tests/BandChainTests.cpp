#include "BandTestUtils.h"
#include "ProcessorTestUtils.h"
#include "ReferenceBandChain.h"
#include "tools/demo/MusicClip.h"

#include "dsp/DspHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

using namespace ferrowave;
using namespace ferrowave::testing;
using namespace ferrowave::demo;

namespace
{
    /** Runs only the compressor of band `index` over `signal` in blocks, calling `afterBlock`
        (sample count so far). */
    template <typename Callback>
    void runCompressor (BandBank& bank, int index, const juce::AudioBuffer<float>& signal, int blockSize, Callback afterBlock)
    {
        const int channels = signal.getNumChannels();
        juce::AudioBuffer<float> sidechain (channels, blockSize);
        for (int start = 0; start < signal.getNumSamples(); start += blockSize)
        {
            const int n = std::min (blockSize, signal.getNumSamples() - start);
            sidechain.setSize (channels, n, false, false, true);
            for (int ch = 0; ch < channels; ++ch)
                sidechain.copyFrom (ch, 0, signal, ch, start, n);
            BandStageAccess::compressor (bank, index, sidechain, n);
            afterBlock (start + n);
        }
    }

    juce::AudioBuffer<float> sineBuffer (int channels, int numSamples, double frequency, double rate, float amplitude)
    {
        juce::AudioBuffer<float> buffer (channels, numSamples);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample (ch, i, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate));
        return buffer;
    }
}

TEST (GainComputer, IsContinuousAcrossTheKnee)
{
    const float a = 1.0f - 1.0f / 4.2f;
    EXPECT_EQ (BandProcessor::gainComputer (-2.5f, a, 4.0f, 2.0f), 0.0f);
    EXPECT_EQ (BandProcessor::gainComputer (-2.0f, a, 4.0f, 2.0f), 0.0f);
    EXPECT_FLOAT_EQ (BandProcessor::gainComputer (0.0f, a, 4.0f, 2.0f), a / 2.0f);
    EXPECT_FLOAT_EQ (BandProcessor::gainComputer (2.0f, a, 4.0f, 2.0f), 2.0f * a);
    for (const float edge : { -2.0f, 2.0f })
        EXPECT_NEAR (BandProcessor::gainComputer (edge - 1e-4f, a, 4.0f, 2.0f), BandProcessor::gainComputer (edge + 1e-4f, a, 4.0f, 2.0f), 1e-3f);
}

TEST (Compressor, CeilingAtFullAmount)
{
    struct Case { int band; float ceiling; };
    for (const auto c : { Case { 0, 19.047619f }, Case { 7, 8.333333f } })
    {
        BandBank bank;
        auto& band = configureBand (bank, c.band, 48000.0, 2, 256, { 100.0f });
        runCompressor (bank, band.index(), sineBuffer (2, 256, 100.0, 48000.0, 0.1f), 256, [] (int) {});
        EXPECT_NEAR (BandStageAccess::maxReductionDb (band), c.ceiling, 1e-4f) << c.band;
        EXPECT_NEAR (band.prepared.overshootScale, 2205.0f / 48000.0f, 1e-7f);
    }
}

TEST (Compressor, GateOffDecaysWithOneMillisecond)
{
    for (const float floorDb : { 0.0f, 0.01f })
    {
        BandBank bank;
        auto& band = configureBand (bank, 2, 48000.0, 1, 48, { 50.0f, 50.0f, 52.6f, floorDb });
        ASSERT_EQ (band.settings.gateOn.load(), 0);
        band.running.gateReductionDb[0] = 6.0f;
        runCompressor (bank, band.index(), sineBuffer (1, 48, 300.0, 48000.0, 0.1f), 48, [] (int) {});
        EXPECT_NEAR (band.running.gateReductionDb[0], 6.0f * std::pow (1.0f - band.prepared.gateReleaseCoeff, 48.0f), 1e-4f);
    }
}

TEST (Compressor, GateAttenuatesQuietSignalTowardsItsRange)
{
    BandBank bank;
    auto& band = configureBand (bank, 0, 48000.0, 1, 480, { 50.0f, 50.0f, 52.6f, 6.0f });
    // Hold the reference high, then feed a signal far below the gate threshold.
    band.running.refHoldDb[0] = band.running.refLevelDb[0] = -10.0f;
    runCompressor (bank, band.index(), sineBuffer (1, 48000, 60.0, 48000.0, 0.0001f), 480, [] (int) {});
    EXPECT_NEAR (band.running.gateReductionDb[0], 6.0f, 0.01f);
}

TEST (Compressor, StepUpIsCaughtThenBledBackToTheCeiling)
{
    BandBank bank;
    auto& band = configureBand (bank, 2, 48000.0, 1, 48, { 100.0f, 50.0f, 52.6f, 0.0f });
    const float ceiling = 25.0f * (1.0f - 1.0f / 4.5f);

    juce::AudioBuffer<float> signal = sineBuffer (1, 48000 * 8, 300.0, 48000.0, 0.01f);
    for (int i = 48000 * 6; i < signal.getNumSamples(); ++i)
        signal.setSample (0, i, signal.getSample (0, i) * 10.0f); // +20 dB after 6 s

    float referenceBefore = 0.0f, maximum = 0.0f, atEnd = 0.0f;
    int maximumAt = 0;
    runCompressor (bank, band.index(), signal, 48, [&] (int fed)
                   {
                       if (fed == 48000 * 6)
                           referenceBefore = band.running.refLevelDb[0];
                       if (fed > 48000 * 6 && band.running.gainReductionDb[0] > maximum)
                       {
                           maximum = band.running.gainReductionDb[0];
                           maximumAt = fed - 48000 * 6;
                       }
                       atEnd = band.running.gainReductionDb[0];
                   });

    EXPECT_GT (maximum, ceiling);                        // the step overshoots the ceiling ...
    EXPECT_GT (maximumAt, 48);                           // ... rising with the attack, not at once
    EXPECT_LT (maximumAt, 48000 / 2);
    EXPECT_LT (std::abs (atEnd - ceiling), std::abs (maximum - ceiling)); // ... then bleeds back
    EXPECT_GT (band.running.refLevelDb[0], referenceBefore + 10.0f);              // while the reference rises
}

TEST (Compressor, HeldReferenceFallsFiveTimesFasterAboveItsRiseThreshold)
{
    // Mid rises fast above 10 dB, side above -10 dB; 2 dB per second otherwise.
    BandBank bank;
    auto& band = configureBand (bank, 3, 48000.0, 2, 480, {});
    band.running.refHoldDb = { 20.0f, -20.0f };
    juce::AudioBuffer<float> silence (2, 480);
    silence.clear();
    runCompressor (bank, band.index(), silence, 480, [] (int) {});
    // 480 single-precision steps near 20 dB round by up to half an ulp each (about 5e-4 dB in
    // all); a wrong rate would be off by 0.02 dB or more.
    const float perSample = 2.0f / 48000.0f;
    EXPECT_NEAR (band.running.refHoldDb[0], 20.0f - 480.0f * 5.0f * perSample, 2e-3f);
    EXPECT_NEAR (band.running.refHoldDb[1], -20.0f - 480.0f * perSample, 2e-3f);
}

TEST (Compressor, LongSilenceSettlesAtTheFloors)
{
    BandBank bank;
    auto& band = configureBand (bank, 4, 48000.0, 2, 4800, {});
    juce::AudioBuffer<float> silence (2, 48000 * 60);
    silence.clear();
    runCompressor (bank, band.index(), silence, 4800, [] (int) {});
    EXPECT_EQ (band.running.peakDb[0], -200.0f);
    EXPECT_EQ (band.running.refHoldDb[0], -75.0f);
    EXPECT_EQ (band.running.refHoldDb[1], -95.0f);
    // The 4 s smoother approaches the floor until its single-precision steps (coefficient about
    // 5e-6) vanish below half an ulp of 75: it settles within a dB above or below.
    EXPECT_NEAR (band.running.refLevelDb[0], -75.0f, 1.0f);
    for (const float v : { band.running.gainReductionDb[0], band.running.gateReductionDb[1], band.running.refLevelDb[1] })
        EXPECT_TRUE (std::isfinite (v));
}

TEST (Saturation, PadeCurve)
{
    EXPECT_EQ (tanhP (0.0f), 0.0f);
    for (const float y : { 0.1f, 0.7f, 2.0f, 5.0f, 12.0f })
        EXPECT_EQ (tanhP (-y), -tanhP (y));
    EXPECT_NEAR (tanhP (5.0f), 1.0000098f, 1e-6f);
    EXPECT_NEAR (tanhP (10.0f), 1.0091725f, 2e-7f);
    EXPECT_NEAR (tanhP (0.01f) / 0.01f, 1.0f - 0.0001f / 3.0f, 1e-6f); // near-linear at amount 0's level
}

TEST (Saturation, LoudPassageSetsTheDriveForTheQuietOneAfter)
{
    BandBank bank;
    auto& band = configureBand (bank, 3, 48000.0, 1, 480, { 50.0f, 60.0f, 52.6f, 1.8f, 25.0f, 100.0f });
    auto signal = sineBuffer (1, 48000 * 2, 700.0, 48000.0, 0.5f);
    for (int i = 48000; i < signal.getNumSamples(); ++i)
        signal.setSample (0, i, signal.getSample (0, i) * 0.05f);

    juce::AudioBuffer<float> block (1, 480);
    float peakAfterLoud = 0.0f, levelAfterLoud = 0.0f;
    for (int start = 0; start < signal.getNumSamples(); start += 480)
    {
        block.copyFrom (0, 0, signal, 0, start, 480);
        BandStageAccess::saturator (bank, band.index(), block, 480);
        if (start + 480 == 48000)
        {
            peakAfterLoud = band.running.satPeakDb[0];
            levelAfterLoud = band.running.satLevelDb[0];
        }
        for (int i = 0; i < 480; ++i)
            ASSERT_TRUE (std::isfinite (block.getSample (0, i)));
    }
    EXPECT_GE (band.running.satPeakDb[0], peakAfterLoud);
    EXPECT_GE (band.running.satLevelDb[0], levelAfterLoud - 0.5f);
    EXPECT_GE (band.running.satLevelDb[0], band.running.satPeakDb[0] - 1e-3f);
}

TEST (Saturation, NoStageAt192k)
{
    BandBank bank;
    auto& band = configureBand (bank, 7, 192000.0, 2, 512, {});
    EXPECT_EQ (band.prepared.oversamplingFactor, 1);
    EXPECT_EQ (band.prepared.oversamplingLatency, 0.0f);
    auto signal = sineBuffer (2, 512, 10000.0, 192000.0, 0.5f);
    BandStageAccess::saturator (bank, band.index(), signal, 512);
    for (int i = 0; i < 512; ++i)
        ASSERT_TRUE (std::isfinite (signal.getSample (0, i)));
}

TEST (Saturation, TrimMovesAcrossOneBlockFromTheOldGain)
{
    // With satMatch frozen at 0 dB (silent-input rule) and a 1 Hz-flat signal, the saturator's
    // output over one block after a trim change is the unchanged-trim output times the ramp.
    BandBank beforeBank, afterBank;
    configureBand (beforeBank, 7, 192000.0, 1, 64, { 50.0f, 100.0f, 52.6f, 1.8f, 25.0f, 100.0f });
    auto& after = configureBand (afterBank, 7, 192000.0, 1, 64, { 50.0f, 100.0f, 52.6f, 1.8f, 25.0f, 100.0f });
    auto signal = sineBuffer (1, 64, 1000.0, 192000.0, 0.25f);
    auto a = signal, b = signal;
    BandStageAccess::saturator (beforeBank, 7, a, 64);
    BandStageAccess::saturator (afterBank, 7, b, 64);
    EXPECT_FLOAT_EQ (after.running.satTrimPrev, 0.6f);

    after.running.activeSatTrim = 0.0f; // trim 0.6 dB -> 0 dB, drive unchanged
    auto c = signal, d = signal;
    BandStageAccess::saturator (beforeBank, 7, c, 64);
    BandStageAccess::saturator (afterBank, 7, d, 64);
    const float g0 = std::exp (0.6f * ln10Over20), g1 = 1.0f;
    for (int i = 1; i < 64; i += 9)
    {
        if (std::abs (c.getSample (0, i)) < 1e-3f)
            continue;
        // 'before' keeps trim 0.6 dB throughout; 'after' ramps from 0.6 dB towards 0 dB.
        const float expectedRatio = (g0 + (float) i * (g1 - g0) / 64.0f) / g0;
        EXPECT_NEAR (d.getSample (0, i) / c.getSample (0, i), expectedRatio, 2e-3f) << i;
    }
}

//==============================================================================
namespace
{
    enum class Stage { compressor, saturator, wholeChain };

    struct StageCase
    {
        Stage stage;
        int band;
        double rate;
        int channels;
    };

    std::string stageCaseName (const StageCase& c)
    {
        const char* names[] = { "Compressor", "Saturator", "WholeChain" };
        return std::string (names[(int) c.stage]) + "Band" + bandLetters[(size_t) c.band] + "_"
             + std::to_string ((int) c.rate) + "Hz_" + (c.channels == 1 ? "mono" : "stereo");
    }

    std::vector<StageCase> stageCases()
    {
        std::vector<StageCase> cases;
        for (const auto stage : { Stage::compressor, Stage::saturator, Stage::wholeChain })
            for (const int band : { 0, 3, 7 })
                for (const double rate : { 44100.0, 48000.0, 96000.0 })
                    for (const int channels : { 2, 1 })
                        cases.push_back ({ stage, band, rate, channels });
        return cases;
    }

    class ReferencePath : public ::testing::TestWithParam<StageCase> {};
}

// The production band chain against the literal arithmetic, stage by stage on identical input
// and as a whole. Tolerances: for a stage, every block's largest difference within 1e-5 of the
// block's peak (the whole-buffer passes use polynomial logarithms and exponentials accurate to
// about 1e-7, and the detectors' recurrences carry such differences along without growing them);
// for the whole chain, whose slow matchers integrate those differences over seconds, a residual
// below -90 dB of the signal over four seconds of music-like input (measured: about -138 dB).
TEST_P (ReferencePath, ProductionMatchesTheLiteralArithmetic)
{
    const auto& c = GetParam();
    const double rate = c.rate;
    const int channels = c.channels;
    constexpr int blockSize = 512;
    const auto music = makeMusic (2, 4.0, rate);
    juce::AudioBuffer<float> input (channels, music.getNumSamples());
    for (int i = 0; i < music.getNumSamples(); ++i)
    {
        input.setSample (0, i, 0.5f * (music.getSample (0, i) + music.getSample (1, i)));
        if (channels > 1)
            input.setSample (1, i, 0.5f * (music.getSample (0, i) - music.getSample (1, i)));
    }

    const BandSettings settings { 70.0f, 80.0f, 40.0f, 3.0f, 60.0f, 70.0f };
    BandBank bank;
    auto& production = configureBand (bank, c.band, rate, channels, blockSize, settings);
    ReferenceBandChain reference;
    reference.prepare (c.band, settings, rate, channels, blockSize);
    // The alignment the test helper gives the band must be what the reference works out.
    ASSERT_FLOAT_EQ (production.prepared.alignDelay, reference.getAlignDelay());

    double signalEnergy = 0.0, residualEnergy = 0.0;
    double worstRelative = 0.0;
    juce::AudioBuffer<float> a (channels, blockSize), b (channels, blockSize);
    for (int start = 0; start + blockSize <= input.getNumSamples(); start += blockSize)
    {
        for (int ch = 0; ch < channels; ++ch)
        {
            a.copyFrom (ch, 0, input, ch, start, blockSize);
            b.copyFrom (ch, 0, input, ch, start, blockSize);
        }

        const juce::AudioBuffer<float>* productionOut = &a;
        switch (c.stage)
        {
            case Stage::compressor:
                BandStageAccess::compressor (bank, c.band, a, blockSize);
                productionOut = &production.compBuffer;
                reference.compressor (b, blockSize);
                break;
            case Stage::saturator:
                BandStageAccess::saturator (bank, c.band, a, blockSize);
                reference.saturator (b, blockSize);
                break;
            case Stage::wholeChain:
                bank.processBand (c.band, a, blockSize);
                reference.process (b, blockSize);
                break;
        }

        for (int ch = 0; ch < channels; ++ch)
        {
            double peak = 0.0, largest = 0.0;
            for (int i = 0; i < blockSize; ++i)
            {
                const double diff = (double) productionOut->getSample (ch, i) - b.getSample (ch, i);
                residualEnergy += diff * diff;
                signalEnergy += (double) b.getSample (ch, i) * b.getSample (ch, i);
                peak = std::max (peak, (double) std::abs (b.getSample (ch, i)));
                largest = std::max (largest, std::abs (diff));
            }
            if (peak > 1e-6)
                worstRelative = std::max (worstRelative, largest / peak);
        }
    }
    const double residualDb = 10.0 * std::log10 (residualEnergy / signalEnergy + 1e-30);
    EXPECT_LT (residualDb, -90.0);
    if (c.stage != Stage::wholeChain)
    {
        EXPECT_LT (worstRelative, 1e-5);
    }
    RecordProperty ("residualDb", std::to_string (residualDb));
    RecordProperty ("worstRelative", std::to_string (worstRelative));
}

INSTANTIATE_TEST_SUITE_P (BandsRatesAndLayouts, ReferencePath, ::testing::ValuesIn (stageCases()),
                          [] (const auto& row) { return stageCaseName (row.param); });

// The processor runs all bands through its band bank, with the per-sample recurrences of every
// band and channel side by side in vector lanes. Each lane must do exactly what the band does
// alone: the outputs and the running state are compared bit for bit, with mono, stereo and three
// channels (more than one group of lanes), uneven block lengths (partial vectors and chunks) and
// one band without saturation.
TEST (BandLanes, AllBandsTogetherEqualEachBandAlone)
{
    constexpr double rate = 48000.0;
    constexpr int maxBlock = 512;
    for (const int channels : { 1, 2, 3 })
    {
        BandBank together, alone;
        for (int band = 0; band < numBands; ++band)
        {
            const BandSettings settings { 10.0f + 11.0f * (float) band, 95.0f - 9.0f * (float) band, 30.0f + 20.0f * (float) band,
                                          band == 4 ? 0.0f : 2.5f, 60.0f, 70.0f };
            for (auto* bank : { &together, &alone })
                configureBand (*bank, band, rate, channels, maxBlock, settings).settings.satEnabled = band == 2 ? 0 : 1;
        }

        const auto music = makeMusic (channels, 1.5, rate, 5);
        std::array<juce::AudioBuffer<float>, numBands> jointSignals, soloSignals;
        std::array<juce::AudioBuffer<float>*, numBands> jointPointers {};
        int start = 0, blockIndex = 0;
        float largestReductionDb = 0.0f, largestSatLevelDb = -200.0f;
        constexpr int blockSizes[] = { 200, 64, 1, 37, 512, 130 };
        while (start + maxBlock <= music.getNumSamples())
        {
            const int n = blockSizes[blockIndex++ % 6];
            for (int band = 0; band < numBands; ++band)
            {
                // A different gain per band so no two lanes see the same signal.
                for (auto* signal : { &jointSignals[(size_t) band], &soloSignals[(size_t) band] })
                {
                    signal->setSize (channels, n, false, false, true);
                    for (int ch = 0; ch < channels; ++ch)
                        signal->copyFrom (ch, 0, music.getReadPointer (ch, start), n, 0.3f + 0.2f * (float) band);
                }
                jointPointers[(size_t) band] = &jointSignals[(size_t) band];
                alone.processBand (band, soloSignals[(size_t) band], n);

                // The working buffer the compressor and then the saturator fill holds NaN before
                // every block of the joint bands: nothing may read what this block did not write.
                auto& work = together[band].compBuffer;
                work.setSize (channels, maxBlock, false, false, true);
                for (int ch = 0; ch < channels; ++ch)
                    std::fill_n (work.getWritePointer (ch), work.getNumSamples(), std::numeric_limits<float>::quiet_NaN());
            }
            together.process (jointPointers.data(), n);

            for (int band = 0; band < numBands; ++band)
                for (int ch = 0; ch < channels; ++ch)
                    ASSERT_EQ (0, std::memcmp (jointSignals[(size_t) band].getReadPointer (ch), soloSignals[(size_t) band].getReadPointer (ch),
                                               sizeof (float) * (size_t) n))
                        << channels << " channels, band " << band << ", channel " << ch << ", block at " << start;
            for (const auto& b : together)
            {
                largestReductionDb = std::max (largestReductionDb, b.running.gainReductionDb[0]);
                largestSatLevelDb = std::max (largestSatLevelDb, b.running.satLevelDb[0]);
            }
            start += n;
        }

        for (int band = 0; band < numBands; ++band)
        {
            const auto& a = together[band];
            const auto& b = alone[band];
            EXPECT_EQ (a.running.refLevelDb, b.running.refLevelDb) << band;
            EXPECT_EQ (a.running.gainReductionDb, b.running.gainReductionDb) << band;
            EXPECT_EQ (a.running.satLevelDb, b.running.satLevelDb) << band;
            EXPECT_EQ (a.running.gateReductionDb, b.running.gateReductionDb) << band;
        }
        // The signal reached the compressors and saturators (the comparison is not of silence).
        EXPECT_GT (largestReductionDb, 1.0f);
        EXPECT_GT (largestSatLevelDb, -40.0f);
    }
}
