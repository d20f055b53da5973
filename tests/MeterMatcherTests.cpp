/*
 * Tests the loudness meter, the unweighted level window and the gain matcher against values
 * rebuilt here: fixed filter coefficients, the framework's IIR filters feeding sub-block rings, a
 * direct mean square over the last complete sub-blocks, and the matcher's step formula. Signals
 * are built by `sine` or inline and pushed through `feed`, which cuts them into blocks and lets a
 * test inspect the meter after each block. Meters are prepared before they are fed, and read -200
 * dB before that. The parameterised cases put block lengths on, just below and just above a ring's
 * length, so the ring wrap-around is checked too.
 */
#include "dsp/DspHelpers.h"
#include "dsp/meters/GainMatcher.h"

#include <gtest/gtest.h>

using namespace ferrowave;

namespace
{
    // Writes the same sine on every channel, starting at phase zero: sample i is
    // amplitude·sin(2π·frequency·i/rate), so 1 kHz at 48 kHz repeats every 48 samples.
    juce::AudioBuffer<float> sine (int channels, int numSamples, double frequency, double rate, float amplitude = 1.0f)
    {
        juce::AudioBuffer<float> buffer (channels, numSamples);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample (ch, i, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate));
        return buffer;
    }

    /** Feeds `signal` in blocks and calls `afterBlock` with the number of samples fed so far. */
    template <typename Meter, typename Callback>
    void feed (Meter& meter, const juce::AudioBuffer<float>& signal, int blockSize, Callback afterBlock)
    {
        // Allocated once at the full block size; the last block may be shorter, which is why the
        // meter is handed n and reads only the first n samples.
        juce::AudioBuffer<float> block (signal.getNumChannels(), blockSize);
        for (int start = 0; start < signal.getNumSamples(); start += blockSize)
        {
            // The last block takes what is left, e.g. 43780 samples in blocks of 4096 end with a
            // block of 2820.
            const int n = std::min (blockSize, signal.getNumSamples() - start);
            for (int ch = 0; ch < signal.getNumChannels(); ++ch)
                block.copyFrom (ch, 0, signal, ch, start, n);
            // LevelWindow exposes accumulate rather than process; `if constexpr` picks the call at
            // compile time, so the other branch need not exist for that type.
            if constexpr (std::is_same_v<Meter, LevelWindow>)
                meter.accumulate (block, n);
            else
                meter.process (block, n);
            // Passes the running total, so a callback can test at exact positions, e.g. `fed %
            // 24000 == 0` every half second at 48 kHz.
            afterBlock (start + n);
        }
    }
}

TEST (LoudnessMeter, FiltersMatchTheReferenceDesignAt48k)
{
    LoudnessMeter meter;
    meter.prepare (2, 512, 48000.0);
    const auto& hp = meter.getHighPassCoefficients().coefficients;
    // The first two values are equal and opposite, which the DC test below relies on: the meter's
    // weighting removes a constant signal.
    EXPECT_NEAR (hp[0], 0.996088386f, 1e-7f);
    EXPECT_NEAR (hp[1], -0.996088386f, 1e-7f);
    EXPECT_NEAR (hp[2], -0.992176771f, 1e-7f);
    const auto& shelf = meter.getShelfCoefficients().coefficients;
    // Looser tolerance than the high-pass check because these values reach about 2.7, where float
    // rounding is larger.
    const float expected[] = { 1.53527367f, -2.69192481f, 1.19845688f, -1.69066024f, 0.732465923f };
    for (size_t i = 0; i < 5; ++i)
        EXPECT_NEAR (shelf[i], expected[i], 2e-6f) << i;
}

