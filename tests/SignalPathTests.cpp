#include "ProcessorTestUtils.h"
#include "dsp/kernels/InstructionSet.h"
#include "tools/demo/MusicClip.h"

#include <gtest/gtest.h>

using namespace ferrowave;
using namespace ferrowave::testing;
using namespace ferrowave::demo;

namespace
{
    double rmsDb (const juce::AudioBuffer<float>& buffer, int channel, int from, int to)
    {
        double sum = 0.0;
        for (int i = from; i < to; ++i)
            sum += (double) buffer.getSample (channel, i) * buffer.getSample (channel, i);
        return 10.0 * std::log10 (sum / (to - from) + 1e-30);
    }

    void soloAll (FerrowaveAudioProcessor& processor)
    {
        // Every band soloed: the full sum, and the output matcher holds its gain at 0 dB.
        for (const char letter : bandLetters)
            setParameter (processor, juce::String ("solo") + letter, 1.0f);
    }
}

TEST (SignalPath, DryBandsGiveAFlatMagnitudeResponse)
{
    constexpr double rate = 48000.0;
    const double frequencies[] = { 20.0, 50.0, 73.0, 100.0, 150.0, 300.0, 450.0, 700.0, 950.0, 1500.0,
                                   2200.0, 3000.0, 4100.0, 6000.0, 7700.0, 10000.0, 15000.0, 20000.0 };
    for (const double frequency : frequencies)
    {
        FerrowaveAudioProcessor processor;
        processor.prepareToPlay (rate, 1024);
        setParameter (processor, "compmix", 0.0f);
        setParameter (processor, "satmix", 0.0f);
        soloAll (processor);

        juce::AudioBuffer<float> input (2, (int) rate);
        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            const auto x = 0.25f * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate);
            input.setSample (0, i, x);
            input.setSample (1, i, 0.5f * x);
        }
        const auto output = render (processor, input, 1024);
        const int latency = processor.getLatencySamples();
        for (int ch = 0; ch < 2; ++ch)
        {
            const double gain = rmsDb (output, ch, 24000, 48000) - rmsDb (input, ch, 24000 - latency, 48000 - latency);
            EXPECT_LT (std::abs (gain), 0.02) << frequency << " Hz, channel " << ch;
        }
    }
}

TEST (SignalPath, SoloedBandsPartitionTheWholeSum)
{
    const auto input = makeMusic (2, 1.5, 48000.0);
    const auto run = [&] (const std::vector<int>& soloed)
    {
        FerrowaveAudioProcessor processor;
        processor.prepareToPlay (48000.0, 512);
        for (int band : soloed)
            setParameter (processor, juce::String ("solo") + bandLetters[(size_t) band], 1.0f);
        return render (processor, input, 512);
    };

    const auto bandD = run ({ 3 });
    const auto others = run ({ 0, 1, 2, 4, 5, 6, 7 });
    const auto all = run ({ 0, 1, 2, 3, 4, 5, 6, 7 });
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < all.getNumSamples(); ++i)
            ASSERT_NEAR (bandD.getSample (ch, i) + others.getSample (ch, i), all.getSample (ch, i), 1e-5f) << i;

    // Band D alone keeps what lies between 450 and 950 Hz: a 650 Hz tone passes, 5 kHz does not.
    FerrowaveAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    setParameter (processor, "soloD", 1.0f);
    juce::AudioBuffer<float> tones (2, 48000);
    for (int i = 0; i < tones.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            tones.setSample (ch, i, (float) (0.2 * std::sin (juce::MathConstants<double>::twoPi * (ch == 0 ? 650.0 : 5000.0) * i / 48000.0)));
    const auto out = render (processor, tones, 512);
    // Left carries 650 Hz, right 5 kHz: with band D alone the right channel falls silent.
    EXPECT_GT (rmsDb (out, 0, 24000, 48000) - rmsDb (out, 1, 24000, 48000), 30.0);
    EXPECT_GT (rmsDb (out, 0, 24000, 48000), -30.0);
}

