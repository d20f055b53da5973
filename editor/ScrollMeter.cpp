/*
 * Paints the band meter each tick from values the editor writes in, and turns mouse, key and
 * screen-reader gestures into change messages. paint() runs in a fixed order: it widens or relaxes
 * the dB scale, then smooths the current values into the trail rings. It then draws the chosen
 * view, advances the trail index, and draws the bypass overlay. Last come the frame and texture,
 * and the paint's own time is folded into a running average. The scale, smoothed values and trail
 * rings carry over between paints, so each paint builds on the ones before. The texture is decoded
 * once per scale and rescaled only when the size or display scale changes.
 */
#include "editor/ScrollMeter.h"

#include "resources/Artwork.h"
#include "resources/EmbeddedFonts.h"

#include <cmath>

namespace ferrowave
{

namespace
{
    // The scale covers every current value with this much to spare, and never less than
    // +3 dB to -6 dB; it relaxes back by this much per band and paint.
    constexpr float scaleMargin = 4.0f, minimumTop = 3.0f, minimumBottom = -6.0f, scaleRelax = 0.0002f;
    // Per paint, the displayed scale moves 1% of the way to its target and each smoothed value
    // moves halfway. A current value of -2 with a smoothed 0 gives -1, then -1.5, then -1.75.
    constexpr float displayFollow = 0.01f, valueSmoothing = 0.5f;

    const juce::Colour midTrailColour (0xff00e0ff), sideTrailColour (0xffff005c);

    // Fades the trails: entry i of 12 is weighted (i/12)^3, so the middle entry, i = 6, gets
    // 0.125.
    float cube (float x) noexcept { return x * x * x; }

    juce::uint8 alphaOf (float factor) noexcept
    {
        // The negated comparison also sends NaN to 0, since NaN > 0 is false.
        if (! (factor > 0.0f))
            return 0;
        // Factors above 1 are held at 255.
        return (juce::uint8) juce::jmin (255, juce::roundToInt (255.0f * factor));
    }

    juce::Font captionFont (const juce::Typeface::Ptr& typeface) { return juce::Font (typeface).withHeight (15.0f); }
}

ScrollMeter::ScrollMeter()
    : monoTypeface (fonts::notoSansMonoBold()),
      captionTypeface (fonts::lexendExaSemiBold())
{
    // Keyboard focus is what lets keyPressed receive space and return.
    setWantsKeyboardFocus (true);
}

//==============================================================================
void ScrollMeter::mouseMove (const juce::MouseEvent&) { hover = 1; }
// Hover only changes what the next paint draws; nothing is repainted here.
void ScrollMeter::mouseExit (const juce::MouseEvent&) { hover = 0; }
// A single press goes straight to the bypass gesture.
void ScrollMeter::mouseDown (const juce::MouseEvent&) { requestBypassToggle(); }
void ScrollMeter::mouseDoubleClick (const juce::MouseEvent&) { requestViewSwitch(); }

void ScrollMeter::requestBypassToggle()
{
    // The message carries no flag of its own; the editor tells it from a view switch by
    // doubleClicked still being 0.
    sendChangeMessage();
}

void ScrollMeter::requestViewSwitch()
{
    // The flag is set before the message goes out, so the editor sees it when it handles the
    // message.
    doubleClicked = 1;
    sendChangeMessage();
}

bool ScrollMeter::keyPressed (const juce::KeyPress& key)
{
    // Only the bare keys match, since a KeyPress compares modifiers too. Any other key returns
    // false and passes on to parent components.
    if (key == juce::KeyPress (juce::KeyPress::spaceKey))
        requestBypassToggle();
    else if (key == juce::KeyPress (juce::KeyPress::returnKey))
        requestViewSwitch();
    else
        return false;
    return true;
}

juce::String ScrollMeter::getSummary() const
{
    juce::StringArray parts;
    // Example: "Bypassed; Band A mid -1.2 dB, side 0.0 dB; Band B ...".
    parts.add (bypassed != 0 ? "Bypassed" : "Net gain change per band");
    const auto decibels = [] (float v) { return juce::String (v, 1) + " dB"; };
    for (int band = 0; band < numBands; ++band)
    {
        // Bands are lettered from 'A', so the eight bands read A to H.
        const juce::String name = juce::String ("Band ") + juce::String::charToString ((juce::juce_wchar) ('A' + band));
        // With fewer than two channels only the mid value is reported.
        if (channelCount >= 2)
            parts.add (name + " mid " + decibels (currentMid[(size_t) band]) + ", side " + decibels (currentSide[(size_t) band]));
        else
            parts.add (name + " " + decibels (currentMid[(size_t) band]));
    }
    return parts.joinIntoString ("; ");
}

namespace
{
    // Exposes the meter to screen readers as a group whose actions reuse the meter's own gesture
    // methods.
    class MeterAccessibility : public juce::AccessibilityHandler
    {
    public:
        explicit MeterAccessibility (ScrollMeter& m)
            : juce::AccessibilityHandler (m, juce::AccessibilityRole::group,
                                          juce::AccessibilityActions()
                                              .addAction (juce::AccessibilityActionType::press, [&m] { m.requestBypassToggle(); })
                                              .addAction (juce::AccessibilityActionType::toggle, [&m] { m.requestViewSwitch(); })),
              meter (m)
        {
        }