TEST (LoudnessMeter, FullScaleSineReadsItsWeightedPowerAfterThreeSeconds)
{
    constexpr double rate = 48000.0;
    LoudnessMeter meter;
    // Before prepare the reading is the -200 dB floor.
    EXPECT_EQ (meter.read(), -200.0f);
    meter.prepare (2, 480, rate);

    std::vector<float> readings;
    // 3.5 s read every 24000 samples gives seven readings, at 0.5 s to 3.5 s; the loop below
    // checks the first six rise, through 3 s.
    feed (meter, sine (2, (int) (3.5 * rate), 1000.0, rate), 480, [&] (int fed)
          { if (fed % 24000 == 0) readings.push_back (meter.read()); });

    // Rises over the first three seconds, then holds.
    for (size_t i = 1; i < 6; ++i)
        EXPECT_GT (readings[i], readings[i - 1]) << i;
    // The ring spans 3 s (144,000 samples at 48 kHz), so at 0.5 s it holds about a sixth of the
    // final energy: 10·log10(1/6) ≈ -7.8 dB, more than 6 dB below.
    EXPECT_LT (readings.front(), readings.back() - 6.0f);

    // g is the power gain of the two weighting filters at 1 kHz, the square of each magnitude
    // response.
    const double g = std::pow (meter.getHighPassCoefficients().getMagnitudeForFrequency (1000.0, rate), 2.0)
                     * std::pow (meter.getShelfCoefficients().getMagnitudeForFrequency (1000.0, rate), 2.0);
    // A full-scale sine has a mean square of 0.5 per channel; two channels sum to 2·0.5·g, and the
    // meter subtracts 0.621 dB.
    EXPECT_NEAR (meter.read(), 10.0 * std::log10 (2.0 * 0.5 * g) - 0.621, 0.01);
}

// The meter runs the weighting filters itself, two channels per pass; the framework's filters
// on the same blocks (then the same sub-block rings) must give exactly the same reading.
TEST (LoudnessMeter, WeightingIsTheFrameworksFilterPairExactly)
{
    constexpr double rate = 44100.0;
    // Three channels leave one over after a pair, so both the paired and the single path are
    // compared.
    for (const int channels : { 1, 2, 3 })
    {
        LoudnessMeter meter;
        meter.prepare (channels, 512, rate);

        std::vector<juce::dsp::IIR::Filter<float>> highPass, shelf;
        for (int ch = 0; ch < channels; ++ch)
        {
            // Each channel gets its own filters and so its own state; the coefficients are copied
            // from the meter's.
            highPass.emplace_back (new juce::dsp::IIR::Coefficients<float> (meter.getHighPassCoefficients()));
            shelf.emplace_back (new juce::dsp::IIR::Coefficients<float> (meter.getShelfCoefficients()));
        }
        SubBlockRings rings;
        rings.prepare (channels, LoudnessMeter::ringEntries, rate);

        juce::Random random (7);
        juce::AudioBuffer<float> block (channels, 512);
        for (int b = 0; b < 400; ++b)
        {
            // Block lengths wander over 1 to 512, e.g. block 1 feeds 98 samples and block 6 feeds
            // 1 + 582 mod 512 = 71.
            const int n = 1 + (b * 97) % 512;
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < n; ++i)
                    block.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * (b % 50 < 25 ? 0.5f : 1e-9f));
            meter.process (block, n);

            for (int ch = 0; ch < channels; ++ch)
            {
                // Filtered on a copy so `block` stays as the meter was given it.
                juce::HeapBlock<float> copy ((size_t) n);
                std::copy_n (block.getReadPointer (ch), n, copy.get());
                float* samples = copy.get();
                juce::dsp::AudioBlock<float> audio (&samples, 1, (size_t) n);
                highPass[(size_t) ch].process (juce::dsp::ProcessContextReplacing<float> (audio));
                shelf[(size_t) ch].process (juce::dsp::ProcessContextReplacing<float> (audio));
                rings.accumulate (ch, samples, n);
            }

            float sum = 0.0f;
            for (int ch = 0; ch < channels; ++ch)
                sum += rings.meanSquare (ch);
            // Exact equality: it only holds if the meter's filtering and summing round exactly as
            // this sequence does; the result is floored at -200 dB like the meter's.
            ASSERT_EQ (meter.read(), std::max (10.0f * std::log10 (sum) - 0.621f, -200.0f)) << channels << " channels, block " << b;
        }
    }
}

