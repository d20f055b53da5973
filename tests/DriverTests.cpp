#include "ProcessorTestUtils.h"

#include <gtest/gtest.h>

#if defined(__SSE2__) || defined(_M_X64)
 #include <xmmintrin.h>
#endif

using namespace ferrowave;
using namespace ferrowave::testing;

namespace
{
    struct BlockCase
    {
        int channels;
        int preparedBlockSize;
        int blockSize;     // what the host then feeds
        int numSamples;
    };

    std::string blockCaseName (const BlockCase& c)
    {
        return (c.channels == 1 ? std::string ("Mono") : std::string ("Stereo")) + "Prepared" + std::to_string (c.preparedBlockSize)
               + "Fed" + std::to_string (c.blockSize);
    }

    class DriverBlocks : public ::testing::TestWithParam<BlockCase> {};

    void prepare (FerrowaveAudioProcessor& processor, int channels, double rate, int blockSize)
    {
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        ASSERT_TRUE (processor.setBusesLayout (layout));
        processor.prepareToPlay (rate, blockSize);
    }
}

/** The input delayed by `delay` samples and multiplied by the output matcher's ramp of each block
    (the bands pass unchanged until the band chain runs). `ramps` holds the (previous, current)
    gains in dB that each block applied. */
juce::AudioBuffer<float> expectedOutput (const juce::AudioBuffer<float>& input, int delay, int blockSize,
                                         const std::vector<std::pair<float, float>>& ramps)
{
    juce::AudioBuffer<float> expected (input.getNumChannels(), input.getNumSamples());
    expected.clear();
    for (int ch = 0; ch < input.getNumChannels(); ++ch)
        for (int i = delay; i < input.getNumSamples(); ++i)
            expected.setSample (ch, i, input.getSample (ch, i - delay));

    for (size_t block = 0; block < ramps.size(); ++block)
    {
        const int start = (int) block * blockSize;
        const int n = std::min (blockSize, input.getNumSamples() - start);
        const float g0 = std::pow (10.0f, ramps[block].first / 20.0f), g1 = std::pow (10.0f, ramps[block].second / 20.0f);
        for (int ch = 0; ch < input.getNumChannels(); ++ch)
            if (g0 != g1)
                expected.applyGainRamp (ch, start, n, g0, g1);
            else
                expected.applyGain (ch, start, n, g0);
    }
    return expected;
}

/** Energy of (a - b) relative to the energy of b, in dB, from sample `from` on. */
double residualDb (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int from = 0)
{
    double residual = 0.0, energy = 0.0;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = from; i < a.getNumSamples(); ++i)
        {
            const double d = (double) a.getSample (ch, i) - b.getSample (ch, i);
            residual += d * d;
            energy += (double) b.getSample (ch, i) * b.getSample (ch, i);
        }
    return 10.0 * std::log10 (residual / energy + 1e-30);
}

/** Both mixes at 0: every band reaches the sum dry, through its alignment delays only. */
void setDryBands (FerrowaveAudioProcessor& processor)
{
    setParameter (processor, "compmix", 0.0f);
    setParameter (processor, "satmix", 0.0f);
}

float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float worst = 0.0f;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
    return worst;
}

TEST_P (DriverBlocks, OutputIsTheInputDelayedByTheLatency)
{
    const auto& c = GetParam();
    FerrowaveAudioProcessor processor;
    prepare (processor, c.channels, 48000.0, c.preparedBlockSize);
    setDryBands (processor);
    const int latency = processor.getLatencySamples();
    ASSERT_EQ (latency, 1078);

    // Bands A to G are aligned by fractional (Thiran) delays and band H by the FIR's whole 49
    // samples, so the sum is the delayed input up to the fractional delays' phase error.
    const auto input = makeNoise (c.channels, c.numSamples);
    std::vector<std::pair<float, float>> ramps;
    const auto output = render (processor, input, c.blockSize, [&] (int)
                                { ramps.emplace_back (processor.outputMatcher.getPreviousGainDb (0), processor.outputMatcher.getGainDb (0)); });
    EXPECT_LT (residualDb (output, expectedOutput (input, latency, c.blockSize, ramps), latency), -40.0);
}

