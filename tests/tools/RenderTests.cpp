/*
 * Tests the ferrowave-render command line through runCommandLine, with string streams standing in
 * for standard output and standard error and a flag that says whether output goes to a terminal.
 * The RenderTest fixture gives each test its own temporary folder, writes input WAV files with
 * JUCE, runs the command and reads the result back. The tests check that bypass and dry renders
 * match the input, that latency compensation can be turned off, and that rate, channel count and
 * bit depth are kept. They also check that each bad input produces one line of error and leaves no
 * files behind. Further tests cover when the progress bar appears, how settings are parsed under
 * different locales, the help and listing output, and the tolerance of the picture comparison.
 */
#include "tools/demo/MusicClip.h"
#include "tools/demo/Pictures.h"
#include "tools/render/RenderJob.h"

#include "processor/ParameterTable.h"
#include "tests/LocaleTestUtils.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace ferrowave;
using namespace ferrowave::render;

namespace
{
    /** A fresh folder per test, removed afterwards. */
    class RenderTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // createTempFile supplies an unused name, which is then made into a directory.
            folder = juce::File::createTempFile ("ferrowave-render-test");
            ASSERT_TRUE (folder.createDirectory());
        }
        void TearDown() override { folder.deleteRecursively(); }

        juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

        // Writes audio as a WAV file at the given rate and bit depth, failing the test if the
        // stream or the writer cannot be created.
        static void writeWav (const juce::File& target, const juce::AudioBuffer<float>& audio, double rate, int bits)
        {
            target.deleteFile(); // an output stream would append to an existing file
            auto stream = target.createOutputStream();
            ASSERT_NE (stream, nullptr);
            std::unique_ptr<juce::AudioFormatWriter> writer (
                juce::WavAudioFormat().createWriterFor (stream.get(), rate, (unsigned int) audio.getNumChannels(), bits, {}, 0));
            ASSERT_NE (writer, nullptr);
            // The writer now owns the stream, so the unique_ptr lets go of it. If the writer had
            // failed to be created, the stream would still be owned here and freed. The file's
            // header is finished when the writer is destroyed at the end of this function.
            stream.release();
            ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
        }

        struct Read { juce::AudioBuffer<float> audio; double rate = 0.0; int bits = 0; };

        static Read readWav (const juce::File& source)
        {
            Read result;
            // The reader takes the stream and deletes it even if opening fails. An unreadable file
            // gives an empty Read with rate 0 and bits 0.
            std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (source.createInputStream().release(), true));
            if (reader == nullptr)
                return result;
            result.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
            // Both flags read the left and right channels as they are, so the buffer's channel
            // count matches the file's.
            reader->read (&result.audio, 0, result.audio.getNumSamples(), 0, true, true);
            result.rate = reader->sampleRate;
            result.bits = (int) reader->bitsPerSample;
            return result;
        }

        // Both streams are cleared so each run's messages are checked on their own. Passing false
        // for the terminal flag means no progress bar is drawn.
        int run (const juce::StringArray& arguments)
        {
            out.str ({});
            err.str ({});
            return runCommandLine (arguments, out, err, false);
        }

        /** Files in the folder other than the given ones (a failed render must leave nothing). */
        juce::StringArray strayFiles (const juce::StringArray& expected) const
        {
            juce::StringArray stray;
            // The first pass lists visible entries that are not expected. The second pass lists
            // every hidden file no matter what, so a leftover temporary file with a leading dot is
            // also caught.
            for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles))
                if (! expected.contains (entry.getFile().getFileName()))
                    stray.add (entry.getFile().getFileName());
            for (const auto& entry : juce::RangedDirectoryIterator (folder, false, ".*", juce::File::findFiles))
                stray.add (entry.getFile().getFileName());
            return stray;
        }

        juce::File folder;
        std::ostringstream out, err;
    };

    // Returns the energy of the difference relative to the energy of b, in dB, over b's channels
    // and samples. For example, a residual of 1% of the energy gives −20 dB, and −40 dB means
    // 1/10000. The 1e-30 keeps log10 finite when the two match exactly, which gives −300 dB.
    double residualDb (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        double residual = 0.0, energy = 0.0;
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            for (int i = 0; i < b.getNumSamples(); ++i)
            {
                residual += std::pow ((double) a.getSample (ch, i) - b.getSample (ch, i), 2.0);
                energy += std::pow ((double) b.getSample (ch, i), 2.0);
            }
        return 10.0 * std::log10 (residual / energy + 1e-30);
    }
}

