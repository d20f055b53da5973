#include "processor/FerrowaveAudioProcessor.h"

#include "processor/StateCodec.h"

using namespace ferrowave;

namespace
{
    // Listener registration order: the compression group first, then the shared controls, the
    // saturation group, the switches, and the editor's view switch last.
    std::array<int, param::count> listenerOrder()
    {
        std::array<int, param::count> order {};
        size_t next = 0;
        for (int band = 0; band < numBands; ++band)
            order[next++] = param::compFirst + band;
        order[next++] = param::release;
        order[next++] = param::floor;
        order[next++] = param::compMix;
        for (int band = 0; band < numBands; ++band)
            order[next++] = param::satFirst + band;
        order[next++] = param::satMix;
        for (int band = 0; band < numBands; ++band)
            order[next++] = param::soloFirst + band;
        order[next++] = param::bypass;
        order[next++] = param::controls;
        return order;
    }
}

FerrowaveAudioProcessor::FerrowaveAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      valueTreeState (*this, nullptr, "PARAMETERS", createParameterLayout())
{
    for (const int index : listenerOrder())
        valueTreeState.addParameterListener (parameterTable()[(size_t) index].id, this);
}

juce::AudioProcessorValueTreeState::ParameterLayout FerrowaveAudioProcessor::createParameterLayout()
{
    return makeParameterLayout();
}

//==============================================================================
void FerrowaveAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const int channels = getBusCount (true) > 0 ? getChannelCountOfBus (true, 0) : 0;
    const int newBlockSize = std::max (1, maximumExpectedSamplesPerBlock);

    if (sampleRate != currentSampleRate || channels != numChannels || newBlockSize != maximumBlockSize)
        configurationChanged = true;
    currentSampleRate = sampleRate;
    numChannels = channels;
    maximumBlockSize = newBlockSize;

    // Hosts call prepareToPlay again on transport changes with the same settings: the running
    // state then carries on untouched.
    if (preparedOnce && ! configurationChanged)
        return;

    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) newBlockSize, (juce::uint32) channels };

    dryBuffer.setSize (channels, newBlockSize, false, true, true);
    splitter.prepare (spec);

    dryDelay.reset();
    dryDelay.prepare (spec);

    preparedOnce = true;

    latencySamples = splitter.getSplitterDelay();
    wholeLatencySamples = std::trunc (latencySamples);
    setLatencySamples ((int) wholeLatencySamples);

    configurationChanged = false;
}

void FerrowaveAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processAudio (buffer, false);
}

void FerrowaveAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processAudio (buffer, true);
}

void FerrowaveAudioProcessor::processAudio (juce::AudioBuffer<float>& buffer, bool forceBypass) noexcept
{
    const juce::ScopedNoDenormals noDenormals;

    for (int channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());

    // Before the first preparation there is nothing to process with: audio passes unchanged.
    if (! preparedOnce)
        return;

    // Hosts may hand over more samples than they announced: process them in slices of at most
    // the prepared size. A slice is a view on the host's memory (no allocation).
    const int total = buffer.getNumSamples();
    const int channels = std::min (buffer.getNumChannels(), numChannels);
    int start = 0;
    do
    {
        const int length = std::min (maximumBlockSize, total - start);
        juce::AudioBuffer<float> slice (buffer.getArrayOfWritePointers(), channels, start, length);
        processSlice (slice, forceBypass);
        start += length;
    } while (start < total);
}

void FerrowaveAudioProcessor::processSlice (juce::AudioBuffer<float>& buffer, bool forceBypass) noexcept
{
    const int numSamples = buffer.getNumSamples();

    // One block sees one value of each switch, whatever other threads do meanwhile.
    const bool bypassed = forceBypass || processingEnabled.load (std::memory_order_relaxed) == 0;
    std::array<int, numBands> solo {};
    bool anySolo = false;
    for (size_t band = 0; band < solo.size(); ++band)
    {
        solo[band] = soloFlags[band].load (std::memory_order_relaxed);
        anySolo = anySolo || solo[band] != 0;
    }

    dryBuffer.makeCopyOf (buffer, true);

    encodeMidSide (buffer, numSamples);
    splitter.process (buffer, buffer.getNumChannels(), numSamples);

    sumBands (buffer, numSamples, solo, anySolo);
    decodeMidSide (buffer, numSamples);

    runDryPath (numSamples);
    if (bypassed)
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            buffer.copyFrom (channel, 0, dryBuffer, channel, 0, numSamples);
}

