#pragma once

#include "processor/FerrowaveAudioProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace ferrowave::testing
{

/** Every value of a band's running state that a block leaves behind is finite. */
inline bool bandStateIsFinite (const BandProcessor& b)
{
    bool finite = true;
    for (const auto* values : { &b.running.refHoldDb, &b.running.refLevelDb, &b.running.satHoldDb, &b.running.satLevelDb, &b.running.satPeakDb, &b.running.gainReductionDb,
                                &b.running.peakDb, &b.running.targetReductionDb, &b.running.overshootDb, &b.running.gateReductionDb })
        for (const float v : *values)
            finite = finite && std::isfinite (v);
    for (const auto* matcher : { &b.compMatch, &b.satMatch, &b.bandMatch })
        for (int channel = 0; channel < matcher->getNumChannels(); ++channel)
            finite = finite && std::isfinite (matcher->getGainDb (channel));
    return finite;
}

/** Plays arbitrary bytes to a prepared stereo processor as a host would: the first thirty bytes
    set the parameters (bypass stays off: a bypassed plug-in hands the host's own samples back,
    finite or not), then each block takes two bytes for its length (0 to twice the prepared
    maximum) and four bytes for each of its samples, read as raw float bits, so NaN, infinities,
    denormals and the largest floats all arrive. Returns an empty string when every output sample
    and every band's state stayed finite after every block, else what went wrong. */
inline std::string playFuzzInput (FerrowaveAudioProcessor& processor, juce::AudioBuffer<float>& block,
                                  const std::uint8_t* data, std::size_t size)
{
    std::size_t position = 0;
    const auto take = [&] (std::size_t count) { const auto* p = data + position; position += count; return p; };

    auto& parameters = processor.getParameters();
    for (int index = 0; index < param::count && position < size; ++index)
    {
        const float normalised = index == param::bypass ? 0.0f : (float) *take (1) / 255.0f;
        parameters[index]->setValueNotifyingHost (normalised);
    }

    const int longest = block.getNumSamples();
    juce::MidiBuffer midi;
    while (position + 2 <= size)
    {
        const auto* lengthBytes = take (2);
        const int length = ((int) lengthBytes[0] | ((int) lengthBytes[1] << 8)) % (longest + 1);
        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), block.getNumChannels(), 0, length);
        for (int i = 0; i < length; ++i)
            for (int channel = 0; channel < view.getNumChannels(); ++channel)
            {
                float sample = 0.0f;
                if (position + 4 <= size)
                    std::memcpy (&sample, take (4), sizeof sample);
                view.setSample (channel, i, sample);
            }

        processor.processBlock (view, midi);

        for (int channel = 0; channel < view.getNumChannels(); ++channel)
            for (int i = 0; i < length; ++i)
                if (! std::isfinite (view.getSample (channel, i)))
                    return "non-finite output " + std::to_string (view.getSample (channel, i)) + " in a block of " + std::to_string (length);
        for (int band = 0; band < numBands; ++band)
            if (! bandStateIsFinite (processor.getBand (band)))
                return "non-finite state in band " + std::string (1, "ABCDEFGH"[band]);
    }
    return {};
}

} // namespace ferrowave::testing
