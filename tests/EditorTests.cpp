/*
 * Tests the editor and its scrolling band meter by setting processor parameters, rendering
 * components into images and checking pixels, component bounds, accessibility handlers and key
 * presses. EditorFixture owns a processor and the editor made from it. open() writes the view and
 * bypass parameters before the editor is created, so the editor starts from them, and stops the
 * editor's timer so each tick is a direct timerCallback call. Parameter changes reach the editor
 * through queued messages, so tests call deliverMessages after setParameter, a meter change
 * message or a click. Accessibility tests first put the editor in a window and skip when there is
 * no display.
 */
#include "editor/FerrowaveAudioProcessorEditor.h"
#include "processor/FerrowaveAudioProcessor.h"
#include "tests/ProcessorTestUtils.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace juce
{
    // The Linux message loop's own step (juce_events): delivers one queued message, or returns
    // false at once when nothing is queued.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

using namespace ferrowave;
using View = layout::View;

namespace
{
    /** Delivers every queued message: change messages, asynchronous clicks, parameter updates. */
    void deliverMessages()
    {
        // The cap of 100 deliveries bounds the loop when handling one message queues another. A
        // test that needs more than 100 messages would leave some of them undelivered.
        for (int i = 0; i < 100 && juce::dispatchNextMessageOnSystemQueue (true); ++i) {}
    }

    // Each call runs the component's paint code once at 1x scale into a fresh transparent image.
    // Meter state that advances per paint, such as the displayed scale top, therefore moves one
    // step per render.
    juce::Image render (juce::Component& component)
    {
        juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
        juce::Graphics g (image);
        component.paintEntireComponent (g, false);
        return image;
    }

    // Both blue and green must clear red by a margin, so cyan-like colours pass. For example, (10,
    // 80, 120) passes because 120 > 60 and 80 > 50.
    bool isBlueish (juce::Colour c) { return c.getBlue() > c.getRed() + 50 && c.getGreen() > c.getRed() + 40; }
    // Blue is not looked at, so pinks and magentas with little green count as reddish as well.
    bool isReddish (juce::Colour c) { return c.getRed() > c.getGreen() + 50; }

    // The processor is declared before the editor, and TearDown destroys the editor before the
    // processor it was created from.
    struct EditorFixture : ::testing::Test
    {
        // A failed ASSERT here returns only from open, and gtest records it as a fatal failure for
        // the test. The mono layout is applied before the editor exists, so the editor sees the
        // one-channel layout from its first tick.
        void open (bool controls = false, bool bypass = false, bool mono = false)
        {
            if (mono)
            {
                ASSERT_TRUE (ferrowave::testing::useMonoLayout (processor));
            }
            setParameter ("controls", controls ? 1.0f : 0.0f);
            setParameter ("bypass", bypass ? 1.0f : 0.0f);
            // createEditor returns the base editor type, and the cast relies on this processor
            // creating a FerrowaveAudioProcessorEditor. Any editor from an earlier open is deleted
            // when the unique_ptr takes the new one.
            editor.reset (static_cast<FerrowaveAudioProcessorEditor*> (processor.createEditor()));
            // With the timer stopped, nothing ticks between a test's own timerCallback calls, so
            // counts of ticks and refreshes are exact.
            editor->stopTimer(); // ticks are driven by hand
        }

        // Takes the value in the parameter's own units (percent, milliseconds, 0/1 for toggles)
        // and converts it to the normalised 0..1 value the host-facing setter needs, so skewed
        // ranges map correctly. Listeners are notified, and the editor's reaction may arrive
        // through the message queue.
        void setParameter (const char* id, float value)
        {
            auto* parameter = processor.valueTreeState.getParameter (id);
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        }

        // Reads the raw value in the parameter's own units, not the normalised one, so it can be
        // compared with values such as 70 or 52.6 directly.
        float parameter (const char* id) { return processor.valueTreeState.getRawParameterValue (id)->load(); }

        void TearDown() override { editor.reset(); }

        FerrowaveAudioProcessor processor;
        std::unique_ptr<FerrowaveAudioProcessorEditor> editor;
    };

    // Expected rectangles of the four global knobs in the overview and in the band view. Release
    // and compmix stay put, floor moves right to x 534, and satmix moves up 25 px.
    struct Bounds { const char* id; juce::Rectangle<int> overview, bandView; };
    const Bounds globalBounds[] {
        { "release", { 15, 51, 54, 54 }, { 15, 51, 54, 54 } },
        { "floor", { 154, 51, 54, 54 }, { 534, 51, 54, 54 } },
        { "compmix", { 627, 51, 54, 54 }, { 627, 51, 54, 54 } },
        { "satmix", { 627, 386, 54, 54 }, { 627, 361, 54, 54 } },
    };
    // Left edges of the eight band columns, about 81.5 px apart. The comp and sat knobs of a band
    // share the same x.
    constexpr int bandX[] { 16, 98, 179, 261, 342, 423, 505, 586 };
    // Each solo key is 36 px wide and sits at bandX plus 23 or 24, which centres it in its band's
    // 84 px column: (84 - 36) / 2 = 24, with rounding.
    constexpr int soloX[] { 40, 121, 203, 284, 365, 447, 528, 610 };
    // Indexed 0..7 to build parameter ids and titles such as "compA" and "Solo H". The trailing
    // null character is never used.
    const char bandLetter[] = "ABCDEFGH";
}

//==============================================================================
TEST (ScrollMeterColours, FollowTheHueTable)
{
    const juce::uint32 mid[] { 0x0019ff, 0x008fff, 0x00fff9, 0x00ff83, 0x00ff0e, 0x68ff00, 0xdeff00, 0xffab00 };
    const juce::uint32 side[] { 0x5200ff, 0x9a00ff, 0xe300ff, 0xff00d2, 0xff0089, 0xff0040, 0xff0900, 0xff5200 };
    for (int band = 0; band < 8; ++band)
    {
        // The mask drops the alpha byte so only RGB is compared, and streaming the band index
        // labels which entry failed.
        EXPECT_EQ (ScrollMeter::bandColour (band, false).getARGB() & 0xffffff, mid[band]) << band;
        EXPECT_EQ (ScrollMeter::bandColour (band, true).getARGB() & 0xffffff, side[band]) << band;
    }
}

TEST (ScrollMeterScale, StartsAtPlusThreeMinusSixAndFollowsTheValues)
{
    ScrollMeter meter;
    // 659 × 91 is the meter's size in the band view (see LaysOutBothViews), which is the size the
    // scale caption is checked at.
    meter.setSize (659, 91);
    // The 9 dB in the caption is the initial span from +3 down to -6.
    EXPECT_EQ (meter.getScaleCaption(), "9dB scale (wet)");
    // With the initial scale the mid 0 dB line lies at 0.2 h and the side's at 0.8 h.
    EXPECT_NEAR (ScrollMeter::mapValue (0.0f, 3.0f, 2.0f * -6.0f), 0.8f, 1e-6f);

    // Values at 0 dB hold the top at +4; the displayed top creeps there by 1 % per paint.
    render (meter);
    // The scale top jumps to +4 as soon as a 0 dB value is seen.
    EXPECT_FLOAT_EQ (meter.getScaleTop(), 4.0f);
    // The displayed top moves one percent of the gap per paint: 3 + 0.01 × (4 - 3) = 3.01.
    EXPECT_NEAR (meter.getDisplayedTop(), 3.01f, 1e-5f);
    for (int i = 1; i < 100; ++i)
        render (meter);
    // The gap of 1 dB shrinks by a factor of 0.99 on each of the 100 paints, leaving 4 - 0.366 ≈
    // 3.634.
    EXPECT_NEAR (meter.getDisplayedTop(), 4.0f - std::pow (0.99f, 100.0f), 1e-3f);
    // No value below -6 has been seen yet, so the bottom has not moved.
    EXPECT_FLOAT_EQ (meter.getScaleBottom(), -6.0f);

    // A value of -20 dB pushes the bottom to -24 at once (the four bands after it relax it by
    // 0.0002 each); the displayed bottom follows by 1 %.
    meter.currentSide[3] = -20.0f;
    const float displayedBefore = meter.getDisplayedBottom();
    render (meter);
    // Expected -24 + 0.0008 = -23.9992.
    EXPECT_NEAR (meter.getScaleBottom(), -24.0f + 4 * 0.0002f, 1e-5f);
    // The displayed bottom moves one percent of the way from where it was towards the new scale
    // bottom. From -6 this gives about -6.18.
    EXPECT_NEAR (meter.getDisplayedBottom(), displayedBefore + (meter.getScaleBottom() - displayedBefore) * 0.01f, 1e-5f);

    // Once the value recovers the bottom relaxes by 0.0016 dB per paint.
    meter.currentSide[3] = 0.0f;
    const float bottomBefore = meter.getScaleBottom();
    render (meter);
    // The expected relaxation of 0.0016 per paint matches eight bands at 0.0002 each.
    EXPECT_NEAR (meter.getScaleBottom(), bottomBefore + 0.0016f, 1e-5f);
}

TEST (ScrollMeterLooks, BarsSitWhereTheMappingPutsThemInTheirBandColours)
{
    // Forty entries per channel; index 0 holds mid and index 1 holds side. The loop sets every
    // entry to 0 dB, and the array outlives each meter that points into it.
    std::array<std::array<std::atomic<float>, 40>, 2> history {};
    for (auto& channel : history)
        for (auto& entry : channel)
            entry = 0.0f;

    // The same check runs once for the overview (waterfall) and once for the band view (flat
    // trail).
    for (const bool bandView : { false, true })
    {
        ScrollMeter meter;
        // The heights match the meter's bounds in the editor for each view: 91 in the band view
        // and 260 in the overview.
        meter.setSize (659, bandView ? 91 : 260);
        meter.bandView = bandView ? 1 : 0;
        // Only band C has a history; every band's current value is 0 dB.
        meter.historyMid[2] = history[0].data();
        meter.historySide[2] = history[1].data();
        juce::Image image;
        for (int paint = 0; paint < 12; ++paint)
            image = render (meter);

        // The expected rows use the displayed top after the paints, because that is the scale the
        // last image was drawn with.
        const float h = (float) meter.getHeight(), w = (float) meter.getWidth();
        const float n = ScrollMeter::mapValue (0.0f, meter.getDisplayedTop(), 2.0f * -6.0f);
        // Mid values are drawn upwards from (1 - n)h and side values downwards at n·h. With n =
        // 0.8 and h = 91, that is rows 18 and 73.
        const int midY = juce::roundToInt ((1.0f - n) * h), sideY = juce::roundToInt (n * h);
        // The row halfway down the meter, between the mid half and the side half.
        const int middleY = juce::roundToInt (0.5f * h);
        // Band 2 has a history and band 6 has none, so bars must appear in both cases.
        for (const int band : { 2, 6 })
        {
            // Samples the horizontal centre of the band's column.
            const int x = (int) (ScrollMeter::columnX (band, w) + 0.5f * ScrollMeter::columnWidth (w));
            const auto mid = image.getPixelAt (x, midY), side = image.getPixelAt (x, sideY);
            if (bandView)
            {
                // The flat trail: cyan for mid, red-pink for side, in every column.
                EXPECT_TRUE (isBlueish (mid)) << mid.toString();
                EXPECT_TRUE (isReddish (side)) << side.toString();
            }
            else
            {
                // The waterfall's newest entries and the trail in the band's own hues.
                const auto midHue = ScrollMeter::bandColour (band, false), sideHue = ScrollMeter::bandColour (band, true);
                EXPECT_GT (mid.getBrightness(), 0.5f) << band;
                EXPECT_NEAR (mid.getHue(), midHue.getHue(), 0.06f) << band << " " << mid.toString();
                EXPECT_NEAR (side.getHue(), sideHue.getHue(), 0.06f) << band << " " << side.toString();
            }
            // The checked pixel must stay dark, so the bars of one half do not spill into the
            // other half.
            EXPECT_LT (image.getPixelAt (x, middleY).getBrightness(), 0.35f) << "nothing between the halves";
        }
    }
}

TEST (ScrollMeterLooks, BypassedOverlayDarkensAndLabels)
{
    ScrollMeter meter;
    meter.setSize (659, 260);
    const auto before = render (meter);
    meter.bypassed = 1;
    const auto after = render (meter);
    int labelPixels = 0;
    // Scans the middle of the 659 × 260 meter and counts pixels whose green rises by more than 30
    // once the overlay is on. The lettering is what brightens there.
    for (int y = 80; y < 180; ++y)
        for (int x = 100; x < 560; ++x)
            labelPixels += after.getPixelAt (x, y).getGreen() > before.getPixelAt (x, y).getGreen() + 30 ? 1 : 0;
    EXPECT_GT (labelPixels, 500) << "the word BYPASSED in the meter";
}

// The meter's grain is as fine on a display scaled by 2 as at 1x: painted at 2x, neighbouring
// device pixels differ about as much as neighbouring pixels do at 1x (the double-size texture),
// where the single-size texture stretched up would interpolate between them and halve the
// difference. Painted at 1x again, the meter shows its 1x texture again.
TEST (ScrollMeterLooks, TextureGrainAt2xIsAsFineAsAt1x)
{
    ScrollMeter meter;
    meter.setSize (659, 260);
    // Renders the meter with the given scale transform and returns the mean absolute green
    // difference between horizontally neighbouring device pixels.
    const auto grain = [&meter] (int scale)
    {
        juce::Image image (juce::Image::ARGB, scale * meter.getWidth(), scale * meter.getHeight(), true);
        {
            juce::Graphics g (image);
            g.addTransform (juce::AffineTransform::scale ((float) scale));
            meter.paintEntireComponent (g, false);
        }
        // Rows well inside the meter, away from its frame, its highlights and the bars.
        double sum = 0.0;
        int count = 0;
        // The sample window is given in 1x coordinates and multiplied by the scale, so both
        // renders sample the same region of the meter.
        for (int y = scale * 100; y < scale * 160; ++y)
            for (int x = scale * 20; x < scale * 600; ++x)
            {
                const auto a = image.getPixelAt (x, y), b = image.getPixelAt (x + 1, y);
                sum += std::abs ((int) a.getGreen() - (int) b.getGreen());
                ++count;
            }
        return sum / count;
    };
    // The order 1x, 2x, 1x checks that painting at 2x does not leave the meter drawing its 2x
    // texture when it is painted at 1x afterwards.
    const double single = grain (1), doubled = grain (2), singleAgain = grain (1);
    std::printf ("[ figure ] meter grain: mean step between neighbouring pixels %.3f at 1x, %.3f at 2x\n", single, doubled);
    EXPECT_GT (single, 0.2) << "the texture shows";
    // The factor 0.75 lies between the halving that a stretched 1x texture would give (0.5) and
    // the unchanged grain of the 2x texture (1.0).
    EXPECT_GT (doubled, 0.75 * single);
    EXPECT_NEAR (singleAgain, single, 0.01);
}

TEST (ScrollMeterMouse, PressesAndDoubleClicksSendChangeMessages)
{
    struct Counter : juce::ChangeListener
    {
        int count = 0;
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    } counter;

    ScrollMeter meter;
    meter.setSize (100, 50);
    meter.addChangeListener (&counter);
    // A single click at the origin, on and from the meter itself, from the desktop's main mouse
    // source.
    const auto event = juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &meter, &meter,
                                         juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 1, false);
    meter.mouseDown (event);
    // Delivers the broadcaster's pending change message synchronously, so the count can be checked
    // without running the message loop.
    meter.dispatchPendingMessages();
    EXPECT_EQ (counter.count, 1);
    // A single press sends a change message but leaves doubleClicked at 0.
    EXPECT_EQ (meter.doubleClicked, 0);

    meter.mouseDoubleClick (event);
    meter.dispatchPendingMessages();
    EXPECT_EQ (counter.count, 2);
    // A double-click sets the flag and sends one more message. The listener tells the two gestures
    // apart by that flag.
    EXPECT_EQ (meter.doubleClicked, 1);

    meter.mouseMove (event);
    // Hover state follows moving over and leaving the meter.
    EXPECT_TRUE (meter.isHovering());
    meter.mouseExit (event);
    EXPECT_FALSE (meter.isHovering());
    meter.removeChangeListener (&counter);
}

