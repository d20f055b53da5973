/*
 * Draws the editor's knobs and buttons from embedded pictures and supplies its fonts, on top of
 * the framework's V4 look-and-feel. Each knob or button paint first fetches the single-size
 * picture through heldPicture to learn its width. It then asks pictureScaleFor whether the
 * destination covers more device pixels than that width, and draws the held picture at the chosen
 * scale. Button text is fitted into buttonTextArea, which the Style's offsets move. The two
 * concrete look-and-feels differ only in the Style they pass in.
 */
#include "editor/FerrowaveLookAndFeel.h"

#include "editor/EditorLayout.h"
#include "resources/EmbeddedFonts.h"

#include <cmath>

namespace ferrowave
{

// The text typeface is loaded once here; the label typeface waits for the first getLabelFont call.
PictureLookAndFeel::PictureLookAndFeel (const Style& s)
    : style (s), textTypeface (fonts::interBold())
{
}

juce::Image PictureLookAndFeel::getPicture (artwork::Picture picture, int scale)
{
    // The image cache keys on these bytes, so a second call soon after reuses the decoded image
    // instead of decoding it again.
    const auto encoded = artwork::get (picture, scale);
    return juce::ImageCache::getFromMemory (encoded.data, (int) encoded.size);
}

int PictureLookAndFeel::pictureScaleFor (juce::Graphics& g, float width, int singleSizeWidth)
{
    // Logical width times the context's physical scale gives device pixels. A 60-pixel knob on a
    // 2x display covers 120, which exceeds a 64-pixel single picture, so the largest scale is
    // chosen; at 1x, 60 does not, so scale 1.
    const float devicePixels = width * g.getInternalContext().getPhysicalPixelScaleFactor();
    return devicePixels > (float) singleSizeWidth ? artwork::largestScale : 1;
}

const juce::Image& PictureLookAndFeel::heldPicture (artwork::Picture picture, int scale)
{
    // Only the style's three pictures are held; a window never drawn above 1x never decodes
    // the double-size ones.
    const int role = picture == style.knob ? 0 : (picture == style.buttonOn ? 1 : 2);
    // Any picture that is neither the knob nor the lit button lands in role 2. The scale is
    // clamped into 1..largestScale before indexing, so the array is never overrun.
    auto& image = held[role][juce::jlimit (1, artwork::largestScale, scale) - 1];
    // An empty slot is decoded here on first use; an invalid result is tried again on the next
    // call.
    if (! image.isValid())
        image = getPicture (picture, scale);
    return image;
}

juce::Typeface::Ptr PictureLookAndFeel::getTypefaceForFont (const juce::Font&)
{
    return textTypeface;
}

void PictureLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&, bool, bool)
{
    const auto id = button.getToggleState() ? style.buttonOn : style.buttonOff;
    // The single-size picture is fetched only for its width, which pictureScaleFor compares
    // against the button's device-pixel width.
    const auto& single = heldPicture (id, 1);
    const auto& picture = heldPicture (id, pictureScaleFor (g, (float) button.getWidth(), single.getWidth()));
    // The whole picture is stretched to the button's bounds, ignoring its own aspect.
    g.drawImage (picture, 0, 0, button.getWidth(), button.getHeight(), 0, 0, picture.getWidth(), picture.getHeight());
}

juce::Font PictureLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return juce::Font (textTypeface).withHeight (10.0f);
}

juce::Rectangle<int> PictureLookAndFeel::buttonTextArea (juce::TextButton& button)
{
    const auto font = getTextButtonFont (button, button.getHeight());
    const int width = button.getWidth(), height = button.getHeight();
    // Example: an 80x24 button with its 10-point font gives corner 12, fontHeight 6, yIndent 4 and
    // indents of 6 each. The text width is 68, and the small style's shifts of -7 and -2 move the
    // area to (-1, 2, 68, 16).
    const int cornerSize = juce::jmin (width, height) / 2;
    const int fontHeight = juce::roundToInt (font.getHeight() * 0.6f);
    const int yIndent = juce::jmin (4, juce::roundToInt ((float) height * 0.3f));
    const int leftIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
    const int textWidth = width - leftIndent - rightIndent;
    // The indents alone can swallow a narrow button, leaving no room for text.
    if (textWidth <= 0)
        return {};
    return { leftIndent + style.textShiftX, yIndent + style.textShiftY, textWidth, height - 2 * yIndent };
}

void PictureLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setFont (getTextButtonFont (button, button.getHeight()));
    // The text colour follows the toggle state, as the picture does in drawButtonBackground.
    g.setColour (juce::Colour (button.getToggleState() ? textOnColour : textOffColour));
    const auto area = buttonTextArea (button);
    if (! area.isEmpty())
        g.drawFittedText (button.getButtonText(), area, juce::Justification::centred, style.maxTextLines, 0.0f);
}