TEST_F (RenderTest, BypassedRenderIsTheInputSampleForSample)
{
    for (const int channels : { 1, 2 })
        for (const int block : { 64, 4096 })
        {
            const auto input = demo::makeMusic (channels, 1.5, 48000.0);
            writeWav (file ("in.wav"), input, 48000.0, 32);
            // With bypass and the default compensation, the output must equal the input sample for
            // sample. This is checked for both a short and a long block size.
            ASSERT_EQ (run ({ "--bypass", "--block", juce::String (block), file ("in.wav").getFullPathName(), file ("out.wav").getFullPathName() }), 0)
                << err.str();
            const auto output = readWav (file ("out.wav"));
            ASSERT_EQ (output.audio.getNumChannels(), channels);
            ASSERT_EQ (output.audio.getNumSamples(), input.getNumSamples());
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < input.getNumSamples(); ++i)
                    ASSERT_EQ (output.audio.getSample (ch, i), input.getSample (ch, i)) << channels << " ch, block " << block << ", sample " << i;
        }
}

// Without compensation, the output is the input delayed by 1078 samples, which is the latency at
// 48000. The output keeps the input's length, so the first 1078 samples are zero and the last 1078
// input samples drop off. Only channel 1 is compared.
TEST_F (RenderTest, WithoutCompensationTheOutputLagsByTheLatency)
{
    const auto input = demo::makeMusic (2, 1.0, 48000.0);
    writeWav (file ("in.wav"), input, 48000.0, 32);
    ASSERT_EQ (run ({ "--bypass", "--no-latency-compensation", file ("in.wav").getFullPathName(), file ("out.wav").getFullPathName() }), 0);
    const auto output = readWav (file ("out.wav"));
    ASSERT_EQ (output.audio.getNumSamples(), input.getNumSamples());
    for (int i = 0; i < input.getNumSamples(); ++i)
        ASSERT_EQ (output.audio.getSample (1, i), i < 1078 ? 0.0f : input.getSample (1, i - 1078)) << i;
    EXPECT_NE (out.str().find ("1078 samples (not compensated)"), std::string::npos) << out.str();
}

// With both mix controls at 0, only the dry signal is left. Since latency is compensated, it must
// line up with the input to within −40 dB.
TEST_F (RenderTest, DryMixesGiveTheInputBackAligned)
{
    for (const int channels : { 1, 2 })
        for (const int block : { 64, 4096 })
        {
            const auto input = demo::makeMusic (channels, 2.0, 48000.0);
            writeWav (file ("in.wav"), input, 48000.0, 32);
            ASSERT_EQ (run ({ "--set", "compmix=0", "--set", "satmix=0", "--block", juce::String (block), "--quiet",
                              file ("in.wav").getFullPathName(), file ("out.wav").getFullPathName() }), 0) << err.str();
            const auto output = readWav (file ("out.wav"));
            ASSERT_EQ (output.audio.getNumSamples(), input.getNumSamples());
            EXPECT_LT (residualDb (output.audio, input), -40.0) << channels << " ch, block " << block;
        }
}

// A 16-bit input gives a 16-bit output at the same rate with the same channels, while --float
// writes 32 bits.
TEST_F (RenderTest, KeepsRateChannelsAndBitDepthOrWritesFloat)
{
    const auto input = demo::makeMusic (2, 0.5, 44100.0);
    writeWav (file ("in.wav"), input, 44100.0, 16);
    ASSERT_EQ (run ({ file ("in.wav").getFullPathName(), file ("out.wav").getFullPathName() }), 0) << err.str();
    auto output = readWav (file ("out.wav"));
    EXPECT_EQ (output.rate, 44100.0);
    EXPECT_EQ (output.bits, 16);
    EXPECT_EQ (output.audio.getNumChannels(), 2);

    ASSERT_EQ (run ({ "--float", file ("in.wav").getFullPathName(), file ("out.wav").getFullPathName() }), 0);
    output = readWav (file ("out.wav"));
    EXPECT_EQ (output.bits, 32);

    // The summary names the figures.
    for (const char* word : { "sample rate", "latency", "input loudness", "output loudness", "peak", "real time" })
        EXPECT_NE (out.str().find (word), std::string::npos) << word;
}

