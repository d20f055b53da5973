/*
 * Paints the plug-in's artwork in code with JUCE graphics and encodes it as image files.
 * drawBackground builds a window-sized panel for each view, then draws the captions that
 * backgroundCaptions places against the layout rectangles. drawKnobFilmstrip, drawButton,
 * drawMeterTexture and drawAppIcon each draw one picture. For each of its sizes, a picture is
 * drawn in window units under a scale transform. generateAll calls these at scale 1, and again at
 * largestScale for the meter texture, the knobs and the buttons. It encodes each as JPEG or PNG by
 * file extension, tagged with its Picture id and scale. drawContactSheet lays the scale-1 results
 * from generateAll onto one sheet for inspection.
 */
#include "tools/artwork/ArtworkPainter.h"

#include "resources/EmbeddedFonts.h"

namespace ferrowave::artwork
{

// One label per boundary between adjacent bands, read as crossoverLabels[k - 1] for boundaries k =
// 1 .. numBands - 1.
const char* const crossoverLabels[7] { "73 Hz", "150 Hz", "450 Hz", "950 Hz", "2.2 kHz", "4.1 kHz", "7.7 kHz" };

namespace
{
    using layout::View;
    // Window size in layout units; backgrounds are rendered at twice these dimensions, the other
    // pictures at their own frame sizes times a scale.
    constexpr int w = layout::windowWidth, h = layout::windowHeight;
    constexpr float twoPi = juce::MathConstants<float>::twoPi;

    // The pointer's colour: warm red-orange, the one saturated colour of the knobs.
    const juce::Colour pointerColour (0xffff5a36);
    // Captions tied to a control use captionColour; frequency labels and the two section titles
    // use accentColour (see drawBackground).
    const juce::Colour captionColour (0xffd6d1c7);
    const juce::Colour accentColour (0xffe8a25c);

    // Builds a font from one of the embedded typefaces at the given height, so all text uses the
    // bundled fonts.
    juce::Font font (juce::Typeface::Ptr typeface, float height)
    {
        return juce::Font (typeface).withHeight (height);
    }

    /** Point at radius r and angle a (clockwise from straight up) around (cx, cy). */
    juce::Point<float> polar (float cx, float cy, float r, float a) noexcept
    {
        // Screen y grows downward, hence the minus on the cosine. a = 0 gives (cx, cy - r),
        // straight up; a = pi/2 gives (cx + r, cy), to the right.
        return { cx + r * std::sin (a), cy - r * std::cos (a) };
    }

    //==========================================================================
    /** A metal cap in a ribbed black ring (large) or a dark cap in a thin light ring (small),
        centred in a size x size frame, with its pointer at `angle`. */
    void drawKnob (juce::Graphics& g, float size, float angle, bool large)
    {
        // c is the centre of the size x size frame. outer is half the designed disc diameter, so
        // the disc can be smaller than the frame and leave room for the shadow.
        const float c = size * 0.5f;
        const float outer = 0.5f * (large ? largeKnobDisc : smallKnobDisc);

        // Soft drop shadow under the whole knob.
        g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (0.55f), c, c + 1.5f,
                                                 juce::Colours::transparentBlack, c, c + outer + 1.5f, true));
        // A radial gradient (the final true) centred 1.5 below the knob centre fades to
        // transparent at outer + 1.5. Filling the whole frame shifted 1.5 down lets the shadow
        // spread just past the disc edge.
        g.fillEllipse (0.0f, 1.5f, size, size);