//==============================================================================
TEST_F (EditorFixture, LaysOutBothViews)
{
    open();
    // 685 × 441 is also the size the snapshot tests draw the expected backgrounds at.
    ASSERT_EQ (editor->getWidth(), 685);
    ASSERT_EQ (editor->getHeight(), 441);

    // Checks every layout rule of one view: the meter's bounds and mode, the global knobs, the
    // read-outs, which band controls are shown, and the hidden bypass and controls toggles.
    const auto check = [this] (View view)
    {
        const bool band = view == View::bandView;
        EXPECT_EQ (editor->isBandViewShown(), band);
        EXPECT_EQ (editor->getMeter().getBounds(), band ? juce::Rectangle<int> (13, 198, 659, 91) : juce::Rectangle<int> (13, 122, 659, 260));
        EXPECT_EQ (editor->getMeter().bandView, band ? 1 : 0);
        for (const auto& b : globalBounds)
        {
            EXPECT_EQ (editor->findKnob (b.id)->getBounds(), band ? b.bandView : b.overview) << b.id;
            EXPECT_TRUE (editor->findKnob (b.id)->isVisible()) << b.id;
        }
        // The read-outs keep the same bounds in both views.
        EXPECT_EQ (editor->getInputReadout().getBounds(), juce::Rectangle<int> (419, 15, 50, 17));
        EXPECT_EQ (editor->getOutputReadout().getBounds(), juce::Rectangle<int> (474, 15, 50, 17));
        for (int k = 0; k < 8; ++k)
        {
            const juce::String letter = juce::String::charToString ((juce::juce_wchar) bandLetter[k]);
            // Band controls keep their bounds in both views and are only shown or hidden. Comp
            // knobs sit at y 113 and sat knobs at y 289.
            EXPECT_EQ (editor->findKnob ("comp" + letter)->getBounds(), juce::Rectangle<int> (bandX[k], 113, 84, 84));
            EXPECT_EQ (editor->findKnob ("sat" + letter)->getBounds(), juce::Rectangle<int> (bandX[k], 289, 84, 84));
            EXPECT_EQ (editor->findToggle ("solo" + letter)->getBounds(), juce::Rectangle<int> (soloX[k], 411, 36, 23));
            EXPECT_EQ (editor->findKnob ("comp" + letter)->isVisible(), band);
            EXPECT_EQ (editor->findKnob ("sat" + letter)->isVisible(), band);
            EXPECT_EQ (editor->findToggle ("solo" + letter)->isVisible(), band);
        }
        // Bypass and view have no visible buttons, because the meter's press and double-click
        // drive them. The bypass toggle is also given empty bounds.
        EXPECT_FALSE (editor->findToggle ("bypass")->isVisible());
        EXPECT_FALSE (editor->findToggle ("controls")->isVisible());
        EXPECT_TRUE (editor->findToggle ("bypass")->getBounds().isEmpty());
    };

    check (View::overview);
    // Switching the view through the parameter alone must relayout the editor once the queued
    // update is delivered.
    setParameter ("controls", 1.0f);
    deliverMessages();
    check (View::bandView);
    setParameter ("controls", 0.0f);
    deliverMessages();
    check (View::overview);
}