// Every case must exit with a non-zero status and print one line of error containing the given
// text, and it must leave no new file in the folder. The input is 0.2 s at 48000, which is 9600
// samples. The final check shows that the "output is input" case left it untouched.
TEST_F (RenderTest, BadInputFailsCleanly)
{
    writeWav (file ("in.wav"), demo::makeMusic (2, 0.2, 48000.0), 48000.0, 24);
    file ("notaudio.wav").replaceWithText ("this is not audio");
    juce::AudioBuffer<float> threeChannels (3, 4800);
    threeChannels.clear();
    writeWav (file ("three.wav"), threeChannels, 48000.0, 16);
    file ("folder").createDirectory();

    const auto in = file ("in.wav").getFullPathName();
    const auto out_ = file ("out.wav").getFullPathName();
    struct Case { const char* name; juce::StringArray arguments; const char* message; };
    const Case cases[] = {
        { "missing input", { file ("missing.wav").getFullPathName(), out_ }, "no such file" },
        { "unknown format", { file ("notaudio.wav").getFullPathName(), out_ }, "unsupported or unreadable" },
        { "three channels", { file ("three.wav").getFullPathName(), out_ }, "only mono and stereo" },
        { "unknown parameter", { "--set", "compZ=10", in, out_ }, "unknown parameter 'compZ'" },
        { "out of range", { "--set", "compA=150", in, out_ }, "out of range (0 to 100)" },
        { "release out of range", { "--set", "release=5", in, out_ }, "out of range (10 to 300)" },
        { "not a number", { "--set", "floor=loud", in, out_ }, "not a number" },
        { "not writable", { in, "/nonexistent-folder/out.wav" }, "cannot write" },
        { "output is input", { in, in }, "output file is the input file" },
        { "output is a folder", { in, file ("folder").getFullPathName() }, "is a folder" },
        { "bad block size", { "--block", "0", in, out_ }, "--block" },
        { "unknown option", { "--loud", in, out_ }, "unknown option" },
        { "missing output", { in }, "expected an input and an output" },
    };

    for (const auto& c : cases)
    {
        EXPECT_NE (run (c.arguments), 0) << c.name;
        const auto message = err.str();
        EXPECT_NE (message.find (c.message), std::string::npos) << c.name << ": " << message;
        // Exactly one newline: the whole error fits on a single line.
        EXPECT_EQ (std::count (message.begin(), message.end(), '\n'), 1) << c.name << ": one line";
        EXPECT_EQ (strayFiles ({ "in.wav", "notaudio.wav", "three.wav", "folder" }), juce::StringArray()) << c.name;
    }
    // The input survives an attempt to overwrite it.
    EXPECT_EQ (readWav (file ("in.wav")).audio.getNumSamples(), 9600);
}

// The progress bar is written to standard error only when all three hold: the output is a
// terminal, --quiet is not given, and the file is long. A 6 s file shows it, while a 2 s file does
// not.
TEST_F (RenderTest, ProgressBarOnlyForLongFilesOnATerminal)
{
    writeWav (file ("long.wav"), demo::makeMusic (1, 6.0, 48000.0), 48000.0, 16);
    writeWav (file ("short.wav"), demo::makeMusic (1, 2.0, 48000.0), 48000.0, 16);
    // Calls runCommandLine directly rather than run(), so that the terminal flag can be chosen.
    const auto renderWith = [&] (const juce::String& name, bool terminal, bool quiet)
    {
        out.str ({});
        err.str ({});
        juce::StringArray arguments { file (name).getFullPathName(), file ("out.wav").getFullPathName() };
        if (quiet)
            arguments.insert (0, "--quiet");
        EXPECT_EQ (runCommandLine (arguments, out, err, terminal), 0);
        return err.str();
    };
    const auto bar = renderWith ("long.wav", true, false);
    EXPECT_NE (bar.find ("] 100%"), std::string::npos) << bar;
    EXPECT_NE (bar.find ("[####"), std::string::npos);
    EXPECT_EQ (renderWith ("long.wav", false, false), "");
    EXPECT_EQ (renderWith ("long.wav", true, true), "");
    EXPECT_EQ (renderWith ("short.wav", true, false), "");
}

