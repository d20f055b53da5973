/*
 * Checks how the processor saves and restores its parameters: round trips, the XML tree inside the
 * container, byte-identical output against a reference file, a table of malformed or unusual
 * blocks, null data, a fuzz corpus, other spellings of the XML, and restores across C-library
 * locales. Helpers read and write parameters in real units through valueTreeState. allValues takes
 * a snapshot in parameterTable order, so two vectors compare parameter by parameter.
 * setNonDefaults runs before most restores so that a value left untouched can be told apart from a
 * reset.
 */
#include "processor/FerrowaveAudioProcessor.h"
#include "processor/StateCodec.h"
#include "tests/LocaleTestUtils.h"

#include <gtest/gtest.h>

using namespace ferrowave;

namespace
{
    float valueOf (FerrowaveAudioProcessor& processor, const juce::String& id)
    {
        auto* parameter = processor.valueTreeState.getParameter (id);
        // Parameters store a normalised 0–1 value; convertFrom0to1 maps it back to the parameter's
        // own units.
        return parameter->convertFrom0to1 (parameter->getValue());
    }

    void setParameter (FerrowaveAudioProcessor& processor, const juce::String& id, float value)
    {
        auto* parameter = processor.valueTreeState.getParameter (id);
        // Goes through setValueNotifyingHost, so listeners see the change just as they would see a
        // host's.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    std::vector<float> allValues (FerrowaveAudioProcessor& processor)
    {
        std::vector<float> values;
        for (const auto& info : parameterTable())
            values.push_back (valueOf (processor, info.id));
        return values;
    }

    /** A state block in the plug-in's own container around the given XML text. */
    juce::MemoryBlock stateFromXml (const juce::String& xmlText)
    {
        juce::MemoryBlock block;
        // Text that fails to parse leaves the block empty, which the restore is expected to
        // ignore.
        if (auto xml = juce::parseXML (xmlText))
            juce::AudioProcessor::copyXmlToBinary (*xml, block);
        return block;
    }

    /** Puts every parameter away from its default so that "kept its value" is observable. */
    void setNonDefaults (FerrowaveAudioProcessor& processor)
    {
        const auto& table = parameterTable();
        for (int i = 0; i < param::count; ++i)
        {
            const auto& info = table[(size_t) i];
            // Toggles go to 1 and every other parameter to 37% of its range, e.g. a 0–100 range
            // gives 37.
            setParameter (processor, info.id, info.isToggle() ? 1.0f : info.start + (info.end - info.start) * 0.37f);
        }
    }
}

TEST (SavedState, RoundTripRestoresEveryParameter)
{
    FerrowaveAudioProcessor source;
    setNonDefaults (source);
    juce::MemoryBlock saved;
    source.getStateInformation (saved);

    FerrowaveAudioProcessor restored;
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (allValues (restored), allValues (source));

    // The restored switches reach the processor's flags like any other change.
    EXPECT_EQ (restored.processingEnabled.load(), 0);
    for (const auto& flag : restored.soloFlags)
        EXPECT_EQ (flag.load(), 1);
}

TEST (SavedState, UsesTheParametersTree)
{
    FerrowaveAudioProcessor processor;
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("PARAMETERS"));
    EXPECT_EQ (xml->getNumChildElements(), 30);
}

// A project moves between computers: the state block is the same bytes whichever platform's
// build writes it, and every build reads the block the others wrote. The saved file is what the
// Linux build writes; the Windows build runs this test too.
TEST (SavedState, IsTheSameOnEveryPlatform)
{
    // FERROWAVE_TEST_DATA names the reference data folder.
    const auto saved = juce::File (FERROWAVE_TEST_DATA).getChildFile ("state-every-platform.bin");
    juce::MemoryBlock expected;
    ASSERT_TRUE (saved.loadFileAsData (expected)) << saved.getFullPathName();

    FerrowaveAudioProcessor source;
    setNonDefaults (source);
    setParameter (source, "release", 123.4f);
    setParameter (source, "floor", 2.5f);
    juce::MemoryBlock written;
    source.getStateInformation (written);
    // On a mismatch this build's bytes are written to the temp folder for comparison, and the test
    // goes on to check reading.
    if (written != expected)
    {
        const auto actual = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("state-this-platform.bin");
        actual.replaceWithData (written.getData(), written.getSize());
        ADD_FAILURE() << "this build writes other bytes than " << saved.getFullPathName() << ": see " << actual.getFullPathName();
    }

    FerrowaveAudioProcessor restored;
    // The reference bytes are restored, not this build's own, so reading is checked even when
    // writing differs.
    restored.setStateInformation (expected.getData(), (int) expected.getSize());
    EXPECT_EQ (allValues (restored), allValues (source));
    EXPECT_NEAR (valueOf (restored, "release"), 123.4f, 1e-4f);
}

