#pragma once

#include <cstddef>

namespace ferrowave::artwork
{

/** The editor's pictures. They are drawn by the project's artwork generator during the build and
    compiled in as encoded PNG or JPEG data; nothing is read from files at run time. */
enum class Picture
{
    bandViewBackground,  // JPEG, 1370 x 882
    overviewBackground,  // JPEG, 1370 x 882
    meterTexture,        // PNG, 341 x 341
    largeKnob,           // PNG, 97 x 12513: 129 frames of 97 x 97, top to bottom
    smallKnob,           // PNG, 65 x 8385: 129 frames of 65 x 65
    smallButtonOn,       // PNG, 69 x 50
    smallButtonOff,      // PNG, 69 x 50
    largeButtonOn,       // PNG, 86 x 30
    largeButtonOff       // PNG, 87 x 31
};

constexpr int numPictures = 9;

/** Every picture but the two backgrounds also exists drawn at twice its size, for windows that a
    host or the desktop scales up (1.25x, 1.5x, 2x): downscaling the double-size picture keeps its
    edges sharp where the single-size one, stretched up, would blur. The backgrounds are drawn at
    twice the window size already, so they are their own double-size pictures. */
constexpr int largestScale = 2;

struct EncodedPicture
{
    const void* data = nullptr;
    size_t size = 0;
};

/** The encoded bytes of a picture at scale 1 or 2 (defined in the generated source). */
EncodedPicture get (Picture picture, int scale = 1) noexcept;

} // namespace ferrowave::artwork
