#include "editor/FerrowaveAudioProcessorEditor.h"
#include "processor/FerrowaveAudioProcessor.h"
#include "tests/ProcessorTestUtils.h"
#include "tests/fuzz/ProcessorFuzzInput.h"
#include "tools/demo/MusicClip.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

using namespace ferrowave;
using namespace ferrowave::testing;

namespace
{
    constexpr double rate = 48000.0;

    bool allFinite (const juce::AudioBuffer<float>& buffer)
    {
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (! std::isfinite (buffer.getSample (channel, i)))
                    return false;
        return true;
    }

    float peakOf (const juce::AudioBuffer<float>& buffer)
    {
        float peak = 0.0f;
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                peak = std::max (peak, std::abs (buffer.getSample (channel, i)));
        return peak;
    }

    /** The music clip with NaN, +inf and -inf dropped in: single samples and a 100-sample run. */
    juce::AudioBuffer<float> withNonFinite (const juce::AudioBuffer<float>& clean)
    {
        auto dirty = clean;
        const float poison[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity() };
        for (int k = 0; k < 30; ++k)
            dirty.setSample (k % 2, 24000 + 997 * k, poison[k % 3]);
        for (int i = 60000; i < 60100; ++i)
            dirty.setSample (1, i, poison[0]);
        return dirty;
    }

    juce::AudioBuffer<float> zeroedNonFinite (juce::AudioBuffer<float> buffer)
    {
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (! std::isfinite (buffer.getSample (channel, i)))
                    buffer.setSample (channel, i, 0.0f);
        return buffer;
    }
}

//==============================================================================
// A NaN or infinity from upstream is processed as a zero: the output stays finite and equals,
// sample for sample, a run whose input has zeros in those places. Bypass passes the host's
// samples through untouched (delayed).
TEST (NonFiniteInput, IsProcessedAsZeroAndBypassLeavesItUntouched)
{
    const auto clean = demo::makeMusic (2, 4.0, rate);
    const auto dirty = withNonFinite (clean);

    FerrowaveAudioProcessor dirtyRun, zeroRun;
    for (auto* processor : { &dirtyRun, &zeroRun })
        processor->prepareToPlay (rate, 512);
    const auto output = render (dirtyRun, dirty, 512);
    const auto expected = render (zeroRun, zeroedNonFinite (dirty), 512);

    EXPECT_TRUE (allFinite (output));
    EXPECT_EQ (maxDelayedDifference (expected, output, 0), 0.0f) << "identical to the run with zeros";
    EXPECT_GT (peakOf (output), 0.05f) << "and still processing music";

    FerrowaveAudioProcessor bypassed;
    bypassed.prepareToPlay (rate, 512);
    setParameter (bypassed, "bypass", 1.0f);
    const auto dry = render (bypassed, dirty, 512);
    const int latency = bypassed.getLatencySamples();
    for (int channel = 0; channel < 2; ++channel)
        for (int i = latency; i < dry.getNumSamples(); ++i)
        {
            const float in = dirty.getSample (channel, i - latency), out = dry.getSample (channel, i);
            ASSERT_TRUE (std::isnan (in) ? std::isnan (out) : in == out) << channel << " " << i;
        }
}

struct ExtremeCase
{
    const char* name;
    std::function<float (int channel, int i)> sample;
    double seconds;
};

class ExtremeInput : public ::testing::TestWithParam<ExtremeCase> {};

// Extreme but finite input keeps the output finite, and music afterwards is processed normally.
// How far the output peak rises above the input peak is reported (the matchers may add gain).
TEST_P (ExtremeInput, OutputStaysFiniteAndRecovers)
{
    const auto& c = GetParam();
    const int length = (int) (c.seconds * rate);
    juce::AudioBuffer<float> input (2, length);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < length; ++i)
            input.setSample (channel, i, c.sample (channel, i));

    FerrowaveAudioProcessor processor;
    processor.prepareToPlay (rate, 4096);
    const auto output = render (processor, input, 4096);
    ASSERT_TRUE (allFinite (output)) << c.name;

    const float inputPeak = peakOf (input), outputPeak = peakOf (output);
    const double riseDb = inputPeak > 0.0f && outputPeak > 0.0f ? 20.0 * std::log10 (outputPeak / inputPeak) : 0.0;
    RecordProperty ("peakRiseDb", std::to_string (riseDb));
    std::printf ("[ figure ] %s: output peak %.3g over input peak %.3g (%+.2f dB)\n", c.name, outputPeak, inputPeak, riseDb);

    const auto music = demo::makeMusic (2, 3.0, rate);
    const auto after = render (processor, music, 4096);
    EXPECT_TRUE (allFinite (after)) << c.name;
    EXPECT_GT (peakOf (after), 1e-3f) << c.name << ": still passes music";
}