TEST (LoudnessMeter, DcIsRemovedButALevelWindowReadsIt)
{
    LoudnessMeter meter;
    meter.prepare (1, 441, 44100.0);
    juce::AudioBuffer<float> dc (1, 44100 * 4);
    dc.clear();
    for (int i = 0; i < dc.getNumSamples(); ++i)
        dc.setSample (0, i, 1.0f);
    feed (meter, dc, 441, [] (int) {});
    // Four seconds of full-scale DC leave almost nothing after weighting.
    EXPECT_LT (meter.read(), -60.0f);

    // The level window is unweighted: the same DC at full scale reads 0 dB.
    LevelWindow window;
    window.prepare (1, 44100.0);
    feed (window, dc, 441, [] (int) {});
    // A constant 1.0 has a mean square of 1, i.e. 0 dB.
    EXPECT_NEAR (window.read (0), 0.0f, 1e-4f);
}

// Each channel has a window of its own: mid and side are matched apart.
TEST (LevelWindow, EachChannelReadsItsOwnLevel)
{
    LevelWindow window;
    window.prepare (2, 48000.0);
    juce::AudioBuffer<float> dc (2, 48000);
    for (int i = 0; i < dc.getNumSamples(); ++i)
    {
        dc.setSample (0, i, 1.0f);
        dc.setSample (1, i, 0.1f);
    }
    feed (window, dc, 480, [] (int) {});
    EXPECT_NEAR (window.read (0), 0.0f, 1e-4f);
    // 0.1 is 20·log10(0.1) = -20 dB.
    EXPECT_NEAR (window.read (1), -20.0f, 1e-3f);
}

TEST (LevelWindow, SpansExactly199SubBlocksOf5ms)
{
    LevelWindow window;
    EXPECT_EQ (window.read (0), -200.0f);
    window.prepare (1, 44100.0);
    // 5 ms at 44.1 kHz is 220.5 samples; the window uses 220.
    ASSERT_EQ (window.getSubBlockLength(), 220);

    juce::AudioBuffer<float> dc (1, 43780);
    for (int i = 0; i < dc.getNumSamples(); ++i)
        dc.setSample (0, i, 1.0f);

    float justBefore = 0.0f;
    // Blocks of one sample let the reading be taken one sample before the 199th sub-block
    // completes.
    feed (window, dc, 1, [&] (int fed) { if (fed == 43779) justBefore = window.read (0); });
    // 198/199 of the energy reads 10·log10(198/199) ≈ -0.022 dB, just under -0.02.
    EXPECT_LT (justBefore, -0.02f);             // 198 of 199 sub-blocks complete
    EXPECT_NEAR (window.read (0), 0.0f, 1e-5f); // 199 x 220 = 43780 samples: full
}

// Hosts choose the block length, and offline renders use very large blocks: every reading must
// cover the last complete sub-blocks whatever the length, also when a block completes exactly a
// whole ring (the write position then comes back to where it was).
namespace
{
    struct ReadingCase
    {
        // Selects which meter a case runs.
        bool loudness;    // LoudnessMeter, else LevelWindow
        // Samples per call to the meter; several cases sit one below, on and one above a ring's
        // length.
        int blockLength;
    };

    // At 48 kHz a sub-block is 240 samples: the level window's ring spans 48,000 samples, the
    // loudness meter's 144,000.
    constexpr ReadingCase readingCases[] {
        { false, 47999 }, { false, 48000 }, { false, 48001 }, { false, 96000 }, { false, 24000 },
        { false, 240 }, { false, 4096 }, { false, 65536 },
        { true, 143999 }, { true, 144000 }, { true, 144001 }, { true, 48000 }, { true, 240 }, { true, 4096 },
    };

    class MeterReadings : public ::testing::TestWithParam<ReadingCase> {};

    /** dB (10 log10) of the mean square of the last `entries` complete sub-blocks of `samples[0, fed)`,
        in double precision; the floor as the meters apply it. */
    double directReadingDb (const std::vector<float>& samples, int fed, int subBlock, int entries)
    {
        // Only whole sub-blocks count: after 48,001 samples with 240 per sub-block, 200 are
        // complete and the extra sample is ignored.
        const int complete = fed / subBlock;
        double sum = 0.0;
        // Before `entries` sub-blocks exist this starts at 0, yet the sum is still divided by the
        // full span below, so a filling window reads low as the meters do.
        for (int i = std::max (0, complete - entries) * subBlock; i < complete * subBlock; ++i)
            sum += (double) samples[(size_t) i] * samples[(size_t) i];
        // The 1e-21 floor keeps log10 finite when the covered samples are all zero.
        return 10.0 * std::log10 (std::max (sum / ((double) entries * subBlock), 1e-21));
    }
}

