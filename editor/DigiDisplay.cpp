/*
 * Draws the loudness read-out and gives it a voice for screen readers. paint fills the box,
 * centres the text on a single line in the embedded bold monospaced face at 16 px, lays a fading
 * white glare square over the left end, then draws one-pixel side edges. The accessibility handler
 * reports the display as static text whose value is fetched from getSpokenValue each time it is
 * asked for.
 */
#include "editor/DigiDisplay.h"

#include "resources/EmbeddedFonts.h"

namespace ferrowave
{

// Loaded once per display; each paint builds its 16 px font from this pointer.
DigiDisplay::DigiDisplay() : typeface (fonts::notoSansMonoBold()) {}

void DigiDisplay::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.fillAll (juce::Colour (0xff000000));

    g.setFont (juce::Font (typeface).withHeight (16.0f));
    g.setColour (juce::Colour (textColour));
    // The last argument limits the text to one line, so text that is too wide is squeezed or
    // shortened instead of wrapping.
    g.drawFittedText (text, 0, 0, w, h, juce::Justification::centred, 1);

    // Glass glare: a square at the left end whose side follows the height.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0x4cffffff), 0.0f, 0.0f,
                                             juce::Colour (0x00ffffff), (float) h * 0.5f, (float) h * 0.5f, false));
    // Drawn after the text so the glare lies over it, inset 2 px from the left and 1 px from the
    // top. For h = 17 it is a 15 x 15 square from (2, 1), fading to transparent at (8.5, 8.5).
    g.fillRect (2, 1, h - 2, h - 2);

    g.setColour (juce::Colour (leftEdgeColour));
    g.fillRect (0, 0, 1, h);
    g.setColour (juce::Colour (rightEdgeColour));
    g.fillRect (w - 1, 0, 1, h);
}

juce::String DigiDisplay::getSpokenValue() const
{
    // Empty text, as before the editor first writes it, is announced the same as "N/A"; any other
    // text gets the unit appended.
    if (text.isEmpty() || text == "N/A")
        return "not available";
    return text + " LUFS";
}

namespace
{
    // Read on demand, so the spoken value follows each setText without any extra notification.
    class ReadoutValue : public juce::AccessibilityTextValueInterface
    {
    public:
        explicit ReadoutValue (const DigiDisplay& d) : display (d) {}
        bool isReadOnly() const override { return true; }
        juce::String getCurrentValueAsString() const override { return display.getSpokenValue(); }
        // Writes are ignored, matching isReadOnly.
        void setValueAsString (const juce::String&) override {}

    private:
        const DigiDisplay& display;
    };
}

std::unique_ptr<juce::AccessibilityHandler> DigiDisplay::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::staticText, juce::AccessibilityActions(),
                                                         juce::AccessibilityHandler::Interfaces { std::make_unique<ReadoutValue> (*this) });
}

} // namespace ferrowave