INSTANTIATE_TEST_SUITE_P (Signals, ExtremeInput,
    ::testing::Values (
        ExtremeCase { "Denormals", [] (int, int i) { return (i % 2 == 0 ? 1.0f : -1.0f) * 1.0e-40f; }, 2.0 },
        ExtremeCase { "HugeAlternating", [] (int channel, int i) { return ((i + channel) % 2 == 0 ? 1.0f : -1.0f) * 1.0e30f; }, 2.0 },
        ExtremeCase { "HugeConstant", [] (int, int) { return -1.0e30f; }, 2.0 },
        ExtremeCase { "SquareJustBelowTheInputLimit", [] (int channel, int i) { return ((i + 37 * channel) / 100) % 2 == 0 ? 999.0f : -999.0f; }, 2.0 },
        ExtremeCase { "FullScaleDc", [] (int, int) { return 1.0f; }, 4.0 },
        ExtremeCase { "FullScaleSquare", [] (int, int i) { return (i / 240) % 2 == 0 ? 1.0f : -1.0f; }, 4.0 },
        ExtremeCase { "TwoMinutesOfSilence", [] (int, int) { return 0.0f; }, 120.0 }),
    [] (const auto& row) { return std::string (row.param.name); });

//==============================================================================
// The largest possible input after the longest silence: during silence the saturators' level
// estimates fall to their floor, so the drive is at its largest when the burst arrives. Every
// band (a square wave inside it), every drive, with and without that history, and amplitudes up
// to the largest float and infinity: the output and every band's state stay finite, and ordinary
// input afterwards comes out finite and audible.
namespace
{
    // A frequency inside each band, A to H.
    constexpr float bandCentresHz[] { 40.0f, 105.0f, 260.0f, 650.0f, 1450.0f, 3000.0f, 5600.0f, 10000.0f };

    struct BurstCase
    {
        int band;
        float drivePercent;
        bool afterLongSilence;
    };

    std::vector<BurstCase> burstCases()
    {
        std::vector<BurstCase> cases;
        for (int band = 0; band < numBands; ++band)
            for (const float drive : { 0.0f, 50.0f, 100.0f })
                for (const bool silence : { false, true })
                    cases.push_back ({ band, drive, silence });
        return cases;
    }

    std::string burstCaseName (const BurstCase& c)
    {
        return std::string (1, "ABCDEFGH"[c.band]) + "_drive" + std::to_string ((int) c.drivePercent)
             + (c.afterLongSilence ? "_afterSilence" : "_fresh");
    }

    /** The loudest input the processor takes as it stands: larger samples are clamped to it. */
    constexpr float loudestInput = 1000.0f;

    juce::AudioBuffer<float> silence (int numSamples)
    {
        juce::AudioBuffer<float> buffer (2, numSamples);
        buffer.clear();
        return buffer;
    }

    juce::AudioBuffer<float> squareWave (float frequencyHz, float amplitude, double seconds)
    {
        juce::AudioBuffer<float> buffer (2, (int) (seconds * rate));
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const double phase = std::fmod ((double) frequencyHz * i / rate, 1.0);
            for (int channel = 0; channel < 2; ++channel)
                buffer.setSample (channel, i, phase < 0.5 ? amplitude : -amplitude);
        }
        return buffer;
    }

    juce::AudioBuffer<float> sineWave (float frequencyHz, float amplitude, double seconds)
    {
        juce::AudioBuffer<float> buffer (2, (int) (seconds * rate));
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            for (int channel = 0; channel < 2; ++channel)
                buffer.setSample (channel, i, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequencyHz * i / rate));
        return buffer;
    }

    /** What a long stretch of silence leaves behind (measured after 100 s): the saturators' hold
        and working level at their -60 dB floor and the peak follower at its own, the compressors'
        reference levels at their floors with no reduction, and the gates fully closed. */
    void setStateAfterLongSilence (FerrowaveAudioProcessor& processor)
    {
        for (int band = 0; band < numBands; ++band)
        {
            auto& b = processor.getBandForSetUp (band);
            for (size_t channel = 0; channel < b.running.satHoldDb.size(); ++channel)
            {
                b.running.satHoldDb[channel] = b.running.satLevelDb[channel] = -60.0f;
                b.running.satPeakDb[channel] = b.running.peakDb[channel] = -200.0f;
                b.running.refHoldDb[channel] = b.running.refLevelDb[channel] = channel == 0 ? sharedBandDesign::midReference.floorDb
                                                                                             : sharedBandDesign::sideReference.floorDb;
                b.running.gainReductionDb[channel] = b.running.targetReductionDb[channel] = 0.0f;
                b.running.gateReductionDb[channel] = b.settings.gateRangeDb.load();
            }
        }
    }

    class BurstAfterSilence : public ::testing::TestWithParam<BurstCase> {};
}

