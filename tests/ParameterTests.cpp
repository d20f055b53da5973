/*
 * Pins the host-visible parameter layout of FerrowaveAudioProcessor against a table of expected
 * rows. It checks the count, host order and IDs, then each row's name, range, default, display
 * text and toggle type through a parameterised test with one instance per row. Further tests check
 * the text shown for defaults, that the stepped release and floor ranges snap to their grids, and
 * that typed text is parsed by the framework's default. Each test builds its own processor, so no
 * state carries over between tests.
 */
#include "processor/FerrowaveAudioProcessor.h"

#include <gtest/gtest.h>

using namespace ferrowave;

namespace
{
    // One row of the expected contract. start, end, step and skew describe the plain-value range
    // and defaultValue is in plain units. normalisedDefault is that default mapped through the
    // skew, e.g. release ((52.6 - 10) / 290)^0.6 ≈ 0.3164, floor 1.8 / 6 = 0.3.
    struct ExpectedParameter
    {
        const char* id;
        const char* name;
        float start, end, step, skew, defaultValue;
        // Display text expected at normalised 0 and at normalised 1 respectively.
        const char* textAtStart;
        const char* textAtEnd;
        double normalisedDefault;
    };

    // The host-visible contract of every parameter, in host order.
    const ExpectedParameter expectedParameters[] = {
        { "compA", "Compressor A", 0, 100, 1, 1, 28, "0%", "100%", 0.28 },
        { "compB", "Compressor B", 0, 100, 1, 1, 40, "0%", "100%", 0.40 },
        { "compC", "Compressor C", 0, 100, 1, 1, 62, "0%", "100%", 0.62 },
        { "compD", "Compressor D", 0, 100, 1, 1, 70, "0%", "100%", 0.70 },
        { "compE", "Compressor E", 0, 100, 1, 1, 65, "0%", "100%", 0.65 },
        { "compF", "Compressor F", 0, 100, 1, 1, 65, "0%", "100%", 0.65 },
        { "compG", "Compressor G", 0, 100, 1, 1, 68, "0%", "100%", 0.68 },
        { "compH", "Compressor H", 0, 100, 1, 1, 52, "0%", "100%", 0.52 },
        { "satA", "Saturator A", 0, 100, 1, 1, 85, "0%", "100%", 0.85 },
        { "satB", "Saturator B", 0, 100, 1, 1, 88, "0%", "100%", 0.88 },
        { "satC", "Saturator C", 0, 100, 1, 1, 15, "0%", "100%", 0.15 },
        { "satD", "Saturator D", 0, 100, 1, 1, 35, "0%", "100%", 0.35 },
        { "satE", "Saturator E", 0, 100, 1, 1, 80, "0%", "100%", 0.80 },
        { "satF", "Saturator F", 0, 100, 1, 1, 35, "0%", "100%", 0.35 },
        { "satG", "Saturator G", 0, 100, 1, 1, 40, "0%", "100%", 0.40 },
        { "satH", "Saturator H", 0, 100, 1, 1, 62, "0%", "100%", 0.62 },
        { "release", "Release", 10, 300, 0.2f, 0.6f, 52.6f, "10.0ms", "300.0ms", 0.316378474 },
        { "floor", "Gating", 0, 6, 0.1f, 1, 1.8f, "0.0dB", "6.0dB", 0.3 },
        { "compmix", "Compressor Mix", 0, 100, 1, 1, 25, "0%", "100%", 0.25 },
        { "satmix", "Saturator Mix", 0, 100, 1, 1, 25, "0%", "100%", 0.25 },
        { "soloA", "Solo A", 0, 1, 1, 1, 0, "Off", "On", 0 },
        { "soloB", "Solo B", 0, 1, 1, 1, 0, "Off", "On", 0 },
        { "soloC", "Solo C", 0, 1, 1, 1, 0, "Off", "On", 0 },
        { "soloD", "Solo D", 0, 1, 1, 1, 0, "Off", "On", 0 },
        { "soloE", "Solo E", 0, 1, 1, 1, 0, "Off", "On", 0 },
        { "soloF", "Solo F", 0, 1, 1, 1, 0, "Off", "On", 0 },
        { "soloG", "Solo G", 0, 1, 1, 1, 0, "Off", "On", 0 },
        { "soloH", "Solo H", 0, 1, 1, 1, 0, "Off", "On", 0 },
        { "bypass", "Bypass", 0, 1, 1, 1, 0, "Off", "On", 0 },
        { "controls", "Controls", 0, 1, 1, 1, 0, "Off", "On", 0 },
    };

    // gtest constructs a new fixture for each instance, so every row is checked against a freshly
    // built processor.
    class ParameterLayoutTest : public ::testing::TestWithParam<int>
    {
    protected:
        FerrowaveAudioProcessor processor;
    };
}

TEST (ParameterLayout, HasThirtyParametersInHostOrderWithoutGroups)
{
    FerrowaveAudioProcessor processor;
    const auto& parameters = processor.getParameters();
    ASSERT_EQ (parameters.size(), 30);
    EXPECT_EQ (processor.getParameterTree().getSubgroups (false).size(), 0);

    // Row i of the table must be the parameter at host index i, so reordering either the table or
    // the processor's layout fails here first.
    for (int i = 0; i < parameters.size(); ++i)
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameters[i]);
        ASSERT_NE (withId, nullptr);
        EXPECT_EQ (withId->getParameterIndex(), i);
        EXPECT_EQ (withId->paramID, juce::String (expectedParameters[i].id));
    }
}

