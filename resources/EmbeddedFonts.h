#pragma once

#include <juce_graphics/juce_graphics.h>

namespace ferrowave::fonts
{

/** The three typefaces compiled into the program (SIL Open Font License; the licence texts sit
    beside the font files in resources/fonts). Each call builds a new typeface object from the
    embedded data: embedded typefaces cannot be found by family name, so whoever draws with one
    keeps the object it was handed. */
juce::Typeface::Ptr interBold();
juce::Typeface::Ptr notoSansMonoBold();
juce::Typeface::Ptr lexendExaSemiBold();

} // namespace ferrowave::fonts
