#include "processor/StateCodec.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace ferrowave
{

namespace
{
    const juce::Identifier stateType { "PARAMETERS" };
    const juce::Identifier paramTag { "PARAM" };
    const juce::Identifier idAttribute { "id" };
    const juce::Identifier valueAttribute { "value" };

    /** Parses the whole text as one finite number; anything else ("", "12abc", "nan", "1e999") fails.
        juce::String::getFloatValue would read "abc" as 0, which must not reach a parameter. */
    bool parseFiniteNumber (const juce::String& text, double& result)
    {
        const auto trimmed = text.trim().toStdString();
        if (trimmed.empty())
            return false;

        errno = 0;
        char* end = nullptr;
        const double parsed = std::strtod (trimmed.c_str(), &end);
        if (end != trimmed.c_str() + trimmed.size() || errno == ERANGE || ! std::isfinite (parsed))
            return false;

        result = parsed;
        return true;
    }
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
