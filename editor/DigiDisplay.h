#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ferrowave
{

/** A small numeric read-out: one short line of monospaced text in a black box with a glass glare
    at its left end and thin side edges. The editor writes the text and repaints; the display has
    no logic of its own. A screen reader reads it as its title (set by the editor) and its value:
    the loudness with its unit, or "not available" while it shows "N/A". */
class DigiDisplay : public juce::Component
{
public:
    DigiDisplay();

    void paint (juce::Graphics& g) override;
    void resized() override {}

    void setText (const juce::String& newText) { text = newText; }
    const juce::String& getText() const noexcept { return text; }

    /** What a screen reader announces as the value: "-16.2 LUFS", or "not available". */
    juce::String getSpokenValue() const;

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    static constexpr juce::uint32 textColour = 0xe633ffff;
    static constexpr juce::uint32 leftEdgeColour = 0xff595959, rightEdgeColour = 0xff666666;

private:
    juce::Typeface::Ptr typeface;
    juce::String text;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DigiDisplay)
};

} // namespace ferrowave