// Command lines are read the same way under every process locale: the point is the decimal
// separator, and a comma never is.
class RenderSettings : public ::testing::TestWithParam<const char*> {};

TEST_P (RenderSettings, ParseIdsUnitsRangesAndSwitches)
{
    // The test stops if the locale cannot be set, so a missing locale cannot quietly repeat the
    // "C" case.
    const ferrowave::testing::ScopedProcessLocale locale (GetParam());
    ASSERT_TRUE (locale.isActive());

    struct Case { const char* text; int index; float value; const char* error; };
    // Letters after an ID's prefix pick an offset, so satH is satFirst + 7 and soloD is soloFirst
    // + 3. Spaces around the ID and the value are trimmed, and switches accept on and false as
    // well as numbers. Ranges include their ends, so 300.0 passes and 300.1 fails. IDs are
    // case-sensitive, and "2,5" is rejected even under a locale that uses a comma for decimals.
    const Case cases[] = {
        { "compA=60", param::compFirst, 60.0f, nullptr },
        { "release=120", param::release, 120.0f, nullptr },
        { "floor=0", param::floor, 0.0f, nullptr },
        { " satH = 100 ", param::satFirst + 7, 100.0f, nullptr },
        { "soloD=1", param::soloFirst + 3, 1.0f, nullptr },
        { "soloD=on", param::soloFirst + 3, 1.0f, nullptr },
        { "bypass=false", param::bypass, 0.0f, nullptr },
        { "release=300.0", param::release, 300.0f, nullptr },
        { "floor=2.5", param::floor, 2.5f, nullptr },
        { "release=+52.5", param::release, 52.5f, nullptr },
        { "floor=2,5", -1, 0, "not a number" },
        { "release=300.1", -1, 0, "out of range (10 to 300)" },
        { "floor=-0.5", -1, 0, "out of range (0 to 6)" },
        { "soloD=maybe", -1, 0, "not a switch value" },
        { "compA=nan", -1, 0, "not a number" },
        { "compA=", -1, 0, "not a number" },
        { "compA", -1, 0, "needs ID=VALUE" },
        { "Compa=10", -1, 0, "unknown parameter" },
    };
    for (const auto& c : cases)
    {
        juce::String error;
        const auto setting = parseSetting (c.text, error);
        if (c.error == nullptr)
        {
            ASSERT_TRUE (setting.has_value()) << c.text << ": " << error;
            EXPECT_EQ (setting->first, c.index) << c.text;
            EXPECT_EQ (setting->second, c.value) << c.text;
        }
        else
        {
            EXPECT_FALSE (setting.has_value()) << c.text;
            EXPECT_TRUE (error.contains (c.error)) << c.text << ": " << error;
        }
    }
}

// Test names must be alphanumeric, so each locale is named by its first character: "C" stays "C"
// and any other becomes "CommaDecimal".
INSTANTIATE_TEST_SUITE_P (Locales, RenderSettings, ::testing::Values ("C", ferrowave::testing::commaDecimalLocale),
                          [] (const auto& row) { return std::string (row.param[0] == 'C' ? "C" : "CommaDecimal"); });

