#pragma once

#include "dsp/DspHelpers.h"
#include "dsp/splitter/PartitionedConvolver.h"

#include <juce_dsp/juce_dsp.h>

#include <array>

namespace ferrowave
{

/** Designs one complementary linear-phase crossover pair at the normalised frequency x = f / fs.

    The low-pass kernel is a windowed sinc with a Blackman window stretched separately over the two
    halves around the centre tap M, normalised to a DC gain of exactly 1; the high-pass kernel is
    the unit impulse at M minus the low-pass, so low + high is a pure delay of M samples.
    Both buffers are resized to one channel of N = trunc (2 / x) taps (at least 10) only when their
    size differs. All arithmetic is single precision. Returns M. */
float makeCrossoverPair (juce::AudioBuffer<float>& lowKernel, juce::AudioBuffer<float>& highKernel, float x);

/** Composes a band response from the three kernels on the band's path through the crossover tree:
    `pad` leading zeros followed by the full linear convolution k1 * k2 * k3
    (length N1 + N2 + N3 - 2). `response` becomes one channel of that length plus pad. */
void composeBandResponse (juce::AudioBuffer<float>& response,
                          const juce::AudioBuffer<float>& k1,
                          const juce::AudioBuffer<float>& k2,
                          const juce::AudioBuffer<float>& k3,
                          int pad);

/** Splits a block into eight bands, A (lowest) to H (highest), at seven fixed frequencies.

    Every band is the block convolved with that band's FIR response; all responses share the same
    delay D (the splitter delay), so the sum of the eight bands is the input delayed by D samples.
    The response applies to each channel on its own.

    prepare() designs the responses for the sample rate and loads them; they are in force from the
    first block after prepare() returns. process() runs on the audio thread, adds no latency and
    never allocates; its cost per sample is the same for any block length. */
class CrossoverSplitter
{
public:
    static constexpr int numBands = ferrowave::numBands;
    static constexpr int numCrossovers = 7;

    /** The crossover frequencies in Hz, lowest first. */
    static constexpr std::array<float, numCrossovers> crossoverFrequencies { 73.0f, 150.0f, 450.0f, 950.0f,
                                                                             2200.0f, 4100.0f, 7700.0f };

    /** Designs the kernels and the band responses for spec.sampleRate, sizes the band buffers to
        (spec.numChannels, spec.maximumBlockSize) and resets every convolver's history. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Writes band k of the first numSamples samples of `input` into getBand (k), which afterwards
        holds numSamples samples. numSamples must not exceed the prepared maximum block size. */
    void process (const juce::AudioBuffer<float>& input, int numChannels, int numSamples) noexcept;

    /** Band k's buffer as left by the last process(): processed further in place by the band chain. */
    juce::AudioBuffer<float>& getBand (int band) noexcept { return bandBuffers[(size_t) band]; }

    /** The splitter delay D in whole samples: the sum of the 950, 150 and 73 Hz kernel delays. */
    float getSplitterDelay() const noexcept { return splitterDelay; }

    /** The centre tap M of the crossover pair at crossoverFrequencies[index]. */
    float getKernelDelay (int index) const noexcept { return kernelDelays[(size_t) index]; }

    /** The tap count N of the crossover pair at crossoverFrequencies[index]. */
    int getTapCount (int index) const noexcept { return lowKernels[(size_t) index].getNumSamples(); }

    /** The response loaded for band k at the last prepare() (one channel). */
    const juce::AudioBuffer<float>& getBandResponse (int band) const noexcept { return bandResponses[(size_t) band]; }

private:
    std::array<float, numCrossovers> kernelDelays {};
    float splitterDelay = 0.0f;

    std::array<juce::AudioBuffer<float>, numCrossovers> lowKernels, highKernels;
    std::array<juce::AudioBuffer<float>, numBands> bandResponses;
    std::array<juce::AudioBuffer<float>, numBands> bandBuffers;
    PartitionedConvolver convolver; // all eight responses share each channel's forward transform
};

} // namespace ferrowave