        // Rebuilt on each request, so the description follows the latest values the editor wrote.
        juce::String getDescription() const override { return meter.getSummary(); }

    private:
        ScrollMeter& meter;
    };
}

std::unique_ptr<juce::AccessibilityHandler> ScrollMeter::createAccessibilityHandler()
{
    return std::make_unique<MeterAccessibility> (*this);
}

//==============================================================================
juce::Colour ScrollMeter::hueColour (float hue) noexcept
{
    // The hue's fractional part is spread over six sectors. In each sector one channel ramps up or
    // down with f while the other two sit at 255 and 0. Hue 0.5 lands just past 3, in the fourth
    // sector, giving (0, 255, 255).
    const float s = (hue - std::floor (hue)) * 6.0000005f;
    const float f = s - std::floor (s);
    const auto up = (juce::uint8) std::nearbyint (255.0f * f);
    const auto down = (juce::uint8) std::nearbyint (255.0f - 255.0f * f);
    if (s < 1.0f) return juce::Colour ((juce::uint8) 255, up, (juce::uint8) 0);
    if (s < 2.0f) return juce::Colour (down, (juce::uint8) 255, (juce::uint8) 0);
    if (s < 3.0f) return juce::Colour ((juce::uint8) 0, (juce::uint8) 255, up);
    if (s < 4.0f) return juce::Colour ((juce::uint8) 0, down, (juce::uint8) 255);
    if (s < 5.0f) return juce::Colour (up, (juce::uint8) 0, (juce::uint8) 255);
    return juce::Colour ((juce::uint8) 255, (juce::uint8) 0, down);
}

juce::Colour ScrollMeter::bandColour (int band, bool side) noexcept
{
    // Example: mid band 0 has hue 0.65 and mid band 7 about 0.65 - 7/13 ≈ 0.112.
    const float hue = side ? 0.72f + (float) band * 0.0476190485f : 0.65f - (float) band * 0.0769230798f;
    // Side hues past 1 wrap: band 7's 0.72 + 7/21 ≈ 1.053 becomes 0.053.
    return hueColour (hue - std::floor (hue));
}

juce::String ScrollMeter::getScaleCaption() const
{
    // Truncated toward zero: a displayed range of 3 - (-6.4) = 9.4 reads "9dB scale (wet)".
    return juce::String ((int) (displayedTop - displayedBottom)) + "dB scale (wet)";
}

//==============================================================================
void ScrollMeter::updateScale()
{
    const bool stereo = channelCount >= 2;
    for (int k = 0; k < numBands; ++k)
    {
        const auto band = (size_t) k;
        // The relaxation runs once per band, eight times per paint, so the top falls 0.0016 dB per
        // paint, never below 3.
        scaleTop = std::max (scaleTop - scaleRelax, minimumTop);
        // A mid value of 1.5 pushes the top to 5.5; side values count only in stereo.
        if (currentMid[band] + scaleMargin > scaleTop)
            scaleTop = currentMid[band] + scaleMargin;
        if (stereo && currentSide[band] + scaleMargin > scaleTop)
            scaleTop = currentSide[band] + scaleMargin;

        // The bottom rises back toward -6 but never above it, then drops to any value minus the
        // margin: -8 gives -12.
        scaleBottom = std::min (scaleBottom + scaleRelax, minimumBottom);
        scaleBottom = std::min (scaleBottom, currentMid[band] - scaleMargin);
        if (stereo && currentSide[band] - scaleMargin < scaleBottom)
            scaleBottom = currentSide[band] - scaleMargin;
    }
    // The displayed edges chase the targets 1% per paint, so a jump of the top from 3 to 5.5 shows
    // first as 3.025.
    displayedTop += (scaleTop - displayedTop) * displayFollow;
    displayedBottom += (scaleBottom - displayedBottom) * displayFollow;
}

void ScrollMeter::paint (juce::Graphics& g)
{
    // Start of this paint's timing, later taken out of averagePaintTimeMs.
    const double start = juce::Time::getMillisecondCounterHiRes();
    const auto w = (float) getWidth(), h = (float) getHeight();
    const bool stereo = channelCount >= 2;

    // Read before updateScale changes it. With a bottom of -6 the low limit is -12, and with top 3
    // a value of 0 maps to 12/15 = 0.8.
    const float bottomBefore = displayedBottom;
    updateScale();
    const float top = displayedTop, lowLimit = 2.0f * bottomBefore;

    for (size_t k = 0; k < (size_t) numBands; ++k)
    {
        // Each band is smoothed and written into the slot at trailIndex. The side rings are
        // written only in stereo and drawn only then.
        smoothedMid[k] += (currentMid[k] - smoothedMid[k]) * valueSmoothing;
        trailMid[k][(size_t) trailIndex] = smoothedMid[k];
        if (stereo)
        {
            smoothedSide[k] += (currentSide[k] - smoothedSide[k]) * valueSmoothing;
            trailSide[k][(size_t) trailIndex] = smoothedSide[k];
        }
    }

    g.fillAll (juce::Colour (0xf2000000));

    // The scale caption sits right-aligned 6 px from the right edge, on baseline 15.
    if (hover != 0)
    {
        g.setFont (captionFont (captionTypeface));
        g.setColour (juce::Colour (0x80ffffff));
        g.drawSingleLineText (getScaleCaption(), (int) (w - 6.0f), 15, juce::Justification::right);
    }

    // The band view draws only its flat trails; the overview draws the waterfall first so its
    // trail lands in front.
    if (bandView != 0)
    {
        drawBandViewTrail (g, w, h, top, lowLimit);
    }
    else
    {
        if (hover != 0)
        {
            g.setFont (captionFont (captionTypeface));
            g.setColour (juce::Colour (0x80ffffff));
            g.drawSingleLineText ("Double-click for band controls", 7, (int) h - 5, juce::Justification::left);
        }
        drawWaterfall (g, w, h, top, lowLimit);
        drawOverviewTrail (g, w, h, top, lowLimit);
    }

    // Advanced after drawing, so the draw loops read from slot trailIndex + 1, the oldest, round
    // to trailIndex, just written.
    trailIndex = (trailIndex + 1) % trailLength;

    // The overlay covers the views but comes before drawFinish, so the frame and texture stay on
    // top of it.
    if (bypassed != 0)
    {
        g.fillAll (juce::Colour (0xbf000000));
        g.setFont (juce::Font (monoTypeface).withHeight (bandView != 0 ? 80.0f : 100.0f));
        g.setColour (juce::Colour (0x6633ffff));
        g.drawFittedText ("BYPASSED", getLocalBounds(), juce::Justification::centred, 1);
    }

    const double rescaling = drawFinish (g, w, h);

    // A paint that rescaled the texture (after a change of size or display scale) would push the
    // average up for a second of paints and slow the timer down for nothing: its rescaling is
    // left out.
    const double elapsed = juce::Time::getMillisecondCounterHiRes() - start - rescaling;
    // Weight 0.05: a 10 ms average followed by a 20 ms paint becomes 10.5.
    averagePaintTimeMs += (elapsed - averagePaintTimeMs) * 0.05;
}

void ScrollMeter::drawBandViewTrail (juce::Graphics& g, float w, float h, float top, float lowLimit)
{
    const bool stereo = channelCount >= 2;
    const float width = columnWidth (w);
    for (int i = 1; i <= trailLength; ++i)
    {
        // Step i = 12 is the newest, 5 px thick at alpha 153; i = 6 is 0.625 px at alpha 19.
        const float m = cube ((float) i / (float) trailLength);
        const float t = 5.0f * m;
        const auto alpha = (juce::uint8) (m > 0.0f ? juce::roundToInt (153.0f * m) : 0);
        // With trailIndex 3, i runs from slot 4 round to slot 3, the value this paint wrote.
        const auto s = (size_t) ((trailIndex + i) % trailLength);

        if (stereo)
        {
            g.setColour (sideTrailColour.withAlpha (alpha));
            for (int k = 0; k < numBands; ++k)
                g.fillRect (columnX (k, w), mapValue (trailSide[(size_t) k][s], top, lowLimit) * h - t / 2.0f, width, t);
        }
        g.setColour (midTrailColour.withAlpha (alpha));
        for (int k = 0; k < numBands; ++k)
            g.fillRect (columnX (k, w), (1.0f - mapValue (trailMid[(size_t) k][s], top, lowLimit)) * h - t / 2.0f, width, t);
    }

    // While hovering in stereo, the left corners darken behind an "M" at the top and an "S" at the
    // bottom.
    if (stereo && hover != 0)
    {
        const int corner = (int) (0.05f * w);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xcc000000), 0.0f, h,
                                                 juce::Colour (0x00000000), 0.03f * w, h - 0.03f * w, false));
        g.fillRect (0, (int) (h - 0.05f * w), corner, corner);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xcc000000), 0.0f, 0.0f,
                                                 juce::Colour (0x00000000), 0.03f * w, 0.03f * w, false));
        g.fillRect (0, 0, corner, corner);

        g.setFont (captionFont (captionTypeface));
        g.setColour (juce::Colour (0x8000e0ff));
        g.drawSingleLineText ("M", 6, 15, juce::Justification::left);
        g.setColour (juce::Colour (0x80ff005c));
        g.drawSingleLineText ("S", 6, (int) h - 4, juce::Justification::left);
    }
}