TEST_P (MeterReadings, CoverTheLastCompleteSubBlocksForAnyBlockLength)
{
    constexpr double rate = 48000.0;
    const auto [loudness, blockLength] = GetParam();
    // Ring lengths in sub-blocks: 200 (48,000 samples) for the level window, 600 (144,000) for the
    // loudness meter.
    const int ring = loudness ? LoudnessMeter::ringEntries : LevelWindow::ringEntries;
    // Three full rings and 7,777 more samples, e.g. 151,777 for the level window, so several
    // wrap-arounds occur and the signal does not end on a ring boundary.
    const int total = 3 * ring * 240 + 7777;

    // Noise whose level steps every 0.7 s, so every reading differs from the one before.
    juce::AudioBuffer<float> signal (1, total);
    juce::Random random (3);
    for (int i = 0; i < total; ++i)
        signal.setSample (0, i, (0.05f + 0.3f * (float) ((i / 33600) % 4)) * (2.0f * random.nextFloat() - 1.0f));

    // What the meter squares: the samples themselves, or their weighting through the framework's
    // filters (the meter's arithmetic exactly, see WeightingIsTheFrameworksFilterPairExactly).
    std::vector<float> measured (signal.getReadPointer (0), signal.getReadPointer (0) + total);
    LoudnessMeter meter;
    LevelWindow window;
    if (loudness)
    {
        // The block length is passed as the largest block the meter will see.
        meter.prepare (1, blockLength, rate);
        juce::dsp::IIR::Filter<float> highPass (new juce::dsp::IIR::Coefficients<float> (meter.getHighPassCoefficients()));
        juce::dsp::IIR::Filter<float> shelf (new juce::dsp::IIR::Coefficients<float> (meter.getShelfCoefficients()));
        // High-pass first, then shelf, the same order as the exact-match test.
        for (auto& x : measured)
            x = shelf.processSample (highPass.processSample (x));
    }
    else
    {
        window.prepare (1, rate);
    }

    // Adding 0.621 cancels the meter's offset so both meters compare with the plain dB of a mean
    // square.
    const auto read = [&] { return loudness ? meter.read() + 0.621f : window.read (0); };
    int checked = 0;
    const auto check = [&] (int fed)
    {
        if (fed < ring * 240)
            return; // the first ring is still filling
        // The readings cover one sub-block fewer than the ring holds, 199 of 200 for the level
        // window.
        const double expected = directReadingDb (measured, fed, 240, ring - 1);
        ASSERT_NEAR (read(), expected, 0.01) << "after " << fed << " samples in blocks of " << blockLength;
        ++checked;
    };
    if (loudness)
        feed (meter, signal, blockLength, check);
    else
        feed (window, signal, blockLength, check);
    // Guards against a case whose blocks never land past the first full ring, which would pass
    // with no check at all.
    EXPECT_GT (checked, 0);
}

INSTANTIATE_TEST_SUITE_P (BlockLengths, MeterReadings, ::testing::ValuesIn (readingCases),
                          [] (const auto& row)
                          {
                              // Names cases like Loudness_144000 or LevelWindow_240.
                              return std::string (row.param.loudness ? "Loudness" : "LevelWindow") + "_" + std::to_string (row.param.blockLength);
                          });