TEST_F (EditorFixture, OpensInTheViewAndBypassStateOfItsParameters)
{
    open (true, true);
    EXPECT_TRUE (editor->isBandViewShown());
    // 534 is the band-view x of floor from globalBounds, so the layout already matches the view
    // when the editor opens.
    EXPECT_EQ (editor->findKnob ("floor")->getX(), 534);
    EXPECT_TRUE (editor->findKnob ("compA")->isVisible());
    EXPECT_EQ (editor->getMeter().bypassed, 1);
    // While bypassed, the output read-out shows "N/A" instead of a loudness.
    EXPECT_EQ (editor->getOutputReadout().getText(), "N/A");
}

TEST_F (EditorFixture, MeterPressTogglesBypassAndDoubleClickTogglesTheView)
{
    open();
    auto& meter = editor->getMeter();

    // One press: bypass on, overlay and "N/A"; another: off again.
    meter.sendChangeMessage();
    deliverMessages();
    EXPECT_EQ (parameter ("bypass"), 1.0f);
    EXPECT_EQ (meter.bypassed, 1);
    EXPECT_EQ (editor->getOutputReadout().getText(), "N/A");
    meter.sendChangeMessage();
    deliverMessages();
    EXPECT_EQ (parameter ("bypass"), 0.0f);
    EXPECT_EQ (meter.bypassed, 0);

    // A double-click whose two presses are delivered one by one: bypass toggles twice and ends as
    // it was; the double-click itself toggles the view.
    for (int press = 0; press < 2; ++press)
    {
        meter.sendChangeMessage();
        deliverMessages();
    }
    // Setting the flag before the message makes the editor treat it as a double-click. The editor
    // clears the flag again, as checked below.
    meter.doubleClicked = 1;
    meter.sendChangeMessage();
    deliverMessages();
    EXPECT_EQ (parameter ("bypass"), 0.0f);
    EXPECT_EQ (parameter ("controls"), 1.0f);
    EXPECT_TRUE (editor->isBandViewShown());
    EXPECT_EQ (meter.doubleClicked, 0);

    // Leaving the band view switches every solo off.
    setParameter ("soloB", 1.0f);
    setParameter ("soloG", 1.0f);
    deliverMessages();
    EXPECT_TRUE (editor->findToggle ("soloB")->getToggleState());
    meter.doubleClicked = 1;
    meter.sendChangeMessage();
    deliverMessages();
    EXPECT_FALSE (editor->isBandViewShown());
    EXPECT_EQ (parameter ("soloB"), 0.0f);
    EXPECT_EQ (parameter ("soloG"), 0.0f);
}