void ScrollMeter::drawWaterfall (juce::Graphics& g, float w, float h, float top, float lowLimit)
{
    const bool stereo = channelCount >= 2;
    const float width = columnWidth (w);
    // u grows with e from 0 to 0.975, and with it thickness, alpha and bar width. At e = 0 the bar
    // is invisible. At e = 20 it is 0.5 px at alpha 13; at e = 39 it is about 3.7 px at alpha 95
    // and 0.997 column widths wide.
    for (int e = 0; e < historyLength; ++e)
    {
        const float age = (float) e;
        const float u = 0.025f * age;
        const float t = 0.1f * age * u * u;
        const auto alpha = alphaOf (0.01f * age * u * u);
        const float barWidth = (0.003125f * age + 0.875f) * width;
        const auto entry = (size_t) ((historyWriteIndex + e + 1) % historyLength);

        for (int k = 0; k < numBands; ++k)
        {
            const auto* mid = historyMid[(size_t) k];
            // A band whose history pointer the editor has not set is skipped.
            if (mid == nullptr)
                continue;
            const float column = columnX (k, w);
            // At u = 0 bars are pulled toward the centre, to 0.875 of the column position plus
            // w/16, and reach their own column as u nears 1, giving the perspective.
            const float x = (0.875f * column + 0.0625f * w) * (1.0f - u) + column * u;

            if (stereo && historySide[(size_t) k] != nullptr)
            {
                // Each load is atomic on its own, but one paint may see entries from different
                // processor writes.
                const float v = historySide[(size_t) k][entry].load (std::memory_order_relaxed);
                // Clamped, so the waterfall stays inside the meter, which the trails are not.
                const float y = juce::jlimit (0.0f, 1.0f, mapValue (v, top, lowLimit));
                g.setColour (bandColour (k, true).withAlpha (alpha));
                // Far rows converge on a horizon at 80% of the height for side, and at 20% for mid
                // below.
                g.fillRect (x, (y * u + 0.8f * (1.0f - u)) * h - t / 2.0f, barWidth, t);
            }

            const float v = mid[entry].load (std::memory_order_relaxed);
            const float y = juce::jlimit (0.0f, 1.0f, mapValue (v, top, lowLimit));
            g.setColour (bandColour (k, false).withAlpha (alpha));
            g.fillRect (x, ((0.2f + 0.8f * u) - y * u) * h - t / 2.0f, barWidth, t);
        }
    }
}

