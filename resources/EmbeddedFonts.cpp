/*
 * Turns each embedded TrueType byte array into a typeface through the framework's in-memory
 * loader, passing the generated array and its size. The three functions differ only in which array
 * they pass.
 */
#include "resources/EmbeddedFonts.h"

#include "FerrowaveFontData.h"

namespace ferrowave::fonts
{

juce::Typeface::Ptr interBold()
{
    return juce::Typeface::createSystemTypefaceFor (FerrowaveFontData::InterBold_ttf, (size_t) FerrowaveFontData::InterBold_ttfSize);
}

juce::Typeface::Ptr notoSansMonoBold()
{
    return juce::Typeface::createSystemTypefaceFor (FerrowaveFontData::NotoSansMonoBold_ttf, (size_t) FerrowaveFontData::NotoSansMonoBold_ttfSize);
}

juce::Typeface::Ptr lexendExaSemiBold()
{
    return juce::Typeface::createSystemTypefaceFor (FerrowaveFontData::LexendExaSemiBold_ttf, (size_t) FerrowaveFontData::LexendExaSemiBold_ttfSize);
}

} // namespace ferrowave::fonts
