#include "editor/FerrowaveLookAndFeel.h"
#include "resources/Artwork.h"
#include "resources/EmbeddedFonts.h"
#include "tools/artwork/ArtworkPainter.h"
#include "tests/FontTestUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

using namespace ferrowave;
using artwork::Picture;

namespace
{
    juce::Image decode (Picture picture, int scale = 1)
    {
        const auto encoded = artwork::get (picture, scale);
        return juce::ImageFileFormat::loadFrom (encoded.data, encoded.size);
    }

    float luminance (juce::Colour c) noexcept
    {
        return 0.2126f * c.getRed() + 0.7152f * c.getGreen() + 0.0722f * c.getBlue();
    }

    /** The knob pointer's pixels: the one saturated red-orange in the filmstrips. */
    bool isPointer (juce::Colour c) noexcept
    {
        return c.getAlpha() > 200 && c.getRed() > 190 && c.getGreen() > 50 && c.getGreen() < 140 && c.getBlue() < 110;
    }

    /** Angle of the pointer pixels' centroid in one frame, degrees clockwise from straight up. */
    double pointerAngle (const juce::Image& strip, int frame)
    {
        const int size = strip.getWidth();
        double sumX = 0.0, sumY = 0.0;
        int count = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                if (isPointer (strip.getPixelAt (x, frame * size + y)))
                {
                    sumX += x + 0.5 - size * 0.5;
                    sumY += y + 0.5 - size * 0.5;
                    ++count;
                }
        if (count == 0)
            return std::nan ("");
        return juce::radiansToDegrees (std::atan2 (sumX / count, -sumY / count));
    }

    struct PictureSize { Picture picture; int width, height; const char* name; };

    constexpr PictureSize pictureSizes[] {
        { Picture::bandViewBackground, 1370, 882, "BandViewBackground" },
        { Picture::overviewBackground, 1370, 882, "OverviewBackground" },
        { Picture::meterTexture, 341, 341, "MeterTexture" },
        { Picture::largeKnob, 97, 12513, "LargeKnob" },
        { Picture::smallKnob, 65, 8385, "SmallKnob" },
        { Picture::smallButtonOn, 69, 50, "SmallButtonOn" },
        { Picture::smallButtonOff, 69, 50, "SmallButtonOff" },
        { Picture::largeButtonOn, 86, 30, "LargeButtonOn" },
        { Picture::largeButtonOff, 87, 31, "LargeButtonOff" },
    };

    class EmbeddedPicture : public ::testing::TestWithParam<PictureSize> {};
}

// At scale 2 every picture but the backgrounds (already drawn at twice the window size) is
// twice as wide and high: the same frame count, each frame twice the side.
TEST_P (EmbeddedPicture, DecodesAtItsSizeAtEachScale)
{
    const auto expected = GetParam();
    const bool background = expected.picture == Picture::bandViewBackground || expected.picture == Picture::overviewBackground;
    for (const int scale : { 1, 2 })
    {
        const auto image = decode (expected.picture, scale);
        ASSERT_TRUE (image.isValid()) << scale;
        const int factor = background ? 1 : scale;
        EXPECT_EQ (image.getWidth(), factor * expected.width) << scale;
        EXPECT_EQ (image.getHeight(), factor * expected.height) << scale;
    }
    if (background)
    {
        EXPECT_EQ (artwork::get (expected.picture, 2).data, artwork::get (expected.picture, 1).data);
    }
}

INSTANTIATE_TEST_SUITE_P (Pictures, EmbeddedPicture, ::testing::ValuesIn (pictureSizes),
                          [] (const auto& row) { return std::string (row.param.name); });

TEST (EmbeddedFonts, LoadWithTheirFamilyAndStyle)
{
    struct Expected { juce::Typeface::Ptr typeface; const char* family; const char* style; };
    for (const auto& font : { Expected { fonts::interBold(), "Inter", "Bold" },
                              Expected { fonts::notoSansMonoBold(), "Noto Sans Mono", "Bold" },
                              Expected { fonts::lexendExaSemiBold(), "Lexend Exa", "SemiBold" } })
    {
        ASSERT_NE (font.typeface, nullptr) << font.family;
        EXPECT_EQ (ferrowave::testing::fullFaceName (*font.typeface), juce::String (font.family) + " " + font.style);
        // A real outline font: text has a width.
        EXPECT_GT (juce::Font (font.typeface).withHeight (14.0f).getStringWidthFloat ("Ferrowave"), 20.0f) << font.family;
    }
}

