#pragma once

#include <cmath>
#include <vector>

namespace ferrowave
{

/** A fractional delay line with first-order Thiran (allpass) interpolation, per channel.

    Its arithmetic is that of juce::dsp::DelayLine with Thiran interpolation: the delay splits
    into a whole part D and a fraction f, moved to D - 1 and f + 1 when f < 0.618 (keeping the
    allpass coefficient away from its unstable edge), alpha = (1 - f) / (1 + f), and
    y[n] = x[n - D - 1] + alpha (x[n - D] - y[n - 1]). Unlike the framework's line it takes its
    delay once per block rather than per sample, which is how the signal path uses it. */
class ThiranDelay
{
public:
    explicit ThiranDelay (int maximumDelayInSamples) : maximumDelay (maximumDelayInSamples) {}

    /** Allocates the histories for `channels` channels and clears them. */
    void prepare (int channels)
    {
        numChannels = channels;
        size = maximumDelay + 2;
        buffer.assign ((size_t) (numChannels * size), 0.0f);
        state.assign ((size_t) numChannels, 0.0f);
        writeIndex.assign ((size_t) numChannels, 0);
    }

    void reset() noexcept
    {
        std::fill (buffer.begin(), buffer.end(), 0.0f);
        std::fill (state.begin(), state.end(), 0.0f);
        std::fill (writeIndex.begin(), writeIndex.end(), 0);
    }

    void setDelay (float newDelay) noexcept
    {
        const float clamped = newDelay < 0.0f ? 0.0f : (newDelay > (float) maximumDelay ? (float) maximumDelay : newDelay);
        whole = (int) std::floor (clamped);
        fraction = clamped - (float) whole;
        if (fraction < 0.618f && whole >= 1)
        {
            fraction += 1.0f;
            --whole;
        }
        alpha = (1.0f - fraction) / (1.0f + fraction);
    }

    float getDelay() const noexcept { return (float) whole + fraction; }

    /** Pushes x and returns the sample delayed by the set delay. */
    float processSample (int channel, float x) noexcept
    {
        float* ring = buffer.data() + (size_t) (channel * size);
        int& write = writeIndex[(size_t) channel];
        ring[write] = x;
        int index1 = write - whole;
        index1 += index1 < 0 ? size : 0;
        const int index2 = index1 == 0 ? size - 1 : index1 - 1;
        write = write + 1 == size ? 0 : write + 1;

        float& previous = state[(size_t) channel];
        const float output = fraction == 0.0f ? ring[index1] : ring[index2] + alpha * (ring[index1] - previous);
        previous = output;
        return output;
    }

    /** Delays numSamples samples of one channel in place: the same arithmetic as
        processSample, with the line's position and the allpass state held in registers. */
    void process (int channel, float* samples, int numSamples) noexcept
    {
        float* ring = buffer.data() + (size_t) (channel * size);
        int write = writeIndex[(size_t) channel];
        float previous = state[(size_t) channel];
        const bool wholeOnly = fraction == 0.0f;

        for (int i = 0; i < numSamples; ++i)
        {
            ring[write] = samples[i];
            int index1 = write - whole;
            index1 += index1 < 0 ? size : 0;
            const int index2 = index1 == 0 ? size - 1 : index1 - 1;
            write = write + 1 == size ? 0 : write + 1;

            const float output = wholeOnly ? ring[index1] : ring[index2] + alpha * (ring[index1] - previous);
            previous = output;
            samples[i] = output;
        }

        writeIndex[(size_t) channel] = write;
        state[(size_t) channel] = previous;
    }

private:
    int maximumDelay = 0, size = 0, numChannels = 0;
    int whole = 0;
    float fraction = 0.0f, alpha = 1.0f;
    std::vector<float> buffer, state;
    std::vector<int> writeIndex;
};

} // namespace ferrowave
