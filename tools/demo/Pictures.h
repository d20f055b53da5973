#pragma once

#include "dsp/splitter/CrossoverSplitter.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace ferrowave::demo
{

/** One sample of the band reduction history taken during a render: the time and the net gain
    change of every band (mid channel), in dB. */
struct HistoryPoint
{
    double seconds = 0.0;
    std::array<float, CrossoverSplitter::numBands> netGainDb {};
};

/** The eight band magnitude responses of a prepared splitter and their sum, on a logarithmic
    frequency axis in dB, with the crossover frequencies marked. */
juce::Image drawSplitterResponses (const CrossoverSplitter& splitter, double sampleRate, int width, int height);

/** A render at a glance: input and output level over time (50 ms RMS, both channels), and the
    net gain change of every band over time as the editor's meter shows it. */
juce::Image drawRender (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, double sampleRate,
                        const std::vector<HistoryPoint>& history, int width, int height);

/** The colour a picture gives band k (A = 0 ... H = 7). */
juce::Colour bandColour (int band);

/** Magnitude in dB of an FIR response at a frequency (direct evaluation). */
double responseMagnitudeDb (const float* taps, int numTaps, double frequency, double sampleRate);

/** How two pictures of the same thing differ: pixels whose red, green, blue or alpha differ by
    more than the last bits of rendering noise (noiseLevels of 255). Two pictures match when they
    have the same size and no pixel differs by more: a changed digit of a read-out (some fifty
    pixels) is a change. */
struct PictureDifference
{
    bool sameSize = false;
    int differingPixels = 0, totalPixels = 0;
    int largestDifference = 0;
    /** The smallest rectangle holding every pixel beyond the noise. */
    juce::Rectangle<int> differingArea;

    static constexpr int noiseLevels = 2;

    bool matches() const noexcept { return sameSize && differingPixels == 0; }
};

PictureDifference comparePictures (const juce::Image& committed, const juce::Image& drawn);

} // namespace ferrowave::demo
