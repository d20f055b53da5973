/*
 * Builds one table that describes all thirty parameters, and derives from it the identifier
 * lookup, the text conversion and the value tree state's layout. A loop fills the per-band rows
 * from the band letters and the two default arrays, and the global rows are then set one at a
 * time. Both lookups are function-local statics, so the table is built on first use and the index
 * map is built from that same table.
 */
#include "processor/ParameterTable.h"

#include <unordered_map>

namespace ferrowave
{

namespace
{
    // Compressor defaults per band, in percent, in band order A to H; element n goes to row
    // compFirst + n.
    constexpr std::array<float, numBands> compDefaults { 28.0f, 40.0f, 62.0f, 70.0f, 65.0f, 65.0f, 68.0f, 52.0f };
    constexpr std::array<float, numBands> satDefaults { 85.0f, 88.0f, 15.0f, 35.0f, 80.0f, 35.0f, 40.0f, 62.0f };

    // Percent rows run from 0 to 100 in steps of 1 with no skew, so their values snap to whole
    // numbers.
    ParameterInfo percent (juce::String id, juce::String name, float defaultValue)
    {
        return { std::move (id), std::move (name), TextFormat::percent, 0.0f, 100.0f, 1.0f, 1.0f, defaultValue };
    }

    // Toggle rows run from 0 to 1 in steps of 1 and default to off.
    ParameterInfo toggle (juce::String id, juce::String name)
    {
        return { std::move (id), std::move (name), TextFormat::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f };
    }

    std::array<ParameterInfo, param::count> buildTable()
    {
        std::array<ParameterInfo, param::count> table;

        // Each band fills three rows: band 2 (letter C) gives compC at row 2, satC at row 10 and
        // soloC at row 22.
        for (int band = 0; band < numBands; ++band)
        {
            const juce::String letter = juce::String::charToString ((juce::juce_wchar) bandLetters[(size_t) band]);
            table[(size_t) (param::compFirst + band)] = percent ("comp" + letter, "Compressor " + letter, compDefaults[(size_t) band]);
            table[(size_t) (param::satFirst + band)] = percent ("sat" + letter, "Saturator " + letter, satDefaults[(size_t) band]);
            table[(size_t) (param::soloFirst + band)] = toggle ("solo" + letter, "Solo " + letter);
        }

        // Release runs from 10 to 300 ms in 0.2 ms steps; a skew below 1 gives the lower part of
        // the range more of the control's travel.
        table[param::release] = { "release", "Release", TextFormat::milliseconds, 10.0f, 300.0f, 0.2f, 0.6f, 52.6f };
        // Gating runs from 0 to 6 dB in 0.1 dB steps with no skew.
        table[param::floor] = { "floor", "Gating", TextFormat::decibels, 0.0f, 6.0f, 0.1f, 1.0f, 1.8f };
        table[param::compMix] = percent ("compmix", "Compressor Mix", 25.0f);
        table[param::satMix] = percent ("satmix", "Saturator Mix", 25.0f);
        table[param::bypass] = toggle ("bypass", "Bypass");
        table[param::controls] = toggle ("controls", "Controls");
        return table;
    }
}

const std::array<ParameterInfo, param::count>& parameterTable()
{
    // A function-local static is initialised once, even when several threads call this at the same
    // time, so every caller shares one table.
    static const auto table = buildTable();
    return table;
}

int parameterIndex (const juce::String& id) noexcept
{
    // Built on the first call from the table, mapping each row's identifier to its host index.
    static const auto indexById = []
    {
        std::unordered_map<juce::String, int> map;
        const auto& table = parameterTable();
        for (int i = 0; i < param::count; ++i)
            map.emplace (table[(size_t) i].id, i);
        return map;
    }();

    const auto found = indexById.find (id);
    // Unknown identifiers give -1, which readState uses to skip the entry.
    return found == indexById.end() ? -1 : found->second;
}

juce::String valueToText (TextFormat format, float value)
{
    switch (format)
    {
        // Percent shows no decimals, so 27.6 reads "28%"; milliseconds and decibels show one
        // decimal.
        case TextFormat::percent:      return juce::String (value, 0) + "%";
        case TextFormat::milliseconds: return juce::String (value, 1) + "ms";
        case TextFormat::decibels:     return juce::String (value, 1) + "dB";
        case TextFormat::toggle:       break;
    }
    // Toggles fall through to here, and any value from 0.5 up reads "On".
    return value >= 0.5f ? "On" : "Off";
}

juce::AudioProcessorValueTreeState::ParameterLayout makeParameterLayout()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters;
    parameters.reserve (param::count);

    for (const auto& info : parameterTable())
    {
        // Every parameter gets version hint 0.
        const juce::ParameterID id { info.id, 0 };

        // Toggles become bool parameters that start off, which matches the table's default of 0;
        // the framework supplies their range and text.
        if (info.isToggle())
        {
            parameters.push_back (std::make_unique<juce::AudioParameterBool> (id, info.name, false));
            continue;
        }

        // The format is captured by value, so the text callback does not refer back to the table
        // row.
        const auto format = info.format;
        parameters.push_back (std::make_unique<juce::AudioParameterFloat> (
            id,
            info.name,
            juce::NormalisableRange<float> (info.start, info.end, info.step, info.skew, false),
            info.defaultValue,
            juce::AudioParameterFloatAttributes()
                .withStringFromValueFunction ([format] (float value, int) { return valueToText (format, value); })));
    }

    // The layout receives the parameters in table order, so host order matches the param::
    // indices.
    return { parameters.begin(), parameters.end() };
}

} // namespace ferrowave
