#pragma once

#include "editor/DigiDisplay.h"
#include "editor/EditorControls.h"
#include "editor/EditorLayout.h"
#include "editor/FerrowaveLookAndFeel.h"
#include "editor/ScrollMeter.h"

#include <juce_audio_processors/juce_audio_processors.h>

class FerrowaveAudioProcessor;

/** The plug-in's window, 685 x 441 and fixed, in two views that follow the `controls` parameter:
    the overview (large meter, four global knobs) and the band view (meter strip, sixteen band
    knobs, eight solo buttons, the global knobs). Bypass and view have no visible buttons: a press
    on the meter toggles bypass, a double-click the view. Every control is attached to its
    parameter; the editor holds no parameter values of its own.

    Message thread only. It reads the processor's published values (band history, loudness,
    processingEnabled) through relaxed atomics and never writes to the processor except through
    parameters. A timer feeds the meter and the read-outs and adapts its rate to the meter's paint
    time.

    For the keyboard and screen readers every control has its parameter's name as its title, and
    Tab visits them in reading order: the top row left to right, the meter, then the bands from
    A to H (compression, saturation, solo), then what lies below. */
class FerrowaveAudioProcessorEditor : public juce::AudioProcessorEditor,
                                      public juce::Button::Listener,
                                      public juce::ChangeListener,
                                      public juce::Timer
{
public:
    FerrowaveAudioProcessorEditor (FerrowaveAudioProcessor& processor, juce::AudioProcessorValueTreeState& parameters);
    ~FerrowaveAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void buttonClicked (juce::Button* button) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void timerCallback() override;

    /** The tick rate for a meter paint time in milliseconds: 60 Hz below 0.8 ms, then 50, 40, 30
        and 20 Hz above the thresholds 1.0, 1.2 and 1.6 ms. */
    static int chooseTimerRate (double paintTimeMs) noexcept;

    /** Sets the tick rate and restarts the timer at it. */
    void restartTimer (int rateHz);
    int getTimerRate() const noexcept { return timerRate; }

    //==============================================================================
    // The components, for tests and screenshots.
    juce::Slider* findKnob (const juce::String& parameterId) noexcept;
    juce::TextButton* findToggle (const juce::String& parameterId) noexcept;
    ferrowave::ScrollMeter& getMeter() noexcept { return meter; }
    ferrowave::DigiDisplay& getInputReadout() noexcept { return inputReadout; }
    ferrowave::DigiDisplay& getOutputReadout() noexcept { return outputReadout; }
    bool isBandViewShown() const noexcept;

private:
    struct Knob
    {
        ferrowave::KnobSlider slider;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
    };

    struct Toggle
    {
        ferrowave::ToggleKey button;
        std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> attachment;
    };

    static constexpr int numBands = ferrowave::layout::numBands;
    // Knobs in their declaration order: compA..compH, release, compmix, satA..satH, satmix, floor.
    static constexpr int releaseKnob = numBands, compMixKnob = numBands + 1, satKnobs = numBands + 2,
                         satMixKnob = 2 * numBands + 2, gateKnob = 2 * numBands + 3, numKnobs = 2 * numBands + 4;
    // Toggles: bypass, controls, soloA..soloH.
    static constexpr int bypassToggle = 0, controlsToggle = 1, soloToggles = 2, numToggles = 2 + numBands;

    static juce::String knobParameterId (int index);
    static juce::String toggleParameterId (int index);

    void configureKnob (int index, ferrowave::PictureLookAndFeel& pictures, bool visible);
    void configureToggle (int index, ferrowave::PictureLookAndFeel& pictures, const juce::String& text, bool visible);
    void layOutView();
    void updateFocusOrder();
    void setBandControlsVisible (bool visible);
    juce::String formatLoudness (float lufs) const;

    int inputChannelCount = 2;
    int timerRate = 30;
    FerrowaveAudioProcessor& ferrowaveProcessor; // the base class keeps it as a plain AudioProcessor
    juce::AudioProcessorValueTreeState& parameters;
    ferrowave::FerrowaveLookAndFeel smallLookAndFeel;
    ferrowave::FerrowaveLookAndFeelBig bigLookAndFeel;
    std::array<Knob, numKnobs> knobs;
    std::array<Toggle, numToggles> toggles;
    ferrowave::DigiDisplay inputReadout, outputReadout;
    ferrowave::ScrollMeter meter;
    int readoutCounter = 0;
    int readoutSelector = 0;
    int rateCounter = 0;
    juce::Image bandViewBackground, overviewBackground;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FerrowaveAudioProcessorEditor)
};