void FerrowaveAudioProcessor::encodeMidSide (juce::AudioBuffer<float>& buffer, int numSamples) const noexcept
{
    if (buffer.getNumChannels() < 2)
        return;

    auto* __restrict left = buffer.getWritePointer (0);
    auto* __restrict right = buffer.getWritePointer (1);
    for (int i = 0; i < numSamples; ++i)
    {
        const float side = 0.5f * (left[i] - right[i]);
        left[i] = 0.5f * (right[i] + left[i]);
        right[i] = side;
    }
}

void FerrowaveAudioProcessor::decodeMidSide (juce::AudioBuffer<float>& buffer, int numSamples) const noexcept
{
    if (buffer.getNumChannels() < 2)
        return;

    auto* __restrict mid = buffer.getWritePointer (0);
    auto* __restrict side = buffer.getWritePointer (1);
    for (int i = 0; i < numSamples; ++i)
    {
        const float right = mid[i] - side[i];
        mid[i] = side[i] + mid[i];
        side[i] = right;
    }
}

void FerrowaveAudioProcessor::sumBands (juce::AudioBuffer<float>& buffer, int numSamples,
                                        const std::array<int, numBands>& solo, bool anySolo) noexcept
{
    const int channels = buffer.getNumChannels();
    const auto add = [channels, numSamples] (juce::AudioBuffer<float>& destination, const juce::AudioBuffer<float>& source)
    {
        for (int channel = 0; channel < channels; ++channel)
            destination.addFrom (channel, 0, source, channel, 0, numSamples);
    };
    const auto clear = [numSamples] (juce::AudioBuffer<float>& target) { target.clear (0, numSamples); };

    // Pairwise: H into G, F into E, D into C; then A, B, C, E and G into the output.
    constexpr std::array<std::pair<int, int>, 3> pairs { { { 6, 7 }, { 4, 5 }, { 2, 3 } } };

    if (anySolo)
    {
        for (const auto& [lower, upper] : pairs)
        {
            if (solo[(size_t) lower] == 0)
                clear (splitter.getBand (lower));
            if (solo[(size_t) upper] != 0)
                add (splitter.getBand (lower), splitter.getBand (upper));
        }
        buffer.clear (0, numSamples);
        if (solo[0] != 0)
            add (buffer, splitter.getBand (0));
        if (solo[1] != 0)
            add (buffer, splitter.getBand (1));
    }
    else
    {
        for (const auto& [lower, upper] : pairs)
            add (splitter.getBand (lower), splitter.getBand (upper));
        buffer.clear (0, numSamples);
        add (buffer, splitter.getBand (0));
        add (buffer, splitter.getBand (1));
    }

    add (buffer, splitter.getBand (2));
    add (buffer, splitter.getBand (4));
    add (buffer, splitter.getBand (6));
}

void FerrowaveAudioProcessor::runDryPath (int numSamples) noexcept
{
    // Runs in every block, bypassed or not, so the line always holds the most recent input.
    dryDelay.setDelay (juce::jlimit (0.0f, (float) dryDelayCapacity, wholeLatencySamples));
    for (int channel = 0; channel < dryBuffer.getNumChannels(); ++channel)
    {
        auto* samples = dryBuffer.getWritePointer (channel);
        for (int i = 0; i < numSamples; ++i)
        {
            dryDelay.pushSample (channel, samples[i]);
            samples[i] = dryDelay.popSample (channel);
        }
    }
}

//==============================================================================
void FerrowaveAudioProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    const int index = parameterIndex (parameterID);

    if (index >= param::soloFirst && index < param::soloFirst + numBands)
        soloFlags[(size_t) (index - param::soloFirst)].store ((int) newValue, std::memory_order_relaxed);
    else if (index == param::bypass)
        processingEnabled.store ((int) newValue == 0 ? 1 : 0, std::memory_order_relaxed);
}

//==============================================================================
void FerrowaveAudioProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    writeState (valueTreeState, destination);
}

void FerrowaveAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Each value goes through its parameter, so hosts are told and parameterChanged applies it
    // like any other change. Parameters the block does not mention keep their current values.
    for (const auto& restored : readState (data, sizeInBytes))
    {
        auto* parameter = valueTreeState.getParameter (parameterTable()[(size_t) restored.index].id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (restored.value));
    }
}

bool FerrowaveAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainInputChannelSet() == output;
}

juce::AudioProcessorEditor* FerrowaveAudioProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new FerrowaveAudioProcessor();
}
