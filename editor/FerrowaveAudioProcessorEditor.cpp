/*
 * Builds and drives the plug-in window. The constructor decodes both backgrounds, creates each
 * knob and toggle through configureKnob and configureToggle, attaching each to the parameter named
 * by its array index, and starts the timer. Toggle clicks reach buttonClicked, which passes bypass
 * on to the meter and the output read-out, and switches views by laying out again and showing or
 * hiding the band controls. The meter's change messages become clicks on those two toggles. Each
 * timer tick copies the processor's newest band values and ring pointers into the meter, updates
 * one read-out, and about once a second picks a new tick rate.
 */
#include "editor/FerrowaveAudioProcessorEditor.h"

#include "processor/FerrowaveAudioProcessor.h"
#include "processor/ParameterTable.h"
#include "resources/Artwork.h"

using namespace ferrowave;

namespace
{
    juce::Image decodeBackground (artwork::Picture picture)
    {
        const auto encoded = artwork::get (picture);
        // loadFrom returns an invalid image when the data cannot be decoded.
        return juce::ImageFileFormat::loadFrom (encoded.data, encoded.size);
    }

    juce::String bandId (const char* prefix, int band)
    {
        // band indexes bandLetters, so it must be 0..numBands-1; the result is the prefix followed
        // by that band's letter.
        return juce::String (prefix) + juce::String::charToString ((juce::juce_wchar) bandLetters[(size_t) band]);
    }

    // The read-outs change every (rate / 12) ticks, so about twelve times a second in total.
    constexpr int readoutRefreshesPerSecond = 12;
}

//==============================================================================
FerrowaveAudioProcessorEditor::FerrowaveAudioProcessorEditor (FerrowaveAudioProcessor& p, juce::AudioProcessorValueTreeState& tree)
    : AudioProcessorEditor (p), ferrowaveProcessor (p), parameters (tree)
{
    // Both are decoded up front, so switching views only changes which image paint draws.
    bandViewBackground = decodeBackground (artwork::Picture::bandViewBackground);
    overviewBackground = decodeBackground (artwork::Picture::overviewBackground);

    // Lays out the overview: the band-controls toggle is still off here.
    setSize (layout::windowWidth, layout::windowHeight);
    // Children use this look-and-feel unless they are given their own, as every knob and toggle
    // is.
    setLookAndFeel (&smallLookAndFeel);

    // Still false at this point, so the band knobs start hidden.
    const bool bandView = isBandViewShown();
    for (int band = 0; band < numBands; ++band)
        configureKnob (band, bigLookAndFeel, bandView);
    for (int band = 0; band < numBands; ++band)
        configureKnob (satKnobs + band, bigLookAndFeel, bandView);
    // The four global knobs are visible in both views.
    for (const int index : { releaseKnob, gateKnob, compMixKnob, satMixKnob })
        configureKnob (index, smallLookAndFeel, true);

    addAndMakeVisible (meter);
    // changeListenerCallback turns the meter's broadcasts into clicks on the view or bypass
    // toggle.
    meter.addChangeListener (this);

    for (int band = 0; band < numBands; ++band)
        configureToggle (soloToggles + band, smallLookAndFeel, "S", bandView);
    // Creating these two attachments clicks the toggles that are on, which shows the band view
    // and the bypassed state at once when the editor opens.
    configureToggle (bypassToggle, bigLookAndFeel, "BYP.", false);
    configureToggle (controlsToggle, bigLookAndFeel, "Det.", false);

    addAndMakeVisible (inputReadout);
    addAndMakeVisible (outputReadout);
    inputReadout.setTitle ("Input loudness");
    outputReadout.setTitle ("Output loudness");
    meter.setTitle ("Band meter");
    meter.setHelpText ("Space bypasses the effect; Return switches between the overview and the band controls.");
    // Tab then moves among the children in the explicit orders set by updateFocusOrder.
    setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);
    // Run again from layOutView, because the order depends on where the controls sit.
    updateFocusOrder();

    const auto* input = ferrowaveProcessor.getBus (true, 0);
    // A missing input bus counts as 0 channels, which also keeps the timer from reading side
    // values.
    inputChannelCount = input != nullptr ? input->getNumberOfChannels() : 0;
    meter.channelCount = inputChannelCount;

    // The timer flips this to 1 and updates the output read-out when it was 0, so the output
    // refreshes first.
    readoutSelector = 0;
    // The first rate is 30 Hz; timerCallback replaces it about once a second.
    startTimerHz (timerRate);
}