// The generator draws the same bytes every time, and the build's separate run of it produced
// exactly what is compiled in. A cross build that took its pictures from the build machine's
// generator embeds that platform's bytes, whose captions another font rasteriser drew: there only
// the determinism is checked.
TEST (ArtworkGenerator, IsDeterministic)
{
    const auto first = artwork::generateAll();
    const auto second = artwork::generateAll();
    // Nine pictures, and the seven that are not backgrounds again at scale 2.
    ASSERT_EQ (first.size(), (size_t) artwork::numPictures + 7);
    ASSERT_EQ (second.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i)
    {
        EXPECT_TRUE (first[i].encoded == second[i].encoded) << first[i].fileName;
#if ! FERROWAVE_ARTWORK_FROM_BUILD_MACHINE
        const auto embedded = artwork::get (first[i].id, first[i].scale);
        EXPECT_TRUE (first[i].encoded == juce::MemoryBlock (embedded.data, embedded.size)) << first[i].fileName;
#endif
    }
}

TEST (ArtworkGenerator, KnobPointerSweepsFromSevenToFiveOClock)
{
    for (const auto& [picture, scale] : { std::pair (Picture::largeKnob, 1), std::pair (Picture::smallKnob, 1),
                                          std::pair (Picture::largeKnob, 2), std::pair (Picture::smallKnob, 2) })
    {
        SCOPED_TRACE (scale);
        const auto strip = decode (picture, scale);
        const int frames = strip.getHeight() / strip.getWidth();
        ASSERT_EQ (frames, 129);

        EXPECT_NEAR (pointerAngle (strip, 0), -135.0, 5.0);
        EXPECT_NEAR (pointerAngle (strip, 64), 0.0, 5.0);
        EXPECT_NEAR (pointerAngle (strip, 128), 135.0, 5.0);
        double previous = pointerAngle (strip, 0);
        for (int frame = 1; frame < frames; ++frame)
        {
            const double angle = pointerAngle (strip, frame);
            EXPECT_GT (angle, previous) << "frame " << frame;
            previous = angle;
        }
    }
}

TEST (ArtworkGenerator, ButtonLedIsRedWhenOnAndDarkWhenOff)
{
    // The LED sits in the right third of each key.
    const auto ledStats = [] (const juce::Image& image)
    {
        int red = 0;
        float brightest = 0.0f;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = image.getWidth() * 2 / 3; x < image.getWidth(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                if (c.getAlpha() < 128)
                    continue;
                if (c.getRed() > 150 && c.getRed() > 2 * c.getGreen() && c.getRed() > 2 * c.getBlue())
                    ++red;
                brightest = std::max (brightest, luminance (c));
            }
        return std::pair { red, brightest };
    };

    for (const auto& [on, off, scale] : { std::tuple { Picture::smallButtonOn, Picture::smallButtonOff, 1 },
                                          std::tuple { Picture::largeButtonOn, Picture::largeButtonOff, 1 },
                                          std::tuple { Picture::smallButtonOn, Picture::smallButtonOff, 2 },
                                          std::tuple { Picture::largeButtonOn, Picture::largeButtonOff, 2 } })
    {
        SCOPED_TRACE (scale);
        const auto [redOn, brightestOn] = ledStats (decode (on, scale));
        const auto [redOff, brightestOff] = ledStats (decode (off, scale));
        EXPECT_GE (redOn, 20);
        EXPECT_EQ (redOff, 0);
        EXPECT_LT (brightestOff, 110.0f);
        EXPECT_GT (brightestOn, brightestOff);
    }
}

TEST (ArtworkGenerator, MeterTextureIsASoftGrain)
{
    for (const int scale : { 1, 2 })
    {
        SCOPED_TRACE (scale);
        const auto texture = decode (Picture::meterTexture, scale);
        double sum = 0.0, sumSquares = 0.0;
        float lowest = 255.0f, highest = 0.0f;
        for (int y = 0; y < texture.getHeight(); ++y)
            for (int x = 0; x < texture.getWidth(); ++x)
            {
                const float l = luminance (texture.getPixelAt (x, y));
                sum += l;
                sumSquares += (double) l * l;
                lowest = std::min (lowest, l);
                highest = std::max (highest, l);
            }
        const double n = (double) texture.getWidth() * texture.getHeight();
        const double deviation = std::sqrt (sumSquares / n - (sum / n) * (sum / n));
        EXPECT_GT (deviation, 1.5) << "not uniform";
        EXPECT_LT (deviation, 20.0) << "low contrast";
        EXPECT_LT (highest - lowest, 90.0f);
        EXPECT_GT (sum / n, 150.0) << "pastel, not dark";
    }
}

