#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace ferrowave::demo
{

struct Snapshot
{
    juce::String name;
    juce::Image image;
};

struct EditorSnapshots
{
    std::vector<Snapshot> pictures;
    // The meter's paint time (wall clock, software renderer) at the window's own size and on a
    // display scaled by 2: mean and largest over the paints after the first, and the first.
    double meterPaintMs = 0.0, meterPaintMaxMs = 0.0, meterPaintFirstMs = 0.0;
    double meterPaintMsAt2x = 0.0, meterPaintMaxMsAt2x = 0.0, meterPaintFirstMsAt2x = 0.0;
};

/** The editor as a user sees it while music plays: a processor runs the clip from `startSeconds`
    for a few seconds while the editor ticks at 60 Hz of audio time and its meter paints, then the
    whole window is captured in the overview, in the band view (also at 2x, with a detail of the
    2x window beside the 1x window stretched to the same size) and bypassed. */
EditorSnapshots snapshotEditor (const juce::AudioBuffer<float>& clip, double sampleRate, double startSeconds);

} // namespace ferrowave::demo
