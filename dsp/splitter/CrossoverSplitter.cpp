#include "dsp/splitter/CrossoverSplitter.h"

#include <cmath>

namespace ferrowave
{

float makeCrossoverPair (juce::AudioBuffer<float>& lowKernel, juce::AudioBuffer<float>& highKernel, float x)
{
    // NaN fails every comparison, so it ends at 0 like a negative frequency.
    x = (x > 0.0f) ? std::min (x, 0.5f) : 0.0f;

    constexpr int minimumTaps = 10;
    int numTaps = minimumTaps;
    if (x > 0.00001f)
    {
        numTaps = (int) (2.0f / x);
        if (numTaps < 11)
            numTaps = minimumTaps;
    }

    // For odd N the centre sits one tap right of the middle; each half gets its own window length.
    const int centre = (int) ((float) (numTaps + 1) * 0.5f);

    for (auto* kernel : { &lowKernel, &highKernel })
        if (kernel->getNumChannels() != 1 || kernel->getNumSamples() != numTaps)
            kernel->setSize (1, numTaps);

    auto* h = lowKernel.getWritePointer (0);
    auto* g = highKernel.getWritePointer (0);

    constexpr float twoPi = juce::MathConstants<float>::twoPi;
    constexpr float fourPi = 2.0f * juce::MathConstants<float>::twoPi;
    const float omega = twoPi * x;
    const float leftSpan = 2.0f * (float) centre;
    const float rightSpan = 2.0f * (float) (numTaps - 1 - centre);

    float sum = 0.0f;
    for (int i = 0; i < numTaps; ++i)
    {
        if (i == centre)
        {
            h[i] = omega;
        }
        else
        {
            const float d = (float) (i - centre);
            const float e = i < centre ? (float) i / leftSpan : 0.5f + d / rightSpan;
            const float window = 0.42f - 0.5f * std::cos (twoPi * e) + 0.08f * std::cos (fourPi * e);
            h[i] = window * std::sin (omega * d) / d;
        }
        sum += h[i];
    }

    // Unit DC gain, unless the taps nearly cancel (then scaling would blow them up).
    if (sum * sum > 0.000001f)
    {
        const float scale = 1.0f / sum;
        for (int i = 0; i < numTaps; ++i)
            h[i] *= scale;
    }

    for (int i = 0; i < numTaps; ++i)
        g[i] = -h[i];
    g[centre] += 1.0f;

    return (float) centre;
}

namespace
{
    /** out[l] = sum over j of kernel[j] * in[l - j] for l < length: the linear convolution cut
        at `length`. Terms where in[] is known to be zero (past inLength) are skipped, which leaves
        every sum unchanged. */
    void convolveTruncated (const float* in, int inLength, const float* kernel, int kernelLength, float* out, int length)
    {
        for (int l = 0; l < length; ++l)
        {
            const int first = std::max (0, l - (inLength - 1));
            const int last = std::min (l, kernelLength - 1);
            float acc = 0.0f;
            for (int j = first; j <= last; ++j)
                acc += kernel[j] * in[l - j];
            out[l] = acc;
        }
    }
}

void composeBandResponse (juce::AudioBuffer<float>& response,
                          const juce::AudioBuffer<float>& k1,
                          const juce::AudioBuffer<float>& k2,
                          const juce::AudioBuffer<float>& k3,
                          int pad)
{
    const int n1 = k1.getNumSamples();
    const int n2 = k2.getNumSamples();
    const int n3 = k3.getNumSamples();
    const int length = n1 + n2 + n3 - 2;
    pad = std::max (0, pad);

    std::vector<float> t2 ((size_t) length);
    convolveTruncated (k1.getReadPointer (0), n1, k2.getReadPointer (0), n2, t2.data(), length);

    response.setSize (1, length + pad);
    auto* out = response.getWritePointer (0);
    std::fill (out, out + pad, 0.0f);
    convolveTruncated (t2.data(), n1 + n2 - 1, k3.getReadPointer (0), n3, out + pad, length);
}

void CrossoverSplitter::prepare (const juce::dsp::ProcessSpec& spec)
{
    const float inverseRate = 1.0f / std::max ((float) spec.sampleRate, 1.0f);
    for (size_t i = 0; i < crossoverFrequencies.size(); ++i)
        kernelDelays[i] = makeCrossoverPair (lowKernels[i], highKernels[i], crossoverFrequencies[i] * inverseRate);

    enum Crossover { at73, at150, at450, at950, at2200, at4100, at7700 };
    const auto delay = [this] (Crossover c) { return kernelDelays[(size_t) c]; };
    splitterDelay = delay (at950) + delay (at150) + delay (at73);

    // Leading zeros give every band the same total delay D: a lower crossover always has the
    // longer kernel, so none of these is negative in practice.
    const auto zeros = [] (float difference) { return (int) std::max (0.0f, difference); };
    const int padCD = zeros (delay (at73) - delay (at450));
    const int padEF = zeros ((delay (at73) + delay (at150)) - (delay (at2200) + delay (at4100)));
    const int padGH = zeros ((delay (at73) + delay (at150)) - (delay (at7700) + delay (at4100)));

    struct Path { const juce::AudioBuffer<float>* k1; const juce::AudioBuffer<float>* k2; const juce::AudioBuffer<float>* k3; int pad; };
    const std::array<Path, numBands> paths { {
        { &lowKernels[at950], &lowKernels[at150], &lowKernels[at73], 0 },
        { &lowKernels[at950], &lowKernels[at150], &highKernels[at73], 0 },
        { &lowKernels[at950], &highKernels[at150], &lowKernels[at450], padCD },
        { &lowKernels[at950], &highKernels[at150], &highKernels[at450], padCD },
        { &highKernels[at950], &lowKernels[at4100], &lowKernels[at2200], padEF },
        { &highKernels[at950], &lowKernels[at4100], &highKernels[at2200], padEF },
        { &highKernels[at950], &highKernels[at4100], &lowKernels[at7700], padGH },
        { &highKernels[at950], &highKernels[at4100], &highKernels[at7700], padGH },
    } };

    std::vector<const juce::AudioBuffer<float>*> responses;
    for (size_t band = 0; band < paths.size(); ++band)
    {
        const auto& path = paths[band];
        // Neither trimmed nor normalised: either would break the bands' complementarity.
        composeBandResponse (bandResponses[band], *path.k1, *path.k2, *path.k3, path.pad);
        responses.push_back (&bandResponses[band]);
    }
    convolver.prepare ((int) spec.numChannels, responses);

    for (auto& buffer : bandBuffers)
        buffer.setSize ((int) spec.numChannels, (int) spec.maximumBlockSize, false, true, true);
}

void CrossoverSplitter::process (const juce::AudioBuffer<float>& input, int numChannels, int numSamples) noexcept
{
    // Shrinking within the prepared size only moves the channel pointers: no allocation.
    for (auto& band : bandBuffers)
        band.setSize (numChannels, numSamples, false, false, true);
    convolver.process (input, numChannels, numSamples, bandBuffers);
}

} // namespace ferrowave