TEST_P (ParameterLayoutTest, MatchesTheTableRow)
{
    const auto& expected = expectedParameters[GetParam()];
    // Looked up by ID rather than by index, so a row that fails here while the order test passes
    // points to a wrong name, range or default rather than a wrong position.
    auto* parameter = processor.valueTreeState.getParameter (expected.id);
    ASSERT_NE (parameter, nullptr);

    EXPECT_EQ (parameter->getName (100), juce::String (expected.name));
    EXPECT_EQ (parameter->getLabel(), juce::String());
    EXPECT_TRUE (parameter->isAutomatable());
    EXPECT_FALSE (parameter->isMetaParameter());
    EXPECT_EQ (parameter->getCategory(), juce::AudioProcessorParameter::genericParameter);
    // Both the current value and the default are compared, so a processor that moved a value
    // during construction would show here.
    EXPECT_NEAR (parameter->getValue(), expected.normalisedDefault, 1e-6);
    EXPECT_NEAR (parameter->getDefaultValue(), expected.normalisedDefault, 1e-6);

    const auto& range = parameter->getNormalisableRange();
    EXPECT_EQ (range.start, expected.start);
    EXPECT_EQ (range.end, expected.end);
    EXPECT_EQ (range.interval, expected.step);
    EXPECT_EQ (range.skew, expected.skew);
    EXPECT_FALSE (range.symmetricSkew);
    // Round trip from the normalised default back to plain units; the tolerance absorbs the float
    // arithmetic of the skew.
    EXPECT_NEAR (parameter->convertFrom0to1 (parameter->getDefaultValue()), expected.defaultValue, 1e-4);

    EXPECT_EQ (parameter->getText (0.0f, 100), juce::String (expected.textAtStart));
    EXPECT_EQ (parameter->getText (1.0f, 100), juce::String (expected.textAtEnd));

    // Only the solo, bypass and controls rows may be boolean parameters; every other row must be
    // some other parameter type.
    const bool isToggle = dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr;
    EXPECT_EQ (isToggle, juce::String (expected.id).startsWith ("solo") || juce::String (expected.id) == "bypass"
                             || juce::String (expected.id) == "controls");
}

// Range (0, 30) must cover exactly the 30 rows the layout test asserts; each instance is named
// after its ID, e.g. compA.
INSTANTIATE_TEST_SUITE_P (AllThirty, ParameterLayoutTest, ::testing::Range (0, 30),
                          [] (const auto& row) { return std::string (expectedParameters[row.param].id); });

TEST (ParameterText, DefaultsReadAsTheirValues)
{
    FerrowaveAudioProcessor processor;
    auto text = [&] (const char* id)
    {
        auto* p = processor.valueTreeState.getParameter (id);
        // Reads the text at the parameter's current normalised value, so this shows each
        // parameter's default as the host displays it.
        return p->getText (p->getValue(), 100);
    };
    EXPECT_EQ (text ("compA"), "28%");
    EXPECT_EQ (text ("release"), "52.6ms");
    EXPECT_EQ (text ("floor"), "1.8dB");
    EXPECT_EQ (text ("satmix"), "25%");
}

TEST (ParameterRange, ReleaseAndFloorSnapToTheirGrids)
{
    FerrowaveAudioProcessor processor;
    auto* release = processor.valueTreeState.getParameter ("release");
    auto* floorParameter = processor.valueTreeState.getParameter ("floor");

    struct Case { juce::RangedAudioParameter* parameter; float requested; float expected; };
    // Requests snap to start + n x step. 52.71 gives (52.71 - 10) / 0.2 = 213.55, rounded to 214,
    // so 52.8; 10.05 gives 0.25, rounded to 0, so 10.0; floor 5.97 gives 59.7 steps of 0.1,
    // rounded to 60, so 6.0.
    const Case cases[] = {
        { release, 52.65f, 52.6f },  // between two steps: nearest multiple of 0.2 from 10
        { release, 52.71f, 52.8f },
        { release, 10.05f, 10.0f },
        { floorParameter, 1.84f, 1.8f },
        { floorParameter, 1.86f, 1.9f },
        { floorParameter, 5.97f, 6.0f },
    };
    for (const auto& c : cases)
    {
        // The plain request is handed over in normalised form; the snapping shows when the value
        // is read back through convertFrom0to1.
        c.parameter->setValueNotifyingHost (c.parameter->convertTo0to1 (c.requested));
        EXPECT_NEAR (c.parameter->convertFrom0to1 (c.parameter->getValue()), c.expected, 1e-4) << c.requested;
    }

    // Half travel of the skewed release knob lies near 101.3 ms and snaps to 101.4 ms.
    EXPECT_NEAR (release->convertFrom0to1 (0.5f), 101.4f, 1e-4);
}

TEST (ParameterText, TypedTextIsParsedByTheFrameworkDefault)
{
    FerrowaveAudioProcessor processor;
    auto* compB = processor.valueTreeState.getParameter ("compB");
    // A bare number and a number with a percent suffix both resolve to the same plain value, so
    // the suffix is optional when typing.
    EXPECT_NEAR (compB->convertFrom0to1 (compB->getValueForText ("40")), 40.0f, 1e-4);
    EXPECT_NEAR (compB->convertFrom0to1 (compB->getValueForText ("73%")), 73.0f, 1e-4);

    auto* release = processor.valueTreeState.getParameter ("release");
    EXPECT_NEAR (release->convertFrom0to1 (release->getValueForText ("120")), 120.0f, 1e-3);
}