TEST (SignalPath, IdenticalChannelsStayIdenticalThroughFullProcessing)
{
    FerrowaveAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    auto input = makeMusic (2, 1.0, 48000.0);
    input.copyFrom (1, 0, input, 0, 0, input.getNumSamples());
    const auto output = render (processor, input, 512);
    for (int i = 0; i < output.getNumSamples(); ++i)
        ASSERT_EQ (output.getSample (0, i), output.getSample (1, i)) << i;
}

TEST (OutputMatcher, HoldsItsGainWhileAReadingIsStillSilence)
{
    // Right after preparation the output meter reads its floor and the delayed input reading
    // leans on silent blocks: neither may move the gain. With the bands dry, input and output
    // loudness agree, so the gain must stay near 0 dB at any block size.
    for (const int blockSize : { 64, 512, 4096 })
    {
        FerrowaveAudioProcessor processor;
        processor.prepareToPlay (48000.0, blockSize);
        setParameter (processor, "compmix", 0.0f);
        setParameter (processor, "satmix", 0.0f);
        float largest = 0.0f;
        render (processor, makeMusic (2, 2.0, 48000.0), blockSize, [&] (int)
                { largest = std::max (largest, std::abs (processor.outputMatcher.getGainDb (0))); });
        EXPECT_LT (largest, 0.01f) << blockSize;
    }
}

TEST (History, EntriesFollowTheIntervalAndHoldTheNetGain)
{
    FerrowaveAudioProcessor processor;
    processor.prepareToPlay (44100.0, 512);
    ASSERT_EQ (processor.getHistoryInterval(), 771);

    // Counter: 512, 1024 (entry, 253), 765, 1277 (entry, 506), 1018 (entry, 247), 759, 1271 (entry, 500)
    const int expectedIndex[] = { 0, 1, 1, 2, 3, 3, 4 };
    const auto input = makeMusic (2, 7 * 512 / 44100.0 + 0.01, 44100.0);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> block (2, 512);
    for (int b = 0; b < 7; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, input, ch, b * 512, 512);
        processor.processBlock (block, midi);
        ASSERT_EQ (processor.historyWriteIndex.load(), expectedIndex[b]) << b;
    }

}

// An entry is the band's net gain change: compMatch's gain less the compressor's and the gate's
// reductions. In silence with "Gating" at 6 dB every gate closes fully and nothing is compressed,
// and compMatch stays near the gain the first refresh gave it, 0.025 dB per dB that the default
// amount (0.25 x the default "Compressor" value) lies above the 7.5 dB a band is built with (its
// slow matching moves it by at most about 0.015 dB in these three seconds).
TEST (History, EntriesHoldEachBandsNetGainChange)
{
    const float defaultAmounts[] { 28.0f, 40.0f, 62.0f, 70.0f, 65.0f, 65.0f, 68.0f, 52.0f };
    FerrowaveAudioProcessor processor;
    processor.prepareToPlay (44100.0, 512);
    setParameter (processor, "floor", 6.0f);
    juce::AudioBuffer<float> silence (2, 3 * 44100);
    silence.clear();
    render (processor, silence, 512);

    const int index = processor.historyWriteIndex.load();
    for (int plane = 0; plane < 2; ++plane)
        for (int band = 0; band < numBands; ++band)
        {
            const float expected = 0.025f * (0.25f * defaultAmounts[band] - 7.5f) - 6.0f;
            EXPECT_NEAR (processor.bandHistory[(size_t) plane][(size_t) band][(size_t) index].load(), expected, 0.02f)
                << "plane " << plane << ", band " << band;
        }
}

