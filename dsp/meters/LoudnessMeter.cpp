#include "dsp/meters/LoudnessMeter.h"

#include "dsp/DspHelpers.h"
#include "dsp/kernels/VectorTypes.h"

namespace ferrowave
{

void SubBlockRings::prepare (int channels, int entries, double sampleRate)
{
    numChannels = std::max (0, channels);
    numEntries = entries;
    subBlockLength = std::max (1, (int) sampleRate / 200); // 5 ms
    sums.assign ((size_t) (numChannels * numEntries), 0.0f);
    channelStates.assign ((size_t) numChannels, {});
}

void SubBlockRings::accumulate (int channel, const float* samples, int numSamples) noexcept
{
    auto& state = channelStates[(size_t) channel];
    int index = state.writeIndex;
    int fill = state.fillCount;

    // Run to each sub-block boundary without a test per sample. Sixteen running sums (four
    // vectors) instead of one: a single sum is a chain of dependent additions, sixteen let the
    // processor overlap them.
    double& complete = state.completeSum;
    double& peak = state.completePeak;
    int i = 0;
    while (i < numSamples)
    {
        const int run = std::min (numSamples - i, subBlockLength - fill);
        const float* x = samples + i;
        vec::Float4 a0 {}, a1 {}, a2 {}, a3 {};
        int k = 0;
        for (; k + 16 <= run; k += 16)
        {
            const auto x0 = vec::load<vec::Float4> (x + k), x1 = vec::load<vec::Float4> (x + k + 4);
            const auto x2 = vec::load<vec::Float4> (x + k + 8), x3 = vec::load<vec::Float4> (x + k + 12);
            a0 += x0 * x0;
            a1 += x1 * x1;
            a2 += x2 * x2;
            a3 += x3 * x3;
        }
        float rest = 0.0f;
        for (; k < run; ++k)
            rest += x[k] * x[k];
        const vec::Float4 a = (a0 + a1) + (a2 + a3);
        entry (channel, index) += ((a[0] + a[1]) + (a[2] + a[3])) + rest;
        i += run;
        fill += run;
        if (fill == subBlockLength)
        {
            // The entry just filled joins the reading; the oldest one, about to be refilled,
            // leaves it.
            complete += (double) entry (channel, index);
            peak = std::max (peak, complete);
            index = index + 1 == numEntries ? 0 : index + 1;
            complete -= (double) entry (channel, index);
            entry (channel, index) = 0.0f;
            fill = 0;
            ++state.completions;
            if (index == 0 || complete < 1e-6 * peak)
            {
                state.writeIndex = index;
                complete = sumOfCompleteEntries (channel);
                peak = complete;
            }
        }
    }

    state.writeIndex = index;
    state.fillCount = fill;
}

void SubBlockRings::prefetch() const noexcept
{
    if (channelStates.empty())
        return;
    prefetchLine (channelStates.data());
    prefetchLine (sums.data() + (size_t) channelStates.front().writeIndex * (size_t) numChannels);
}

double SubBlockRings::sumOfCompleteEntries (int channel) const noexcept
{
    const int skip = channelStates[(size_t) channel].writeIndex;
    double sum = 0.0;
    for (int i = 0; i < numEntries; ++i)
        if (i != skip)
            sum += (double) entry (channel, i);
    return sum;
}

float SubBlockRings::meanSquare (int channel) const noexcept
{
    const double mean = channelStates[(size_t) channel].completeSum / ((double) (numEntries - 1) * (double) subBlockLength);
    return std::max ((float) mean, amplitudeFloor);
}

//==============================================================================
void LoudnessMeter::prepare (int numChannels, int maximumBlockSize, double sampleRate)
{
    using Coefficients = juce::dsp::IIR::Coefficients<float>;
    // 60 Hz first-order bilinear high-pass (tan (60 pi / fs)) and the cookbook high shelf at
    // 1500 Hz, Q 0.707, +4 dB (gain factor 1.585).
    highPassCoefficients = Coefficients::makeFirstOrderHighPass (sampleRate, 60.0f);
    shelfCoefficients = Coefficients::makeHighShelf (sampleRate, 1500.0f, 0.707f, 1.585f);

    weighting.assign ((size_t) std::max (0, numChannels), {});

    work.setSize (std::max (0, numChannels), std::max (1, maximumBlockSize), false, true, true);
    rings.prepare (numChannels, ringEntries, sampleRate);
    active = true;
}

void LoudnessMeter::process (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    if (! active)
        return;

    const int channels = std::min (rings.getNumChannels(), buffer.getNumChannels());
    numSamples = std::min (numSamples, work.getNumSamples());

    // Both filters with the framework's IIR arithmetic (juce::dsp::IIR::Filter, orders 1 and 2),
    // operation for operation, but the high-pass feeding the shelf sample by sample and two
    // channels per pass: each filter's recurrence waits on its own last output, so the four
    // chains overlap. As the framework's filter does after each block, states of at most 1e-8
    // are then flushed to zero, so decaying tails do not linger as tiny numbers.
    const float* hp = highPassCoefficients->getRawCoefficients();
    const float* sh = shelfCoefficients->getRawCoefficients();
    const float hb0 = hp[0], hb1 = hp[1], ha1 = hp[2];
    const float sb0 = sh[0], sb1 = sh[1], sb2 = sh[2], sa1 = sh[3], sa2 = sh[4];

    for (int first = 0; first < channels; first += 2)
    {
        const int count = std::min (2, channels - first);
        float* out[2] { work.getWritePointer (first), work.getWritePointer (first + count - 1) };
        const float* in[2] { buffer.getReadPointer (first), buffer.getReadPointer (first + count - 1) };
        Weighting w[2] { weighting[(size_t) first], weighting[(size_t) (first + count - 1)] };

        for (int i = 0; i < numSamples; ++i)
        {
            for (int k = 0; k < 2; ++k)
            {
                const float x = in[k][i];
                const float high = x * hb0 + w[k].highPass;
                w[k].highPass = (x * hb1) - (high * ha1);

                const float y = (high * sb0) + w[k].shelf1;
                w[k].shelf1 = (high * sb1) - (y * sa1) + w[k].shelf2;
                w[k].shelf2 = (high * sb2) - (y * sa2);
                out[k][i] = y;
            }
        }

        for (int k = 0; k < count; ++k)
        {
            juce::dsp::util::snapToZero (w[k].highPass);
            juce::dsp::util::snapToZero (w[k].shelf1);
            juce::dsp::util::snapToZero (w[k].shelf2);
            weighting[(size_t) (first + k)] = w[k];
            rings.accumulate (first + k, out[k], numSamples);
        }
    }
}

float LoudnessMeter::read() const noexcept
{
    if (! active)
        return levelFloorDb;

    float sum = 0.0f;
    for (int channel = 0; channel < rings.getNumChannels(); ++channel)
    {
        // Surround weighting of the two rear channels (positions 4 and 5).
        const float weight = (channel == 4 || channel == 5) ? 1.4f : 1.0f;
        sum += rings.meanSquare (channel) * weight;
    }
    return reading.dbOf (sum, -0.621f);
}

//==============================================================================
void LevelWindow::prepare (int numChannels, double sampleRate)
{
    rings.prepare (numChannels, ringEntries, sampleRate);
    readings.assign ((size_t) std::max (0, numChannels), {});
    active = true;
}

void LevelWindow::accumulate (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    if (! active)
        return;
    const int channels = std::min (rings.getNumChannels(), buffer.getNumChannels());
    for (int channel = 0; channel < channels; ++channel)
        rings.accumulate (channel, buffer.getReadPointer (channel), numSamples);
}

void LevelWindow::prefetch() const noexcept
{
    if (! active)
        return;
    rings.prefetch();
    prefetchLine (readings.data());
}

float LevelWindow::read (int channel) const noexcept
{
    if (! active || channel >= rings.getNumChannels())
        return levelFloorDb;
    auto& r = readings[(size_t) channel];
    const unsigned completions = rings.getCompletions (channel);
    if (completions != r.completions)
    {
        r.completions = completions;
        r.reading.dbOf (rings.meanSquare (channel), 0.0f);
    }
    return r.reading.db;
}

} // namespace ferrowave
