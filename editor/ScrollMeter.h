#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>

namespace ferrowave
{

/** The editor's scrolling band display: for each of the eight bands what its dynamics do to the
    wet signal, from the processor's band reduction history, mid values in the upper half and side
    values mirrored into the lower half.

    Two looks: the overview's perspective waterfall of the last 40 history entries with a trail of
    the newest smoothed values in front, and the band view's flat trail in each band's column. It
    draws a bypassed overlay and hover captions, turns presses and double-clicks into change
    messages, and measures its own paint time, which sets the editor's refresh rate.

    The editor writes the public inputs below every tick and repaints; everything else happens in
    paint(). Message thread only; the history rings are the processor's and are read without a lock. */
class ScrollMeter : public juce::Component,
                    public juce::ChangeBroadcaster
{
public:
    static constexpr int numBands = 8, historyLength = 40, trailLength = 12;

    ScrollMeter();

    void paint (juce::Graphics& g) override;
    void resized() override {}
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;

    /** The keyboard's way to the two gestures: space as a press (bypass), return as a
        double-click (the other view). */
    bool keyPressed (const juce::KeyPress& key) override;

    /** The meter's two gestures, however they come (mouse, keyboard, screen reader): each sends
        a change message, which the editor answers by toggling bypass or switching the view. */
    void requestBypassToggle();
    void requestViewSwitch();

    /** What a screen reader announces as the meter's description: bypassed or not, and each
        band's current net gain change, e.g. "Band A -1.2 dB" (mid and side apart in stereo). */
    juce::String getSummary() const;

    /** A group with the summary as its description; its press action toggles bypass and its
        toggle action the view, as a click and a double-click do. */
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    //==============================================================================
    // Written by the editor.
    int bypassed = 0;
    int bandView = 0;
    int channelCount = 2;
    std::array<float, numBands> currentMid {}, currentSide {};
    std::array<const std::atomic<float>*, numBands> historyMid {}, historySide {};
    int historyWriteIndex = 0;

    /** 1 when the last change message came from a double-click; the editor clears it. */
    int doubleClicked = 0;

    /** Exponential average (0.05) of the time paint() takes, in milliseconds. */
    double getAveragePaintTime() const noexcept { return averagePaintTimeMs; }

    float getDisplayedTop() const noexcept { return displayedTop; }
    float getDisplayedBottom() const noexcept { return displayedBottom; }
    float getScaleTop() const noexcept { return scaleTop; }
    float getScaleBottom() const noexcept { return scaleBottom; }
    bool isHovering() const noexcept { return hover != 0; }

    /** The caption shown while hovering: the displayed range in whole dB, then "dB scale (wet)". */
    juce::String getScaleCaption() const;

    /** Position of a value for one paint: (v - L) / (T - L), with T the displayed top and L twice
        the displayed bottom as it was before that paint's scale update. */
    static float mapValue (float v, float top, float lowLimit) noexcept { return (v - lowLimit) / (top - lowLimit); }

    /** Band k's fully saturated colour for the mid (hue 0.65 - k/13) or side (0.72 + k/21) channel. */
    static juce::Colour bandColour (int band, bool side) noexcept;

    /** A hue 0..1 as a fully saturated, full-brightness colour, rounded as the meter does. */
    static juce::Colour hueColour (float hue) noexcept;

    /** Left edge, pitch and width of the band columns for a meter width. */
    static float columnX (int band, float width) noexcept { return 4.0f + (float) band * columnPitch (width); }
    static float columnPitch (float width) noexcept { return width / 8.0f - 0.625f; }
    static float columnWidth (float width) noexcept { return width / 8.0f - 3.375f; }

private:
    void updateScale();
    void drawBandViewTrail (juce::Graphics& g, float w, float h, float top, float lowLimit);
    void drawWaterfall (juce::Graphics& g, float w, float h, float top, float lowLimit);
    void drawOverviewTrail (juce::Graphics& g, float w, float h, float top, float lowLimit);
    /** The frame, the highlights and the texture; returns the milliseconds spent rescaling the
        texture (after a change of size or display scale), 0 on most paints. */
    double drawFinish (juce::Graphics& g, float w, float h);
    const juce::Image& textureFor (float pixelScale);

    int hover = 0;
    std::array<float, numBands> smoothedMid {}, smoothedSide {};
    float displayedTop = 3.0f, displayedBottom = -6.0f;
    float scaleTop = 3.0f, scaleBottom = -6.0f;
    double averagePaintTimeMs = 0.0;
    std::array<std::array<float, trailLength>, numBands> trailMid {}, trailSide {};
    int trailIndex = 0;

    juce::Typeface::Ptr monoTypeface, captionTypeface;
    juce::Image textures[2];   // the meter texture at scales 1 and 2, decoded when first needed
    juce::Image scaledTexture; // the texture at the size it was last painted, in device pixels
    const juce::Image* scaledFrom = nullptr; // which of the two it was scaled from

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScrollMeter)
};

} // namespace ferrowave