FerrowaveAudioProcessorEditor::~FerrowaveAudioProcessorEditor()
{
    // Stopped first so no tick runs while members are being destroyed.
    stopTimer();
    // The editor must let go of smallLookAndFeel before that member is destroyed, because JUCE
    // asserts that a look-and-feel is unused when it is deleted.
    setLookAndFeel (nullptr);
    meter.removeChangeListener (this);
    // The members then go in reverse order: every control and its attachment before the two
    // look-and-feels they use.
}

// Any index not matched here, gateKnob included, yields "floor".
juce::String FerrowaveAudioProcessorEditor::knobParameterId (int index)
{
    if (index < numBands)
        return bandId ("comp", index);
    if (index >= satKnobs && index < satKnobs + numBands)
        return bandId ("sat", index - satKnobs);
    switch (index)
    {
        case releaseKnob: return "release";
        case compMixKnob: return "compmix";
        case satMixKnob:  return "satmix";
        default:          return "floor";
    }
}

// Every index other than the first two is treated as a solo; it must be below numToggles for
// bandId's lookup.
juce::String FerrowaveAudioProcessorEditor::toggleParameterId (int index)
{
    if (index == bypassToggle)
        return "bypass";
    if (index == controlsToggle)
        return "controls";
    return bandId ("solo", index - soloToggles);
}

void FerrowaveAudioProcessorEditor::configureKnob (int index, PictureLookAndFeel& pictures, bool visible)
{
    // Visibility is set before addChildComponent, which leaves it unchanged, so a hidden knob
    // stays hidden.
    auto& slider = knobs[(size_t) index].slider;
    slider.setVisible (visible);
    addChildComponent (slider);
    // Shows the value bubble while dragging and on hover, inside the editor, with a 1000 ms hover
    // timeout.
    slider.setPopupDisplayEnabled (true, true, this, 1000);
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    slider.setLookAndFeel (&pictures);
    // With no parameter for the id, the knob stays untitled and unattached and does not affect the
    // processor.
    if (auto* parameter = parameters.getParameter (knobParameterId (index)))
    {
        slider.setTitle (parameter->getName (100));
        // The attachment sets the slider to the parameter's current value at once.
        knobs[(size_t) index].attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (parameters, knobParameterId (index), slider);
    }
}

void FerrowaveAudioProcessorEditor::configureToggle (int index, PictureLookAndFeel& pictures, const juce::String& text, bool visible)
{
    auto& button = toggles[(size_t) index].button;
    button.setVisible (visible);
    addChildComponent (button);
    button.setLookAndFeel (&pictures);
    button.setButtonText (text);
    button.setClickingTogglesState (true);
    // Because the toggle starts off, the attachment changes its state, and so fires buttonClicked,
    // only when the parameter is on.
    button.setToggleState (false, juce::dontSendNotification);
    // Added before the attachment so buttonClicked hears the attachment's first state change.
    button.addListener (this);
    if (auto* parameter = parameters.getParameter (toggleParameterId (index)))
    {
        button.setTitle (parameter->getName (100));
        toggles[(size_t) index].attachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (parameters, toggleParameterId (index), button);
    }
}

// Linear search over every knob id; returns null for an unknown id.
juce::Slider* FerrowaveAudioProcessorEditor::findKnob (const juce::String& parameterId) noexcept
{
    for (int index = 0; index < numKnobs; ++index)
        if (knobParameterId (index) == parameterId)
            return &knobs[(size_t) index].slider;
    return nullptr;
}

juce::TextButton* FerrowaveAudioProcessorEditor::findToggle (const juce::String& parameterId) noexcept
{
    for (int index = 0; index < numToggles; ++index)
        if (toggleParameterId (index) == parameterId)
            return &toggles[(size_t) index].button;
    return nullptr;
}

bool FerrowaveAudioProcessorEditor::isBandViewShown() const noexcept
{
    // The toggle's state is the view, so no separate flag can fall out of step with it.
    return toggles[(size_t) controlsToggle].button.getToggleState();
}

//==============================================================================
void FerrowaveAudioProcessorEditor::paint (juce::Graphics& g)
{
    const auto& background = isBandViewShown() ? bandViewBackground : overviewBackground;
    // Scales whichever image is chosen to the fixed window size, whatever the image's own size.
    g.drawImage (background, 0, 0, layout::windowWidth, layout::windowHeight, 0, 0, background.getWidth(), background.getHeight());
}