TEST (EditorTimer, RateFollowsTheMeterPaintTime)
{
    struct Case { double paintMs; int rate; };
    // One paint time for each rate, plus the pair 0.8 and 0.8000001 that straddles the boundary
    // between 60 and 50.
    for (const auto c : { Case { 0.5, 60 }, Case { 0.9, 50 }, Case { 1.0, 40 }, Case { 1.5, 30 }, Case { 2.0, 20 }, Case { 0.8, 60 }, Case { 0.8000001, 50 } })
        EXPECT_EQ (FerrowaveAudioProcessorEditor::chooseTimerRate (c.paintMs), c.rate) << c.paintMs; // 0.8f widened is just above 0.8
}

TEST_F (EditorFixture, ReadoutsAlternateAtTheirCadence)
{
    open();
    // Loudness values are written straight into the matcher so the text shown by the read-outs is
    // known.
    processor.outputMatcher.inputLoudness = -20.54f;
    processor.outputMatcher.outputLoudness = -18.25f;

    struct Case { int rate, ticksPerRefresh; };
    // At rate 20 every tick refreshes one read-out; at rate 60 only every fifth tick does.
    for (const auto c : { Case { 20, 1 }, Case { 60, 5 } })
    {
        // restartTimer sets the rate the tick counting follows. The timer is stopped again right
        // away so ticks stay manual.
        editor->restartTimer (c.rate);
        editor->stopTimer();
        std::vector<int> refreshTicks;
        std::vector<bool> outputFirst;
        for (int tick = 1; tick <= 4 * c.ticksPerRefresh; ++tick)
        {
            // Both texts are cleared before each tick, so any text afterwards shows which read-out
            // this tick refreshed.
            editor->getInputReadout().setText ({});
            editor->getOutputReadout().setText ({});
            editor->timerCallback();
            const bool in = editor->getInputReadout().getText().isNotEmpty();
            const bool out = editor->getOutputReadout().getText().isNotEmpty();
            // At most one read-out is refreshed per tick.
            EXPECT_FALSE (in && out);
            if (in || out)
            {
                refreshTicks.push_back (tick);
                outputFirst.push_back (out);
            }
        }
        ASSERT_EQ (refreshTicks.size(), 4u) << c.rate;
        for (size_t i = 0; i < refreshTicks.size(); ++i)
            EXPECT_EQ (refreshTicks[i], (int) (i + 1) * c.ticksPerRefresh) << c.rate;
        EXPECT_NE (outputFirst[0], outputFirst[1]) << "the two read-outs take turns";
        EXPECT_NE (outputFirst[1], outputFirst[2]);
    }

    // With processing disabled, the output read-out must fall back to "N/A". Ten ticks cover two
    // refresh periods at the last rate set (60).
    processor.processingEnabled = 0;
    for (int tick = 0; tick < 10; ++tick)
        editor->timerCallback();
    EXPECT_EQ (editor->getOutputReadout().getText(), "N/A");
}

TEST_F (EditorFixture, FirstRefreshGoesToTheOutputReadout)
{
    open();
    processor.outputMatcher.outputLoudness = -18.26f;
    processor.outputMatcher.inputLoudness = -20.54f;
    editor->restartTimer (20);
    editor->stopTimer();
    editor->timerCallback();
    // A single decimal is shown: -18.26 becomes "-18.3".
    EXPECT_EQ (editor->getOutputReadout().getText(), "-18.3");
    editor->timerCallback();
    // The second refresh goes to the input read-out: -20.54 becomes "-20.5".
    EXPECT_EQ (editor->getInputReadout().getText(), "-20.5");
}

TEST_F (EditorFixture, MonoInputHandsNoSideValues)
{
    open (false, false, true);
    for (int band = 0; band < 8; ++band)
    {
        // Writes entry 0 of each band's ring, with index 0 for mid and index 1 for side. Side is
        // given -7 so that a zero on the meter can only come from the mono handling.
        processor.bandHistory[0][(size_t) band][0] = -3.0f;
        processor.bandHistory[1][(size_t) band][0] = -7.0f;
    }
    editor->timerCallback();
    const auto& meter = editor->getMeter();
    EXPECT_EQ (meter.channelCount, 1);
    for (int band = 0; band < 8; ++band)
    {
        // The mid value from the ring reaches the meter on one tick.
        EXPECT_EQ (meter.currentMid[(size_t) band], -3.0f);
        // With one channel the side values are 0 even though the side ring holds -7.
        EXPECT_EQ (meter.currentSide[(size_t) band], 0.0f);
        EXPECT_NE (meter.historySide[(size_t) band], nullptr) << "the side rings are handed over in every case";
    }
}