        if (large)
        {
            // Ribbed black ring: a dark body with ribs that turn with the knob.
            const float ringInner = outer * 0.70f;
            // Vertical gradient from the disc's top edge to its bottom edge, lighter above,
            // matching light from the top.
            g.setGradientFill (juce::ColourGradient (juce::Colour (0xff3a3b3e), c, c - outer,
                                                     juce::Colour (0xff0b0b0c), c, c + outer, false));
            g.fillEllipse (c - outer, c - outer, 2.0f * outer, 2.0f * outer);

            // 36 ribs, one every 10 degrees. Each is offset by angle, so the ribs turn with the
            // pointer from frame to frame.
            constexpr int ribs = 36;
            for (int i = 0; i < ribs; ++i)
            {
                const float a = angle + twoPi * (float) i / (float) ribs;
                juce::Path rib;
                // half is 22% of the rib spacing: 2pi / 36 is about 0.1745 rad, so half is about
                // 0.0384 rad. The inner corners use 0.8 of it, so each rib narrows toward the cap.
                const float half = twoPi / (float) ribs * 0.22f;
                rib.startNewSubPath (polar (c, c, ringInner + 1.0f, a - half * 0.8f));
                rib.lineTo (polar (c, c, outer - 1.0f, a - half));
                rib.lineTo (polar (c, c, outer - 1.0f, a + half));
                rib.lineTo (polar (c, c, ringInner + 1.0f, a + half * 0.8f));
                rib.closeSubPath();
                // Ribs facing the light (upper left) catch more of it.
                const float light = 0.5f + 0.5f * std::cos (a + juce::MathConstants<float>::pi * 0.25f);
                // cos(a + pi/4) is 1 at a = -pi/4, the upper left in polar's convention, and -1 at
                // the lower right, so light runs 1 down to 0. Each rib is blended up to 60% of the
                // way toward the lighter grey.
                g.setColour (juce::Colour (0xff4a4b4f).interpolatedWith (juce::Colour (0xff8d8f94), light * 0.6f));
                g.fillPath (rib);
            }
            g.setColour (juce::Colours::black);
            // A one-unit black outline closes the ring at the disc edge over the rib ends.
            g.drawEllipse (c - outer, c - outer, 2.0f * outer, 2.0f * outer, 1.0f);

            // Brushed metal cap: light from the upper left, fine concentric lathe marks.
            const float cap = ringInner - 1.0f;
            g.setColour (juce::Colours::black.withAlpha (0.7f));
            // This box is 2 cap + 2 square starting at y = c - cap, so it is centred at (c, c +
            // 1). It shows as a dark edge one unit wider than the cap, heaviest below it.
            g.fillEllipse (c - cap - 1.0f, c - cap, 2.0f * cap + 2.0f, 2.0f * cap + 2.0f);
            g.setGradientFill (juce::ColourGradient (juce::Colour (0xfff1f1f0), c - cap * 0.6f, c - cap * 0.7f,
                                                     juce::Colour (0xff7c7f84), c + cap * 0.7f, c + cap * 0.8f, false));
            g.fillEllipse (c - cap, c - cap, 2.0f * cap, 2.0f * cap);
            // Lathe rings every 1.6 units from just inside the cap edge to radius 2. Alpha varies
            // between 0.06 and 0.11 with the fractional part of r * 7.3, so neighbouring rings
            // differ in strength the same way in every frame.
            for (float r = cap - 1.5f; r > 2.0f; r -= 1.6f)
            {
                g.setColour (juce::Colours::white.withAlpha (0.06f + 0.05f * std::fmod (r * 7.3f, 1.0f)));
                g.drawEllipse (c - r, c - r, 2.0f * r, 2.0f * r, 0.6f);
            }
            g.setColour (juce::Colours::white.withAlpha (0.5f));
            // Light rim inset half a unit, so the 0.8-wide stroke stays inside the cap.
            g.drawEllipse (c - cap + 0.5f, c - cap + 0.5f, 2.0f * cap - 1.0f, 2.0f * cap - 1.0f, 0.8f);

            juce::Path pointer;
            // The pointer runs from 30% to 88% of the cap radius, leaving the centre and the rim
            // clear.
            pointer.startNewSubPath (polar (c, c, cap * 0.30f, angle));
            pointer.lineTo (polar (c, c, cap * 0.88f, angle));
            g.setColour (juce::Colours::black.withAlpha (0.35f));
            // The wider translucent black stroke goes down first, so the coloured stroke on top
            // shows a dark edge around it; reversing the order would hide the colour.
            g.strokePath (pointer, juce::PathStrokeType (4.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
            g.setColour (pointerColour);
            g.strokePath (pointer, juce::PathStrokeType (3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        }
        else
        {
            // Thin light ring around a dark, slightly domed cap.
            g.setColour (juce::Colour (0xff0a0a0b));
            g.fillEllipse (c - outer, c - outer, 2.0f * outer, 2.0f * outer);
            // The ring sits 2 units inside the black disc's edge, and the cap another 2.5 inside
            // the ring.
            const float ring = outer - 2.0f;
            g.setColour (juce::Colour (0xffcfd0d2));
            g.drawEllipse (c - ring, c - ring, 2.0f * ring, 2.0f * ring, 1.2f);

            const float cap = ring - 2.5f;
            g.setGradientFill (juce::ColourGradient (juce::Colour (0xff4a4c51), c - cap * 0.5f, c - cap * 0.7f,
                                                     juce::Colour (0xff17181a), c + cap * 0.5f, c + cap * 0.8f, false));
            g.fillEllipse (c - cap, c - cap, 2.0f * cap, 2.0f * cap);
            g.setColour (juce::Colours::white.withAlpha (0.12f));
            g.drawEllipse (c - cap + 0.5f, c - cap + 0.5f, 2.0f * cap - 1.0f, 2.0f * cap - 1.0f, 0.8f);

            juce::Path pointer;
            // Small knobs draw the pointer from 35% to 92% of the cap radius, with no dark outline
            // stroke beneath it.
            pointer.startNewSubPath (polar (c, c, cap * 0.35f, angle));
            pointer.lineTo (polar (c, c, cap * 0.92f, angle));
            g.setColour (pointerColour);
            g.strokePath (pointer, juce::PathStrokeType (2.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        }
    }

    //==========================================================================
    void drawCaption (juce::Graphics& g, const Caption& caption, const juce::Font& f, juce::Colour colour)
    {
        g.setColour (colour);
        g.setFont (f);
        // One line at most, with a minimum horizontal scale of 1.0, so the text is centred in its
        // area and not squeezed to fit.
        g.drawFittedText (caption.text, caption.area, juce::Justification::centred, 1, 1.0f);
    }

    /** A recessed well just outside a control's area: darker than the panel, with a faint lower lip. */
    void drawWell (juce::Graphics& g, juce::Rectangle<int> area, float corner, float margin)
    {
        // The well extends margin units beyond the control on every side. Its lip is a faint white
        // outline shifted half a unit down.
        const auto r = area.toFloat().expanded (margin);
        g.setColour (juce::Colour (0xff0d0e10));
        g.fillRoundedRectangle (r, corner);
        g.setColour (juce::Colours::white.withAlpha (0.06f));
        g.drawRoundedRectangle (r.translated (0.0f, 0.5f), corner, 0.5f);
    }

    juce::Rectangle<int> captionAbove (juce::Rectangle<int> control, int width, int height = 10)
    {
        // Centred horizontally on the control, with its bottom edge 2 units above the control's
        // top. For a control at y = 100 and the default height 10, the caption spans y 88 to 98.
        return { control.getCentreX() - width / 2, control.getY() - height - 2, width, height };
    }

    juce::Rectangle<int> captionLeftOf (juce::Rectangle<int> control, int width, int height = 10)
    {
        // The right edge is 3 units left of the control, vertically centred on it and then moved
        // 14 units down. For a control centred at y = 200 and height 10, the top is 200 - 5 + 14 =
        // 209.
        return { control.getX() - width - 3, control.getCentreY() - height / 2 + 14, width, height };
    }
}

float knobPointerAngle (int frame) noexcept
{
    // The pointer sweeps 270 degrees: frame 0 is at -135 degrees, the last frame at +135, with 0
    // meaning straight up in polar's convention. Frame (knobFrames - 1) / 2, when that is whole,
    // points straight up.
    return juce::degreesToRadians (-135.0f + 270.0f * (float) frame / (float) (knobFrames - 1));
}

//==============================================================================
std::vector<Caption> backgroundCaptions (View view)
{
    // Each Caption holds its text, the area to draw in and the control it labels. It may also set
    // a font height. An empty control rectangle marks captions not tied to a control.
    std::vector<Caption> captions;
    const auto release = layout::releaseKnob (w, h);
    const auto gate = layout::gateKnob (view, w, h);
    const auto compMix = layout::compMixKnob (w, h);
    const auto satMix = layout::satMixKnob (view, w, h);
    const auto in = layout::inputReadout (w, h), out = layout::outputReadout (w, h);

    // Fixed position in window units. Its empty control rectangle makes drawBackground treat it,
    // like LUFS, as a left-aligned subtitle.
    captions.push_back ({ "EIGHT-BAND DYNAMICS  /  SATURATION", { 196, 14, 210, 12 }, {} });
    captions.push_back ({ "LUFS", { out.getRight() + 2, 15, 30, 17 }, {} });
    captions.push_back ({ "RELEASE", captionAbove (release, 60), release });
    captions.push_back ({ "GATE", captionAbove (gate, 60), gate });
    // The same knob is labelled DYN MIX in the overview and COMP MIX in the band view.
    captions.push_back ({ view == View::overview ? "DYN MIX" : "COMP MIX", captionAbove (compMix, 56), compMix });
    captions.push_back ({ "SAT MIX", captionLeftOf (satMix, 52), satMix });
    captions.push_back ({ "IN", { in.getX(), 2, in.getWidth(), 10 }, in });
    captions.push_back ({ "OUT", { out.getX(), 2, out.getWidth(), 10 }, out });

    if (view == View::overview)
    {
        // Across the top edge of the meter, centred on each boundary between two bands.
        const auto m = layout::meter (view, w, h);
        for (int k = 1; k < layout::numBands; ++k)
        {
            // The overview spaces the labels evenly across the meter's width. For a meter at x = 0
            // with width 640 and eight bands, k = 1 gives x = 80, and the 48-wide label is centred
            // there, 12 units above the meter.
            const int x = m.getX() + (int) std::lround ((double) m.getWidth() * k / layout::numBands);
            captions.push_back ({ crossoverLabels[k - 1], { x - 24, m.getY() - 12, 48, 10 }, {} });
        }
    }
    else
    {
        const auto firstComp = layout::compKnob (0, w, h), firstSat = layout::satKnob (0, w, h);
        // These two get a 9.5 font height and are picked out as titles by their exact text, both
        // in captionFont and in drawBackground.
        captions.push_back ({ "COMPRESSION", { 230, firstComp.getY() - 15, 190, 12 }, {}, 9.5f });
        captions.push_back ({ "SATURATION", { 230, firstSat.getBottom() + 4, 190, 12 }, {}, 9.5f });

        // Between the band columns, just above the meter strip, where two knobs leave a gap.
        const auto m = layout::meter (view, w, h);
        for (int k = 1; k < layout::numBands; ++k)
        {
            // In the band view a boundary is the midpoint of the two neighbouring compressor
            // knobs' centres, not a fraction of the meter width. Integer division drops any half
            // unit.
            const int x = (layout::compKnob (k - 1, w, h).getCentreX() + layout::compKnob (k, w, h).getCentreX()) / 2;
            captions.push_back ({ crossoverLabels[k - 1], { x - 18, m.getY() - 11, 36, 9 }, {} });
        }
    }
    return captions;
}

juce::Font captionFont (const Caption& caption)
{
    // This text test must match the one in drawBackground, or a title would get the wrong font or
    // colour.
    const bool title = caption.text == "COMPRESSION" || caption.text == "SATURATION";
    return font (title ? fonts::lexendExaSemiBold() : fonts::interBold(), caption.fontHeight);
}

juce::Image drawBackground (View view)
{
    // RGB with no alpha, because the panel is opaque and is stored as JPEG. The 2x transform lets
    // drawing in window units fill the double-size image.
    juce::Image image (juce::Image::RGB, 2 * w, 2 * h, true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (2.0f));

    // The panel: dark graphite, a touch lighter at the top.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff2a2c30), 0.0f, 0.0f, juce::Colour (0xff1a1b1e), 0.0f, (float) h, false));
    g.fillAll();
    // Faint horizontal brushing across the panel.
    juce::Random grain (view == View::overview ? 17 : 29);
    // Brushing starts at y = 40, below the 36-unit title strip and its divider line, and repeats
    // every 2 units.
    for (int y = 40; y < h; y += 2)
    {
        g.setColour (juce::Colours::white.withAlpha (0.008f + 0.012f * grain.nextFloat()));
        g.fillRect (0.0f, (float) y, (float) w, 0.5f);
    }

    // Title strip with the name and the loudness read-outs.
    g.setColour (juce::Colour (0xff121315));
    g.fillRect (0, 0, w, 36);
    g.setColour (juce::Colour (0xff3b3d42));
    g.fillRect (0.0f, 36.0f, (float) w, 0.5f);
    g.setColour (juce::Colour (0xfff0ebe2));
    g.setFont (font (fonts::lexendExaSemiBold(), 17.0f));
    g.drawText ("FERROWAVE", 15, 7, 200, 24, juce::Justification::centredLeft, false);

    drawWell (g, layout::inputReadout (w, h), 2.0f, 1.5f);
    drawWell (g, layout::outputReadout (w, h), 2.0f, 1.5f);

    const auto m = layout::meter (view, w, h);
    if (view == View::bandView)
    {
        // The strip behind the small meter is darkened across the whole width.
        g.setColour (juce::Colours::black.withAlpha (0.45f));
        // In the band view, a band 3 units taller than the meter at each edge is darkened across
        // the full width before the meter's well is drawn over it.
        g.fillRect (0, m.getY() - 3, w, m.getHeight() + 6);
    }
    drawWell (g, m, 3.0f, 2.5f);

    // Each knob sits in a shallow dark well, a little wider than its disc as the editor draws it.
    auto knobWell = [&g] (juce::Rectangle<int> knob, bool large)
    {
        // Where the editor draws the knob: its slider hands the look-and-feel its own bounds,
        // which start at 0, and the frame's rounding depends on where the bounds start.
        const auto frame = (layout::knobFrame (knob.withZeroOrigin()) + knob.getPosition()).toFloat();
        // Scales the designed disc-to-frame ratio to the frame's actual width. If the frame is
        // largeKnobFrame wide, disc equals largeKnobDisc, and the well is 4 units wider than that.
        const float disc = (large ? largeKnobDisc / (float) largeKnobFrame : smallKnobDisc / (float) smallKnobFrame) * frame.getWidth();
        g.setColour (juce::Colours::black.withAlpha (0.35f));
        g.fillEllipse (juce::Rectangle<float> (disc + 4.0f, disc + 4.0f).withCentre (frame.getCentre()));
    };
    // The four small knobs get wells in both views. The per-band large knobs appear only in the
    // band view.
    for (auto knob : { layout::releaseKnob (w, h), layout::gateKnob (view, w, h), layout::compMixKnob (w, h), layout::satMixKnob (view, w, h) })
        knobWell (knob, false);
    if (view == View::bandView)
        for (int k = 0; k < layout::numBands; ++k)
        {
            knobWell (layout::compKnob (k, w, h), true);
            knobWell (layout::satKnob (k, w, h), true);
        }

    for (const auto& caption : backgroundCaptions (view))
    {
        // Captions fall into three kinds. Frequency labels end in Hz, titles are matched by text,
        // and subtitles are the rest with no control. Subtitles are drawn left-aligned with plain
        // drawText; the others are fitted and centred.
        const bool frequency = caption.text.endsWith ("Hz");
        const bool title = caption.text == "COMPRESSION" || caption.text == "SATURATION";
        const bool subtitle = caption.control.isEmpty() && ! frequency && ! title;
        const auto colour = frequency || title ? accentColour : (subtitle ? juce::Colour (0xff8e8a84) : captionColour);
        if (subtitle)
        {
            g.setColour (colour);
            g.setFont (captionFont (caption));
            g.drawText (caption.text, caption.area, juce::Justification::centredLeft, false);
        }
        else
        {
            drawCaption (g, caption, captionFont (caption), colour);
        }
    }
    return image;
}

//==============================================================================
juce::Image drawKnobFilmstrip (bool large, int scale)
{
    // Frames are stacked top to bottom, each size x size, knobFrames in all. The ARGB image starts
    // cleared, so everything outside the discs stays transparent.
    const int size = large ? largeKnobFrame : smallKnobFrame;
    juce::Image strip (juce::Image::ARGB, scale * size, scale * size * knobFrames, true);
    juce::Graphics g (strip);
    g.addTransform (juce::AffineTransform::scale ((float) scale));
    for (int frame = 0; frame < knobFrames; ++frame)
    {
        // The saved state restores clip and origin after each frame, so the offsets don't
        // accumulate. The clip, set before the origin moves, stops one frame's shadow spilling
        // into the next.
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (0, frame * size, size, size);
        g.setOrigin (0, frame * size);
        drawKnob (g, (float) size, knobPointerAngle (frame), large);
    }
    return strip;
}

juce::Image drawButton (bool large, bool on, int scale)
{
    // The large key's off picture is one pixel larger each way, as the look-and-feel expects.
    const int width = large ? (on ? 86 : 87) : 69;
    const int height = large ? (on ? 30 : 31) : 50;
    juce::Image image (juce::Image::ARGB, scale * width, scale * height, true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale ((float) scale));

    // The body is inset 1 unit on each side and at the top, and 1.5 at the bottom, leaving room
    // for the shadow drawn one unit lower.
    const auto body = juce::Rectangle<float> (1.0f, 1.0f, (float) width - 2.0f, (float) height - 2.5f);
    const float corner = large ? 4.0f : 6.0f;
    g.setColour (juce::Colours::black.withAlpha (0.6f));
    g.fillRoundedRectangle (body.translated (0.0f, 1.0f), corner);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff3a3c41), 0.0f, body.getY(),
                                             juce::Colour (0xff1b1c1f), 0.0f, body.getBottom(), false));
    g.fillRoundedRectangle (body, corner);
    g.setColour (juce::Colours::white.withAlpha (0.10f));
    g.drawRoundedRectangle (body.reduced (0.5f), corner, 1.0f);
    g.setColour (juce::Colours::black);
    g.drawRoundedRectangle (body, corner, 0.8f);

    // The LED at the right end: lit red with a glow, or dark with a faint reflection.
    const float ledRadius = large ? 3.5f : 4.5f;
    // The LED's centre sits 11 (large) or 13 (small) units left of the body's right edge, on its
    // vertical centre.
    const juce::Point<float> led (body.getRight() - (large ? 11.0f : 13.0f), body.getCentreY());
    if (on)
    {
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xccff2a1f), led.x, led.y,
                                                 juce::Colour (0x00ff2a1f), led.x + ledRadius * 2.6f, led.y, true));
        // The glow's radius is 2.6 LED radii, and the ellipse's diameter of 5.2 radii matches it.
        // For the large key, with a radius of 3.5, the glow reaches 9.1 units from the centre.
        g.fillEllipse (led.x - ledRadius * 2.6f, led.y - ledRadius * 2.6f, ledRadius * 5.2f, ledRadius * 5.2f);
        g.setColour (juce::Colour (0xffff3b2a));
        g.fillEllipse (led.x - ledRadius, led.y - ledRadius, 2.0f * ledRadius, 2.0f * ledRadius);
        g.setColour (juce::Colour (0xffffc0b0));
        // A small highlight offset up and left of the LED centre suggests a dome. The off state
        // repeats it in faint white.
        g.fillEllipse (led.x - ledRadius * 0.45f, led.y - ledRadius * 0.55f, ledRadius * 0.7f, ledRadius * 0.6f);
    }
    else
    {
        g.setColour (juce::Colour (0xff2a1412));
        g.fillEllipse (led.x - ledRadius, led.y - ledRadius, 2.0f * ledRadius, 2.0f * ledRadius);
        g.setColour (juce::Colours::white.withAlpha (0.12f));
        g.fillEllipse (led.x - ledRadius * 0.45f, led.y - ledRadius * 0.55f, ledRadius * 0.7f, ledRadius * 0.6f);
    }
    g.setColour (juce::Colours::black);
    // The black outline is drawn in both states, so the LED keeps the same edge lit or dark.
    g.drawEllipse (led.x - ledRadius, led.y - ledRadius, 2.0f * ledRadius, 2.0f * ledRadius, 0.8f);
    return image;
}