TEST_P (BurstAfterSilence, OutputAndStateStayFinite)
{
    const auto& c = GetParam();
    FerrowaveAudioProcessor processor;
    processor.prepareToPlay (rate, 512);
    for (int band = 0; band < numBands; ++band)
        setParameter (processor, "sat" + juce::String::charToString ((juce::juce_wchar) "ABCDEFGH"[band]), c.drivePercent);
    render (processor, silence (512), 512); // the first block's refresh
    if (c.afterLongSilence)
        setStateAfterLongSilence (processor);

    const auto burst = render (processor, squareWave (bandCentresHz[c.band], loudestInput, 0.5), 512);
    EXPECT_TRUE (allFinite (burst));
    for (int band = 0; band < numBands; ++band)
        EXPECT_TRUE (bandStateIsFinite (processor.getBand (band))) << "band " << "ABCDEFGH"[band];

    const auto after = render (processor, sineWave (440.0f, 0.1f, 0.5), 512);
    EXPECT_TRUE (allFinite (after));
    EXPECT_GT (peakOf (after), 1e-3f) << "still passes ordinary input";
}

INSTANTIATE_TEST_SUITE_P (EveryBandDriveAndHistory, BurstAfterSilence, ::testing::ValuesIn (burstCases()),
                          [] (const auto& row) { return burstCaseName (row.param); });

// Larger samples than the loudest input are clamped to it, and non-finite ones taken as silence,
// before anything else sees them: so every larger burst gives exactly the loudest one's output,
// and an infinite one exactly silence's, and the cases above cover them all.
TEST (BurstAfterSilence, LargerAndInfiniteBurstsGiveTheClampedBurstsOutput)
{
    const auto outputFor = [] (float amplitude)
    {
        FerrowaveAudioProcessor processor;
        processor.prepareToPlay (rate, 512);
        for (int band = 0; band < numBands; ++band)
            setParameter (processor, "sat" + juce::String::charToString ((juce::juce_wchar) "ABCDEFGH"[band]), 100.0f);
        render (processor, silence (512), 512);
        setStateAfterLongSilence (processor);
        return render (processor, squareWave (bandCentresHz[7], amplitude, 0.25), 512);
    };
    const auto sameSamples = [] (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        for (int channel = 0; channel < a.getNumChannels(); ++channel)
            if (std::memcmp (a.getReadPointer (channel), b.getReadPointer (channel), sizeof (float) * (size_t) a.getNumSamples()) != 0)
                return false;
        return true;
    };

    const auto loudest = outputFor (loudestInput);
    const auto silent = outputFor (0.0f);
    ASSERT_FALSE (sameSamples (loudest, silent));
    EXPECT_TRUE (sameSamples (outputFor (1.0e6f), loudest));
    EXPECT_TRUE (sameSamples (outputFor (std::numeric_limits<float>::max()), loudest));
    EXPECT_TRUE (sameSamples (outputFor (std::numeric_limits<float>::infinity()), silent));
}

// The case as a user met it, with the real history: 100 s of digital silence, 2 s of a +-1000
// square at 10 kHz, then 3 s of a quiet sine, band H's saturation at 100 %.
TEST (BurstAfterSilence, HundredSecondsOfSilenceThenASquareInBandH)
{
    FerrowaveAudioProcessor processor;
    processor.prepareToPlay (rate, 512);
    setParameter (processor, "satH", 100.0f);
    render (processor, silence ((int) (100.0 * rate)), 4096);
    EXPECT_NEAR (processor.getBand (7).running.satLevelDb[0], -60.0f, 0.5f) << "the silence took the working level to its floor";

    const auto burst = render (processor, squareWave (10000.0f, 1000.0f, 2.0), 512);
    const auto after = render (processor, sineWave (440.0f, 0.1f, 3.0), 512);
    EXPECT_TRUE (allFinite (burst));
    EXPECT_TRUE (allFinite (after));
    EXPECT_GT (peakOf (after), 1e-3f);
}