// The history is a ring of 40 entries: at 48 kHz with blocks of one interval (840 samples) every
// block writes one entry, so after 40 blocks every entry has been written once and the index is
// back where it started.
TEST (History, RingWrapsAfterFortyEntries)
{
    FerrowaveAudioProcessor processor;
    processor.prepareToPlay (48000.0, 840);
    ASSERT_EQ (processor.getHistoryInterval(), 840);
    setParameter (processor, "floor", 6.0f); // every entry of silence is then far from 0
    juce::AudioBuffer<float> silence (2, 840);
    silence.clear();
    juce::MidiBuffer midi;
    for (int block = 0; block < 40; ++block)
    {
        auto buffer = silence;
        processor.processBlock (buffer, midi);
        ASSERT_EQ (processor.historyWriteIndex.load(), (block + 1) % 40) << "after block " << block;
    }
    for (int entry = 0; entry < FerrowaveAudioProcessor::historyLength; ++entry)
        EXPECT_LT (processor.bandHistory[0][0][(size_t) entry].load(), -1.0f) << "entry " << entry << " was never written";
}

TEST (History, MonoLeavesTheSidePlaneUntouched)
{
    FerrowaveAudioProcessor processor;
    ASSERT_TRUE (useMonoLayout (processor));
    processor.prepareToPlay (48000.0, 1024);
    render (processor, makeMusic (1, 1.0, 48000.0), 1024);
    ASSERT_GT (processor.historyWriteIndex.load(), 0);
    for (int band = 0; band < numBands; ++band)
        for (int entry = 0; entry < FerrowaveAudioProcessor::historyLength; ++entry)
            EXPECT_EQ (processor.bandHistory[1][(size_t) band][(size_t) entry].load(), 0.0f);
}

TEST (GoldenRender, DefaultSettingsAt48k)
{
    const auto input = makeMusic (2, 6.0, 48000.0);
    FerrowaveAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    const auto output = render (processor, input, 512);
    const int latency = processor.getLatencySamples();
    ASSERT_EQ (latency, 1078);

    float peak = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < output.getNumSamples(); ++i)
        {
            ASSERT_TRUE (std::isfinite (output.getSample (ch, i)));
            peak = std::max (peak, std::abs (output.getSample (ch, i)));
        }

    // Alignment: the output correlates best with the input delayed by exactly the latency.
    const auto correlation = [&] (int lag)
    {
        double sum = 0.0;
        for (int i = 48000; i < 144000; ++i)
            sum += (double) output.getSample (0, i) * input.getSample (0, i - lag);
        return sum;
    };
    for (const int offset : { -2, -1, 1, 2, 49 })
        EXPECT_GT (correlation (latency), correlation (latency + offset)) << offset;

    // The output's level in each band region, measured with the splitter itself.
    std::array<double, numBands> bandRms {};
    {
        CrossoverSplitter analysis;
        analysis.prepare ({ 48000.0, 1000, 1 });
        juce::AudioBuffer<float> block (1, 1000);
        std::array<double, numBands> sums {};
        for (int start = 0; start < output.getNumSamples(); start += 1000)
        {
            block.copyFrom (0, 0, output, 0, start, 1000);
            analysis.process (block, 1, 1000);
            for (int band = 0; band < numBands; ++band)
                for (int i = 0; i < 1000; ++i)
                    if (start >= 48000)
                        sums[(size_t) band] += std::pow (analysis.getBand (band).getSample (0, i), 2.0);
        }
        for (int band = 0; band < numBands; ++band)
            bandRms[(size_t) band] = 10.0 * std::log10 (sums[(size_t) band] / (output.getNumSamples() - 48000));
    }

    // Summary figures of this render; a changed constant anywhere in the signal path moves them
    // by more than the tolerance (a few hundredths of a dB).
    struct Figure { const char* what; double value; double expected; };
    const Figure figures[] = {
        { "loud part, left RMS dB", rmsDb (output, 0, 48000, 144000), -17.2447 },
        { "loud part, right RMS dB", rmsDb (output, 1, 48000, 144000), -17.5852 },
        { "quiet part, left RMS dB", rmsDb (output, 0, 192000, 288000), -26.3116 },
        { "peak dB", 20.0 * std::log10 (peak), -2.0781 },
        { "output loudness LUFS", processor.outputMatcher.outputLoudness.load(), -26.1656 },
        { "input loudness LUFS (delayed)", processor.outputMatcher.inputLoudness.load(), -26.5256 },
        { "band A RMS dB", bandRms[0], -26.0016 }, { "band B RMS dB", bandRms[1], -30.4388 },
        { "band C RMS dB", bandRms[2], -29.6184 }, { "band D RMS dB", bandRms[3], -40.9503 },
        { "band E RMS dB", bandRms[4], -52.3587 }, { "band F RMS dB", bandRms[5], -55.9174 },
        { "band G RMS dB", bandRms[6], -52.3284 }, { "band H RMS dB", bandRms[7], -42.4128 },
    };
    double largestDeviation = 0.0;
    for (const auto& f : figures)
    {
        EXPECT_NEAR (f.value, f.expected, 0.02) << f.what;
        largestDeviation = std::max (largestDeviation, std::abs (f.value - f.expected));
    }
    RecordProperty ("largestDeviation", std::to_string (largestDeviation));

    // The processing is audible: the output is not the delayed input.
    double difference = 0.0, energy = 0.0;
    for (int i = 48000; i < output.getNumSamples(); ++i)
    {
        difference += std::pow (output.getSample (0, i) - input.getSample (0, i - latency), 2.0);
        energy += std::pow (input.getSample (0, i - latency), 2.0);
    }
    EXPECT_GT (10.0 * std::log10 (difference / energy), -30.0);
}