juce::Image drawMeterTexture (int scale)
{
    // The grain is per pixel of the picture, so the double-size texture is as fine on a 2x display.
    const int size = 341 * scale;
    juce::Image image (juce::Image::ARGB, size, size, true);
    {
        // The Graphics object lives in its own block, so drawing is finished before the BitmapData
        // below edits the pixels directly.
        juce::Graphics g (image);
        // Pastel pink to powder blue, with a mint glow off centre.
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xfff2cfdc), 0.0f, 0.0f, juce::Colour (0xffcadff0), (float) size, (float) size, false));
        g.fillAll();
        // A radial glow from 62% across and 40% down, reaching transparent at a radius of 0.55 of
        // the size.
        g.setGradientFill (juce::ColourGradient (juce::Colour (0x88d4f0dc), (float) size * 0.62f, (float) size * 0.4f, juce::Colour (0x00d4f0dc), (float) size * 0.62f, (float) size * 0.95f, true));
        g.fillAll();
    }
    // Fine grain: a few levels of deterministic noise per pixel.
    juce::Random grain (scale == 1 ? 341 : 682);
    // Seeded per scale, so each texture is identical on every run.
    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
        {
            const auto colour = pixels.getPixelColour (x, y);
            // nextInt (13) gives 0 to 12, so n runs from -6 to +6. The same shift goes onto red,
            // green and blue, keeping the grain grey, and jlimit clamps it; for example, 252 + 6
            // becomes 255.
            const int n = grain.nextInt (13) - 6;
            auto shift = [n] (juce::uint8 v) { return (juce::uint8) juce::jlimit (0, 255, (int) v + n); };
            // Alpha is forced to 255, so the texture is fully opaque.
            pixels.setPixelColour (x, y, juce::Colour (shift (colour.getRed()), shift (colour.getGreen()), shift (colour.getBlue()), (juce::uint8) 255));
        }
    return image;
}

