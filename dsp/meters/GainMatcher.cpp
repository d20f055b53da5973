/*
 * Matches a stage's output level to its input level by moving a per-channel gain in dB once per
 * block and applying it as a linear ramp from the previous gain to the new one. Band matchers call
 * measureInput, apply, measureOutput and then updateBand. The output matcher calls
 * measureInputLoudness, measureOutputLoudness and updateOutput, and keeps one gain for all
 * channels. Both forms share the channelGains entries, whose previousGainDb and gainDb are the
 * ramp's ends. prepare() must run first: most operations return early while active is false.
 */
#include "dsp/meters/GainMatcher.h"

#include "dsp/kernels/FastMath.h"
#include "dsp/kernels/VectorTypes.h"

#include "dsp/DspHelpers.h"

namespace ferrowave
{

// Sample i gets startGain + i * (endGain - startGain) / numSamples, so endGain itself is reached
// only at the next block's first sample. With 4 samples going from 1 to 2, the gains are 1, 1.25,
// 1.5 and 1.75.
FERROWAVE_ALWAYS_INLINE void applyGainRampBody (float* __restrict samples, int numSamples, float startGain, float endGain) noexcept
{
    if (numSamples <= 0)
        return;
    const float increment = (endGain - startGain) / (float) numSamples;
    for (int i = 0; i < numSamples; ++i)
        samples[i] *= startGain + increment * (float) i;
}

FERROWAVE_DISPATCHED (applyGainRamp, (float* __restrict samples, int numSamples, float startGain, float endGain) noexcept,
                      (samples, numSamples, startGain, endGain))


namespace
{
    /** Levels below this are treated as silence: the gain may then only move back towards 0 dB. */
    constexpr float silenceDb = -120.0f;

    /** Differences of output loudness at or above this take the proportional step unlimited. */
    constexpr float largeLoudnessDifferenceDb = 2.0f;

    // For example, -6 dB gives about 0.501 and 0 dB gives exactly 1.
    float dbToGain (float db) noexcept { return std::pow (10.0f, db / 20.0f); }