INSTANTIATE_TEST_SUITE_P (Blocks, DriverBlocks,
                          ::testing::Values (BlockCase { 2, 1, 1, 3000 }, BlockCase { 2, 17, 17, 4000 },
                                             BlockCase { 2, 512, 512, 12000 }, BlockCase { 2, 4096, 4096, 16384 },
                                             BlockCase { 1, 1, 1, 3000 }, BlockCase { 1, 512, 512, 12000 }),
                          [] (const auto& row) { return blockCaseName (row.param); });

TEST (Driver, BlocksLongerThanPreparedAreProcessedInSlices)
{
    for (const int channels : { 1, 2 })
    {
        const auto input = makeNoise (channels, 9216);
        FerrowaveAudioProcessor sliced, reference;
        prepare (sliced, channels, 48000.0, 512);
        prepare (reference, channels, 48000.0, 512);
        const auto slicedOutput = render (sliced, input, 1536); // three slices of 512 each
        const auto referenceOutput = render (reference, input, 512);
        EXPECT_EQ (maxDifference (slicedOutput, referenceOutput), 0.0f) << channels;
    }
}

TEST (Driver, BypassOutputIsExactlyTheDelayedInput)
{
    FerrowaveAudioProcessor processor;
    prepare (processor, 2, 48000.0, 512);
    setParameter (processor, "bypass", 1.0f);

    const auto input = makeNoise (2, 6000);
    const auto output = render (processor, input, 512);
    EXPECT_EQ (maxDelayedDifference (input, output, processor.getLatencySamples()), 0.0f);
}

TEST (Driver, BypassSwitchesAtBlockBoundariesWithTheDryLineRunning)
{
    FerrowaveAudioProcessor processor;
    prepare (processor, 2, 48000.0, 512);
    const auto input = makeNoise (2, 8192);

    // Bypass only from the 8th block on: the dry line has run all along, so the bypassed blocks
    // still hold the input of one latency before.
    const int latency = processor.getLatencySamples();
    const auto output = render (processor, input, 512, [&] (int start)
                                { setParameter (processor, "bypass", start >= 7 * 512 ? 1.0f : 0.0f); });
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 7 * 512; i < 8192; ++i)
            ASSERT_EQ (output.getSample (ch, i), input.getSample (ch, i - latency));
    EXPECT_NE (output.getSample (0, 7 * 512 - 1), input.getSample (0, 7 * 512 - 1 - latency));
}

TEST (Driver, HostBypassGivesTheDelayedInput)
{
    FerrowaveAudioProcessor processor;
    prepare (processor, 2, 48000.0, 256);
    const auto input = makeNoise (2, 4096);
    juce::AudioBuffer<float> output (input);
    juce::MidiBuffer midi;
    for (int start = 0; start < 4096; start += 256)
    {
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, start, 256);
        processor.processBlockBypassed (block, midi);
    }
    EXPECT_EQ (maxDelayedDifference (input, output, processor.getLatencySamples()), 0.0f);
}

namespace
{
    /** What the bands alone give: mid/side encode, split, keep the chosen bands, decode, delay
        by the bands' alignment (49 samples). */
    juce::AudioBuffer<float> expectedSoloOutput (const juce::AudioBuffer<float>& input, const std::vector<int>& bands)
    {
        CrossoverSplitter splitter;
        splitter.prepare ({ 48000.0, 512, 2 });
        juce::AudioBuffer<float> output (2, input.getNumSamples());
        juce::AudioBuffer<float> block (2, 512);
        for (int start = 0; start < input.getNumSamples(); start += 512)
        {
            for (int i = 0; i < 512; ++i)
            {
                const float l = input.getSample (0, start + i), r = input.getSample (1, start + i);
                block.setSample (0, i, 0.5f * (r + l));
                block.setSample (1, i, 0.5f * (l - r));
            }
            splitter.process (block, 2, 512);
            for (int i = 0; i < 512; ++i)
            {
                float mid = 0.0f, side = 0.0f;
                for (int band : bands)
                {
                    mid += splitter.getBand (band).getSample (0, i);
                    side += splitter.getBand (band).getSample (1, i);
                }
                if (start + i + 49 < output.getNumSamples())
                {
                    output.setSample (0, start + i + 49, mid + side);
                    output.setSample (1, start + i + 49, mid - side);
                }
            }
        }
        for (int ch = 0; ch < 2; ++ch)
            output.clear (ch, 0, 49);
        return output;
    }