namespace
{
    struct BadStateCase
    {
        const char* name;
        // Takes the valid block saved by the test, so truncation cases cut real state.
        std::function<juce::MemoryBlock (const juce::MemoryBlock& valid)> make;
        // Expected values after restoring into a processor holding setNonDefaults' values; an empty
        // map means "nothing changes".
        std::map<juce::String, float> changed;
    };

    juce::MemoryBlock bytes (std::initializer_list<uint8_t> list)
    {
        std::vector<uint8_t> v (list);
        return { v.data(), v.size() };
    }

    // Each case turns the valid state into a damaged or unusual block; `changed` lists the only
    // parameters expected to move.
    const BadStateCase badStates[] = {
        { "Empty", [] (const auto&) { return juce::MemoryBlock(); }, {} },
        { "FewBytes", [] (const auto&) { return bytes ({ 0x21, 0x32 }); }, {} },
        { "TruncatedHalf", [] (const auto& valid) { return juce::MemoryBlock (valid.getData(), valid.getSize() / 2); }, {} },
        { "TruncatedHeaderOnly", [] (const auto& valid) { return juce::MemoryBlock (valid.getData(), 8); }, {} },
        { "RandomBytes", [] (const auto&) {
              juce::MemoryBlock block (4096);
              juce::Random random (42);
              for (size_t i = 0; i < block.getSize(); ++i)
                  block[i] = (char) random.nextInt (256);
              return block; }, {} },
        { "PlainXmlText", [] (const auto&) {
              const juce::String text = "<PARAMETERS><PARAM id=\"compA\" value=\"3\"/></PARAMETERS>";
              return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()); }, {} },
        { "OtherRootTag", [] (const auto&) { return stateFromXml ("<OTHER><PARAM id=\"compA\" value=\"3\"/></OTHER>"); }, {} },
        { "UnknownIdsIgnored", [] (const auto&) {
              // The unknown id and the empty id are skipped without stopping the parse, so satB is
              // still applied.
              return stateFromXml ("<PARAMETERS><PARAM id=\"compZ\" value=\"3\"/><PARAM id=\"\" value=\"1\"/>"
                                   "<PARAM id=\"satB\" value=\"12\"/></PARAMETERS>"); },
          { { "satB", 12.0f } } },
        { "MissingIdsKeepTheirValues", [] (const auto&) {
              return stateFromXml ("<PARAMETERS><PARAM id=\"release\" value=\"120\"/></PARAMETERS>"); },
          { { "release", 120.0f } } },
        { "OutOfRangeValuesAreClamped", [] (const auto&) {
              // Each value is clamped to its range edge: compA 250 gives 100, release -4 gives 10,
              // floor 1e30 gives 6, soloA -7 gives 0, bypass 17 gives 1.
              return stateFromXml ("<PARAMETERS><PARAM id=\"compA\" value=\"250\"/><PARAM id=\"release\" value=\"-4\"/>"
                                   "<PARAM id=\"floor\" value=\"1e30\"/><PARAM id=\"soloA\" value=\"-7\"/>"
                                   "<PARAM id=\"bypass\" value=\"17\"/></PARAMETERS>"); },
          { { "compA", 100.0f }, { "release", 10.0f }, { "floor", 6.0f }, { "soloA", 0.0f }, { "bypass", 1.0f } } },
        { "NonNumericValuesAreSkipped", [] (const auto&) {
              // Only compH is applied, with surrounding spaces trimmed. Text, nan, inf, trailing
              // letters, an empty or missing value, and 1e999, which overflows a float, all leave
              // their parameters as they were.
              return stateFromXml ("<PARAMETERS><PARAM id=\"compA\" value=\"abc\"/><PARAM id=\"compB\" value=\"nan\"/>"
                                   "<PARAM id=\"compC\" value=\"inf\"/><PARAM id=\"compD\" value=\"\"/>"
                                   "<PARAM id=\"compE\" value=\"12abc\"/><PARAM id=\"compF\"/>"
                                   "<PARAM id=\"compG\" value=\"1e999\"/><PARAM id=\"compH\" value=\" 44 \"/></PARAMETERS>"); },
          { { "compH", 44.0f } } },
        { "ValuesSnapToTheStep", [] (const auto&) {
              // satmix snaps to 33 and release to 52.6.
              return stateFromXml ("<PARAMETERS><PARAM id=\"satmix\" value=\"33.4\"/><PARAM id=\"release\" value=\"52.65\"/></PARAMETERS>"); },
          { { "satmix", 33.0f }, { "release", 52.6f } } },
    };

    // The parameter is an index into badStates, so the naming lambda can fetch the case name.
    class BadStateTest : public ::testing::TestWithParam<int> {};
}

