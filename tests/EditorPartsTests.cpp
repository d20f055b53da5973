/*
 * Checks the editor's picture-based drawing by rendering into ARGB images and comparing pixels. A
 * knob must match a plain drawImage of its chosen filmstrip frame, and a button background its on
 * or off picture, at display scales from 1 to 2. Further checks cover which strip size is picked,
 * the text area and colour of buttons, the fonts handed out, the bubble shape and the
 * DigiDisplay's box, edges, glare and cyan text.
 */
#include "editor/DigiDisplay.h"
#include "editor/EditorLayout.h"
#include "editor/FerrowaveLookAndFeel.h"
#include "tests/FontTestUtils.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ferrowave;

namespace
{
    juce::Image blank (int width, int height)
    {
        // The true argument clears the image, so pixels nothing draws on stay fully transparent.
        juce::Image image (juce::Image::ARGB, width, height, true);
        return image;
    }

    bool samePixels (const juce::Image& a, const juce::Image& b)
    {
        // Only a's size is walked, so b must be at least as large. A single differing pixel fails
        // the comparison, with no tolerance.
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    }
}

TEST (LookAndFeel, FramesAreChosenByRoundingUp)
{
    struct Case { float position; int frame; };
    // With 129 frames, position * 128 is rounded up: 0.5 gives exactly 64, 63/128 gives 63, and
    // anything just above it already gives 64. Position 1 reaches the last frame, 128.
    for (const auto c : { Case { 0.0f, 0 }, Case { 0.5f, 64 }, Case { 63.0f / 128.0f + 1.0e-6f, 64 },
                          Case { 63.0f / 128.0f, 63 }, Case { 1.0f, 128 } })
        EXPECT_EQ (PictureLookAndFeel::frameForPosition (129, c.position), c.frame) << c.position;
}

TEST (LookAndFeel, KnobDestinations)
{
    EXPECT_EQ (layout::knobFrame ({ 0, 0, 84, 84 }), juce::Rectangle<int> (0, 0, 82, 82));
    EXPECT_EQ (layout::knobFrame ({ 0, 0, 54, 54 }), juce::Rectangle<int> (0, 0, 52, 52));
    // A non-square destination of 84 by 60 at (10, 20) still yields a square frame, of side 58 at
    // (21, 19).
    EXPECT_EQ (layout::knobFrame ({ 10, 20, 84, 60 }), juce::Rectangle<int> (21, 19, 58, 58));
}

// A knob draws exactly the chosen frame of its look-and-feel's filmstrip into its destination. On
// a display scaled up (drawn here into an image through a transform) the frame comes from the
// double-size filmstrip wherever the destination covers more device pixels than a single-size
// frame has (82 logical pixels against 97 for the large knob, 52 against 65 for the small one),
// drawn down to the destination's device pixels rather than a single-size frame stretched up.
TEST (LookAndFeel, KnobsDrawTheirFilmstripFrameAtEachScale)
{
    FerrowaveLookAndFeel small;
    FerrowaveLookAndFeelBig big;
    juce::Slider slider;
    struct Case { PictureLookAndFeel* lookAndFeel; artwork::Picture strip; int size; float scale; int pictureScale; };
    const Case cases[] { { &big, artwork::Picture::largeKnob, 84, 1.0f, 1 },   { &small, artwork::Picture::smallKnob, 54, 1.0f, 1 },
                         { &big, artwork::Picture::largeKnob, 84, 1.25f, 2 },  { &small, artwork::Picture::smallKnob, 54, 1.25f, 1 },
                         { &big, artwork::Picture::largeKnob, 84, 1.5f, 2 },   { &small, artwork::Picture::smallKnob, 54, 1.5f, 2 },
                         { &big, artwork::Picture::largeKnob, 84, 2.0f, 2 },   { &small, artwork::Picture::smallKnob, 54, 2.0f, 2 } };
    for (const auto& c : cases)
    {
        const auto strip = PictureLookAndFeel::getPicture (c.strip, c.pictureScale);
        // A strip stacks its 129 square frames vertically, each as tall as the strip is wide.
        ASSERT_EQ (strip.getHeight() / strip.getWidth(), 129);
        // The image covers the scaled knob in device pixels, e.g. 84 at 1.25 gives 105.
        const int pixels = (int) std::ceil ((float) c.size * c.scale);
        for (const float position : { 0.0f, 0.5f, 1.0f })
        {
            SCOPED_TRACE (juce::String (c.size) + " at " + juce::String (position) + ", scale " + juce::String (c.scale));
            // The frame rounds to nearest here, which agrees with rounding up for these three
            // positions. The side of size - 2 matches knobFrame's 82 and 52 at the origin.
            const int frame = juce::roundToInt (position * 128.0f), side = c.size - 2;
            const auto draw = [&] (const juce::Image* from)
            {
                auto image = blank (pixels, pixels);
                juce::Graphics g (image);
                g.addTransform (juce::AffineTransform::scale (c.scale));
                // With no image the look-and-feel draws the knob itself. Otherwise the frame's
                // rows starting at frame * width are drawn straight into the side by side square.
                if (from == nullptr)
                    c.lookAndFeel->drawRotarySlider (g, 0, 0, c.size, c.size, position, 0.0f, 1.0f, slider);
                else
                    g.drawImage (*from, 0, 0, side, side, 0, frame * from->getWidth(), from->getWidth(), from->getWidth());
                return image;
            };
            const auto drawn = draw (nullptr);
            EXPECT_TRUE (samePixels (drawn, draw (&strip)));
            // Where the double-size strip is expected, the single-size strip must give other
            // pixels, so the test can tell which strip was used.
            if (c.pictureScale > 1)
            {
                const auto single = PictureLookAndFeel::getPicture (c.strip, 1);
                EXPECT_FALSE (samePixels (drawn, draw (&single)));
            }
        }
    }
}

