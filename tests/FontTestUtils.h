#pragma once

#include <juce_graphics/juce_graphics.h>

namespace ferrowave::testing
{

/** A typeface's full face name, such as "Inter Bold". FreeType (Linux) reports the family and the
    style apart; Windows reports the full face name as the name and leaves the style empty. */
inline juce::String fullFaceName (const juce::Typeface& typeface)
{
    return (typeface.getName() + " " + typeface.getStyle()).trim();
}

} // namespace ferrowave::testing
