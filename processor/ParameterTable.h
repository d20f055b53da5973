#pragma once

#include "dsp/DspHelpers.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

namespace ferrowave
{

/** The band letters as they appear in parameter identifiers and captions. */
constexpr std::array<char, numBands> bandLetters { 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H' };

/** How a parameter turns its value into text for the host and the editor. */
enum class TextFormat
{
    percent,      // "28%": no decimals, the percent parameters snap to whole numbers
    milliseconds, // "52.6ms"
    decibels,     // "1.8dB"
    toggle        // the framework's own on/off texts
};

/** One row of the parameter table: everything the host and the editor see of one parameter. */
struct ParameterInfo
{
    juce::String id;
    juce::String name;
    TextFormat format;
    float start = 0.0f;
    float end = 1.0f;
    float step = 0.0f;
    float skew = 1.0f;
    float defaultValue = 0.0f; // in the parameter's own units

    bool isToggle() const noexcept { return format == TextFormat::toggle; }
};

/** Host order of the thirty parameters. The processor, the editor and the tools index by these. */
namespace param
{
    constexpr int compFirst = 0;   // compA .. compH
    constexpr int satFirst = 8;    // satA .. satH
    constexpr int release = 16;
    constexpr int floor = 17;
    constexpr int compMix = 18;
    constexpr int satMix = 19;
    constexpr int soloFirst = 20;  // soloA .. soloH
    constexpr int bypass = 28;
    constexpr int controls = 29;
    constexpr int count = 30;
}

/** The thirty parameters in host order (indices 0 to 29). Built once; safe to read from any thread. */
const std::array<ParameterInfo, param::count>& parameterTable();

/** Index of the parameter with this identifier, or -1 when no parameter has it. */
int parameterIndex (const juce::String& id) noexcept;

/** The value-to-text conversion of a format (the maximum length is ignored, as hosts expect). */
juce::String valueToText (TextFormat format, float value);

/** The layout handed to the value tree state: the table's parameters in order, no groups. */
juce::AudioProcessorValueTreeState::ParameterLayout makeParameterLayout();

} // namespace ferrowave
