/*
 * Checks PartitionedConvolver against a direct time-domain convolution and ThiranDelay against
 * JUCE's Thiran DelayLine. The convolver is fed changing block lengths, including empty ones, for
 * one to three channels and eight responses. It must keep its history across blocks, and it may
 * share response data only with convolvers prepared from identical responses. The delay's
 * per-sample path must equal the framework line bit for bit, and its block path must equal its own
 * per-sample path.
 */
#include "dsp/splitter/PartitionedConvolver.h"
#include "dsp/delay/ThiranDelay.h"

#include <juce_dsp/juce_dsp.h>
#include <gtest/gtest.h>

using namespace ferrowave;

namespace
{
    /** Responses with leading zeros and lengths around the partition size, like the splitter's. */
    std::vector<juce::AudioBuffer<float>> makeResponses()
    {
        // The fixed seed makes every call return the same samples, which the sharing test relies
        // on when it builds two sets of responses.
        juce::Random random (5);
        constexpr int p = PartitionedConvolver::partitionSize;
        const int lengths[] = { 1, p - 1, p, p + 1, 200, 700, 1503, 2054 };
        // Paired with lengths by index: response 3, for example, is p zeros then p + 1 random
        // taps, 2p + 1 samples in all. Response 7 is 2054 taps with no leading zeros, so its
        // sample 2000 exists.
        const int leadingZeros[] = { 0, 0, 10, p, 130, 551, 0, 0 };
        std::vector<juce::AudioBuffer<float>> responses;
        for (size_t r = 0; r < 8; ++r)
        {
            juce::AudioBuffer<float> response (1, leadingZeros[r] + lengths[r]);
            // Clearing first leaves the leading zeros as exact zeros; only samples from
            // leadingZeros[r] on get random values.
            response.clear();
            for (int i = leadingZeros[r]; i < response.getNumSamples(); ++i)
                response.setSample (0, i, random.nextFloat() - 0.5f);
            responses.push_back (response);
        }
        return responses;
    }

    // Output sample n is the sum of response[j] * input[n - j] for j up to n, so input before
    // sample 0 counts as silence. Summing in double keeps the reference's own rounding well below
    // the 2e-4 tolerance.
    float directConvolution (const juce::AudioBuffer<float>& response, const juce::AudioBuffer<float>& input, int channel, int n)
    {
        double sum = 0.0;
        for (int j = 0; j < response.getNumSamples() && j <= n; ++j)
            sum += (double) response.getSample (0, j) * input.getSample (channel, n - j);
        return (float) sum;
    }
}

TEST (PartitionedConvolver, UsesFftw)
{
    EXPECT_STREQ (PartitionedConvolver::getFftEngineName(), "FFTW (single precision)");
}

// One, two and three channels: the channels go through the spectral products in pairs, and an odd
// one alone.
class PartitionedConvolverChannels : public ::testing::TestWithParam<int> {};

TEST_P (PartitionedConvolverChannels, EqualsDirectConvolutionForAnyBlockLengths)
{
    const int channels = GetParam();
    const auto responses = makeResponses();
    std::vector<const juce::AudioBuffer<float>*> pointers;
    for (const auto& r : responses)
        pointers.push_back (&r);

    constexpr int total = 5000;
    juce::AudioBuffer<float> input (channels, total);
    juce::Random random (9);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < total; ++i)
            input.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);

    // Block lengths that change all the time, across partition boundaries, including 0 and 1.
    constexpr int p = PartitionedConvolver::partitionSize;
    // The largest entry is 4096, which is why each output buffer is sized 4096 samples.
    const int pattern[] = { 1, 17, 0, p, 100, 3, 4096, p - 1, p + 1, 2 * p, 1, 1, 500 };

    PartitionedConvolver convolver;
    convolver.prepare (channels, pointers);
    std::array<juce::AudioBuffer<float>, PartitionedConvolver::maxResponses> outputs;
    for (auto& o : outputs)
        o.setSize (channels, 4096);

    int start = 0;
    for (size_t step = 0; start < total; ++step)
    {
        // The pattern repeats through the modulo, and the last block is cut to the samples left in
        // the 5000.
        const int n = std::min (pattern[step % std::size (pattern)], total - start);
        // The buffer keeps at least one sample even when n is 0, but only n samples are copied and
        // passed to process.
        juce::AudioBuffer<float> block (channels, std::max (1, n));
        for (int ch = 0; ch < channels; ++ch)
            block.copyFrom (ch, 0, input, ch, start, n);
        convolver.process (block, channels, n, outputs);

        // Every seventh sample of each response and channel is compared. A zero-length block
        // checks nothing, but the call before it must still leave the state intact for the next
        // block.
        for (size_t r = 0; r < responses.size(); ++r)
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < n; i += 7)
                    ASSERT_NEAR (outputs[r].getSample (ch, i), directConvolution (responses[r], input, ch, start + i), 2e-4f)
                        << "response " << r << " channel " << ch << " sample " << start + i;
        start += n;
    }
}

INSTANTIATE_TEST_SUITE_P (OneTwoThree, PartitionedConvolverChannels, ::testing::Values (1, 2, 3),
                          [] (const auto& row) { return std::to_string (row.param) + "Channels"; });