// Snapshots of the whole editor: every knob shows the filmstrip frame of its parameter's value
// over the background, the solo keys show the LED picture of their state.
TEST_F (EditorFixture, SnapshotsShowEachControlsState)
{
    for (const bool bandView : { false, true })
    {
        // Every parameter is set before the snapshot, and deliverMessages lets the knobs and keys
        // pick up the changes.
        open (bandView, false);
        setParameter ("compC", 80.0f);
        setParameter ("release", 400.0f);
        setParameter ("soloD", bandView ? 1.0f : 0.0f);
        deliverMessages();
        const auto snapshot = editor->createComponentSnapshot (editor->getLocalBounds());

        FerrowaveLookAndFeel small;
        FerrowaveLookAndFeelBig big;
        // The expected image starts as the view's background picture scaled to the full window, as
        // the editor draws it.
        const auto background = juce::ImageFileFormat::loadFrom (artwork::get (bandView ? artwork::Picture::bandViewBackground : artwork::Picture::overviewBackground).data,
                                                                 artwork::get (bandView ? artwork::Picture::bandViewBackground : artwork::Picture::overviewBackground).size);
        juce::Image expected (juce::Image::ARGB, 685, 441, true);
        juce::Graphics g (expected);
        g.drawImage (background, 0, 0, 685, 441, 0, 0, background.getWidth(), background.getHeight());

        std::vector<std::pair<juce::Slider*, PictureLookAndFeel*>> knobs;
        // The four global knobs use the small look-and-feel. In the band view, the eight comp
        // knobs are drawn with the big one. Sat knobs are not redrawn and not compared.
        for (const char* id : { "release", "floor", "compmix", "satmix" })
            knobs.push_back ({ editor->findKnob (id), &small });
        if (bandView)
            for (int k = 0; k < 8; ++k)
                knobs.push_back ({ editor->findKnob (juce::String ("comp") + bandLetter[k]), &big });

        for (const auto& [slider, lookAndFeel] : knobs)
        {
            const auto b = slider->getBounds();
            juce::Graphics::ScopedSaveState state (g);
            g.setOrigin (b.getPosition());
            // Each knob is drawn at its own origin with its value turned into a proportion of the
            // range, so skewed parameters pick the same frame the editor shows.
            lookAndFeel->drawRotarySlider (g, 0, 0, b.getWidth(), b.getHeight(),
                                           (float) slider->valueToProportionOfLength (slider->getValue()), 0.0f, 1.0f, *slider);
        }

        // Compare the inner disc of each knob, clear of neighbours.
        for (const auto& [slider, lookAndFeel] : knobs)
        {
            const auto centre = slider->getBounds().getCentre();
            // Compares a square of half the knob's width around its centre: 26 px for a 54 px knob
            // and 42 px for an 84 px one. Every pixel there must match exactly.
            const int r = slider->getWidth() / 4;
            int different = 0;
            for (int y = centre.y - r; y < centre.y + r; ++y)
                for (int x = centre.x - r; x < centre.x + r; ++x)
                    different += snapshot.getPixelAt (x, y) != expected.getPixelAt (x, y) ? 1 : 0;
            EXPECT_EQ (different, 0) << slider->getBounds().toString();
        }

        if (bandView)
        {
            // Solo D is on, solo E off: the LED end of each key shows its picture.
            for (const auto& [id, on] : { std::pair { "soloD", true }, std::pair { "soloE", false } })
            {
                const auto b = editor->findToggle (id)->getBounds();
                int red = 0;
                // Scans the right third of the key, its LED end, and counts pixels that are
                // strongly red, both reddish and above 150 in red. More than three means the LED
                // is lit.
                for (int y = 0; y < b.getHeight(); ++y)
                    for (int x = b.getWidth() * 2 / 3; x < b.getWidth(); ++x)
                        red += isReddish (snapshot.getPixelAt (b.getX() + x, b.getY() + y)) && snapshot.getPixelAt (b.getX() + x, b.getY() + y).getRed() > 150 ? 1 : 0;
                EXPECT_EQ (red > 3, on) << id;
            }
        }
        // Destroys this view's editor so the next pass opens a new one from the new parameters.
        editor.reset();
    }
}

//==============================================================================
// What a screen reader and the keyboard reach, through the framework's accessibility handlers.
namespace
{
    /** The framework creates accessibility handlers only for components in a window: puts the
        editor on the desktop, where there is a display (the test command runs in an X server). */
    bool putOnDesktop (juce::Component& editor)
    {
        // With no primary display nothing can be put in a window, and the caller skips the test.
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
            return false;
        editor.addToDesktop (0);
        editor.setVisible (true);
        // A peer exists only once the component sits in a native window, which is when the
        // framework builds the handlers.
        return editor.getPeer() != nullptr;
    }

// Must follow open, since it dereferences the editor. GTEST_SKIP returns from the test body, so
// nothing after it runs without a window.
#define FERROWAVE_NEEDS_A_WINDOW() \
    if (! putOnDesktop (*editor)) \
        GTEST_SKIP() << "no display: accessibility needs the editor in a window"

    juce::AccessibilityHandler& handlerOf (juce::Component& component)
    {
        // A missing handler is recorded as a failure, and the component's title is added to the
        // message.
        auto* handler = component.getAccessibilityHandler();
        EXPECT_NE (handler, nullptr) << component.getTitle();
        return *handler;
    }

    juce::String valueOf (juce::Component& component)
    {
        auto* value = handlerOf (component).getValueInterface();
        // Components without a value interface yield "(no value)", which shows up in the failure
        // message instead of matching.
        return value != nullptr ? value->getCurrentValueAsString() : juce::String ("(no value)");
    }

    bool press (juce::Component& component, int keyCode)
    {
        // Calls keyPressed directly, without keyboard focus. It returns whether the component
        // handled the key.
        return component.keyPressed (juce::KeyPress (keyCode));
    }
}

TEST_F (EditorFixture, EveryControlHasItsParametersNameAndValueText)
{
    // Set before open so the editor starts with these values. Every other control keeps its
    // default (for example satH 62%, release 52.6 ms, floor 1.8 dB, the mixes 25%).
    setParameter ("compD", 70.0f);
    setParameter ("soloB", 1.0f);
    open (true);
    FERROWAVE_NEEDS_A_WINDOW();
    deliverMessages();

    struct Case { const char* id; const char* title; const char* value; };
    const Case knobCases[] {
        { "compD", "Compressor D", "70%" }, { "satH", "Saturator H", "62%" }, { "release", "Release", "52.6ms" },
        { "floor", "Gating", "1.8dB" }, { "compmix", "Compressor Mix", "25%" }, { "satmix", "Saturator Mix", "25%" },
    };
    for (const auto& c : knobCases)
    {
        auto* knob = editor->findKnob (c.id);
        ASSERT_NE (knob, nullptr) << c.id;
        // The title is the parameter's display name, which can differ from the id (floor is
        // "Gating").
        EXPECT_EQ (handlerOf (*knob).getTitle(), c.title);
        EXPECT_EQ (handlerOf (*knob).getRole(), juce::AccessibilityRole::slider) << c.id;
        EXPECT_EQ (valueOf (*knob), c.value) << c.id;
        EXPECT_TRUE (knob->getWantsKeyboardFocus()) << c.id;
    }

    // Solo keys report On or Off as their value and are marked checkable for screen readers.
    for (const auto& [id, title, value] : { std::tuple { "soloA", "Solo A", "Off" }, std::tuple { "soloB", "Solo B", "On" } })
    {
        auto* key = editor->findToggle (id);
        ASSERT_NE (key, nullptr);
        EXPECT_EQ (handlerOf (*key).getTitle(), title);
        EXPECT_EQ (valueOf (*key), value) << id;
        EXPECT_TRUE (handlerOf (*key).getCurrentState().isCheckable()) << id;
    }
}

