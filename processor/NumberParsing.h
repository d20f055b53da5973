#pragma once

#include <juce_core/juce_core.h>

#include <charconv>
#include <cmath>
#include <string>

namespace ferrowave
{

/** Parses the whole (trimmed) text as one finite number: "0.5", "-3", "+12.5", "1e-3". Anything
    else fails: "", "12abc", "0,5", "nan", "inf" and out-of-range values such as "1e999".

    The decimal separator is always the point, whatever the process locale says. Hosts built on
    Qt or GTK set the locale from the environment, and a German one would make strtod read the
    "0.5" of a saved project as 0 and stop there, so every value of the project would be lost.
    std::from_chars never consults the locale. (juce::String::getFloatValue would read "abc" as
    0, which must never reach a parameter from a saved project or a command line.) */
inline bool parseFiniteNumber (const juce::String& text, double& result)
{
    std::string trimmed = text.trim().toStdString();
    // from_chars takes no leading '+'; accept one, as people write it on a command line.
    if (trimmed.size() > 1 && trimmed[0] == '+' && trimmed[1] != '-' && trimmed[1] != '+')
        trimmed.erase (0, 1);
    if (trimmed.empty())
        return false;

    double parsed = 0.0;
    const char* const end = trimmed.data() + trimmed.size();
    const auto [stop, error] = std::from_chars (trimmed.data(), end, parsed, std::chars_format::general);
    if (error != std::errc() || stop != end || ! std::isfinite (parsed))
        return false;

    result = parsed;
    return true;
}

} // namespace ferrowave