    struct SoloCase { const char* name; std::vector<int> soloed; };
}

TEST (Driver, SoloKeepsOnlyTheSoloedBands)
{
    const SoloCase cases[] = {
        { "D alone", { 3 } }, { "D and H", { 3, 7 } }, { "A alone", { 0 } }, { "B, C, E and G", { 1, 2, 4, 6 } },
    };
    const auto input = makeNoise (2, 8192);

    for (const auto& c : cases)
    {
        FerrowaveAudioProcessor processor;
        prepare (processor, 2, 48000.0, 512);
        setDryBands (processor);
        for (int band : c.soloed)
            setParameter (processor, juce::String ("solo") + bandLetters[(size_t) band], 1.0f);

        const auto output = render (processor, input, 512);
        EXPECT_LT (residualDb (output, expectedSoloOutput (input, c.soloed), 2048), -40.0) << c.name;
    }
}

TEST (Driver, RemovingAllSolosRestoresTheFullSumAtTheNextBlock)
{
    FerrowaveAudioProcessor processor;
    prepare (processor, 2, 48000.0, 512);
    setDryBands (processor);
    const auto input = makeNoise (2, 8192);
    std::vector<std::pair<float, float>> ramps;
    const auto output = render (processor, input, 512, [&] (int start)
                                {
                                    setParameter (processor, "soloD", start < 2048 ? 1.0f : 0.0f);
                                    ramps.emplace_back (processor.outputMatcher.getPreviousGainDb (0), processor.outputMatcher.getGainDb (0));
                                });

    // After the solo is lifted the output is the (matched) delayed input again, from the very next block.
    const auto expected = expectedOutput (input, processor.getLatencySamples(), 512, ramps);
    EXPECT_LT (residualDb (output, expected, 2048), -40.0);
}

TEST (Driver, BeforePreparationAudioPassesUnchanged)
{
    FerrowaveAudioProcessor processor;
    const auto input = makeNoise (2, 1024);
    const auto output = render (processor, input, 256);
    EXPECT_EQ (maxDelayedDifference (input, output, 0), 0.0f);
}

TEST (Driver, EmptyBlockIsHarmless)
{
    FerrowaveAudioProcessor processor;
    prepare (processor, 2, 48000.0, 512);
    const auto input = makeNoise (2, 4096);
    render (processor, input, 512);
    const float gain = processor.outputMatcher.getGainDb (0), previous = processor.outputMatcher.getPreviousGainDb (0);

    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    processor.processBlock (empty, midi);
    EXPECT_EQ (processor.outputMatcher.getGainDb (0), gain);
    EXPECT_EQ (processor.outputMatcher.getPreviousGainDb (0), previous);
}

TEST (Driver, SecondIdenticalPreparationChangesNothing)
{
    const auto input = makeNoise (2, 8192);

    FerrowaveAudioProcessor reference;
    prepare (reference, 2, 48000.0, 512);
    const auto expected = render (reference, input, 512);

    FerrowaveAudioProcessor processor;
    prepare (processor, 2, 48000.0, 512);
    juce::AudioBuffer<float> firstHalf (input), secondHalf (2, 4096);
    firstHalf.setSize (2, 4096, true);
    const auto out1 = render (processor, firstHalf, 512);

    std::vector<float> responseBefore (processor.getSplitter().getBandResponse (0).getReadPointer (0),
                                       processor.getSplitter().getBandResponse (0).getReadPointer (0) + 2054);
    processor.prepareToPlay (48000.0, 512);
    EXPECT_EQ (processor.getLatencySamples(), 1078);
    EXPECT_TRUE (std::equal (responseBefore.begin(), responseBefore.end(), processor.getSplitter().getBandResponse (0).getReadPointer (0)));

    for (int ch = 0; ch < 2; ++ch)
        secondHalf.copyFrom (ch, 0, input, ch, 4096, 4096);
    const auto out2 = render (processor, secondHalf, 512);

    // The convolution and dry-line histories carried on: the output is the same as without the
    // second preparation, sample for sample.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 4096; ++i)
        {
            ASSERT_EQ (out1.getSample (ch, i), expected.getSample (ch, i));
            ASSERT_EQ (out2.getSample (ch, i), expected.getSample (ch, 4096 + i));
        }
}