TEST (PartitionedConvolver, SharesOnlyIdenticalResponses)
{
    const auto original = makeResponses();
    auto changed = makeResponses();
    // One tap far into the longest response: the same lengths, one different partition.
    changed[7].setSample (0, 2000, changed[7].getSample (0, 2000) + 0.25f);

    const auto pointersTo = [] (const std::vector<juce::AudioBuffer<float>>& responses)
    {
        std::vector<const juce::AudioBuffer<float>*> pointers;
        for (const auto& r : responses)
            pointers.push_back (&r);
        return pointers;
    };

    PartitionedConvolver a, b, c;
    // a and b are prepared from the same buffers. c differs from them only in the one tap of
    // response 7.
    a.prepare (2, pointersTo (original));
    b.prepare (2, pointersTo (original));
    c.prepare (2, pointersTo (changed));
    EXPECT_TRUE (a.sharesResponsesWith (b));
    EXPECT_FALSE (a.sharesResponsesWith (c));

    // Preparing b again for other responses leaves a with its own.
    b.prepare (2, pointersTo (changed));
    EXPECT_TRUE (b.sharesResponsesWith (c));
    EXPECT_FALSE (a.sharesResponsesWith (b));

    constexpr int total = 2600;
    juce::AudioBuffer<float> input (2, total);
    juce::Random random (3);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < total; ++i)
            input.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);

    using Case = std::pair<PartitionedConvolver*, const std::vector<juce::AudioBuffer<float>>*>;
    // Each convolver takes all 2600 samples in one call, with outputs sized to match.
    for (auto [convolver, responses] : { Case { &a, &original }, Case { &c, &changed } })
    {
        std::array<juce::AudioBuffer<float>, PartitionedConvolver::maxResponses> outputs;
        for (auto& o : outputs)
            o.setSize (2, total);
        convolver->process (input, 2, total, outputs);
        // Samples from 2040 on include the altered tap at 2000. This shows a still convolves with
        // the original response after b was re-prepared, and c with the changed one.
        for (int i = 2040; i < total; i += 3)
            ASSERT_NEAR (outputs[7].getSample (1, i), directConvolution ((*responses)[7], input, 1, i), 2e-4f) << "sample " << i;
    }
}

TEST (ThiranDelay, MatchesTheFrameworkDelayLine)
{
    // The delays run from none to 511.5 in a 512-sample line, with integer, half and arbitrary
    // fractional values.
    for (const float delay : { 0.0f, 0.3f, 1.0f, 2.75f, 3.137321f, 45.862679f, 144.0f, 511.5f })
    {
        juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Thiran> reference (512);
        // The spec is 48 kHz, 64-sample blocks and one channel; only the channel count has a
        // counterpart on ThiranDelay.
        reference.prepare ({ 48000.0, 64, 1 });
        ThiranDelay line (512);
        line.prepare (1);
        line.setDelay (delay);

        juce::Random random (3);
        for (int i = 0; i < 2000; ++i)
        {
            // Sample 0 is a unit impulse and the rest is noise, so the start-up response is
            // compared as well.
            const float x = i == 0 ? 1.0f : random.nextFloat() - 0.5f;
            reference.pushSample (0, x);
            const float expected = reference.popSample (0, delay);
            // Exact equality, not a tolerance: both lines must compute the same floating-point
            // results.
            ASSERT_EQ (line.processSample (0, x), expected) << "delay " << delay << " sample " << i;
        }
    }

    // The impulse response of a 2.75-sample delay: 0, 0, 0.142857149, 0.979591846, -0.139941692, ...
    ThiranDelay line (512);
    line.prepare (1);
    line.setDelay (2.75f);
    const float expected[] = { 0.0f, 0.0f, 0.142857149f, 0.979591846f, -0.139941692f, 0.0199916717f, -0.00285595329f };
    for (size_t i = 0; i < std::size (expected); ++i)
        EXPECT_NEAR (line.processSample (0, i == 0 ? 1.0f : 0.0f), expected[i], 1e-7f) << i;
}

// The block path gives processSample's results exactly, for one, two and three channels, blocks of
// changing length (up to the prepared size), and delays from none to the largest.
TEST (ThiranDelay, BlocksMatchSampleBySample)
{
    for (const int channels : { 1, 2, 3 })
        for (const float delay : { 0.0f, 0.4f, 1.0f, 3.137321f, 45.862679f, 200.0f, 511.5f })
        {
            ThiranDelay perSample (512), perBlock (512);
            perSample.prepare (channels);
            // Only perBlock is given a block size, 300, which is the largest length fed below.
            perBlock.prepare (channels, 300);
            perSample.setDelay (delay);
            perBlock.setDelay (delay);

            juce::Random random (9);
            // The lengths include 0 and reach the prepared 300 twice, so state has to carry across
            // blocks of any size in that range.
            for (const int length : { 300, 1, 17, 0, 256, 299, 64, 300, 5 })
            {
                juce::AudioBuffer<float> block (channels, length);
                for (int ch = 0; ch < channels; ++ch)
                    for (int i = 0; i < length; ++i)
                        block.setSample (ch, i, random.nextFloat() - 0.5f);
                // expected starts as a copy of the same noise and is run through perSample one
                // sample at a time.
                juce::AudioBuffer<float> expected (block);
                for (int ch = 0; ch < channels; ++ch)
                    for (int i = 0; i < length; ++i)
                        expected.setSample (ch, i, perSample.processSample (ch, expected.getSample (ch, i)));
                perBlock.process (block, channels, length);
                for (int ch = 0; ch < channels; ++ch)
                    for (int i = 0; i < length; ++i)
                        ASSERT_EQ (block.getSample (ch, i), expected.getSample (ch, i))
                            << channels << " channels, delay " << delay << ", block of " << length << ", sample " << i;
            }
        }
}
