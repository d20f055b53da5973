#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace ferrowave
{

/** A delay by a whole number of samples for every channel of a buffer, processed a block at a
    time: the block goes into a ring in one copy and the delayed block comes out in another. The
    output is the input `delay` samples earlier (the samples before the first are zero).

    prepare() allocates; reset() and process() do not. */
class WholeSampleDelay
{
public:
    /** Room for delays up to maxDelay with blocks of up to maxBlockSize samples. */
    void prepare (int numChannels, int maxDelay, int maxBlockSize)
    {
        channels = std::max (0, numChannels);
        maximumDelay = std::max (0, maxDelay);
        size = maximumDelay + std::max (1, maxBlockSize);
        ring.assign ((size_t) (channels * size), 0.0f);
        reset();
    }

    void reset() noexcept
    {
        std::fill (ring.begin(), ring.end(), 0.0f);
        writeIndex = 0;
    }

    /** Delays the first numSamples samples of each channel in place (numSamples at most the
        prepared block size; the delay is clamped to the prepared maximum). */
    void process (juce::AudioBuffer<float>& buffer, int numSamples, int delay) noexcept
    {
        delay = juce::jlimit (0, maximumDelay, delay);
        const int count = std::min (buffer.getNumChannels(), channels);
        for (int channel = 0; channel < count; ++channel)
        {
            float* line = ring.data() + (size_t) channel * (size_t) size;
            float* samples = buffer.getWritePointer (channel);
            copyIn (line, writeIndex, samples, numSamples);
            copyOut (line, (writeIndex - delay + size) % size, samples, numSamples);
        }
        writeIndex = (writeIndex + numSamples) % size;
    }

private:
    void copyIn (float* line, int start, const float* source, int n) const noexcept
    {
        const int first = std::min (n, size - start);
        std::copy_n (source, first, line + start);
        std::copy_n (source + first, n - first, line);
    }

    void copyOut (const float* line, int start, float* destination, int n) const noexcept
    {
        const int first = std::min (n, size - start);
        std::copy_n (line + start, first, destination);
        std::copy_n (line, n - first, destination + first);
    }

    std::vector<float> ring;
    int channels = 0, maximumDelay = 0, size = 1, writeIndex = 0;
};

} // namespace ferrowave
