#pragma once

#include "processor/FerrowaveAudioProcessor.h"

#include <atomic>
#include <functional>

namespace ferrowave::testing
{

/** Sets a parameter in its own units, as the editor or a host would. */
inline void setParameter (FerrowaveAudioProcessor& processor, const juce::String& id, float value)
{
    auto* parameter = processor.valueTreeState.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

/** Runs a block of no samples: the start-of-block work (the first refresh, queued rescaling)
    without audio. */
inline void processEmptyBlock (FerrowaveAudioProcessor& processor)
{
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    processor.processBlock (empty, midi);
}

/** Switches the processor's main buses to `channels` in and out; false if it refuses. */
inline bool useLayout (juce::AudioProcessor& processor, const juce::AudioChannelSet& channels)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (channels);
    layout.outputBuses.add (channels);
    return processor.setBusesLayout (layout);
}

/** Switches the processor to mono in and out; false if it refuses. */
inline bool useMonoLayout (juce::AudioProcessor& processor)
{
    return useLayout (processor, juce::AudioChannelSet::mono());
}

/** What a host's automation thread does: random parameters to random values until `running` is
    false. `changes`, where given, counts the changes made, so a test can see they happened. */
inline void hammerParameters (juce::AudioProcessor& processor, const std::atomic<bool>& running, int seed,
                              std::atomic<int>* changes = nullptr)
{
    juce::Random random (seed);
    auto& parameters = processor.getParameters();
    while (running.load())
    {
        parameters[random.nextInt (parameters.size())]->setValueNotifyingHost (random.nextFloat());
        if (changes != nullptr)
            ++*changes;
    }
}

/** Calls `step` until `done` holds, for at most `limitMs`: a bound only a hang reaches, so a
    loaded machine, a sanitizer build or an emulator never fails a test that waits for an event.
    True if `done` held. */
template <typename Done, typename Step>
bool keepStepping (Done done, Step step, double limitMs = 60000.0)
{
    const auto started = juce::Time::getMillisecondCounterHiRes();
    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() - started > limitMs)
            return false;
        step();
    }
    return true;
}

/** Deterministic white noise, `channels` x `numSamples`, peak `amplitude`. */
inline juce::AudioBuffer<float> makeNoise (int channels, int numSamples, float amplitude = 0.5f, juce::int64 seed = 1)
{
    juce::AudioBuffer<float> buffer (channels, numSamples);
    juce::Random random (seed);
    for (int channel = 0; channel < channels; ++channel)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (channel, i, amplitude * (2.0f * random.nextFloat() - 1.0f));
    return buffer;
}

/** Runs `input` through the processor in blocks of `blockSize` (the last may be shorter) and
    returns the output. `beforeBlock` is called with the index of the first sample of each block. */
inline juce::AudioBuffer<float> render (juce::AudioProcessor& processor, const juce::AudioBuffer<float>& input, int blockSize,
                                        const std::function<void (int)>& beforeBlock = {})
{
    juce::AudioBuffer<float> output (input);
    juce::MidiBuffer midi;
    for (int start = 0; start < input.getNumSamples(); start += blockSize)
    {
        const int n = std::min (blockSize, input.getNumSamples() - start);
        if (beforeBlock)
            beforeBlock (start);
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), output.getNumChannels(), start, n);
        processor.processBlock (block, midi);
    }
    return output;
}

/** render() through processBlockCalling: beforeBandChain runs in every block right before the
    band chain, after the block took over the waiting amount changes. */
inline juce::AudioBuffer<float> renderCalling (FerrowaveAudioProcessor& processor, const juce::AudioBuffer<float>& input,
                                               int blockSize, const std::function<void()>& beforeBandChain)
{
    juce::AudioBuffer<float> output (input);
    for (int start = 0; start < input.getNumSamples(); start += blockSize)
    {
        const int n = std::min (blockSize, input.getNumSamples() - start);
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), output.getNumChannels(), start, n);
        processor.processBlockCalling (block, beforeBandChain);
    }
    return output;
}

/** Largest |output[i] - input[i - delay]| over all channels (input taken as 0 before its start). */
inline float maxDelayedDifference (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, int delay)
{
    float worst = 0.0f;
    for (int channel = 0; channel < output.getNumChannels(); ++channel)
        for (int i = 0; i < output.getNumSamples(); ++i)
        {
            const float expected = i >= delay ? input.getSample (channel, i - delay) : 0.0f;
            worst = std::max (worst, std::abs (output.getSample (channel, i) - expected));
        }
    return worst;
}

} // namespace ferrowave::testing