TEST (LookAndFeel, ButtonTextSitsClearOfTheLed)
{
    FerrowaveLookAndFeel small;
    FerrowaveLookAndFeelBig big;
    juce::TextButton solo ("S");
    solo.setSize (36, 23);
    EXPECT_EQ (small.buttonTextArea (solo), juce::Rectangle<int> (-1, 2, 24, 15));
    // The same 36 by 23 button gets a text area of the same size but at a different offset in each
    // look-and-feel.
    EXPECT_EQ (big.buttonTextArea (solo), juce::Rectangle<int> (1, 4, 24, 15));

    juce::TextButton narrow ("S");
    narrow.setSize (8, 23);
    // At 8 pixels wide no text area is left, and drawButtonText must leave the image blank.
    EXPECT_TRUE (small.buttonTextArea (narrow).isEmpty());
    auto image = blank (8, 23);
    {
        juce::Graphics g (image);
        small.drawButtonText (g, narrow, false, false);
    }
    EXPECT_TRUE (samePixels (image, blank (8, 23))) << "a button too narrow draws no text";
}

TEST (LookAndFeel, ButtonsFollowTheirToggleState)
{
    FerrowaveLookAndFeel small;
    juce::TextButton solo ("S");
    solo.setSize (36, 23);

    for (const bool on : { false, true })
    {
        solo.setToggleState (on, juce::dontSendNotification);

        // The background is the on or off picture scaled into the button: the double-size one
        // only where the button covers more device pixels than the single-size picture's 69.
        struct Scale { float scale; int pictureScale; };
        // At 1.5 the button spans 54 device pixels, not more than 69, so the single-size picture
        // is used. At 2.0 it spans 72, so the double-size one is.
        for (const auto [scale, pictureScale] : { Scale { 1.0f, 1 }, Scale { 1.5f, 1 }, Scale { 2.0f, 2 } })
        {
            const int width = (int) std::ceil (36.0f * scale), height = (int) std::ceil (23.0f * scale);
            auto drawn = blank (width, height), expected = drawn.createCopy();
            {
                juce::Graphics g (drawn);
                g.addTransform (juce::AffineTransform::scale (scale));
                small.drawButtonBackground (g, solo, juce::Colours::green, true, true);
            }
            {
                juce::Graphics g (expected);
                g.addTransform (juce::AffineTransform::scale (scale));
                const auto picture = PictureLookAndFeel::getPicture (on ? artwork::Picture::smallButtonOn : artwork::Picture::smallButtonOff, pictureScale);
                // The expected background is the whole picture stretched over the full 36 by 23
                // button.
                g.drawImage (picture, 0, 0, 36, 23, 0, 0, picture.getWidth(), picture.getHeight());
            }
            EXPECT_TRUE (samePixels (drawn, expected)) << on << " at scale " << scale;
        }

        // The text is drawn in the on or off colour: find the most strongly covered text pixel.
        auto text = blank (36, 23);
        {
            juce::Graphics g (text);
            small.drawButtonText (g, solo, false, false);
        }
        // A default Colour has alpha 0, so the first covered pixel replaces it.
        juce::Colour strongest;
        for (int y = 0; y < 23; ++y)
            for (int x = 0; x < 36; ++x)
                if (text.getPixelAt (x, y).getAlpha() > strongest.getAlpha())
                    strongest = text.getPixelAt (x, y);
        ASSERT_GT (strongest.getAlpha(), 200) << "the text was drawn";
        // The alpha is forced to 255 because only the coverage varies over the glyphs; the
        // strongest pixel must carry exactly the on or off colour.
        EXPECT_EQ (strongest.withAlpha ((juce::uint8) 255), juce::Colour (on ? PictureLookAndFeel::textOnColour : PictureLookAndFeel::textOffColour));
    }
}

