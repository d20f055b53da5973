#pragma once

// The in-process processor as the reference for the CLAP: what the wrapper shows a host must be
// what the processor itself says, parameter by parameter.

#include "processor/FerrowaveAudioProcessor.h"

#include <clap/clap.h>

#include <map>

namespace ferrowave::testing
{

/** The CLAP id of a parameter: the hash of its identifier. Saved automation in hosts' projects
    refers to these ids, so they stay what they are as long as the identifiers do. */
inline clap_id clapIdOf (const juce::AudioProcessorParameter& parameter)
{
    const auto& withId = dynamic_cast<const juce::AudioProcessorParameterWithID&> (parameter);
    return (clap_id) juce::String (withId.paramID).hashCode();
}

/** The processor's parameter with this CLAP id, or nullptr. */
inline juce::AudioProcessorParameter* parameterWithClapId (juce::AudioProcessor& processor, clap_id id)
{
    for (auto* parameter : processor.getParameters())
        if (clapIdOf (*parameter) == id)
            return parameter;
    return nullptr;
}

/** Every parameter's normalised value by CLAP id, as the CLAP's get_value reports them. */
inline std::map<clap_id, double> parameterValues (juce::AudioProcessor& processor)
{
    std::map<clap_id, double> values;
    for (auto* parameter : processor.getParameters())
        values[clapIdOf (*parameter)] = (double) parameter->getValue();
    return values;
}

} // namespace ferrowave::testing