// After the burst, ordinary music must come out as from a fresh instance again: the level of
// every half second within 1 dB of what a fresh instance gives for the same music. The burst
// leaves the compressor's reference and the saturator's peak follower high (the follower only
// rises), so this is about how quickly the slowly moving levels and the matchers settle.
TEST (BurstAfterSilence, MusicAfterwardsReturnsToAFreshInstancesLevel)
{
    constexpr double musicSeconds = 40.0, windowSeconds = 0.5;
    const auto music = demo::makeMusic (2, musicSeconds, rate);

    FerrowaveAudioProcessor fresh, burst;
    for (auto* processor : { &fresh, &burst })
    {
        processor->prepareToPlay (rate, 512);
        setParameter (*processor, "satH", 100.0f);
        render (*processor, silence (512), 512);
    }
    setStateAfterLongSilence (burst);
    render (burst, squareWave (10000.0f, 1000.0f, 2.0), 512);

    const auto expected = render (fresh, music, 512);
    const auto output = render (burst, music, 512);
    ASSERT_TRUE (allFinite (output));

    // The last window whose level differs by more than 1 dB.
    const int window = (int) (windowSeconds * rate);
    double settledAt = 0.0, worstAfter10s = 0.0;
    for (int start = 0; start + window <= output.getNumSamples(); start += window)
    {
        double a = 0.0, b = 0.0;
        for (int channel = 0; channel < 2; ++channel)
            for (int i = start; i < start + window; ++i)
            {
                a += (double) output.getSample (channel, i) * output.getSample (channel, i);
                b += (double) expected.getSample (channel, i) * expected.getSample (channel, i);
            }
        const double differenceDb = std::abs (10.0 * std::log10 ((a + 1e-20) / (b + 1e-20)));
        if (differenceDb > 1.0)
            settledAt = (start + window) / rate;
        if (start >= 10.0 * rate)
            worstAfter10s = std::max (worstAfter10s, differenceDb);
    }
    std::printf ("[ figure ] after the burst the music's level is within 1 dB of a fresh instance's from %.1f s on "
                 "(largest difference after 10 s: %.2f dB)\n", settledAt, worstAfter10s);
    EXPECT_LE (settledAt, 5.0);
}

// The same property as the fuzzer in the test command checks, over deterministic inputs: random
// settings and block lengths, and samples that are mostly ordinary with extremes mixed in (any
// bit pattern, the largest floats, NaN, infinities, denormals). One processor plays them all, so
// each input meets the history the ones before it left.
TEST (ProcessorFuzz, ArbitrarySettingsBlockLengthsAndSamplesStayFinite)
{
    constexpr int largestPreparedBlock = 256;
    FerrowaveAudioProcessor processor;
    processor.prepareToPlay (rate, largestPreparedBlock);
    juce::AudioBuffer<float> block (2, 2 * largestPreparedBlock);

    juce::Random random (20261213);
    const float specials[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max(),
                             -std::numeric_limits<float>::max(), 1.0e-40f, 1.0e6f, -1000.0f };
    for (int input = 0; input < 40; ++input)
    {
        juce::MemoryOutputStream bytes;
        for (int index = 0; index < param::count; ++index)
            bytes.writeByte ((char) random.nextInt (256));
        for (int b = 0; b < 12; ++b)
        {
            const int length = random.nextInt (2 * largestPreparedBlock + 1);
            bytes.writeShort ((short) length);
            for (int i = 0; i < 2 * length; ++i)
            {
                const int kind = random.nextInt (10);
                const int bits = random.nextInt();
                float anyBits = 0.0f;
                std::memcpy (&anyBits, &bits, sizeof anyBits);
                const float sample = kind < 6 ? 2.0f * random.nextFloat() - 1.0f
                                   : kind < 8 ? anyBits
                                              : specials[(size_t) random.nextInt ((int) std::size (specials))];
                bytes.writeFloat (sample);
            }
        }
        const auto failure = playFuzzInput (processor, block, static_cast<const std::uint8_t*> (bytes.getData()), bytes.getDataSize());
        ASSERT_EQ (failure, "") << "input " << input;
    }
}