// Captions sit next to the controls they name and never inside a knob, read-out or meter area.
class BackgroundCaptions : public ::testing::TestWithParam<layout::View> {};

TEST_P (BackgroundCaptions, SitBesideTheControlsOfTheirView)
{
    const auto view = GetParam();
    const auto image = decode (view == layout::View::overview ? Picture::overviewBackground : Picture::bandViewBackground);
    constexpr int w = layout::windowWidth, h = layout::windowHeight;

    const auto inkIn = [&image] (juce::Rectangle<int> area, float threshold, auto&& inside)
    {
        int count = 0;
        for (int y = 2 * area.getY(); y < 2 * area.getBottom(); ++y)
            for (int x = 2 * area.getX(); x < 2 * area.getRight(); ++x)
                if (x >= 0 && y >= 0 && x < image.getWidth() && y < image.getHeight()
                    && inside (x * 0.5f, y * 0.5f) && luminance (image.getPixelAt (x, y)) > threshold)
                    ++count;
        return count;
    };
    const auto everywhere = [] (float, float) { return true; };

    const auto captions = artwork::backgroundCaptions (view);
    int frequencies = 0;
    for (const auto& caption : captions)
    {
        EXPECT_GE (inkIn (caption.area, 100.0f, everywhere), 12) << caption.text;
        frequencies += caption.text.endsWith ("Hz") ? 1 : 0;
    }
    EXPECT_EQ (frequencies, 7);

    // Every named control has a caption within a few pixels of it.
    std::vector<juce::Rectangle<int>> knobs { layout::releaseKnob (w, h), layout::gateKnob (view, w, h),
                                              layout::compMixKnob (w, h), layout::satMixKnob (view, w, h) };
    for (const auto& knob : knobs)
    {
        const bool named = std::any_of (captions.begin(), captions.end(), [&knob] (const auto& c)
                                        { return c.control == knob && c.area.expanded (6).intersects (knob); });
        EXPECT_TRUE (named) << knob.toString();
    }

    if (view == layout::View::bandView)
        for (int band = 0; band < layout::numBands; ++band)
        {
            knobs.push_back (layout::compKnob (band, w, h));
            knobs.push_back (layout::satKnob (band, w, h));
        }
    for (const auto& knob : knobs)
    {
        const auto centre = knob.toFloat().getCentre();
        const float radius = 0.45f * (float) knob.getWidth();
        const auto inDisc = [centre, radius] (float x, float y) { return centre.getDistanceFrom ({ x, y }) < radius; };
        EXPECT_EQ (inkIn (knob, 100.0f, inDisc), 0) << "knob at " << knob.toString();
    }
    for (const auto& area : { layout::inputReadout (w, h), layout::outputReadout (w, h), layout::meter (view, w, h) })
        EXPECT_EQ (inkIn (area, 100.0f, everywhere), 0) << area.toString();
}

// Every caption's font is at least 9 px high at 1x (the framework's font height: ascent plus
// descent), fits its area at that height (so it is neither squashed nor cut short), and the
// picture shows it at that height: its ink spans at least the capital height of such a font.
TEST_P (BackgroundCaptions, AreAtLeastNinePixelsHigh)
{
    const auto view = GetParam();
    const auto image = decode (view == layout::View::overview ? Picture::overviewBackground : Picture::bandViewBackground);
    for (const auto& caption : artwork::backgroundCaptions (view))
    {
        SCOPED_TRACE (caption.text);
        EXPECT_GE (caption.fontHeight, artwork::smallestCaptionHeight);
        const auto font = artwork::captionFont (caption);
        EXPECT_LE (font.getStringWidthFloat (caption.text), (float) caption.area.getWidth());
        EXPECT_LE (font.getHeight(), (float) caption.area.getHeight());

        int inkRows = 0;
        for (int y = 2 * caption.area.getY(); y < 2 * caption.area.getBottom(); ++y)
        {
            bool ink = false;
            for (int x = 2 * caption.area.getX(); x < 2 * caption.area.getRight() && ! ink; ++x)
                ink = luminance (image.getPixelAt (x, y)) > 100.0f;
            inkRows += ink ? 1 : 0;
        }
        juce::GlyphArrangement capital;
        capital.addLineOfText (font.withHeight (std::max (font.getHeight(), artwork::smallestCaptionHeight)), "H", 0.0f, 0.0f);
        juce::Path outline;
        capital.getGlyph (0).createPath (outline);
        const float capitalHeight = outline.getBounds().getHeight();
        EXPECT_GE ((float) inkRows, 2.0f * capitalHeight - 1.0f); // rows of the double-size picture, less one for the edges
    }
}

