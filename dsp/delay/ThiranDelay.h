#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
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
    explicit ThiranDelay (int maximumDelayInSamples) : maximumDelay (maximumDelayInSamples), delayLimit (maximumDelayInSamples) {}

    /** Allocates the histories for `channels` channels and clears them; process() then takes
        blocks of up to maxBlockSize samples (processSample needs none). A user that knows its
        delays stay below longestDelay samples passes it, so the line holds no more history than
        that (delays are then limited to it instead of the constructor's maximum). */
    void prepare (int channels, int maxBlockSize = 0, int longestDelay = -1)
    {
        numChannels = channels;
        blockCapacity = std::max (0, maxBlockSize);
        delayLimit = longestDelay >= 0 ? std::min (maximumDelay, longestDelay) : maximumDelay;
        // A whole block goes into the line before any of it is read back.
        size = delayLimit + 2 + blockCapacity;
        buffer.assign ((size_t) (numChannels * size), 0.0f);
        state.assign ((size_t) numChannels, 0.0f);
        writeIndex.assign ((size_t) numChannels, 0);
        taps.assign ((size_t) (2 * (blockCapacity + 1)), 0.0f);
    }

    void reset() noexcept
    {
        std::fill (buffer.begin(), buffer.end(), 0.0f);
        std::fill (state.begin(), state.end(), 0.0f);
        std::fill (writeIndex.begin(), writeIndex.end(), 0);
    }

    void setDelay (float newDelay) noexcept
    {
        const float clamped = newDelay < 0.0f ? 0.0f : (newDelay > (float) delayLimit ? (float) delayLimit : newDelay);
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

    /** The allpass coefficient of the set delay, and whether that delay is a whole number of
        samples (the line then reads its nearer tap alone). */
    float getAlpha() const noexcept { return alpha; }
    bool isWholeDelay() const noexcept { return fraction == 0.0f; }

    /** A channel's last output, which the allpass feeds back; for callers that run the
        recurrence themselves on the taps from load(). */
    float& allpassState (int channel) noexcept { return state[(size_t) channel]; }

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

    /** Delays the first numSamples samples (at most the block size given to prepare()) of the
        first `channels` channels of `block` in place, with processSample's arithmetic sample for
        sample. Each block is written into the line first and the two taps every output needs
        are read back as one straight run, so the loop is only the allpass recurrence, two
        channels at a time (each channel's recurrence waits on its own previous output). */
    void process (juce::AudioBuffer<float>& block, int channels, int numSamples) noexcept
    {
        jassert (numSamples <= blockCapacity);
        channels = std::min ({ channels, numChannels, block.getNumChannels() });
        numSamples = std::min (numSamples, blockCapacity);
        for (int first = 0; first < channels; first += 2)
        {
            const int count = std::min (2, channels - first);
            float* out[2] { block.getWritePointer (first), block.getWritePointer (first + count - 1) };
            const float* run[2] {};
            for (int k = 0; k < count; ++k)
                run[k] = load (first + k, out[k], numSamples, taps.data() + k * (blockCapacity + 1));
            if (count == 1)
                run[1] = run[0]; // the second chain repeats the first and writes the same values

            float previous[2] { state[(size_t) first], state[(size_t) (first + count - 1)] };
            if (fraction == 0.0f)
            {
                for (int k = 0; k < count; ++k)
                {
                    std::copy_n (run[k] + 1, numSamples, out[k]);
                    previous[k] = numSamples > 0 ? out[k][numSamples - 1] : previous[k];
                }
            }
            else
            {
                // run[k][i] is the input (D + 1) samples before output i, run[k][i + 1] D before.
                const float a = alpha;
                float p0 = previous[0], p1 = previous[1];
                const float* __restrict r0 = run[0];
                const float* __restrict r1 = run[1];
                float* o0 = out[0];
                float* o1 = out[1];
                for (int i = 0; i < numSamples; ++i)
                {
                    p0 = r0[i] + a * (r0[i + 1] - p0);
                    p1 = r1[i] + a * (r1[i + 1] - p1);
                    o0[i] = p0;
                    o1[i] = p1;
                }
                previous[0] = p0;
                previous[1] = p1;
            }
            for (int k = 0; k < count; ++k)
                state[(size_t) (first + k)] = previous[k];
        }
    }

    /** Writes a channel's block (at most the block size given to prepare()) into its line and
        returns the numSamples + 1 line entries from D + 1 samples before the block's first
        sample on: output i needs entries i and i + 1. Where they lie in one piece in the line
        (most blocks) the run is the line itself, valid until the channel's next block is
        written; otherwise they are copied into `run`. */
    const float* load (int channel, const float* samples, int numSamples, float* run) noexcept
    {
        jassert (numSamples <= blockCapacity);
        float* ring = buffer.data() + (size_t) (channel * size);
        int& write = writeIndex[(size_t) channel];
        const int firstPart = std::min (numSamples, size - write);
        std::copy_n (samples, firstPart, ring + write);
        std::copy_n (samples + firstPart, numSamples - firstPart, ring);

        const int start = ((write - whole - 1) % size + size) % size;
        const int length = numSamples + 1;
        write = (write + numSamples) % size;
        if (length <= size - start)
            return ring + start;

        const int head = size - start;
        std::copy_n (ring + start, head, run);
        std::copy_n (ring, length - head, run + head);
        return run;
    }

private:
    int maximumDelay = 0, delayLimit = 0, size = 0, numChannels = 0, blockCapacity = 0;
    int whole = 0;
    float fraction = 0.0f, alpha = 1.0f;
    std::vector<float> buffer, state, taps;
    std::vector<int> writeIndex;
};

} // namespace ferrowave