    /** True when adding step to gain leads away from 0 dB. A gain of exactly 0 dB counts too:
        silence must not start a gain moving, only let it return. */
    bool movesAwayFromZero (float gain, float step) noexcept
    {
        // The step leads away from zero when it has the same sign as the gain. From 3 dB, a step
        // of +0.5 leads away and a step of -0.5 leads back.
        return step != 0.0f && (gain == 0.0f || gain * step > 0.0f);
    }
}

// Before prepare(): one channel, levels and gains at 0 dB (prepare() starts the levels at the floor).
GainMatcher::GainMatcher (Measures measuresToTake)
    : measures (measuresToTake),
      channelGains (1, Channel { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f })
{
}

void GainMatcher::prepare (int channels, int maximumBlockSize, float newSampleRate, float timeConstantSeconds,
                           float maximumGain, float minimumGain, float rateDbPerSecond)
{
    // Only these three settings force reallocation. The time constant, limits and rate are taken
    // anew on every call without touching measurements or gains.
    if (channels != numChannels || newSampleRate != sampleRate || maximumBlockSize != blockSize)
        needsConfiguration = true;
    numChannels = channels;
    sampleRate = newSampleRate;
    blockSize = maximumBlockSize;

    // This is the one-pole coefficient per sample. A 1 s time constant at 48 kHz gives about
    // 2.08e-5.
    alpha = 1.0f - std::exp (-1.0f / (timeConstantSeconds * sampleRate));
    maximumGainDb = maximumGain;
    minimumGainDb = minimumGain;
    rate = rateDbPerSecond;

    if (! active || needsConfiguration)
    {
        // Resetting puts every gain back to 0 dB and every level at the floor. Only the meters of
        // this matcher's form are prepared.
        channelGains.assign ((size_t) std::max (0, numChannels), Channel {});

        if (measures == Measures::loudness)
        {
            inputMeter.prepare (numChannels, blockSize, sampleRate);
            outputMeter.prepare (numChannels, blockSize, sampleRate);
        }
        else
        {
            inputWindow.prepare (numChannels, sampleRate);
            outputWindow.prepare (numChannels, sampleRate);
        }

        // The delay restarts filled with the -200 floor.
        loudnessDelay.reset();
    }

    needsConfiguration = false;
    active = true;
}

void GainMatcher::prefetch() const noexcept
{
    prefetchLine (channelGains.data());
    inputWindow.prefetch();
    outputWindow.prefetch();
}

void GainMatcher::measureInput (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    if (! active)
        return;
    inputWindow.accumulate (buffer, numSamples);
    // Channels beyond the window's channel count read the floor.
    for (size_t channel = 0; channel < channelGains.size(); ++channel)
        channelGains[channel].inputLevelDb = inputWindow.read ((int) channel);
}

void GainMatcher::measureOutput (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    if (! active)
        return;
    outputWindow.accumulate (buffer, numSamples);
    for (size_t channel = 0; channel < channelGains.size(); ++channel)
        channelGains[channel].outputLevelDb = outputWindow.read ((int) channel);
}

void GainMatcher::copyInputLevelsFrom (const GainMatcher& other) noexcept
{
    // The smaller count is used, so matchers with different channel counts do not overrun each
    // other.
    const auto count = std::min (channelGains.size(), other.channelGains.size());
    for (size_t channel = 0; channel < count; ++channel)
        channelGains[channel].inputLevelDb = other.channelGains[channel].inputLevelDb;
}

// Neither the channel index nor active is checked: channel must be below getNumChannels().
void GainMatcher::setLevelsDb (int channel, float inputDb, float outputDb) noexcept
{
    channelGains[(size_t) channel].inputLevelDb = inputDb;
    channelGains[(size_t) channel].outputLevelDb = outputDb;
}

void GainMatcher::apply (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    // A cleared buffer stays silent under any gain, so it is skipped.
    if (! active || buffer.hasBeenCleared() || numSamples <= 0)
        return;

    const int count = std::min (numChannels, buffer.getNumChannels());
    for (int channel = 0; channel < count; ++channel)
    {
        // The previous gain equals the gain converted last block, so it is served from the cache
        // and only g1 needs a new conversion.
        const float g0 = gainOf ((size_t) channel, channelGains[(size_t) channel].previousGainDb);
        const float g1 = gainOf ((size_t) channel, channelGains[(size_t) channel].gainDb);

        // A changing gain is ramped and a zero gain clears the channel. A steady gain other than
        // unity is multiplied in, and unity leaves the samples untouched.
        if (! approximatelyEqual (g0, g1))
            applyGainRamp (buffer.getWritePointer (channel), numSamples, g0, g1);
        else if (approximatelyEqual (g0, 0.0f))
            buffer.clear (channel, 0, numSamples);
        else if (! approximatelyEqual (g0, 1.0f))
            juce::FloatVectorOperations::multiply (buffer.getWritePointer (channel), g0, numSamples);
    }
}

float GainMatcher::gainOf (size_t channel, float db) noexcept
{
    auto& c = channelGains[channel];
    // The comparison is exact, so any change of the dB value converts again.
    if (db != c.convertedDb)
    {
        c.convertedDb = db;
        c.convertedGain = dbToGain (db);
    }
    return c.convertedGain;
}

float GainMatcher::limitedStep (float step, float maximumStep) const noexcept
{
    // tanhP is close to linear for small steps and saturates near maximumStep for large ones.
    return maximumStep > 0.0f ? maximumStep * tanhP (step / maximumStep) : 0.0f;
}

float GainMatcher::clampGain (float value) const noexcept
{
    if (value < minimumGainDb)
        return minimumGainDb;
    if (value > maximumGainDb)
        return maximumGainDb;
    return value;
}

void GainMatcher::updateBand (int numSamples) noexcept
{
    if (! active || numSamples == 0)
        return;

    const float k2 = (float) numSamples * alpha;
    // This is the rate limit for one block. At 6 dB/s, 512 samples at 48 kHz allow 0.064 dB.
    const float maximumStep = rate * (float) numSamples / sampleRate;

    for (auto& c : channelGains)
    {
        // The old gain becomes the start of the ramp the next apply() uses.
        c.previousGainDb = c.gainDb;
        float step = (c.inputLevelDb - c.outputLevelDb) * k2;
        // Only input silence is checked here. Steps back towards 0 dB are still allowed while the
        // input is silent.
        if (c.inputLevelDb < silenceDb && movesAwayFromZero (c.previousGainDb, step))
            step = 0.0f;
        c.gainDb = clampGain (c.gainDb + limitedStep (step, maximumStep));
    }
}

void GainMatcher::measureInputLoudness (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    if (! active)
        return;
    inputMeter.process (buffer, numSamples);
    loudnessDelay.push (inputMeter.read());
    // The delay is clamped to 0..150 blocks, so the entry after it (at most 151 back) still lies
    // inside the 152-entry ring. A delay of 2.5 reads halfway between the entries 2 and 3 blocks
    // back.
    const float delay = juce::jlimit (0.0f, (float) maximumLoudnessDelay, loudnessDelayBlocks);
    float quietest = 0.0f;
    inputLoudness.store (loudnessDelay.read (delay, quietest), std::memory_order_relaxed);
    // The flag is set when either interpolated entry was silent, even if their blend is not.
    delayedInputHeardSilence = quietest < silenceDb;
}

void GainMatcher::measureOutputLoudness (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    if (! active)
        return;
    outputMeter.process (buffer, numSamples);
    outputLoudness.store (outputMeter.read(), std::memory_order_relaxed);
}

void GainMatcher::updateOutput (int numSamples) noexcept
{
    // Channel 0 is read below, so an empty gain list returns here.
    if (! active || numSamples == 0 || channelGains.empty())
        return;

    // For example, with alpha about 2.08e-5 and 512 samples, k2 is about 0.0107, so a 6 dB
    // difference gives a 0.064 dB proportional step.
    const float k2 = (float) numSamples * alpha;
    const float maximumStep = rate * (float) numSamples / sampleRate;
    const float input = inputLoudness.load (std::memory_order_relaxed);
    const float difference = input - outputLoudness.load (std::memory_order_relaxed);

    auto& first = channelGains[0];
    first.previousGainDb = first.gainDb;
    float step = difference * k2;
    // Silence on either side is no measurement. Right after preparation (or a silent stretch) the
    // output meter still reads its -200 floor, or the delayed input is interpolated from a silent
    // block's floor: either would read as a huge difference and push the gain for nothing.
    const float output = outputLoudness.load (std::memory_order_relaxed);
    const bool silent = input < silenceDb || output < silenceDb || delayedInputHeardSilence;
    if (silent && movesAwayFromZero (first.previousGainDb, step))
        step = 0.0f;
    // Differences of 2 dB or more bypass the rate limit and take the full proportional step. A 5
    // dB difference with k2 of 0.0107 moves 0.053 dB in one block.
    if (std::abs (difference) < largeLoudnessDifferenceDb)
        step = limitedStep (step, maximumStep);
    first.gainDb = clampGain (first.gainDb + step);

    // Every channel copies channel 0's gains, so the loudness match moves all channels together.
    for (auto& c : channelGains)
    {
        c.gainDb = first.gainDb;
        c.previousGainDb = first.previousGainDb;
    }
}

} // namespace ferrowave
