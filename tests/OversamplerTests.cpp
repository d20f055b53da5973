#include "dsp/band/BandDesign.h"
#include "dsp/oversampling/HalfBandOversampler.h"

#include <juce_dsp/juce_dsp.h>
#include <gtest/gtest.h>

using namespace ferrowave;

namespace
{
    struct OversamplerCase
    {
        HalfBandOversampler::Design design;
        int channels;
        const char* name;
    };

    // The filters the bands use.
    using sharedBandDesign::upTransition, sharedBandDesign::upStopbandDb, sharedBandDesign::downTransition,
          sharedBandDesign::downStopbandDb;
    constexpr int maxBlock = 512;

    class Oversampler : public ::testing::TestWithParam<OversamplerCase> {};
}

// The framework's oversampler with the same stage is the yardstick: every up-sampled and every
// down-sampled sample must match it (the arithmetic is the same, only its order across samples and
// channels differs), over blocks of changing length, across a reset, and the latency must agree.
TEST_P (Oversampler, MatchesTheFrameworkSampleForSample)
{
    const auto c = GetParam();
    const bool fir = c.design == HalfBandOversampler::Design::equirippleFir;

    juce::dsp::Oversampling<float> reference ((size_t) c.channels);
    reference.addOversamplingStage (fir ? juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple
                                        : juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR,
                                    upTransition, upStopbandDb, downTransition, downStopbandDb);
    reference.initProcessing (maxBlock);

    HalfBandOversampler ours;
    ours.configure (c.design, c.channels, maxBlock, upTransition, upStopbandDb, downTransition, downStopbandDb);
    EXPECT_FLOAT_EQ (ours.getLatencyInSamples(), reference.getLatencyInSamples());

    juce::Random random (11);
    float worstUp = 0.0f, worstDown = 0.0f;
    const int blockLengths[] = { 1, 7, 64, 512, 3, 200, 511, 128 };
    for (int pass = 0; pass < 2; ++pass)
    {
        for (const int n : blockLengths)
        {
            juce::AudioBuffer<float> input (c.channels, n);
            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < n; ++i)
                    input.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);

            // Shape the oversampled signal (as the saturator does) before coming down, so the
            // down-sampler sees a signal that is not just the up-sampler's output.
            juce::AudioBuffer<float> expected (input);
            juce::dsp::AudioBlock<float> block (expected);
            auto up = reference.processSamplesUp (block);
            auto& ourUp = ours.processUp (input, n);
            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < 2 * n; ++i)
                {
                    worstUp = std::max (worstUp, std::abs (up.getSample (ch, i) - ourUp.getSample (ch, i)));
                    const float shaped = std::tanh (3.0f * up.getSample (ch, i));
                    up.setSample (ch, i, shaped);
                    ourUp.setSample (ch, i, shaped);
                }

            reference.processSamplesDown (block);
            ours.processDown (input, n);
            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < n; ++i)
                    worstDown = std::max (worstDown, std::abs (expected.getSample (ch, i) - input.getSample (ch, i)));
        }
        reference.reset();
        ours.reset();
    }
    EXPECT_LE (worstUp, 1e-6f);
    EXPECT_LE (worstDown, 1e-6f);
}

INSTANTIATE_TEST_SUITE_P (Designs, Oversampler,
                          ::testing::Values (OversamplerCase { HalfBandOversampler::Design::polyphaseIir, 1, "IirMono" },
                                             OversamplerCase { HalfBandOversampler::Design::polyphaseIir, 2, "IirStereo" },
                                             OversamplerCase { HalfBandOversampler::Design::polyphaseIir, 3, "IirThreeChannels" },
                                             OversamplerCase { HalfBandOversampler::Design::equirippleFir, 1, "FirMono" },
                                             OversamplerCase { HalfBandOversampler::Design::equirippleFir, 2, "FirStereo" }),
                          [] (const auto& row) { return std::string (row.param.name); });

// Stages processed together run their IIR cascades side by side in vector lanes (more than one
// group of lanes here, with mono, stereo and three-channel stages and an FIR stage among them);
// alternating with processing on their own, they must give what stages on their own give, bit
// for bit, so the lane path also keeps each stage's own state exactly as the stage would.
TEST (Oversampler, StagesTogetherEqualEachStageAlone)
{
    using Design = HalfBandOversampler::Design;
    const int channelCounts[] = { 2, 2, 1, 3, 2, 2, 2, 2, 2, 2 };
    constexpr int count = 10;
    std::array<HalfBandOversampler, count> together, alone;
    std::array<juce::AudioBuffer<float>, count> jointSignals, soloSignals;
    std::array<HalfBandOversampler*, count> stages {};
    std::array<juce::AudioBuffer<float>*, count> signals {};
    for (int k = 0; k < count; ++k)
    {
        const auto design = k == 4 ? Design::equirippleFir : Design::polyphaseIir;
        for (auto* set : { &together, &alone })
            (*set)[(size_t) k].configure (design, channelCounts[k], maxBlock, upTransition, upStopbandDb, downTransition, downStopbandDb);
        stages[(size_t) k] = &together[(size_t) k];
        signals[(size_t) k] = &jointSignals[(size_t) k];
    }

    alignas (64) static float rows[3 * HalfBandOversampler::rowChunk * 16];
    juce::Random random (5);
    const int blockLengths[] = { 512, 1, 100, 64, 7, 300 };
    for (int b = 0; b < 18; ++b)
    {
        const int n = blockLengths[b % 6];
        const bool joint = b % 3 != 2;
        for (int k = 0; k < count; ++k)
        {
            jointSignals[(size_t) k].setSize (channelCounts[k], n, false, false, true);
            for (int ch = 0; ch < channelCounts[k]; ++ch)
                for (int i = 0; i < n; ++i)
                    jointSignals[(size_t) k].setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);
            soloSignals[(size_t) k].makeCopyOf (jointSignals[(size_t) k]);
        }

        if (joint)
            HalfBandOversampler::processUpTogether (stages.data(), signals.data(), count, n, rows);
        for (int k = 0; k < count; ++k)
        {
            if (! joint)
                together[(size_t) k].processUp (jointSignals[(size_t) k], n);
            auto& expected = alone[(size_t) k].processUp (soloSignals[(size_t) k], n);
            auto& actual = together[(size_t) k].getOversampledBuffer();
            for (int ch = 0; ch < channelCounts[k]; ++ch)
            {
                ASSERT_EQ (0, std::memcmp (expected.getReadPointer (ch), actual.getReadPointer (ch), sizeof (float) * (size_t) (2 * n)))
                    << "up, stage " << k << ", channel " << ch << ", block " << b;
                // Something else to come down than what went up.
                for (int i = 0; i < 2 * n; ++i)
                {
                    expected.setSample (ch, i, std::tanh (2.0f * expected.getSample (ch, i)));
                    actual.setSample (ch, i, std::tanh (2.0f * actual.getSample (ch, i)));
                }
            }
        }

        if (joint)
            HalfBandOversampler::processDownTogether (stages.data(), signals.data(), count, n, rows);
        for (int k = 0; k < count; ++k)
        {
            if (! joint)
                together[(size_t) k].processDown (jointSignals[(size_t) k], n);
            alone[(size_t) k].processDown (soloSignals[(size_t) k], n);
            for (int ch = 0; ch < channelCounts[k]; ++ch)
                ASSERT_EQ (0, std::memcmp (soloSignals[(size_t) k].getReadPointer (ch), jointSignals[(size_t) k].getReadPointer (ch),
                                           sizeof (float) * (size_t) n))
                    << "down, stage " << k << ", channel " << ch << ", block " << b;
        }
    }
}
