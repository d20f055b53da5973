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

/** The frame sides of the two filmstrips at scale 1, and the diameters of the knobs' discs (the
    ring's outer edge) within them. The discs stay a few pixels inside their frames so that at the
    editor's positions, where the frames are drawn at 82 and 52 pixels, every two knobs keep at
    least 3 pixels of panel between their rings. The closest pair is band H's saturation knob and
    the saturation mix below it, 62.6 pixels from centre to centre, which the two discs share;
    neighbouring band knobs, 81 pixels apart, keep about 9. */
constexpr int largeKnobFrame = 97, smallKnobFrame = 65;
constexpr float largeKnobDisc = 85.0f, smallKnobDisc = 56.0f;

/** The knob pointer's angle in frame f, in radians clockwise from straight up: -135 degrees
    (about seven o'clock) in frame 0, 0 in frame 64, +135 degrees (about five o'clock) in 128. */
float knobPointerAngle (int frame) noexcept;

/** A background caption: its text, the window area it is drawn in (background pictures are
    drawn at twice the window size), its font height in window pixels and the control it names
    (empty for titles, the subtitle and the crossover frequencies). */
struct Caption
{
    juce::String text;
    juce::Rectangle<int> area;
    juce::Rectangle<int> control;
    float fontHeight = 9.0f;
};

/** The smallest caption font, in window pixels: small type on a dark panel stays legible at 1x. */
constexpr float smallestCaptionHeight = 9.0f;

std::vector<Caption> backgroundCaptions (layout::View view);

/** The font a caption is drawn in: Lexend Exa for the two section titles, Inter Bold for the rest. */
juce::Font captionFont (const Caption& caption);

/** The seven crossover frequencies as the backgrounds write them. */
extern const char* const crossoverLabels[7];

/** The pictures at scale 1 or 2: the same drawing on a grid of scale x scale pixels per unit. */
juce::Image drawKnobFilmstrip (bool large, int scale = 1);
juce::Image drawButton (bool large, bool on, int scale = 1);
juce::Image drawMeterTexture (int scale = 1);
juce::Image drawBackground (layout::View view);

struct GeneratedPicture
{
    Picture id;
    int scale;
    juce::String fileName;
    juce::Image image;
    juce::MemoryBlock encoded;
};

/** All nine pictures, and the seven that are not backgrounds at scale 2 too, drawn and encoded
    (PNG, or JPEG for the two backgrounds). */
std::vector<GeneratedPicture> generateAll();

/** The application's icon, size x size pixels: the editor's dark panel as a rounded square, with
    the eight bands as a small mirrored meter crossed by a saturated wave. It is drawn for the
    desktop entry, not compiled into the program, so it is not among the nine pictures. */
juce::Image drawAppIcon (int size);

/** The icon sizes the generator writes (as icon-256.png and icon-48.png) and the install puts
    into the hicolor theme. */
constexpr int appIconSizes[] { 256, 48 };

/** One picture showing all nine at scale 1, for looking at them side by side. */
juce::Image drawContactSheet (const std::vector<GeneratedPicture>& pictures);

} // namespace ferrowave::artwork
