#pragma once

#include "editor/EditorLayout.h"
#include "resources/Artwork.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace ferrowave::artwork
{

/** Draws the editor's pictures with JUCE's own renderer. Everything is a pure function of the
    code and the embedded fonts (grain comes from fixed seeds), so the same program writes the same
    bytes on every run. */

constexpr int knobFrames = 129;

/** The knob pointer's angle in frame f, in radians clockwise from straight up: -135 degrees
    (about seven o'clock) in frame 0, 0 in frame 64, +135 degrees (about five o'clock) in 128. */
float knobPointerAngle (int frame) noexcept;

/** A background caption: its text, the window area it is drawn in (background pictures are
    drawn at twice the window size) and the control it names (empty for titles and the
    crossover frequencies). */
struct Caption
{
    juce::String text;
    juce::Rectangle<int> area;
    juce::Rectangle<int> control;
};

std::vector<Caption> backgroundCaptions (layout::View view);

/** The seven crossover frequencies as the backgrounds write them. */
extern const char* const crossoverLabels[7];

juce::Image drawKnobFilmstrip (bool large);
juce::Image drawButton (bool large, bool on);
juce::Image drawMeterTexture();
juce::Image drawBackground (layout::View view);

struct GeneratedPicture
{
    Picture id;
    juce::String fileName;
    juce::Image image;
    juce::MemoryBlock encoded;
};

/** All nine pictures, drawn and encoded (PNG, or JPEG for the two backgrounds). */
std::vector<GeneratedPicture> generateAll();

/** The application's icon, size x size pixels: the editor's dark panel as a rounded square, with
    the eight bands as a small mirrored meter crossed by a saturated wave. It is drawn for the
    desktop entry, not compiled into the program, so it is not among the nine pictures. */
juce::Image drawAppIcon (int size);

/** The icon sizes the generator writes (as icon-256.png and icon-48.png) and the install puts
    into the hicolor theme. */
constexpr int appIconSizes[] { 256, 48 };

/** One picture showing all nine, for looking at them side by side. */
juce::Image drawContactSheet (const std::vector<GeneratedPicture>& pictures);

} // namespace ferrowave::artwork