INSTANTIATE_TEST_SUITE_P (Views, BackgroundCaptions, ::testing::Values (layout::View::overview, layout::View::bandView),
                          [] (const auto& row) { return row.param == layout::View::overview ? std::string ("Overview") : std::string ("BandView"); });

// The knobs as the editor draws them, each at its place in the window: between the rings of any
// two (their pixels at least half covered) at least 3 pixels of panel, at 1x, in both views.
class KnobRings : public ::testing::TestWithParam<layout::View> {};

TEST_P (KnobRings, KeepThreePixelsOfPanelBetweenThem)
{
    const auto view = GetParam();
    constexpr int w = layout::windowWidth, h = layout::windowHeight;
    FerrowaveLookAndFeel small;
    FerrowaveLookAndFeelBig big;
    juce::Slider slider;

    struct Knob { juce::Rectangle<int> bounds; PictureLookAndFeel* lookAndFeel; };
    std::vector<Knob> knobs { { layout::releaseKnob (w, h), &small }, { layout::gateKnob (view, w, h), &small },
                              { layout::compMixKnob (w, h), &small }, { layout::satMixKnob (view, w, h), &small } };
    if (view == layout::View::bandView)
        for (int band = 0; band < layout::numBands; ++band)
        {
            knobs.push_back ({ layout::compKnob (band, w, h), &big });
            knobs.push_back ({ layout::satKnob (band, w, h), &big });
        }

    // The outline of each ring: its covered pixels that have an uncovered neighbour.
    std::vector<std::vector<juce::Point<int>>> outlines;
    for (const auto& knob : knobs)
    {
        juce::Image drawn (juce::Image::ARGB, w, h, true);
        {
            // As the knob's slider draws it: in its own coordinates, starting at 0.
            juce::Graphics g (drawn);
            const auto b = knob.bounds;
            g.setOrigin (b.getPosition());
            knob.lookAndFeel->drawRotarySlider (g, 0, 0, b.getWidth(), b.getHeight(), 0.5f, 0.0f, 1.0f, slider);
        }
        const auto covered = [&drawn] (int x, int y)
        {
            return x >= 0 && y >= 0 && x < drawn.getWidth() && y < drawn.getHeight() && drawn.getPixelAt (x, y).getAlpha() >= 128;
        };
        auto& outline = outlines.emplace_back();
        for (int y = knob.bounds.getY() - 4; y < knob.bounds.getBottom() + 4; ++y)
            for (int x = knob.bounds.getX() - 4; x < knob.bounds.getRight() + 4; ++x)
                if (covered (x, y) && ! (covered (x - 1, y) && covered (x + 1, y) && covered (x, y - 1) && covered (x, y + 1)))
                    outline.push_back ({ x, y });
        ASSERT_FALSE (outline.empty()) << knob.bounds.toString();
    }

    for (size_t a = 0; a < knobs.size(); ++a)
        for (size_t b = a + 1; b < knobs.size(); ++b)
        {
            float nearest = 1.0e9f;
            for (const auto p : outlines[a])
                for (const auto q : outlines[b])
                    nearest = std::min (nearest, p.toFloat().getDistanceFrom (q.toFloat()));
            // Pixels in between: one fewer than the distance between the two nearest centres.
            EXPECT_GE (nearest - 1.0f, 3.0f) << knobs[a].bounds.toString() << " and " << knobs[b].bounds.toString();
        }
}

INSTANTIATE_TEST_SUITE_P (Views, KnobRings, ::testing::Values (layout::View::overview, layout::View::bandView),
                          [] (const auto& row) { return row.param == layout::View::overview ? std::string ("Overview") : std::string ("BandView"); });