//==============================================================================
// Block lengths from 0 to twice the prepared maximum, changing every block: with both mixes at 0
// the output is the input delayed by the reported latency, whatever the slicing.
TEST (BlockContract, AnyLengthUpToTwiceTheMaximumChangingEveryBlock)
{
    for (const int channels : { 1, 2 })
    {
        FerrowaveAudioProcessor processor;
        if (channels == 1)
        {
            ASSERT_TRUE (useMonoLayout (processor));
        }
        constexpr int maximum = 300;
        processor.prepareToPlay (rate, maximum);
        setParameter (processor, "compmix", 0.0f);
        setParameter (processor, "satmix", 0.0f);

        const auto input = makeNoise (channels, 48000, 0.25f, 7);
        juce::AudioBuffer<float> output (input);
        juce::MidiBuffer midi;
        juce::Random random (3);
        int start = 0, zeroBlocks = 0;
        while (start < output.getNumSamples())
        {
            const int n = std::min (random.nextInt (2 * maximum + 1), output.getNumSamples() - start);
            zeroBlocks += n == 0 ? 1 : 0;
            juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), channels, start, n);
            processor.processBlock (block, midi);
            start += n;
        }
        EXPECT_GT (zeroBlocks, 0);
        EXPECT_TRUE (allFinite (output));
        EXPECT_LT (maxDelayedDifference (input, output, processor.getLatencySamples()), 2.0e-3f) << channels << " channels";
    }
}

// Every sample rate and many block sizes, in any order and repeated: the reported latency is where
// an impulse comes out with both mixes at 0, and release followed by a new preparation works.
TEST (BlockContract, PreparationsInAnyOrderReportTheirLatency)
{
    struct Setting { double rate; int block; };
    const std::vector<Setting> settings { { 8000, 1 }, { 11025, 8192 }, { 22050, 17 }, { 44100, 4096 }, { 48000, 64 },
                                          { 88200, 3 }, { 96000, 512 }, { 176400, 1000 }, { 192000, 8192 }, { 384000, 256 } };
    auto order = settings;
    for (auto it = settings.rbegin(); it != settings.rend(); ++it)
        order.push_back (*it);
    order.push_back (settings[4]);
    order.push_back (settings[4]);

    FerrowaveAudioProcessor processor;
    setParameter (processor, "compmix", 0.0f);
    setParameter (processor, "satmix", 0.0f);
    int step = 0;
    for (const auto& s : order)
    {
        if (step++ % 3 == 2)
            processor.releaseResources();
        processor.prepareToPlay (s.rate, s.block);
        const int latency = processor.getLatencySamples();
        ASSERT_GT (latency, 0);

        juce::AudioBuffer<float> impulse (2, latency + 200);
        impulse.clear();
        impulse.setSample (0, 0, 1.0f);
        impulse.setSample (1, 0, -0.5f);
        const auto output = render (processor, impulse, s.block);
        ASSERT_TRUE (allFinite (output)) << s.rate;
        int peakIndex = 0;
        for (int i = 0; i < output.getNumSamples(); ++i)
            if (std::abs (output.getSample (0, i)) > std::abs (output.getSample (0, peakIndex)))
                peakIndex = i;
        EXPECT_EQ (peakIndex, latency) << s.rate << " Hz, block " << s.block;
        EXPECT_NEAR (output.getSample (0, latency), 1.0f, 0.05f) << s.rate;

        // Clear the impulse out of the lines before the next setting.
        juce::AudioBuffer<float> silence (2, latency + s.block);
        silence.clear();
        render (processor, silence, s.block);
    }
}

