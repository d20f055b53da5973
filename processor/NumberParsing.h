#pragma once

#include <juce_core/juce_core.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace ferrowave
{

/** Parses the whole (trimmed) text as one finite number. Anything else fails: "", "12abc", "nan",
    "inf" and out-of-range values such as "1e999". (juce::String::getFloatValue would read "abc"
    as 0, which must never reach a parameter from a saved project or a command line.) */
inline bool parseFiniteNumber (const juce::String& text, double& result)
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

} // namespace ferrowave