void FerrowaveAudioProcessorEditor::layOutView()
{
    const int w = getWidth(), h = getHeight();
    const auto view = isBandViewShown() ? layout::View::bandView : layout::View::overview;
    meter.bandView = view == layout::View::bandView ? 1 : 0;
    // Only these bounds are set here; band knobs, solo buttons and read-outs are placed in
    // resized.
    meter.setBounds (layout::meter (view, w, h));
    knobs[(size_t) releaseKnob].slider.setBounds (layout::releaseKnob (w, h));
    knobs[(size_t) gateKnob].slider.setBounds (layout::gateKnob (view, w, h));
    knobs[(size_t) compMixKnob].slider.setBounds (layout::compMixKnob (w, h));
    knobs[(size_t) satMixKnob].slider.setBounds (layout::satMixKnob (view, w, h));
    // Which controls lie above the meter changes with the view, so the order is rebuilt.
    updateFocusOrder();
}

void FerrowaveAudioProcessorEditor::updateFocusOrder()
{
    // The global controls above the meter, left to right; the meter; each band's column; then
    // the global controls below the meter, top to bottom and left to right.
    std::vector<juce::Component*> above, below;
    // At 685 x 441 the meter's top is 198 in the band view and 122 in the overview.
    const int meterTop = meter.getY();
    for (juce::Component* c : { (juce::Component*) &inputReadout, (juce::Component*) &outputReadout,
                                (juce::Component*) &knobs[(size_t) releaseKnob].slider, (juce::Component*) &knobs[(size_t) gateKnob].slider,
                                (juce::Component*) &knobs[(size_t) compMixKnob].slider, (juce::Component*) &knobs[(size_t) satMixKnob].slider })
        (c->getY() < meterTop ? above : below).push_back (c);
    const auto byRow = [] (const juce::Component* a, const juce::Component* b)
    {
        // Tops in the same 40-pixel band (y / 40) count as one row and are ordered by x; for
        // example, y = 361 and y = 385 both fall in row 9.
        return a->getY() / 40 != b->getY() / 40 ? a->getY() < b->getY() : a->getX() < b->getX();
    };
    // Everything above the meter is treated as one row, so x alone decides the order.
    std::sort (above.begin(), above.end(), [] (const juce::Component* a, const juce::Component* b) { return a->getX() < b->getX(); });
    std::sort (below.begin(), below.end(), byRow);

    // Orders start at 1 because JUCE treats 0 as having no explicit order.
    int order = 1;
    for (auto* c : above)
        c->setExplicitFocusOrder (order++);
    meter.setExplicitFocusOrder (order++);
    for (int band = 0; band < numBands; ++band)
    {
        knobs[(size_t) band].slider.setExplicitFocusOrder (order++);
        knobs[(size_t) (satKnobs + band)].slider.setExplicitFocusOrder (order++);
        toggles[(size_t) (soloToggles + band)].button.setExplicitFocusOrder (order++);
    }
    for (auto* c : below)
        c->setExplicitFocusOrder (order++);
}

void FerrowaveAudioProcessorEditor::resized()
{
    const int w = getWidth(), h = getHeight();
    // layOutView places the view-dependent controls; the code below places the rest.
    layOutView();
    inputReadout.setBounds (layout::inputReadout (w, h));
    outputReadout.setBounds (layout::outputReadout (w, h));
    for (int band = 0; band < numBands; ++band)
    {
        knobs[(size_t) band].slider.setBounds (layout::compKnob (band, w, h));
        knobs[(size_t) (satKnobs + band)].slider.setBounds (layout::satKnob (band, w, h));
        toggles[(size_t) (soloToggles + band)].button.setBounds (layout::soloButton (band, w, h));
    }
}

void FerrowaveAudioProcessorEditor::setBandControlsVisible (bool visible)
{
    for (int band = 0; band < numBands; ++band)
    {
        // The solos' states are left as they are here; buttonClicked turns them off separately.
        knobs[(size_t) band].slider.setVisible (visible);
        knobs[(size_t) (satKnobs + band)].slider.setVisible (visible);
        toggles[(size_t) (soloToggles + band)].button.setVisible (visible);
    }
}

juce::String FerrowaveAudioProcessorEditor::formatLoudness (float lufs) const
{
    // One decimal place: -16.24 gives "-16.2".
    return juce::String (lufs, 1);
}