TEST (RenderCommand, HelpAndParameterListing)
{
    std::ostringstream out, err;
    EXPECT_EQ (runCommandLine ({ "--help" }, out, err, false), 0);
    for (const char* option : { "--set", "--bypass", "--block", "--no-latency-compensation", "--float", "--quiet", "--list-parameters", "--version", "--help" })
        EXPECT_NE (out.str().find (option), std::string::npos) << option;

    std::ostringstream version;
    EXPECT_EQ (runCommandLine ({ "--version" }, version, err, false), 0);
    // The version line must be exactly the tool name, a space, the version and a newline. The
    // version itself must have three dot-separated parts.
    EXPECT_EQ (version.str(), std::string ("ferrowave-render ") + FERROWAVE_VERSION + "\n");
    EXPECT_TRUE (juce::String (FERROWAVE_VERSION).matchesWildcard ("*.*.*", false));

    std::ostringstream list;
    EXPECT_EQ (runCommandLine ({ "--list-parameters" }, list, err, false), 0);
    const auto text = juce::String (list.str());
    // The trailing newline is trimmed before counting, so the listing must be exactly 30 lines.
    EXPECT_EQ (juce::StringArray::fromLines (text.trimEnd()).size(), 30);
    for (const char* piece : { "compA", "Compressor A", "default 28%", "release", "52.6ms", "Gating", "1.8dB", "controls", "off/on" })
        EXPECT_TRUE (text.contains (piece)) << piece;
}

// The test command compares the committed pictures of docs/ with what the main job draws: rendering
// noise in the last bits passes, a changed word or a moved line does not.
TEST (PictureComparison, ToleratesRenderingNoiseButNotAChangedDrawing)
{
    using ferrowave::demo::comparePictures;
    // A 600 by 400 image, cleared on creation, stands in for a committed picture: a black
    // background, an orange caption bar and a sloping line.
    juce::Image committed (juce::Image::ARGB, 600, 400, true);
    {
        juce::Graphics g (committed);
        g.fillAll (juce::Colours::black);
        g.setColour (juce::Colours::orange);
        g.fillRect (40, 40, 200, 12); // a caption's worth of ink
        g.drawLine (0.0f, 300.0f, 600.0f, 200.0f, 2.0f);
    }
    EXPECT_TRUE (comparePictures (committed, committed.createCopy()).matches());

    // Every third column and every fifth row gets its red channel moved by 2, up or down
    // alternately. jlimit clamps at 0 and 255, so black pixels moved down stay at 0. Black pixels
    // moved up become 2, which makes the largest difference exactly 2.
    auto noisy = committed.createCopy();
    for (int x = 0; x < 600; x += 3)
        for (int y = 0; y < 400; y += 5)
        {
            const auto c = noisy.getPixelAt (x, y);
            const auto red = (juce::uint8) juce::jlimit (0, 255, c.getRed() + ((x + y) % 2 == 0 ? 2 : -2));
            noisy.setPixelAt (x, y, juce::Colour (red, c.getGreen(), c.getBlue(), c.getAlpha()));
        }
    const auto noise = comparePictures (committed, noisy);
    EXPECT_TRUE (noise.matches());
    EXPECT_EQ (noise.largestDifference, 2);

    // Blacks out the last 40 pixels of the 200-pixel caption bar, a change the comparison must not
    // tolerate.
    auto recaptioned = committed.createCopy();
    {
        juce::Graphics g (recaptioned);
        g.setColour (juce::Colours::black);
        g.fillRect (200, 40, 40, 12); // the caption's last word gone
    }
    EXPECT_FALSE (comparePictures (committed, recaptioned).matches());

    auto oneDigit = committed.createCopy();
    // The point (300, 100) lies on the black background, away from the line, so exactly one pixel
    // differs. The differing area is that single 1 by 1 rectangle.
    oneDigit.setPixelAt (300, 100, juce::Colours::white); // one pixel of a changed read-out digit
    const auto digit = comparePictures (committed, oneDigit);
    EXPECT_FALSE (digit.matches());
    EXPECT_EQ (digit.differingPixels, 1);
    EXPECT_EQ (digit.differingArea, juce::Rectangle<int> (300, 100, 1, 1));

    // An image one row taller, or a null image, never matches, whatever its pixels hold.
    EXPECT_FALSE (comparePictures (committed, juce::Image (juce::Image::ARGB, 600, 401, true)).matches());
    EXPECT_FALSE (comparePictures (committed, juce::Image()).matches());
}