//==============================================================================
juce::Image drawAppIcon (int size)
{
    juce::Image image (juce::Image::ARGB, size, size, true);
    juce::Graphics g (image);
    // Drawn on a 256-unit square whatever the size, so every size shows the same picture.
    g.addTransform (juce::AffineTransform::scale ((float) size / 256.0f));

    // The panel as a rounded square with a soft shadow, lit from above like the window.
    const juce::Rectangle<float> body (12.0f, 12.0f, 232.0f, 230.0f);
    // The panel is drawn twice, shadow first: a translucent black copy 3 units lower, then the
    // gradient body over it.
    constexpr float corner = 46.0f;
    g.setColour (juce::Colours::black.withAlpha (0.45f));
    g.fillRoundedRectangle (body.translated (0.0f, 3.0f), corner);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff2e3035), 0.0f, body.getY(),
                                             juce::Colour (0xff17181b), 0.0f, body.getBottom(), false));
    g.fillRoundedRectangle (body, corner);
    g.setColour (juce::Colours::white.withAlpha (0.10f));
    // The highlight is inset 1.5 units with a matching smaller corner radius, so it follows the
    // body's curve.
    g.drawRoundedRectangle (body.reduced (1.5f), corner - 1.5f, 2.0f);

    // The meter's recessed well.
    const juce::Rectangle<float> well (36.0f, 42.0f, 184.0f, 172.0f);
    g.setColour (juce::Colour (0xff0d0e10));
    g.fillRoundedRectangle (well, 16.0f);
    g.setColour (juce::Colours::white.withAlpha (0.07f));
    g.drawRoundedRectangle (well.translated (0.0f, 1.0f), 16.0f, 1.5f);

    // Eight bands in the meter's hues: mid rising from the centre line, side mirrored below,
    // shorter and dimmer, as the overview draws them.
    constexpr float centre = 128.0f, left = 50.0f, slot = 20.0f, barWidth = 13.0f, reach = 66.0f;
    // Bar heights as fractions of reach. The list gives eight values for an array of numBands
    // entries.
    constexpr float levels[layout::numBands] { 0.40f, 0.68f, 0.90f, 0.74f, 1.0f, 0.64f, 0.48f, 0.32f };
    for (int k = 0; k < layout::numBands; ++k)
    {
        // Each bar is centred in its 20-unit slot. Band 0 starts at 53.5, and band 7 at 193.5,
        // ending at 206.5, inside the well's right edge at 220.
        const float x = left + slot * (float) k + (slot - barWidth) * 0.5f;
        // The side bar is 55% of the mid bar. At band 4, mid is 66 and side is 36.3.
        const float mid = reach * levels[k], side = 0.55f * mid;
        // Mid hue falls by 1/13 per band from 0.65, and side hue rises by 1/21 from 0.72. At band
        // 7 the side hue is about 1.053, and subtracting its floor wraps it to about 0.053.
        const float midHue = 0.65f - (float) k / 13.0f, sideHue = 0.72f + (float) k / 21.0f;
        const auto midColour = juce::Colour::fromHSV (midHue, 0.8f, 1.0f, 1.0f);
        const auto sideColour = juce::Colour::fromHSV (sideHue - std::floor (sideHue), 0.8f, 0.9f, 0.75f);
        g.setGradientFill (juce::ColourGradient (midColour, 0.0f, centre - mid, midColour.withMultipliedBrightness (0.45f), 0.0f, centre, false));
        // Mid bars end 1.5 units above the centre line and side bars start 1.5 below it, leaving a
        // 3-unit gap. Each gradient darkens toward the centre line.
        g.fillRoundedRectangle (x, centre - mid, barWidth, mid - 1.5f, 3.0f);
        g.setGradientFill (juce::ColourGradient (sideColour.withMultipliedBrightness (0.45f), 0.0f, centre, sideColour, 0.0f, centre + side, false));
        g.fillRoundedRectangle (x, centre + 1.5f, barWidth, side - 1.5f, 3.0f);
    }

    // A sine driven into the saturator's tanh, across the bands in the knobs' pointer colour.
    juce::Path wave;
    constexpr int steps = 96;
    for (int i = 0; i <= steps; ++i)
    {
        const float t = (float) i / (float) steps;
        // Dividing by tanh(2.4) makes the clipped sine's peaks reach exactly 46 units either side
        // of the centre. It completes 1.5 cycles as x goes from 46 to 210.
        const float y = centre - 46.0f * std::tanh (2.4f * std::sin (twoPi * 1.5f * t)) / std::tanh (2.4f);
        const float x = 46.0f + 164.0f * t;
        if (i == 0)
            wave.startNewSubPath (x, y);
        else
            wave.lineTo (x, y);
    }
    const juce::PathStrokeType stroke (7.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    g.setColour (juce::Colours::black.withAlpha (0.5f));
    // An 11-unit black stroke under the 7-unit coloured one gives the wave a dark outline.
    g.strokePath (wave, juce::PathStrokeType (11.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.setColour (pointerColour);
    g.strokePath (wave, stroke);
    return image;
}

//==============================================================================
std::vector<GeneratedPicture> generateAll()
{
    std::vector<GeneratedPicture> pictures;
    // Each picture is encoded as soon as it is added. A name ending in .jpg is written as JPEG at
    // quality 0.92; any other name is written as PNG, keeping alpha.
    auto add = [&pictures] (Picture id, const juce::String& name, juce::Image image, int scale = 1)
    {
        GeneratedPicture picture { id, scale, name, image, {} };
        juce::MemoryOutputStream stream (picture.encoded, false);
        if (picture.fileName.endsWith (".jpg"))
        {
            juce::JPEGImageFormat jpeg;
            jpeg.setQuality (0.92f);
            jpeg.writeImageToStream (image, stream);
        }
        else
        {
            juce::PNGImageFormat().writeImageToStream (image, stream);
        }
        stream.flush();
        pictures.push_back (std::move (picture));
    };

    // Backgrounds are already drawn at twice window size, so they get no extra scaled copy.
    add (Picture::bandViewBackground, "background_bands.jpg", drawBackground (View::bandView));
    add (Picture::overviewBackground, "background_overview.jpg", drawBackground (View::overview));
    add (Picture::meterTexture, "meter_texture.png", drawMeterTexture());
    add (Picture::largeKnob, "knob_large.png", drawKnobFilmstrip (true));
    add (Picture::smallKnob, "knob_small.png", drawKnobFilmstrip (false));
    add (Picture::smallButtonOn, "button_small_on.png", drawButton (false, true));
    add (Picture::smallButtonOff, "button_small_off.png", drawButton (false, false));
    add (Picture::largeButtonOn, "button_large_on.png", drawButton (true, true));
    add (Picture::largeButtonOff, "button_large_off.png", drawButton (true, false));

    // The 2x entries reuse the same Picture ids. They are told apart by the scale stored with
    // each, which find in drawContactSheet checks.
    constexpr int s = largestScale;
    add (Picture::meterTexture, "meter_texture@2x.png", drawMeterTexture (s), s);
    add (Picture::largeKnob, "knob_large@2x.png", drawKnobFilmstrip (true, s), s);
    add (Picture::smallKnob, "knob_small@2x.png", drawKnobFilmstrip (false, s), s);
    add (Picture::smallButtonOn, "button_small_on@2x.png", drawButton (false, true, s), s);
    add (Picture::smallButtonOff, "button_small_off@2x.png", drawButton (false, false, s), s);
    add (Picture::largeButtonOn, "button_large_on@2x.png", drawButton (true, true, s), s);
    add (Picture::largeButtonOff, "button_large_off@2x.png", drawButton (true, false, s), s);
    return pictures;
}

juce::Image drawContactSheet (const std::vector<GeneratedPicture>& pictures)
{
    constexpr int sheetWidth = 1400, sheetHeight = 980;
    juce::Image sheet (juce::Image::RGB, sheetWidth, sheetHeight, true);
    juce::Graphics g (sheet);
    g.fillAll (juce::Colour (0xff505256));

    // Returns the scale-1 image for an id. If there is none, it asserts in debug builds and falls
    // back to the first picture, so the list must not be empty.
    auto find = [&pictures] (Picture id) -> const juce::Image& {
        for (const auto& p : pictures)
            if (p.id == id && p.scale == 1)
                return p.image;
        jassertfalse;
        return pictures.front().image;
    };

    // The two backgrounds at window size.
    g.drawImage (find (Picture::overviewBackground), 10, 10, w, h, 0, 0, 2 * w, 2 * h);
    // Each background image is 2w x 2h, so the whole source is drawn at half size to fill a w x h
    // slot.
    g.drawImage (find (Picture::bandViewBackground), 705, 10, w, h, 0, 0, 2 * w, 2 * h);

    // Knob frames 0, 16, 32 ... 128 of both filmstrips.
    int x = 10;
    // Every 16th frame, starting from frame 0.
    for (int frame = 0; frame < knobFrames; frame += 16)
    {
        // Each frame is read from the filmstrip at a step of 97 (large) or 65 (small) pixels down
        // the strip. The small knob is shifted 16 right, so both share a column.
        g.drawImage (find (Picture::largeKnob), x, 470, 97, 97, 0, frame * 97, 97, 97);
        g.drawImage (find (Picture::smallKnob), x + 16, 580, 65, 65, 0, frame * 65, 65, 65);
        // Columns are 105 units apart.
        x += 105;
    }

    // Buttons and the meter texture are drawn at their natural pixel size, with no scaling.
    g.drawImageAt (find (Picture::smallButtonOn), 980, 480);
    g.drawImageAt (find (Picture::smallButtonOff), 1060, 480);
    g.drawImageAt (find (Picture::largeButtonOn), 980, 550);
    g.drawImageAt (find (Picture::largeButtonOff), 1080, 550);
    g.drawImageAt (find (Picture::meterTexture), 10, 660);
    return sheet;
}

} // namespace ferrowave::artwork