juce::Font PictureLookAndFeel::getAlertWindowMessageFont()
{
    return juce::Font (textTypeface).withHeight (14.0f);
}

void PictureLookAndFeel::drawBubble (juce::Graphics& g, juce::BubbleComponent&, const juce::Point<float>&, const juce::Rectangle<float>& body)
{
    g.setColour (greyFill);
    g.fillRoundedRectangle (body, 2.0f);
}

void PictureLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int, int)
{
    g.fillAll (greyFill);
}

juce::Font PictureLookAndFeel::getPopupMenuFont()
{
    return juce::Font (textTypeface);
}

void PictureLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    // Inside a ChoicePropertyComponent the box gets square corners; elsewhere it gets a 1-pixel
    // radius.
    const bool inProperty = box.findParentComponentOfClass<juce::ChoicePropertyComponent>() != nullptr;
    g.setColour (darkFill);
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, inProperty ? 0.0f : 1.0f);

    juce::Path arrow;
    // Integer division first, so the chevron sits on a whole pixel row: height 25 gives 12. The
    // chevron is 14 px wide, ending 13 px from the right edge, with its point 5 px below its ends.
    const float middle = (float) (height / 2);
    arrow.startNewSubPath ((float) width - 27.0f, middle - 2.0f);
    arrow.lineTo ((float) width - 20.0f, middle + 3.0f);
    arrow.lineTo ((float) width - 13.0f, middle - 2.0f);
    // A disabled box keeps its arrow at 0.2 alpha, against 0.9 when enabled.
    g.setColour (box.findColour (juce::ComboBox::arrowColourId).withAlpha (box.isEnabled() ? 0.9f : 0.2f));
    g.strokePath (arrow, juce::PathStrokeType (2.0f));
}

juce::Font PictureLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return juce::Font (textTypeface);
}

void PictureLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The label starts one pixel in and spans the box's full width, one pixel short at the top and
    // the bottom.
    label.setBounds (1, 1, box.getWidth(), box.getHeight() - 2);
    label.setFont (getComboBoxFont (box));
}

juce::Font PictureLookAndFeel::getLabelFont (juce::Label&)
{
    // The label typeface is loaded once, on the first label that asks.
    if (labelTypeface == nullptr)
        labelTypeface = fonts::notoSansMonoBold();
    return juce::Font (labelTypeface);
}

int PictureLookAndFeel::frameForPosition (int frameCount, float sliderPos) noexcept
{
    // Examples with 129 frames: position 0 gives frame 0, position 0.4 gives ceil(51.2) = 52, and
    // position 1 gives 128.
    return (int) std::ceil ((double) (frameCount - 1) * (double) sliderPos);
}

void PictureLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float, float, juce::Slider&)
{
    const auto destination = layout::knobFrame ({ x, y, width, height });
    const auto& single = heldPicture (style.knob, 1);
    const auto& strip = heldPicture (style.knob, pictureScaleFor (g, (float) destination.getWidth(), single.getWidth()));
    const int frameSize = strip.getWidth();
    // An invalid image has width 0, which would divide by zero below.
    if (frameSize <= 0)
        return;
    // Frames are square and stacked vertically: a strip 64 wide and 8256 high holds 129.
    const int frames = strip.getHeight() / frameSize;
    // Clamped, so a position outside 0..1 still picks the first or the last frame.
    const int frame = juce::jlimit (0, frames - 1, frameForPosition (frames, sliderPos));
    g.drawImage (strip, destination.getX(), destination.getY(), destination.getWidth(), destination.getHeight(),
                 0, frame * frameSize, frameSize, frameSize);
}

juce::Font PictureLookAndFeel::getSliderPopupFont (juce::Slider&)
{
    return juce::Font (textTypeface);
}

//==============================================================================
FerrowaveLookAndFeel::FerrowaveLookAndFeel()
    : PictureLookAndFeel ({ artwork::Picture::smallKnob, artwork::Picture::smallButtonOn, artwork::Picture::smallButtonOff, -7, -2, 2 })
{
}

// The Style fields, in order, are the knob, lit and dark button pictures, the text shifts in x and
// y, and the maximum text lines. The big style shifts the text less and fits it on one line.
FerrowaveLookAndFeelBig::FerrowaveLookAndFeelBig()
    : PictureLookAndFeel ({ artwork::Picture::largeKnob, artwork::Picture::largeButtonOn, artwork::Picture::largeButtonOff, -5, 0, 1 })
{
}

} // namespace ferrowave