TEST_P (BadStateTest, NeverLeavesAParameterOutsideItsRange)
{
    const auto& c = badStates[GetParam()];

    FerrowaveAudioProcessor processor;
    setNonDefaults (processor);
    juce::MemoryBlock valid;
    processor.getStateInformation (valid);
    const auto before = allValues (processor);

    // Built after the valid state is saved, so damaged variants derive from this processor's own
    // bytes.
    const auto block = c.make (valid);
    processor.setStateInformation (block.getData(), (int) block.getSize());

    const auto& table = parameterTable();
    const auto after = allValues (processor);
    for (int i = 0; i < param::count; ++i)
    {
        const auto& info = table[(size_t) i];
        // Every parameter is checked against its range, even those no case touches.
        EXPECT_GE (after[(size_t) i], info.start) << info.id;
        EXPECT_LE (after[(size_t) i], info.end) << info.id;

        const auto expected = c.changed.find (info.id);
        if (expected == c.changed.end())
            EXPECT_EQ (after[(size_t) i], before[(size_t) i]) << info.id;
        else
            EXPECT_NEAR (after[(size_t) i], expected->second, 1e-4) << info.id;
    }
}

// One instance per table row, named by its case.
INSTANTIATE_TEST_SUITE_P (Table, BadStateTest, ::testing::Range (0, (int) std::size (badStates)),
                          [] (const auto& row) { return std::string (badStates[row.param].name); });

TEST (SavedState, NullDataIsIgnored)
{
    FerrowaveAudioProcessor processor;
    // A null pointer paired with a non-zero size must be refused, not read.
    processor.setStateInformation (nullptr, 100);
    EXPECT_TRUE (readState (nullptr, 100).empty());
    // 28 is the value a fresh processor holds, showing the restore changed nothing.
    EXPECT_EQ (valueOf (processor, "compA"), 28.0f);
}

// Every saved state in the fuzzing corpus, including inputs that once hung the framework's XML
// parser, restores without hanging and leaves every parameter inside its range.
TEST (SavedState, FuzzCorpusRestoresWithinRange)
{
    const juce::File corpus (FERROWAVE_FUZZ_CORPUS);
    // Requiring this file fails the test when the corpus folder is missing, instead of letting it
    // pass over zero files.
    ASSERT_TRUE (corpus.getChildFile ("framework-parser-hang").existsAsFile());
    FerrowaveAudioProcessor processor;
    int files = 0;
    // Non-recursive; only files are visited.
    for (const auto& entry : juce::RangedDirectoryIterator (corpus, false, "*", juce::File::findFiles))
    {
        juce::MemoryBlock block;
        entry.getFile().loadFileAsData (block);
        // A restore takes milliseconds; the bound is one only a hang (as the parser's once was)
        // reaches, however loaded the machine or slow the sanitizer build.
        const auto started = juce::Time::getMillisecondCounterHiRes();
        processor.setStateInformation (block.getData(), (int) block.getSize());
        // Sixty seconds is far above any normal restore, so only a hang breaks it.
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 60000.0) << entry.getFile().getFileName();
        const auto& table = parameterTable();
        for (int i = 0; i < param::count; ++i)
        {
            const float value = valueOf (processor, table[(size_t) i].id);
            EXPECT_GE (value, table[(size_t) i].start) << entry.getFile().getFileName();
            EXPECT_LE (value, table[(size_t) i].end) << entry.getFile().getFileName();
        }
        ++files;
    }
    // Guards against a corpus that has been emptied or only partly found.
    EXPECT_GE (files, 6);
}