TEST (LookAndFeel, HandsOutTheEmbeddedFonts)
{
    FerrowaveLookAndFeel small;
    juce::TextButton button;
    juce::Slider slider;
    juce::Label label;
    EXPECT_EQ (small.getTextButtonFont (button, 23).getHeight(), 10.0f);
    EXPECT_EQ (ferrowave::testing::fullFaceName (*small.getTextButtonFont (button, 23).getTypefacePtr()), "Inter Bold");
    EXPECT_EQ (small.getSliderPopupFont (slider).getHeight(), 14.0f);
    EXPECT_EQ (small.getAlertWindowMessageFont().getHeight(), 14.0f);
    // Even a default Font resolves to the same Inter Bold typeface that buttons use.
    EXPECT_EQ (ferrowave::testing::fullFaceName (*small.getTypefaceForFont (juce::Font())), "Inter Bold");
    const auto labelFont = small.getLabelFont (label);
    EXPECT_EQ (ferrowave::testing::fullFaceName (*labelFont.getTypefacePtr()), "Noto Sans Mono Bold");
    EXPECT_EQ (labelFont.getHeight(), 14.0f);
}

TEST (LookAndFeel, BubbleIsAGreyBoxWithoutTail)
{
    FerrowaveLookAndFeel small;
    juce::BubbleComponent* bubble = nullptr;
    auto image = blank (40, 20);
    {
        juce::Graphics g (image);
        juce::Label dummy;
        // The bubble component is not used for drawing; any instance will do.
        struct Bubble : juce::BubbleComponent { void getContentSize (int&, int&) override {} void paintContent (juce::Graphics&, int, int) override {} } component;
        bubble = &component;
        // The tip at (20, 30) lies below the box, which spans y 5 to 15. (20, 18) is between them,
        // where a tail would be drawn, and (2, 10) is left of the box.
        small.drawBubble (g, *bubble, { 20.0f, 30.0f }, { 5.0f, 5.0f, 30.0f, 10.0f });
    }
    EXPECT_EQ (image.getPixelAt (20, 10), juce::Colour (PictureLookAndFeel::greyFillColour));
    EXPECT_EQ (image.getPixelAt (20, 18).getAlpha(), 0) << "no tail towards the tip";
    EXPECT_EQ (image.getPixelAt (2, 10).getAlpha(), 0);
}

//==============================================================================
TEST (DigiDisplay, PaintsTextInItsBlackBox)
{
    // The empty text checks that the box, edges and glare are drawn with nothing in them.
    for (const juce::String text : { "-14.2", "" })
    {
        DigiDisplay display;
        display.setSize (50, 17);
        display.setText (text);
        auto image = blank (50, 17);
        {
            juce::Graphics g (image);
            display.paint (g);
        }
        for (int y = 0; y < 17; ++y)
        {
            // The outermost columns carry fixed edge colours over the full height.
            EXPECT_EQ (image.getPixelAt (0, y), juce::Colour (DigiDisplay::leftEdgeColour));
            EXPECT_EQ (image.getPixelAt (49, y), juce::Colour (DigiDisplay::rightEdgeColour));
        }

        // Right of the glare square everything is black, or text in the read-out's cyan.
        int textPixels = 0;
        bool onlyBlackOrCyan = true;
        for (int y = 0; y < 17; ++y)
            for (int x = 17; x < 49; ++x)
            {
                const auto c = image.getPixelAt (x, y);
                if (c == juce::Colours::black)
                    continue;
                ++textPixels;
                // Text counts as cyan when red is low, green is more than three times red, and
                // green and blue are within 2 of each other.
                onlyBlackOrCyan = onlyBlackOrCyan && c.getRed() < 60 && c.getGreen() > 3 * c.getRed() && std::abs (c.getGreen() - c.getBlue()) < 3;
            }
        EXPECT_TRUE (onlyBlackOrCyan) << text;
        if (text.isEmpty())
            EXPECT_EQ (textPixels, 0) << "an empty text draws only the box, glare and edges";
        else
            EXPECT_GT (textPixels, 20);

        // The glare brightens the top left and fades out towards the middle of its square.
        EXPECT_GT (image.getPixelAt (3, 2).getRed(), 40);
        // Equal red and blue at this point keep the glare neutral rather than tinted toward the
        // cyan text.
        EXPECT_EQ (image.getPixelAt (3, 2).getRed(), image.getPixelAt (3, 2).getBlue());
    }
}
