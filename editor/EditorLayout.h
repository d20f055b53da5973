#pragma once

#include <juce_graphics/juce_graphics.h>

namespace ferrowave::layout
{

/** Where every control of the editor sits, as fractions of the window, for any window size.
    Coordinates are computed in single precision and truncated toward zero; where one product is
    subtracted from another, both are formed first. The editor lays itself out with these, and the
    artwork generator places the background captions with the same numbers. */

enum class View { overview, bandView };

constexpr int windowWidth = 685, windowHeight = 441;
constexpr int numBands = 8;

/** Left edge of band k's two knobs and of its solo button, as fractions of the width. */
constexpr float bandColumns[numBands] { 0.0245f, 0.1435f, 0.2625f, 0.3815f, 0.4995f, 0.6185f, 0.7375f, 0.8565f };
constexpr float soloColumns[numBands] { 0.059f, 0.178f, 0.297f, 0.416f, 0.534f, 0.653f, 0.772f, 0.891f };

juce::Rectangle<int> meter (View view, int w, int h) noexcept;
juce::Rectangle<int> releaseKnob (int w, int h) noexcept;
juce::Rectangle<int> gateKnob (View view, int w, int h) noexcept;
juce::Rectangle<int> compMixKnob (int w, int h) noexcept;
juce::Rectangle<int> satMixKnob (View view, int w, int h) noexcept;
juce::Rectangle<int> inputReadout (int w, int h) noexcept;
juce::Rectangle<int> outputReadout (int w, int h) noexcept;
juce::Rectangle<int> compKnob (int band, int w, int h) noexcept;
juce::Rectangle<int> satKnob (int band, int w, int h) noexcept;
juce::Rectangle<int> soloButton (int band, int w, int h) noexcept;

/** Where a knob with the given bounds draws its filmstrip frame: a square of side 2 trunc(r) with
    r = min(w, h) / 2 - 0.5, moved one pixel up and left of centre. */
juce::Rectangle<int> knobFrame (juce::Rectangle<int> bounds) noexcept;

} // namespace ferrowave::layout