// A reading is kept as a running sum: once a loud passage has left the window, a quiet one
// must still read what its own samples give, not what rounding left of the loud one.
TEST (LevelWindow, ReadsAQuietPassageRightAfterALoudOne)
{
    constexpr double rate = 48000.0;
    // 1000 is +60 dB and 1e-4 is -80 dB, 140 dB apart; 57,600 samples are 1.2 s.
    constexpr int loudSamples = 57600, total = 57600 + 3 * 48000; // 1.2 s at +60 dB, then -80 dB
    juce::AudioBuffer<float> signal (1, total);
    juce::Random random (8);
    for (int i = 0; i < total; ++i)
        signal.setSample (0, i, (i < loudSamples ? 1000.0f : 1e-4f) * (2.0f * random.nextFloat() - 1.0f));
    const std::vector<float> samples (signal.getReadPointer (0), signal.getReadPointer (0) + total);

    for (const int blockLength : { 240, 4096 })
    {
        LevelWindow window;
        window.prepare (1, rate);
        int checked = 0;
        feed (window, signal, blockLength, [&] (int fed)
        {
            // Waits a whole ring of 48,000 samples past the loud passage, more than the 199
            // sub-blocks a reading covers.
            if (fed < loudSamples + LevelWindow::ringEntries * 240)
                return; // the loud passage is still in the window
            ASSERT_NEAR (window.read (0), directReadingDb (samples, fed, 240, LevelWindow::ringEntries - 1), 0.01)
                << "after " << fed << " samples in blocks of " << blockLength;
            ++checked;
        });
        EXPECT_GT (checked, 0);
    }
}

//==============================================================================
TEST (GainMatcher, EqualLevelsLeaveTheGainAlone)
{
    GainMatcher matcher;
    // 48,000·4 = 192,000 samples is the time constant behind alpha in the next test; 0.0125 scaled
    // by 512/48,000 is the largest step per block.
    matcher.prepare (2, 512, 48000.0f, 4.0f, 5.0f, -5.0f, 0.0125f);
    for (int ch = 0; ch < 2; ++ch)
        matcher.setLevelsDb (ch, -20.0f, -20.0f);
    for (int i = 0; i < 100; ++i)
        matcher.updateBand (512);
    EXPECT_EQ (matcher.getGainDb (0), 0.0f);
    EXPECT_EQ (matcher.getGainDb (1), 0.0f);
}

TEST (GainMatcher, TenDbDifferenceTakesAboutSevenMaximumSteps)
{
    GainMatcher matcher;
    matcher.prepare (1, 512, 48000.0f, 4.0f, 5.0f, -5.0f, 0.0125f);
    matcher.setLevelsDb (0, -10.0f, -20.0f);
    matcher.updateBand (512);

    // 0.0125·512/48,000 ≈ 1.33e-4 dB per block.
    const float maxStep = 0.0125f * 512.0f / 48000.0f;
    const float alpha = 1.0f - std::exp (-1.0f / 192000.0f);
    // alpha ≈ 5.21e-6, so 10·512·alpha ≈ 0.0267 dB, or about 200 maximum steps before limiting.
    const float t = 10.0f * 512.0f * alpha / maxStep;
    EXPECT_NEAR (t, 200.0f, 1.0f);
    EXPECT_NEAR (matcher.getGainDb (0), maxStep * tanhP (t), 1e-7f);
    // tanhP bounds that 200 to about 7.2 steps.
    EXPECT_NEAR (matcher.getGainDb (0) / maxStep, 7.2f, 0.05f);
}

TEST (GainMatcher, GainsStayWithinEachInstancesLimits)
{
    struct Limits { float maximum, minimum; };
    // The first pair has a minimum of 0, so there the gain may never go negative.
    for (const auto limits : { Limits { 15.0f, 0.0f }, Limits { 10.0f, -10.0f }, Limits { 5.0f, -5.0f } })
    {
        GainMatcher matcher;
        // With 1000 in the last argument the per-block limit is about 85 dB, so over 200 blocks
        // the gain can only stop at its limits.
        matcher.prepare (1, 4096, 48000.0f, 0.01f, limits.maximum, limits.minimum, 1000.0f);
        matcher.setLevelsDb (0, 0.0f, -100.0f);
        for (int i = 0; i < 200; ++i)
            matcher.updateBand (4096);
        EXPECT_EQ (matcher.getGainDb (0), limits.maximum);
        matcher.setLevelsDb (0, -100.0f, 0.0f);
        for (int i = 0; i < 200; ++i)
            matcher.updateBand (4096);
        EXPECT_EQ (matcher.getGainDb (0), limits.minimum);
    }
}