TEST_F (EditorFixture, ReadoutsAnnounceTheirLoudnessOrThatThereIsNone)
{
    // Opens bypassed, so the output read-out starts with no loudness.
    open (false, true);
    FERROWAVE_NEEDS_A_WINDOW();
    auto& output = editor->getOutputReadout();
    EXPECT_EQ (handlerOf (output).getTitle(), "Output loudness");
    EXPECT_EQ (handlerOf (editor->getInputReadout()).getTitle(), "Input loudness");
    EXPECT_EQ (handlerOf (output).getRole(), juce::AccessibilityRole::staticText);
    // The spoken value is "not available", while the visible text is "N/A".
    EXPECT_EQ (valueOf (output), "not available") << "bypassed";

    processor.outputMatcher.outputLoudness.store (-16.2f);
    // The bypass toggle is hidden but still clickable from code. Its click switches bypass off.
    editor->findToggle ("bypass")->triggerClick();
    deliverMessages();
    EXPECT_EQ (output.getText(), "-16.2") << "switching bypass off puts the loudness back";
    // The spoken value adds the unit to the shown text.
    EXPECT_EQ (valueOf (output), "-16.2 LUFS");
}

TEST_F (EditorFixture, MeterIsAGroupWhoseActionsAreTheTwoGestures)
{
    open();
    FERROWAVE_NEEDS_A_WINDOW();
    auto& meter = editor->getMeter();
    // The summary reads the meter's current values, so these show up in its description. -1.25 is
    // shown as "-1.2".
    meter.currentMid[0] = -1.25f;
    meter.currentSide[0] = 0.5f;
    auto& handler = handlerOf (meter);
    EXPECT_EQ (handler.getTitle(), "Band meter");
    EXPECT_EQ (handler.getRole(), juce::AccessibilityRole::group);
    EXPECT_TRUE (handler.getDescription().contains ("Band A mid -1.2 dB, side 0.5 dB")) << handler.getDescription();
    EXPECT_TRUE (handler.getDescription().contains ("Band H")) << handler.getDescription();

    // The press action does what a mouse press on the meter does (toggle bypass), and the toggle
    // action does what a double-click does (toggle the view).
    ASSERT_TRUE (handler.getActions().invoke (juce::AccessibilityActionType::press));
    deliverMessages();
    EXPECT_EQ (parameter ("bypass"), 1.0f);
    EXPECT_TRUE (handler.getDescription().startsWith ("Bypassed"));
    ASSERT_TRUE (handler.getActions().invoke (juce::AccessibilityActionType::toggle));
    deliverMessages();
    EXPECT_EQ (parameter ("controls"), 1.0f);
    EXPECT_TRUE (editor->isBandViewShown());
}

TEST_F (EditorFixture, MonoMeterSummaryHasNoSide)
{
    open (false, false, true);
    // A mono summary gives one value per band with no side part. Band D shows 0.0 dB because the
    // current values start at 0.
    EXPECT_FALSE (editor->getMeter().getSummary().contains ("side"));
    EXPECT_TRUE (editor->getMeter().getSummary().contains ("Band D 0.0 dB")) << editor->getMeter().getSummary();
}

TEST_F (EditorFixture, TabVisitsTheControlsInReadingOrder)
{
    for (const bool bandView : { false, true })
    {
        // The focus order is built from the current layout of each view.
        open (bandView);
        const auto order = editor->createKeyboardFocusTraverser()->getAllComponents (editor.get());
        juce::StringArray titles;
        for (auto* c : order)
            titles.add (c->getTitle());

        juce::StringArray expected;
        // The top row left to right, then the meter.
        std::vector<juce::Component*> top;
        for (const char* id : { "release", "floor", "compmix", "satmix" })
            if (auto* knob = editor->findKnob (id); knob->isVisible() && knob->getY() < editor->getMeter().getY())
                top.push_back (knob);
        std::sort (top.begin(), top.end(), [] (auto* a, auto* b) { return a->getX() < b->getX(); });
        for (auto* c : top)
            expected.add (c->getTitle());
        expected.add ("Band meter");
        // In the band view, each band's comp, sat and solo controls follow one band at a time, A
        // to H.
        if (bandView)
            for (int band = 0; band < 8; ++band)
                for (const char* prefix : { "Compressor ", "Saturator ", "Solo " })
                    expected.add (juce::String (prefix) + bandLetter[band]);
        // Knobs below the meter come last, after the band controls.
        for (const char* id : { "release", "floor", "compmix", "satmix" })
            if (auto* knob = editor->findKnob (id); knob->getY() >= editor->getMeter().getY())
                expected.add (knob->getTitle());
        EXPECT_EQ (titles, expected) << (bandView ? "band view" : "overview");
    }
}

TEST_F (EditorFixture, KeysDriveTheKnobs)
{
    open (true);
    auto& compD = *editor->findKnob ("compD");
    // Arrow keys move one unit (70 to 71) and page keys ten (71 to 61). Home and End jump to the
    // ends of the 0..100 range.
    ASSERT_TRUE (press (compD, juce::KeyPress::upKey));
    EXPECT_EQ (parameter ("compD"), 71.0f);
    ASSERT_TRUE (press (compD, juce::KeyPress::pageDownKey));
    EXPECT_EQ (parameter ("compD"), 61.0f);
    ASSERT_TRUE (press (compD, juce::KeyPress::homeKey));
    EXPECT_EQ (parameter ("compD"), 0.0f);
    ASSERT_TRUE (press (compD, juce::KeyPress::leftKey));
    EXPECT_EQ (parameter ("compD"), 0.0f) << "stays at the end of its range";
    ASSERT_TRUE (press (compD, juce::KeyPress::endKey));
    EXPECT_EQ (parameter ("compD"), 100.0f);
    // Delete and Backspace both reset to the default of 70, from any value.
    ASSERT_TRUE (press (compD, juce::KeyPress::deleteKey));
    EXPECT_EQ (parameter ("compD"), 70.0f) << "Delete returns to the default";
    press (compD, juce::KeyPress::endKey);
    ASSERT_TRUE (press (compD, juce::KeyPress::backspaceKey));
    EXPECT_EQ (parameter ("compD"), 70.0f) << "so does Backspace";

    // On a skewed range a step is a hundredth of the knob's travel, not of the milliseconds.
    auto& release = *editor->findKnob ("release");
    auto* releaseParameter = processor.valueTreeState.getParameter ("release");
    const float before = releaseParameter->getValue();
    ASSERT_TRUE (press (release, juce::KeyPress::rightKey));
    // Right arrow moves 0.01 in normalised value. Page Up then adds 0.10, for 0.11 in all.
    EXPECT_NEAR (releaseParameter->getValue() - before, 0.01f, 0.002f);
    ASSERT_TRUE (press (release, juce::KeyPress::pageUpKey));
    EXPECT_NEAR (releaseParameter->getValue() - before, 0.11f, 0.002f);
    press (release, juce::KeyPress::deleteKey);
    // The skewed parameter's default of 52.6 ms is restored exactly in real units.
    EXPECT_NEAR (parameter ("release"), 52.6f, 1e-4f);
}