void FerrowaveAudioProcessorEditor::buttonClicked (juce::Button* button)
{
    if (button == &toggles[(size_t) bypassToggle].button)
    {
        // Clicking has already toggled the state by the time listeners are called.
        const bool bypassed = button->getToggleState();
        meter.bypassed = bypassed ? 1 : 0;
        // On leaving bypass the output refreshes at once instead of waiting for its turn in
        // timerCallback.
        outputReadout.setText (bypassed ? "N/A" : formatLoudness (ferrowaveProcessor.outputMatcher.outputLoudness.load (std::memory_order_relaxed)));
        outputReadout.repaint();
    }
    else if (button == &toggles[(size_t) controlsToggle].button)
    {
        const bool bandView = button->getToggleState();
        meter.bandView = bandView ? 1 : 0;
        layOutView();
        setBandControlsVisible (bandView);
        // Leaving the band view turns every solo off, with notification so each solo attachment
        // updates its parameter.
        if (! bandView)
            for (int band = 0; band < numBands; ++band)
                toggles[(size_t) (soloToggles + band)].button.setToggleState (false, juce::sendNotification);
        // The background depends on the view.
        repaint();
    }
}

void FerrowaveAudioProcessorEditor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // A double-click switches the view and clears the meter's flag; any other broadcast counts as
    // a bypass press.
    if (meter.doubleClicked != 0)
    {
        // Clicking the toggle, instead of setting its state directly, lets its attachment and
        // buttonClicked both respond.
        toggles[(size_t) controlsToggle].button.triggerClick();
        meter.doubleClicked = 0;
    }
    else
    {
        toggles[(size_t) bypassToggle].button.triggerClick();
    }
}

//==============================================================================
int FerrowaveAudioProcessorEditor::chooseTimerRate (double p) noexcept
{
    // Thresholds such as (double) 0.8f are float values widened to double and lie slightly above
    // 0.8, 1.2 and 1.6; exactly 0.8 ms gives 60 Hz, and 1.1 ms gives 40 Hz.
    if (p < (double) 0.8f) return 60;
    if (p < 1.0)           return 50;
    if (p < (double) 1.2f) return 40;
    if (p < (double) 1.6f) return 30;
    return 20;
}

void FerrowaveAudioProcessorEditor::restartTimer (int rateHz)
{
    // Stored first so the counters in timerCallback use the new rate from the next tick.
    timerRate = rateHz;
    startTimerHz (timerRate);
}

void FerrowaveAudioProcessorEditor::timerCallback()
{
    // 1. The newest history entry and the rings themselves. Channel 0 is mid (or mono), 1 side.
    const int index = juce::jlimit (0, FerrowaveAudioProcessor::historyLength - 1,
                                    ferrowaveProcessor.historyWriteIndex.load (std::memory_order_relaxed));
    meter.historyWriteIndex = index;
    for (int band = 0; band < numBands; ++band)
    {
        const auto& mid = ferrowaveProcessor.bandHistory[0][(size_t) band];
        const auto& side = ferrowaveProcessor.bandHistory[1][(size_t) band];
        meter.currentMid[(size_t) band] = mid[(size_t) index].load (std::memory_order_relaxed);
        // The meter keeps raw pointers into rings that the processor keeps writing; they remain
        // valid only while the processor exists.
        meter.historyMid[(size_t) band] = mid.data();
        // With fewer than two input channels the side value is not read and keeps its previous
        // value.
        if (inputChannelCount >= 2)
            meter.currentSide[(size_t) band] = side[(size_t) index].load (std::memory_order_relaxed);
        meter.historySide[(size_t) band] = side.data();
    }

    // 2.
    meter.repaint();

    // 3. The read-outs take turns, the output one first.
    readoutCounter = (readoutCounter + 1) % juce::jmax (1, timerRate / readoutRefreshesPerSecond);
    if (readoutCounter == 0)
    {
        const int was = readoutSelector;
        // Flips between 0 and 1, so the two branches alternate.
        readoutSelector = 1 - readoutSelector;
        if (was == 1)
        {
            inputReadout.setText (formatLoudness (ferrowaveProcessor.outputMatcher.inputLoudness.load (std::memory_order_relaxed)));
            inputReadout.repaint();
        }
        else
        {
            // While processing is disabled the output shows "N/A", as it does when bypassed.
            const bool enabled = ferrowaveProcessor.processingEnabled.load (std::memory_order_relaxed) != 0;
            outputReadout.setText (enabled ? formatLoudness (ferrowaveProcessor.outputMatcher.outputLoudness.load (std::memory_order_relaxed)) : "N/A");
            outputReadout.repaint();
        }
    }

    // 4. About once a second, a rate the meter's paint time allows.
    rateCounter = (rateCounter + 1) % timerRate;
    if (rateCounter == 0)
        restartTimer (chooseTimerRate (meter.getAveragePaintTime()));
}