TEST (Driver, LatencyFollowsTheSampleRate)
{
    struct Case { double rate; int latency; };
    FerrowaveAudioProcessor processor;
    // The splitter delay plus band H's FIR half-band latency (49 samples below 160 kHz).
    for (const auto& c : { Case { 44100.0, 993 }, Case { 48000.0, 1078 }, Case { 96000.0, 2105 }, Case { 192000.0, 4112 },
                           Case { 48000.0, 1078 } })
    {
        processor.prepareToPlay (c.rate, 256);
        EXPECT_EQ (processor.getLatencySamples(), c.latency) << c.rate;
    }
}

//==============================================================================
// An amount change can reach parameterChanged from another thread at any moment, also after the
// block has taken the waiting rescales and before its band chain runs. The bands must then keep
// the amount their running state was last rescaled for, and take the new one with the rescale in
// the next block: exactly as if the change had arrived between the two blocks.
namespace
{
    struct LateChange
    {
        const char* name;
        const char* id;
        float before, after;
    };

    constexpr LateChange lateChanges[] {
        { "CompressionLowered", "compD", 100.0f, 28.0f },
        { "CompressionRaised", "compB", 10.0f, 90.0f },
        { "SaturationLowered", "satF", 100.0f, 5.0f },
        { "SaturationRaised", "satH", 0.0f, 100.0f },
    };

    class AmountChangeDuringBlock : public ::testing::TestWithParam<LateChange> {};
}

TEST_P (AmountChangeDuringBlock, ActsAsIfItArrivedBetweenTheBlocks)
{
    const auto& c = GetParam();
    constexpr int blockSize = 512, changeBlock = 40;
    const auto input = makeNoise (2, 80 * blockSize, 0.3f, 5);

    FerrowaveAudioProcessor injected, betweenBlocks;
    for (auto* processor : { &injected, &betweenBlocks })
    {
        processor->prepareToPlay (48000.0, blockSize);
        setParameter (*processor, c.id, c.before);
    }

    // The change lands inside block 40, after its rescale step...
    int block = 0;
    const auto lateOutput = renderCalling (injected, input, blockSize, [&]
    {
        if (block++ == changeBlock)
            setParameter (injected, c.id, c.after);
    });

    // ... or just before block 41.
    const auto expected = render (betweenBlocks, input, blockSize, [&] (int start)
    {
        if (start == (changeBlock + 1) * blockSize)
            setParameter (betweenBlocks, c.id, c.after);
    });

    EXPECT_EQ (maxDelayedDifference (expected, lateOutput, 0), 0.0f);
}

INSTANTIATE_TEST_SUITE_P (Amounts, AmountChangeDuringBlock, ::testing::ValuesIn (lateChanges),
                          [] (const auto& row) { return std::string (row.param.name); });

#if defined(__SSE2__) || defined(_M_X64)
// Denormals are flushed for the whole block: near-silent tails in the filters, the convolution
// and the matchers would otherwise run at a fraction of the speed. The block's floating-point
// mode is read in the middle of the block, before the band chain.
TEST (Driver, BlocksRunWithDenormalsFlushed)
{
    constexpr unsigned flushToZero = 0x8000, denormalsAreZero = 0x0040;
    FerrowaveAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    unsigned modeInBlock = 0;
    const unsigned modeBefore = _mm_getcsr();
    renderCalling (processor, makeNoise (2, 512), 512, [&modeInBlock] { modeInBlock = _mm_getcsr(); });
    EXPECT_EQ (modeInBlock & (flushToZero | denormalsAreZero), flushToZero | denormalsAreZero);
    EXPECT_EQ (_mm_getcsr(), modeBefore) << "the caller's mode is restored after the block";
}
#endif
