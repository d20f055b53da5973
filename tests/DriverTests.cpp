#include "ProcessorTestUtils.h"

#include <gtest/gtest.h>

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

TEST_P (DriverBlocks, OutputIsTheInputDelayedByTheLatency)
{
    const auto& c = GetParam();
    FerrowaveAudioProcessor processor;
    prepare (processor, c.channels, 48000.0, c.preparedBlockSize);
    ASSERT_EQ (processor.getLatencySamples(), 1029);

    const auto input = makeNoise (c.channels, c.numSamples);
    const auto output = render (processor, input, c.blockSize);
    EXPECT_LT (maxDelayedDifference (input, output, 1029), 2e-6f);
}

INSTANTIATE_TEST_SUITE_P (Blocks, DriverBlocks,
                          ::testing::Values (BlockCase { 2, 1, 1, 3000 }, BlockCase { 2, 17, 17, 4000 },
                                             BlockCase { 2, 512, 512, 12000 }, BlockCase { 2, 4096, 4096, 16384 },
                                             BlockCase { 2, 512, 1500, 9000 }, // longer than prepared: sliced
                                             BlockCase { 1, 1, 1, 3000 }, BlockCase { 1, 512, 512, 12000 },
                                             BlockCase { 1, 256, 700, 6000 }),
                          [] (const auto& row) { return blockCaseName (row.param); });

TEST (Driver, IdenticalChannelsStayIdentical)
{
    FerrowaveAudioProcessor processor;
    prepare (processor, 2, 48000.0, 512);
    auto input = makeNoise (2, 8192);
    input.copyFrom (1, 0, input, 0, 0, input.getNumSamples());

    const auto output = render (processor, input, 512);
    for (int i = 0; i < output.getNumSamples(); ++i)
        ASSERT_EQ (output.getSample (0, i), output.getSample (1, i)) << i;
}

TEST (Driver, BypassOutputIsExactlyTheDelayedInput)
{
    FerrowaveAudioProcessor processor;
    prepare (processor, 2, 48000.0, 512);
    setParameter (processor, "bypass", 1.0f);

    const auto input = makeNoise (2, 6000);
    const auto output = render (processor, input, 512);
    EXPECT_EQ (maxDelayedDifference (input, output, 1029), 0.0f);
}

TEST (Driver, BypassSwitchesAtBlockBoundariesWithTheDryLineRunning)
{
    FerrowaveAudioProcessor processor;
    prepare (processor, 2, 48000.0, 512);
    const auto input = makeNoise (2, 8192);

    // Bypass only from the 8th block on: the dry line has run all along, so the bypassed blocks
    // still hold the input of 1029 samples before.
    const auto output = render (processor, input, 512, [&] (int start)
                                { setParameter (processor, "bypass", start >= 7 * 512 ? 1.0f : 0.0f); });
    juce::AudioBuffer<float> bypassedPart (2, 8192 - 7 * 512), inputPart (2, 8192 - 7 * 512 + 1029);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < bypassedPart.getNumSamples(); ++i)
            ASSERT_EQ (output.getSample (ch, 7 * 512 + i), input.getSample (ch, 7 * 512 + i - 1029));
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
    EXPECT_EQ (maxDelayedDifference (input, output, 1029), 0.0f);
}

namespace
{
    /** What the bands alone give: mid/side encode, split, keep the chosen bands, decode. */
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
                output.setSample (0, start + i, mid + side);
                output.setSample (1, start + i, mid - side);
            }
        }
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
        for (int band : c.soloed)
            setParameter (processor, juce::String ("solo") + bandLetters[(size_t) band], 1.0f);

        const auto output = render (processor, input, 512);
        const auto expected = expectedSoloOutput (input, c.soloed);
        float worst = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 8192; ++i)
                worst = std::max (worst, std::abs (output.getSample (ch, i) - expected.getSample (ch, i)));
        EXPECT_LT (worst, 1e-6f) << c.name;
    }
}

TEST (Driver, RemovingAllSolosRestoresTheFullSumAtTheNextBlock)
{
    FerrowaveAudioProcessor processor;
    prepare (processor, 2, 48000.0, 512);
    const auto input = makeNoise (2, 8192);
    const auto output = render (processor, input, 512, [&] (int start)
                                { setParameter (processor, "soloD", start < 2048 ? 1.0f : 0.0f); });

    // After the solo is lifted the output is the delayed input again, from the very next block.
    float worst = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 2048; i < 8192; ++i)
            worst = std::max (worst, std::abs (output.getSample (ch, i) - input.getSample (ch, i - 1029)));
    EXPECT_LT (worst, 2e-6f);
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
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    processor.processBlock (empty, midi);

    const auto input = makeNoise (2, 4096);
    EXPECT_LT (maxDelayedDifference (input, render (processor, input, 512), 1029), 2e-6f);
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
    EXPECT_EQ (processor.getLatencySamples(), 1029);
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
    for (const auto& c : { Case { 44100.0, 944 }, Case { 48000.0, 1029 }, Case { 96000.0, 2056 }, Case { 192000.0, 4112 },
                           Case { 48000.0, 1029 } })
    {
        processor.prepareToPlay (c.rate, 256);
        EXPECT_EQ (processor.getLatencySamples(), c.latency) << c.rate;
    }
}