// What another writer of the same document might produce still restores: comments, attribute
// order, single quotes, entities, an explicit closing tag.
TEST (SavedState, ReadsTheDocumentInAnyWellFormedSpelling)
{
    // An XML declaration, comments, a version attribute, reordered single-quoted attributes,
    // character references and explicit closing tags, one with a space before `>`.
    const juce::String text = "<?xml version='1.0'?>\n<!-- saved by a host -->\n<PARAMETERS version=\"2\">\n"
                              "  <PARAM value='61' id='compA'/>\n  <!-- a note -->\n"
                              "  <PARAM id=\"release\" value=\"1&#46;5\"></PARAM>\n"
                              "  <PARAM id=\"satmix\" value=\"4&#x30;\" />\n"
                              "  <PARAM id=\"floor\" value=\"2.5\"></PARAM >\n</PARAMETERS>\n";
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    // Builds the container by hand: a marker integer, then the text's byte count.
    out.writeInt (0x21324356);
    // Plus one for the zero byte written after the text.
    out.writeInt ((int) text.getNumBytesAsUTF8() + 1);
    out << text;
    out.writeByte (0);
    out.flush();

    FerrowaveAudioProcessor processor;
    processor.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (valueOf (processor, "compA"), 61.0f);
    EXPECT_NEAR (valueOf (processor, "floor"), 2.5f, 1e-4f);
    // The character reference gives 1.5, which is below release's minimum of 10, so it clamps to
    // 10.
    EXPECT_EQ (valueOf (processor, "release"), 10.0f) << "1.5 ms, clamped to the range";
    // The hex reference supplies the digit that makes 40.
    EXPECT_EQ (valueOf (processor, "satmix"), 40.0f);
}

//==============================================================================
// Hosts built on Qt or GTK take the C locale from the desktop: under a German one the decimal
// separator is a comma. A project saved under any locale must reopen under any other.
namespace
{
    struct LocalePair
    {
        const char* name;
        const char* writer;
        const char* reader;
    };

    // Comma locale on both sides, then each direction between the C locale and the comma locale.
    constexpr LocalePair localePairs[] {
        { "SavedAndRestoredUnderCommaLocale", ferrowave::testing::commaDecimalLocale, ferrowave::testing::commaDecimalLocale },
        { "SavedUnderCRestoredUnderCommaLocale", "C", ferrowave::testing::commaDecimalLocale },
        { "SavedUnderCommaLocaleRestoredUnderC", ferrowave::testing::commaDecimalLocale, "C" },
    };

    class StateAcrossLocales : public ::testing::TestWithParam<LocalePair> {};
}

TEST_P (StateAcrossLocales, RestoresEveryParameter)
{
    juce::MemoryBlock saved;
    std::vector<float> expected;
    {
        // The writer's locale lasts only for this block; the reader's is set afterwards.
        const ferrowave::testing::ScopedProcessLocale locale (GetParam().writer);
        // Fails rather than passes when the machine lacks the requested locale.
        ASSERT_TRUE (locale.isActive());
        FerrowaveAudioProcessor source;
        setNonDefaults (source);
        source.getStateInformation (saved);
        expected = allValues (source);
    }
    // The document itself is the same whatever the writer's locale: numbers with a point.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    // Any comma would mean a number was written in the locale's own format.
    EXPECT_FALSE (xml->toString().contains (",")) << xml->toString();

    const ferrowave::testing::ScopedProcessLocale locale (GetParam().reader);
    ASSERT_TRUE (locale.isActive());
    FerrowaveAudioProcessor restored;
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    // Exact equality: values must come back bit-for-bit, not just close.
    EXPECT_EQ (allValues (restored), expected);
}

INSTANTIATE_TEST_SUITE_P (Locales, StateAcrossLocales, ::testing::ValuesIn (localePairs),
                          [] (const auto& row) { return std::string (row.param.name); });