//==============================================================================
// All thirty parameters change at random from two other threads while blocks run, and editors are
// opened, ticked and closed on the message thread meanwhile.
TEST (Threads, ParametersChangeAndEditorsComeAndGoWhileBlocksRun)
{
    FerrowaveAudioProcessor processor;
    processor.prepareToPlay (rate, 256);
    std::atomic<bool> running { true };

    std::atomic<int> blocks { 0 };
    bool finite = true;
    std::thread audio ([&]
    {
        const auto input = makeNoise (2, 256, 0.3f, 5);
        juce::AudioBuffer<float> block (2, 256);
        juce::MidiBuffer midi;
        while (running.load())
        {
            block.makeCopyOf (input, true);
            processor.processBlock (block, midi);
            finite = finite && allFinite (block);
            ++blocks;
        }
    });
    std::atomic<int> changes { 0 };
    std::thread first (hammerParameters, std::ref (processor), std::cref (running), 1, &changes);
    std::thread second (hammerParameters, std::ref (processor), std::cref (running), 2, &changes);

    for (int round = 0; round < 6; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        auto* ours = dynamic_cast<FerrowaveAudioProcessorEditor*> (editor.get());
        ASSERT_NE (ours, nullptr);
        ours->stopTimer();

        // Each editor lives for at least twenty ticks and until blocks have run and parameters
        // changed while it was there: the interleaving this test exists for.
        const int blocksAtOpen = blocks.load(), changesAtOpen = changes.load();
        int ticks = 0;
        const bool interleaved = keepStepping (
            [&] { return ticks >= 20 && blocks.load() > blocksAtOpen + 3 && changes.load() > changesAtOpen + 3; },
            [&]
            {
                ours->timerCallback();
                juce::Image image (juce::Image::ARGB, ours->getWidth(), ours->getHeight(), true);
                juce::Graphics g (image);
                ours->paintEntireComponent (g, false);
                ++ticks;
            });
        EXPECT_TRUE (interleaved) << "round " << round << ": " << blocks.load() - blocksAtOpen << " blocks, "
                                  << changes.load() - changesAtOpen << " changes while the editor was open";
    }

    running = false;
    audio.join();
    first.join();
    second.join();
    EXPECT_TRUE (finite);
}

// A bypass flipped from another thread switches whole blocks: each block is either exactly the
// dry (delayed) input or processed throughout, never a mix.
TEST (Threads, BypassFlippedElsewhereNeverTearsABlock)
{
    constexpr int blockSize = 256;
    const auto input = makeNoise (2, 96000, 0.3f, 9);

    FerrowaveAudioProcessor reference;
    reference.prepareToPlay (rate, blockSize);
    setParameter (reference, "bypass", 1.0f);
    const auto dry = render (reference, input, blockSize);

    // Every block waits in the middle (after it took its switches, before its band chain) until
    // the flipper has flipped the bypass once: so each block really has a flip land while it
    // runs, however the threads are scheduled.
    FerrowaveAudioProcessor processor;
    processor.prepareToPlay (rate, blockSize);
    std::atomic<bool> running { true };
    std::atomic<int> blocksWaiting { 0 }, flips { 0 };
    int unanswered = 0;
    const auto waitForAFlip = [&]
    {
        const int flipsBefore = flips.load();
        ++blocksWaiting;
        if (! keepStepping ([&] { return flips.load() > flipsBefore; }, [] { std::this_thread::yield(); }))
            ++unanswered;
    };
    std::thread flipper ([&]
    {
        juce::Random random (4);
        int answered = 0;
        while (running.load())
        {
            if (blocksWaiting.load() == answered)
            {
                std::this_thread::yield();
                continue;
            }
            setParameter (processor, "bypass", random.nextBool() ? 1.0f : 0.0f);
            answered = blocksWaiting.load();
            ++flips;
        }
    });
    const auto output = renderCalling (processor, input, blockSize, waitForAFlip);
    running = false;
    flipper.join();
    EXPECT_EQ (unanswered, 0) << "blocks in which the flipper never flipped";
    EXPECT_GE (flips.load(), input.getNumSamples() / blockSize);

    // Blocks inside the latency are silent on both paths; compare from the first one after it.
    int dryBlocks = 0, processedBlocks = 0;
    const int first = (processor.getLatencySamples() / blockSize + 1) * blockSize;
    for (int start = first; start < output.getNumSamples(); start += blockSize)
    {
        int same = 0;
        for (int channel = 0; channel < 2; ++channel)
            for (int i = start; i < start + blockSize; ++i)
                same += output.getSample (channel, i) == dry.getSample (channel, i) ? 1 : 0;
        if (same == 2 * blockSize)
            ++dryBlocks;
        else if (same <= 2 * blockSize / 50)
            ++processedBlocks;
        else
            ADD_FAILURE() << "block at " << start << " is part dry: " << same << " of " << 2 * blockSize << " samples";
    }
    EXPECT_GT (dryBlocks, 0);
    EXPECT_GT (processedBlocks, 0);
}