void ScrollMeter::drawOverviewTrail (juce::Graphics& g, float w, float h, float top, float lowLimit)
{
    const bool stereo = channelCount >= 2;
    const float width = columnWidth (w);
    for (int j = 1; j <= trailLength; ++j)
    {
        const float m = cube ((float) j / (float) trailLength);
        // The overview trail grows to 6 px. Its alpha is 0.6*y + 0.4*m, so higher values glow
        // brighter: y 0.8 on the newest step gives 0.88, alpha 224.
        const float t = 6.0f * m;
        const auto s = (size_t) ((trailIndex + j) % trailLength);
        for (int k = 0; k < numBands; ++k)
        {
            if (stereo)
            {
                const float y = mapValue (trailSide[(size_t) k][s], top, lowLimit);
                g.setColour (bandColour (k, true).withAlpha (alphaOf (juce::jlimit (0.0f, 1.0f, 0.6f * y + 0.4f * m))));
                g.fillRect (columnX (k, w), y * h - t / 2.0f, width, t);
            }
            const float y = mapValue (trailMid[(size_t) k][s], top, lowLimit);
            g.setColour (bandColour (k, false).withAlpha (alphaOf (juce::jlimit (0.0f, 1.0f, 0.6f * y + 0.4f * m))));
            g.fillRect (columnX (k, w), (1.0f - y) * h - t / 2.0f, width, t);
        }
    }
}