TEST_F (EditorFixture, SpaceAndReturnReachTheKeysAndTheMeterGestures)
{
    open (true);
    auto& soloC = *editor->findToggle ("soloC");
    // Space toggles the solo key on and off through the same queued update as a click.
    ASSERT_TRUE (press (soloC, juce::KeyPress::spaceKey));
    deliverMessages();
    EXPECT_EQ (parameter ("soloC"), 1.0f);
    ASSERT_TRUE (press (soloC, juce::KeyPress::spaceKey));
    deliverMessages();
    EXPECT_EQ (parameter ("soloC"), 0.0f);

    auto& meter = editor->getMeter();
    EXPECT_TRUE (meter.getWantsKeyboardFocus());
    // Space on the meter acts as a press (bypass). Return acts as a double-click, which leaves the
    // band view the editor was opened in.
    ASSERT_TRUE (press (meter, juce::KeyPress::spaceKey));
    deliverMessages();
    EXPECT_EQ (parameter ("bypass"), 1.0f);
    ASSERT_TRUE (press (meter, juce::KeyPress::returnKey));
    deliverMessages();
    EXPECT_EQ (parameter ("controls"), 0.0f) << "Return leaves the band view";
    EXPECT_FALSE (editor->isBandViewShown());
}

//==============================================================================
// What users look at, each checked on images or component state.
namespace
{
    juce::MouseEvent mouseEventOn (juce::Component& component, juce::Point<float> position, int clicks = 1)
    {
        // The position serves both as the event position and as the mouse-down position. clicks is
        // 2 for double-clicks.
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &component, &component, juce::Time::getCurrentTime(), position, juce::Time::getCurrentTime(), clicks, false);
    }

    /** Pixels inside `area` where two images differ by more than `threshold` in any channel. */
    int differingPixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area, int threshold = 24)
    {
        // Alpha is not compared. For example, (100, 100, 100) against (130, 100, 100) counts,
        // because the red difference of 30 exceeds 24.
        int count = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
                count += (std::abs (p.getRed() - q.getRed()) > threshold || std::abs (p.getGreen() - q.getGreen()) > threshold
                          || std::abs (p.getBlue() - q.getBlue()) > threshold) ? 1 : 0;
            }
        return count;
    }
}

TEST_F (EditorFixture, EachViewDrawsItsOwnBackground)
{
    for (const bool bandView : { false, true })
    {
        open (bandView);
        const auto snapshot = render (*editor);
        const auto picture = bandView ? artwork::Picture::bandViewBackground : artwork::Picture::overviewBackground;
        const auto other = bandView ? artwork::Picture::overviewBackground : artwork::Picture::bandViewBackground;
        // Each background as the window shows it: the picture drawn over the whole window.
        const auto drawn = [] (artwork::Picture p)
        {
            const auto image = juce::ImageFileFormat::loadFrom (artwork::get (p).data, artwork::get (p).size);
            juce::Image window (juce::Image::ARGB, 685, 441, true);
            juce::Graphics g (window);
            g.drawImage (image, 0, 0, 685, 441, 0, 0, image.getWidth(), image.getHeight());
            return window;
        };
        const auto expected = drawn (picture), wrong = drawn (other);

        // Every pixel outside the child components is the view's own background.
        int compared = 0, matching = 0, matchingTheOther = 0;
        // Samples every third pixel in each direction.
        for (int y = 0; y < snapshot.getHeight(); y += 3)
            for (int x = 0; x < snapshot.getWidth(); x += 3)
            {
                bool covered = false;
                for (auto* child : editor->getChildren())
                    covered = covered || (child->isVisible() && child->getBounds().expanded (2).contains (x, y));
                // Pixels where both backgrounds are equal cannot tell the views apart, so they are
                // skipped too.
                if (covered || expected.getPixelAt (x, y) == wrong.getPixelAt (x, y))
                    continue;
                ++compared;
                matching += snapshot.getPixelAt (x, y) == expected.getPixelAt (x, y) ? 1 : 0;
                matchingTheOther += snapshot.getPixelAt (x, y) == wrong.getPixelAt (x, y) ? 1 : 0;
            }
        // At least 1000 telling pixels must be compared for the check to mean anything.
        EXPECT_GT (compared, 1000) << bandView;
        EXPECT_EQ (matching, compared) << (bandView ? "band view" : "overview");
        EXPECT_EQ (matchingTheOther, 0);
    }
}

TEST (ScrollMeterLooks, HoverDrawsTheCaptionsOfTheView)
{
    struct Case { const char* name; int bandView; int channels; bool scaleCaption, doubleClickCaption, midSideCaptions; };
    // Each case lists which captions appear on hover. Scale caption: always. Double-click hint:
    // overview only. M/S letters: band view in stereo only.
    const Case cases[] {
        { "overview stereo", 0, 2, true, true, false },
        { "band view stereo", 1, 2, true, false, true },
        { "band view mono", 1, 1, true, false, false },
    };
    for (const auto& c : cases)
    {
        ScrollMeter meter;
        meter.setSize (659, 91);
        meter.bandView = c.bandView;
        meter.channelCount = c.channels;
        const auto plain = render (meter);
        // A move inside the meter turns hovering on, which is what makes the captions appear.
        meter.mouseMove (mouseEventOn (meter, { 300.0f, 40.0f }));
        const auto hovered = render (meter);

        const int w = meter.getWidth(), h = meter.getHeight();
        // The scale caption ends 6 px from the right edge on the first text line.
        EXPECT_EQ (differingPixels (plain, hovered, { w - 180, 3, 174, 14 }) > 40, c.scaleCaption) << c.name;
        // "Double-click for band controls" along the bottom left (right of the band view's corner).
        EXPECT_EQ (differingPixels (plain, hovered, { 40, h - 16, 180, 13 }) > 40, c.doubleClickCaption) << c.name;
        // "M" in the top left corner, and in the band view "S" in the bottom left one (where the
        // overview's caption starts).
        EXPECT_EQ (differingPixels (plain, hovered, { 4, 3, 14, 13 }) > 8, c.midSideCaptions) << c.name;
        if (c.bandView != 0)
        {
            // The bottom-left corner strip is checked only in the band view, where the overview's
            // hint does not start there.
            EXPECT_EQ (differingPixels (plain, hovered, { 4, h - 16, 14, 13 }) > 8, c.midSideCaptions) << c.name;
        }
    }
}

TEST (ScrollMeterLooks, BypassedLabelIs80PixelsInTheBandViewAnd100InTheOverview)
{
    // The height of the label's capitals: about 0.545 of the font size (ascent and descent) in the
    // monospaced face.
    for (const auto& [bandView, height, fontSize] : { std::tuple { 1, 91, 80.0f }, std::tuple { 0, 260, 100.0f } })
    {
        ScrollMeter meter;
        meter.setSize (659, height);
        meter.bandView = bandView;
        const auto before = render (meter);
        meter.bypassed = 1;
        const auto after = render (meter);
        int top = height, bottom = -1;
        // Finds the rows with the first and last pixel that brightens in green by more than 30
        // once bypass is on.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < 659; ++x)
                if (after.getPixelAt (x, y).getGreen() > before.getPixelAt (x, y).getGreen() + 30)
                {
                    top = std::min (top, y);
                    bottom = std::max (bottom, y);
                }
        ASSERT_GE (bottom, top) << "no label";
        EXPECT_NEAR ((float) (bottom - top + 1), 0.545f * fontSize, 3.0f) << (bandView ? "band view" : "overview");
    }
}

