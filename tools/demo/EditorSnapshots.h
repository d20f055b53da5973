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
    double meterPaintMs = 0.0; // the meter's own average paint time over the run
};

/** The editor as a user sees it while music plays: a processor runs the clip from `startSeconds`
    for a few seconds while the editor ticks at 60 Hz of audio time and its meter paints, then the
    whole window is captured in the overview, in the band view and bypassed. */
EditorSnapshots snapshotEditor (const juce::AudioBuffer<float>& clip, double sampleRate, double startSeconds);

} // namespace ferrowave::demo