double ScrollMeter::drawFinish (juce::Graphics& g, float w, float h)
{
    g.setGradientFill (juce::ColourGradient (juce::Colour (0x33ffffff), 0.0f, 0.0f,
                                             juce::Colour (0x00ffffff), 0.2f * h, 0.062f * h, false));
    // A faint gloss in the top-left corner.
    g.fillRect (4, 4, (int) (0.25f * h) - 8, (int) (0.65f * h) - 8);

    // The texture stretched over the meter, scaled once per size and display scale to the device
    // pixels it covers, from the double-size picture where a logical pixel covers more than one:
    // a plain blend per paint.
    double rescaling = 0.0;
    const float pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    // Device-pixel size, e.g. 400x200 at 1.5 gives 600x300; jmax keeps a zero-size meter at 1x1.
    const int textureWidth = juce::jmax (1, juce::roundToInt (w * pixelScale));
    const int textureHeight = juce::jmax (1, juce::roundToInt (h * pixelScale));
    const double start = juce::Time::getMillisecondCounterHiRes();
    const auto& texture = textureFor (pixelScale);
    // The pointer comparison catches a switch between the two textures[] slots as well as a change
    // of size.
    if (scaledTexture.getWidth() != textureWidth || scaledTexture.getHeight() != textureHeight || scaledFrom != &texture)
    {
        scaledFrom = &texture;
        // Cleared ARGB, so the texture's reduced alpha survives the scaling.
        scaledTexture = juce::Image (juce::Image::ARGB, textureWidth, textureHeight, true);
        juce::Graphics scaler (scaledTexture);
        scaler.drawImage (texture, 0, 0, textureWidth, textureHeight, 0, 0, texture.getWidth(), texture.getHeight());
        rescaling = juce::Time::getMillisecondCounterHiRes() - start;
    }
    // At 1x the scaled texture matches the meter pixel for pixel. Otherwise it is scaled by
    // w/textureWidth (400/600 at 1.5), undoing the device scale so each texture pixel meets one
    // device pixel.
    if (textureWidth == (int) w && textureHeight == (int) h)
        g.drawImageAt (scaledTexture, 0, 0);
    else
        g.drawImageTransformed (scaledTexture, juce::AffineTransform::scale (w / (float) textureWidth, h / (float) textureHeight));

    g.setColour (juce::Colour (0xff000000));
    // A 2-px black border, then grey bars over the left and right edges.
    g.drawRect (getLocalBounds(), 2);
    g.setColour (juce::Colour (0xff4c4c4c));
    g.fillRect (0.0f, 0.0f, 2.0f, h);
    g.fillRect (w - 2.0f, 0.0f, 2.0f, h);

    // Highlight lines: the top one fades out to the right, the bottom one fades in toward it.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xb2808080), 0.0f, 0.0f, juce::Colour (0x00808080), w, 0.0f, false));
    g.fillRect (4.0f, 2.0f, w - 8.0f, 2.0f);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0x00808080), 0.0f, 0.0f, juce::Colour (0x66808080), w, 0.0f, false));
    g.fillRect (4.0f, h - 2.0f, w - 6.0f, 2.0f);
    return rescaling;
}

const juce::Image& ScrollMeter::textureFor (float pixelScale)
{
    // The single-size picture is stretched over the meter at 1x by design, its grain part of the
    // look; on a display scaled up the double-size one keeps that grain as fine. Each is decoded
    // once, when first needed, and kept.
    const auto decode = [] (int scale)
    {
        const auto encoded = artwork::get (artwork::Picture::meterTexture, scale);
        auto texture = juce::ImageFileFormat::loadFrom (encoded.data, encoded.size);
        // The alpha is cut to 0.2 once at decode, so each paint only blends.
        texture.multiplyAllAlphas (0.2f);
        return texture;
    };
    // Any scale above 1, even 1.25, uses the double-size picture.
    const int index = pixelScale > 1.0f ? 1 : 0;
    if (! textures[index].isValid())
        textures[index] = decode (index == 0 ? 1 : artwork::largestScale);
    return textures[index];
}

} // namespace ferrowave