TEST_F (EditorFixture, DoubleClickReturnsAKnobToItsDefault)
{
    open (true);
    setParameter ("compD", 12.0f);
    setParameter ("release", 250.0f);
    deliverMessages();
    // Defaults: 70 for compD and 52.6 ms for release, which are far from the values just set.
    for (const auto& [id, expected] : { std::pair { "compD", 70.0f }, std::pair { "release", 52.6f } })
    {
        auto* knob = editor->findKnob (id);
        // A double-click at the knob's centre with a click count of 2 resets the knob.
        knob->mouseDoubleClick (mouseEventOn (*knob, knob->getLocalBounds().getCentre().toFloat(), 2));
        deliverMessages();
        EXPECT_NEAR (parameter (id), expected, 1e-4f) << id;
    }
}

TEST_F (EditorFixture, PressingAKnobShowsItsValueBubble)
{
    open (true);
    // Counts visible BubbleComponent children of the editor, so the bubble must be added to the
    // editor itself.
    const auto bubbles = [this]
    {
        int visible = 0;
        for (auto* child : editor->getChildren())
            visible += dynamic_cast<juce::BubbleComponent*> (child) != nullptr && child->isVisible() ? 1 : 0;
        return visible;
    };
    ASSERT_EQ (bubbles(), 0);
    auto* knob = editor->findKnob ("satB");
    const auto centre = knob->getLocalBounds().getCentre().toFloat();
    knob->mouseDown (mouseEventOn (*knob, centre));
    EXPECT_EQ (bubbles(), 1) << "the value shows while the knob is held";
    // Releases the knob so the test does not end in the middle of a drag.
    knob->mouseUp (mouseEventOn (*knob, centre));
}

TEST_F (EditorFixture, SwitchingBypassOffPutsTheLoudnessBack)
{
    open (false, true);
    EXPECT_EQ (editor->getOutputReadout().getText(), "N/A");
    processor.outputMatcher.outputLoudness.store (-16.24f);
    editor->findToggle ("bypass")->triggerClick();
    deliverMessages();
    EXPECT_EQ (parameter ("bypass"), 0.0f);
    // -16.24 is shown with one decimal as "-16.2" once bypass is off.
    EXPECT_EQ (editor->getOutputReadout().getText(), "-16.2");
}

// The overview's waterfall: the history drawn from the back (oldest) to the front (newest), each
// entry at its mapped height, the rows moving down, widening and thickening towards the front.
TEST (ScrollMeterLooks, WaterfallPutsEachHistoryEntryAtItsMappedHeightInPerspective)
{
    // Band A: its rows move furthest sideways between the back and the front.
    constexpr int band = 0, newest = 17;
    // The entries are zero-initialised by {}, and the loop below then sets every one to +3 dB.
    std::array<std::atomic<float>, 40> history {};
    // Every entry at +3 dB (the top of the scale: the rows sit near the top edge), except the
    // three tested ones, 0, 6 and 9 entries behind the newest.
    for (auto& entry : history)
        entry = 3.0f;
    struct Row { int age; float value; };
    // Age counts from the oldest entry (0) to the newest (39). Slot (newest + age + 1) % 40 gives
    // 17 for age 39 (the newest write), 11 for age 33 and 8 for age 30.
    const Row rows[] { { 39, -9.0f }, { 33, -6.0f }, { 30, -3.0f } }; // position 39 is the newest
    for (const auto& row : rows)
        history[(size_t) ((newest + row.age + 1) % 40)] = row.value;

    ScrollMeter meter;
    meter.setSize (659, 260);
    // With one channel only the mid ring is drawn, so no side pointer is set.
    meter.channelCount = 1;
    meter.historyMid[band] = history.data();
    // The write index names the slot of the newest entry, which the age-to-slot formula above
    // relies on.
    meter.historyWriteIndex = newest;
    const auto image = render (meter);

    // lowLimit of 2 × -6 = -12 is the same low limit the other mapping checks use.
    const float w = 659.0f, h = 260.0f, top = meter.getDisplayedTop(), lowLimit = 2.0f * -6.0f;
    const auto colour = ScrollMeter::bandColour (band, false);
    // The rows further back are fainter: a tenth of full brightness still shows the band's hue.
    const auto isBand = [&] (juce::Colour c) { return c.getBrightness() > 0.1f && std::abs (c.getHue() - colour.getHue()) < 0.06f; };
    for (const auto& row : rows)
    {
        // u runs from 0 at the back to 0.975 for the newest row; age 30 gives 0.75.
        const float u = 0.025f * (float) row.age;
        // Thickness grows with age: for age 39 it is 0.1 × 39 × 0.975² ≈ 3.7 px.
        const float thickness = 0.1f * (float) row.age * u * u;
        const float column = ScrollMeter::columnX (band, w);
        // x moves from a back position pulled towards the middle (0.875 of the column plus a
        // sixteenth of the width) to the column itself at the front.
        const float x = (0.875f * column + 0.0625f * w) * (1.0f - u) + column * u;
        // The row's width grows from 0.875 of the column width at age 0 to about 0.997 at age 39.
        const float width = (0.003125f * (float) row.age + 0.875f) * ScrollMeter::columnWidth (w);
        const float mapped = juce::jlimit (0.0f, 1.0f, ScrollMeter::mapValue (row.value, top, lowLimit));
        // The baseline goes from 0.2h at the back to (0.2 + 0.8u)h, and the mapped value lifts the
        // row by mapped × u × h. For the newest row the baseline is at 0.98h ≈ 255.
        const int y = juce::roundToInt (((0.2f + 0.8f * u) - mapped * u) * h);
        const int centreX = juce::roundToInt (x + 0.5f * width);

        EXPECT_TRUE (isBand (image.getPixelAt (centreX, y))) << "age " << row.age << " at y " << y << ": " << image.getPixelAt (centreX, y).toString();
        EXPECT_TRUE (isBand (image.getPixelAt (juce::roundToInt (x + 2.0f), y))) << "left end of age " << row.age;
        EXPECT_TRUE (isBand (image.getPixelAt (juce::roundToInt (x + width - 2.0f), y))) << "right end of age " << row.age;
        // Two pixels beyond either end of the row must not be in the band's hue, so the computed
        // width is checked, not just the position.
        EXPECT_FALSE (isBand (image.getPixelAt (juce::roundToInt (x - 2.0f), y))) << "left of age " << row.age;
        EXPECT_FALSE (isBand (image.getPixelAt (juce::roundToInt (x + width + 2.0f), y))) << "right of age " << row.age;
        // The clear distance is half the thickness plus 3 px: for age 39, round(1.85) + 3 = 5 px
        // above and below.
        const int clear = juce::roundToInt (0.5f * thickness) + 3;
        EXPECT_FALSE (isBand (image.getPixelAt (centreX, y - clear))) << "above age " << row.age;
        EXPECT_FALSE (isBand (image.getPixelAt (centreX, y + clear))) << "below age " << row.age;
    }
}
