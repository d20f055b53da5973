#pragma once

#include "resources/Artwork.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace ferrowave
{

/** What the editor's two look-and-feels share: knobs drawn from a filmstrip of 129 square frames,
    buttons from an LED-lit and an LED-dark picture, Inter Bold for every font they hand out (the
    label font is Noto Sans Mono Bold), and the framework's dark scheme for everything else. The
    two differ only in their pictures and in where button text sits. */
class PictureLookAndFeel : public juce::LookAndFeel_V4
{
public:
    struct Style
    {
        artwork::Picture knob, buttonOn, buttonOff;
        int textShiftX, textShiftY; // moves the button text left, clear of the LED at the right
        int maxTextLines;
    };

    explicit PictureLookAndFeel (const Style& style);

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool, bool) override;
    juce::Font getAlertWindowMessageFont() override;
    void drawBubble (juce::Graphics&, juce::BubbleComponent&, const juce::Point<float>& tip, const juce::Rectangle<float>& body) override;
    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    juce::Font getPopupMenuFont() override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
    juce::Font getLabelFont (juce::Label&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float, float, juce::Slider&) override;
    juce::Font getSliderPopupFont (juce::Slider&) override;

    /** The filmstrip frame for a proportional position 0..1: rounded up, so frame 64 of 129
        covers every position above 63/128 up to 0.5. */
    static int frameForPosition (int frameCount, float sliderPos) noexcept;

    /** The rectangle the button's text is fitted into; empty when the button is too narrow for
        its indents (then no text is drawn). */
    juce::Rectangle<int> buttonTextArea (juce::TextButton& button);

    /** A picture decoded at scale 1 or 2 (through the framework's image cache). */
    static juce::Image getPicture (artwork::Picture picture, int scale = 1);

    /** Which picture to draw into a destination `width` logical pixels wide on `g`: the
        double-size one where the destination covers more device pixels than the single-size
        picture has (a window scaled up by the host or the desktop), so that a picture is drawn
        down to size rather than stretched up; else the single-size one. */
    static int pictureScaleFor (juce::Graphics& g, float width, int singleSizeWidth);

    static constexpr juce::uint32 textOnColour = 0xffff6666, textOffColour = 0xffb2b2b2;
    static constexpr juce::uint32 darkFillColour = 0xff212121, greyFillColour = 0xff616161;

private:
    /** The style's pictures at both scales, decoded when first drawn and then kept: the image
        cache alone would let a picture go after a few seconds unused and decode it again on the
        next paint. */
    const juce::Image& heldPicture (artwork::Picture picture, int scale);
    juce::Image held[3][artwork::largestScale];

    Style style;
    juce::Typeface::Ptr textTypeface, labelTypeface;
    juce::Colour darkFill { darkFillColour }, greyFill { greyFillColour };
};

/** The small look-and-feel: the editor itself, the four global knobs and the solo buttons. */
class FerrowaveLookAndFeel : public PictureLookAndFeel
{
public:
    FerrowaveLookAndFeel();
};

/** The big look-and-feel: the sixteen band knobs and the two hidden toggles. */
class FerrowaveLookAndFeelBig : public PictureLookAndFeel
{
public:
    FerrowaveLookAndFeelBig();
};

} // namespace ferrowave
