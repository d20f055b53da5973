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
void FerrowaveAudioProcessor::prepareToPlay (double, int)
{
    setLatencySamples (0);
}

void FerrowaveAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;

    for (int channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());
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