//==============================================================================
// The kernels have a version per instruction set, and the machine running the tests picks only
// one of them: most users' machines pick another. Each version the machine can run must give
// exactly the output of the one it picks by default, at the default settings and driven hard,
// in stereo and mono, at a block length with a remainder after the vector widths.
TEST (InstructionSets, EveryVersionGivesTheDefaultVersionsOutput)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 509;
    const auto music = makeMusic (2, 1.5, rate);
    auto mono = juce::AudioBuffer<float> (1, music.getNumSamples());
    mono.copyFrom (0, 0, music, 0, 0, music.getNumSamples());

    const auto renderAt = [&] (isa::Level level, const juce::AudioBuffer<float>& input, bool hard)
    {
        // The comparison means something only if each version really runs.
        EXPECT_EQ (isa::limitTo (level), level);
        EXPECT_EQ (isa::active(), level);
        FerrowaveAudioProcessor processor;
        if (input.getNumChannels() == 1)
        {
            EXPECT_TRUE (useMonoLayout (processor));
        }
        processor.prepareToPlay (rate, blockSize);
        if (hard)
            for (const char letter : bandLetters)
            {
                setParameter (processor, juce::String ("comp") + letter, 100.0f);
                setParameter (processor, juce::String ("sat") + letter, 100.0f);
            }
        auto output = render (processor, input, blockSize);
        isa::limitTo (isa::supported());
        return output;
    };

    const auto machine = isa::supported();
    std::printf ("[ figure ] this machine runs %s; compared: ", isa::name (machine));
    for (int level = 0; level <= (int) machine; ++level)
        std::printf ("%s%s", isa::name ((isa::Level) level), level < (int) machine ? ", " : "\n");

    for (const juce::AudioBuffer<float>* input : { &music, static_cast<const juce::AudioBuffer<float>*> (&mono) })
        for (const bool hard : { false, true })
        {
            const auto expected = renderAt (machine, *input, hard);
            for (int level = 0; level < (int) machine; ++level)
                EXPECT_EQ (maxDelayedDifference (expected, renderAt ((isa::Level) level, *input, hard), 0), 0.0f)
                    << isa::name ((isa::Level) level) << " against " << isa::name (machine) << ", "
                    << input->getNumChannels() << " channel(s), " << (hard ? "driven hard" : "default settings");
        }
    EXPECT_EQ (isa::active(), machine);
}