TEST (GainMatcher, SilentInputOnlyLetsTheGainReturnTowardsZero)
{
    GainMatcher matcher;
    matcher.prepare (1, 512, 48000.0f, 0.1f, 10.0f, -10.0f, 10.0f);

    // At 0 dB, silence below a louder output would pull the gain down: frozen.
    matcher.setLevelsDb (0, -150.0f, -20.0f);
    matcher.updateBand (512);
    EXPECT_EQ (matcher.getGainDb (0), 0.0f);

    // From +3 dB it may still fall towards 0 dB, but not rise.
    matcher.setGainDb (0, 3.0f);
    matcher.updateBand (512);
    EXPECT_LT (matcher.getGainDb (0), 3.0f);
    matcher.setGainDb (0, 3.0f);
    // An output below the silent input would raise the gain, which stays held at 3 dB.
    matcher.setLevelsDb (0, -150.0f, -200.0f);
    matcher.updateBand (512);
    EXPECT_EQ (matcher.getGainDb (0), 3.0f);
}

TEST (GainMatcher, EmptyBlockChangesNoGain)
{
    GainMatcher matcher;
    matcher.prepare (1, 512, 48000.0f, 4.0f, 5.0f, -5.0f, 0.0125f);
    matcher.setLevelsDb (0, -10.0f, -20.0f);
    matcher.updateBand (512);
    const float gain = matcher.getGainDb (0), previous = matcher.getPreviousGainDb (0);
    // An empty block moves neither the current nor the previous gain, so the next ramp in apply
    // still starts where it did.
    matcher.updateBand (0);
    matcher.updateOutput (0);
    EXPECT_EQ (matcher.getGainDb (0), gain);
    EXPECT_EQ (matcher.getPreviousGainDb (0), previous);
}

TEST (GainMatcher, OutputFormIsProportionalAboveTwoDbAndLimitedBelow)
{
    constexpr float rate = 48000.0f;
    const float maxStep = 0.05f * 512.0f / rate;

    for (const float difference : { 5.0f, 1.0f })
    {
        GainMatcher matcher;
        matcher.prepare (2, 512, rate, 8.0f, 10.0f, -10.0f, 0.05f);
        // Broadband levels set directly; updateOutput gives every channel the same gain, checked
        // below.
        matcher.inputLoudness = -20.0f;
        matcher.outputLoudness = -20.0f - difference;
        matcher.updateOutput (512);

        const float proportional = difference * 512.0f * matcher.getAlpha();
        // 5 dB is at or above the 2 dB threshold and gets the plain proportional step; 1 dB is
        // limited by tanhP around maxStep ≈ 5.33e-4 dB.
        const float expected = difference >= 2.0f ? proportional : maxStep * tanhP (proportional / maxStep);
        EXPECT_NEAR (matcher.getGainDb (0), expected, 1e-7f) << difference;
        EXPECT_EQ (matcher.getGainDb (1), matcher.getGainDb (0));
    }
}

TEST (GainMatcher, ApplyRampsFromThePreviousGain)
{
    GainMatcher matcher;
    matcher.prepare (1, 4, 48000.0f, 0.01f, 10.0f, -10.0f, 1000.0f);
    matcher.setLevelsDb (0, 0.0f, -6.0f);
    matcher.updateBand (4);
    // The previous gain is 0 dB (linear 1); g1 is the new gain in linear terms.
    const float g0 = 1.0f, g1 = std::pow (10.0f, matcher.getGainDb (0) / 20.0f);
    ASSERT_GT (g1, 1.0f);

    juce::AudioBuffer<float> ones (1, 4);
    for (int i = 0; i < 4; ++i)
        ones.setSample (0, i, 1.0f);
    // The ramp is linear and stops a quarter short: sample i gets g0 + i·(g1 - g0)/4, so sample 3
    // is at three quarters.
    matcher.apply (ones, 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR (ones.getSample (0, i), g0 + (float) i * (g1 - g0) / 4.0f, 1e-6f);
}
