#include "processor/StateCodec.h"

#include "processor/NumberParsing.h"

#include <cmath>

namespace ferrowave
{

namespace
{
    const juce::Identifier stateType { "PARAMETERS" };
    const juce::Identifier paramTag { "PARAM" };
    const juce::Identifier idAttribute { "id" };
    const juce::Identifier valueAttribute { "value" };
}

void writeState (juce::AudioProcessorValueTreeState& state, juce::MemoryBlock& destination)
{
    if (const auto xml = state.copyState().createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destination);
}

std::vector<RestoredValue> readState (const void* data, int sizeInBytes)
{
    std::vector<RestoredValue> restored;
    if (data == nullptr || sizeInBytes <= 0)
        return restored;

    const auto xml = juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (stateType.toString()))
        return restored;

    const auto& table = parameterTable();

    for (const auto* child : xml->getChildIterator())
    {
        if (! child->hasTagName (paramTag.toString()))
            continue;

        const int index = parameterIndex (child->getStringAttribute (idAttribute));
        double value = 0.0;
        if (index < 0 || ! parseFiniteNumber (child->getStringAttribute (valueAttribute), value))
            continue;

        const auto& info = table[(size_t) index];
        const auto clamped = (float) juce::jlimit ((double) info.start, (double) info.end, value);
        restored.push_back ({ index, info.isToggle() ? (clamped >= 0.5f ? 1.0f : 0.0f) : clamped });
    }

    return restored;
}

} // namespace ferrowave
