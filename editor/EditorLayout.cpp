/*
 * Turns the window size into control bounds. Each function converts the size to float, multiplies
 * it by fixed fractions and passes the results to box, which truncates every coordinate. Global
 * knobs are squares of 0.08 w and band knobs squares of 0.123 w. Their y values are written as a
 * centre fraction of h minus half the side in w, so a knob stays centred on its row for any
 * aspect.
 */
#include "editor/EditorLayout.h"

namespace ferrowave::layout
{

namespace
{
    juce::Rectangle<int> box (float x, float y, float width, float height) noexcept
    {
        // Each value is truncated on its own: x = 13.7 and width = 50.6 become 13 and 50.
        return { (int) x, (int) y, (int) width, (int) height };
    }

    /** A global knob: a square of 0.08 w at (x, y). */
    juce::Rectangle<int> globalKnob (float x, float y, float w) noexcept
    {
        const float g = 0.08f * w;
        return box (x, y, g, g);
    }

    float bandKnobSize (float w) noexcept { return 0.123f * w; }
}

juce::Rectangle<int> meter (View view, int width, int height) noexcept
{
    const auto w = (float) width, h = (float) height;
    // At 685 x 441 the band view gives (13, 198, 659, 91) and the overview (13, 122, 659, 260).
    return view == View::bandView ? box (0.02f * w, 0.45f * h, 0.963f * w, 0.208f * h)
                                  : box (0.02f * w, 0.278f * h, 0.963f * w, 0.59f * h);
}

juce::Rectangle<int> releaseKnob (int width, int height) noexcept
{
    const auto w = (float) width, h = (float) height;
    // At 685 x 441: x = 15.755, y = 78.498 - 27.4 = 51.098 and side 54.8, giving (15, 51, 54, 54).
    return globalKnob (0.023f * w, 0.178f * h - 0.04f * w, w);
}

juce::Rectangle<int> gateKnob (View view, int width, int height) noexcept
{
    const auto w = (float) width, h = (float) height;
    // Along with the saturation mix knob, this knob moves between views: its left edge is 0.78 w
    // in the band view and 0.225 w in the overview.
    const float x = view == View::bandView ? 0.82f * w - 0.04f * w : 0.265f * w - 0.04f * w;
    return globalKnob (x, 0.178f * h - 0.04f * w, w);
}

juce::Rectangle<int> compMixKnob (int width, int height) noexcept
{
    const auto w = (float) width, h = (float) height;
    return globalKnob (0.916f * w, 0.178f * h - 0.04f * w, w);
}

juce::Rectangle<int> satMixKnob (View view, int width, int height) noexcept
{
    const auto w = (float) width, h = (float) height;
    // The band view centres the knob at 0.881 h and the overview at 0.938 h.
    const float y = view == View::bandView ? 0.881f * h - 0.04f * w : 0.938f * h - 0.04f * w;
    return globalKnob (0.916f * w, y, w);
}

juce::Rectangle<int> inputReadout (int width, int height) noexcept
{
    const auto w = (float) width, h = (float) height;
    return box (0.613f * w, 0.035f * h, 0.074f * w, 0.04f * h);
}

juce::Rectangle<int> outputReadout (int width, int height) noexcept
{
    const auto w = (float) width, h = (float) height;
    return box (0.693f * w, 0.035f * h, 0.074f * w, 0.04f * h);
}

juce::Rectangle<int> compKnob (int band, int width, int height) noexcept
{
    const auto w = (float) width, h = (float) height, b = bandKnobSize (w);
    // band indexes bandColumns directly, so it must be 0..numBands-1. At 685 x 441, band 0 gives
    // (16, 113, 84, 84).
    return box (bandColumns[band] * w, 0.352f * h - 0.0615f * w, b, b);
}

juce::Rectangle<int> satKnob (int band, int width, int height) noexcept
{
    const auto w = (float) width, h = (float) height, b = bandKnobSize (w);
    return box (bandColumns[band] * w, 0.751f * h - 0.0615f * w, b, b);
}

juce::Rectangle<int> soloButton (int band, int width, int height) noexcept
{
    const auto w = (float) width, h = (float) height;
    // Width scales with w and height with h, so the button is square only at some aspects: 36 x 23
    // at 685 x 441.
    return box (soloColumns[band] * w, 0.933f * h, 0.054f * w, 0.054f * h);
}

juce::Rectangle<int> knobFrame (juce::Rectangle<int> bounds) noexcept
{
    const float x = (float) bounds.getX(), y = (float) bounds.getY(), width = (float) bounds.getWidth(), height = (float) bounds.getHeight();
    // For bounds (15, 51, 54, 54): r = 26.5 and side = 52, and the origin (14.5, 50.5) truncates
    // to (14, 50).
    const float r = juce::jmin (width / 2.0f, height / 2.0f) - 0.5f;
    const int side = 2 * (int) r;
    return { (int) (x - 1.0f + width / 2.0f - r), (int) (y - 1.0f + height / 2.0f - r), side, side };
}

} // namespace ferrowave::layout
