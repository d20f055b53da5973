// Loads the built plug-in binaries through JUCE's plug-in hosting classes, as a DAW would (the VST3
// and the LV2 on Linux, the VST3 on Windows), and checks what a host sees: identity, parameters,
// buses, latency, state and audio.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include "tests/LocaleTestUtils.h"
#include "tools/demo/MusicClip.h"

#if JUCE_LINUX
 #include <X11/Xlib.h>
#endif

#include <atomic>
#include <cstdlib>
#include <thread>

namespace
{
    constexpr int expectedParameterCount = 30;

    // How close the hosted plug-in's output must be to the reference renderer's. The same build's
    // renderer runs the same code on the same input: the output is identical. The Windows build is
    // compared with the Linux build's renderer: another compiler and C runtime round a little
    // differently (measured: a residual of -129 dB, the largest difference 5.2e-6).
   #if JUCE_WINDOWS
    constexpr double referenceResidualLimitDb = -100.0;
    constexpr double referenceLargestDifference = 1e-4;
   #else
    constexpr double referenceResidualLimitDb = -300.0;
    constexpr double referenceLargestDifference = 1e-12;
   #endif

    const char* const parameterNames[expectedParameterCount] = {
        "Compressor A", "Compressor B", "Compressor C", "Compressor D", "Compressor E", "Compressor F",
        "Compressor G", "Compressor H", "Saturator A", "Saturator B", "Saturator C", "Saturator D",
        "Saturator E", "Saturator F", "Saturator G", "Saturator H", "Release", "Gating",
        "Compressor Mix", "Saturator Mix", "Solo A", "Solo B", "Solo C", "Solo D", "Solo E", "Solo F",
        "Solo G", "Solo H", "Bypass", "Controls"
    };

    /** Runs the message loop until `done` holds, for at most `limitMs`: a bound only a hang
        reaches, so a slow or loaded machine never fails a test that waits. True if it held. */
    template <typename Condition>
    bool dispatchUntil (Condition done, double limitMs = 20000.0)
    {
        const auto started = juce::Time::getMillisecondCounterHiRes();
        while (! done())
        {
            if (juce::Time::getMillisecondCounterHiRes() - started > limitMs)
                return false;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }
        return true;
    }

    struct Format
    {
        const char* name;
        std::function<std::unique_ptr<juce::AudioPluginFormat>()> create;
        juce::String fileOrIdentifier;
        // LV2 has no text callback for control ports and a fixed port layout (the default bus
        // layout, stereo): hosts show numbers and cannot switch the bundle to mono.
        bool hasValueTexts;
        bool canSwitchToMono;
        // LV2 describes parameters without an index; JUCE's LV2 host lists them in its own order.
        bool keepsParameterOrder;
    };

    /** The VST3 bundle under test: the build's, or an installed copy named by FERROWAVE_HOST_VST3. */
    juce::String vst3Path()
    {
        const auto bundle = juce::SystemStats::getEnvironmentVariable ("FERROWAVE_HOST_VST3", FERROWAVE_VST3_PATH);
       #if JUCE_WINDOWS
        // JUCE's Windows host loads the module itself, the DLL inside the bundle.
        return juce::File (bundle).getChildFile ("Contents/x86_64-win/Ferrowave.vst3").getFullPathName();
       #else
        return bundle;
       #endif
    }

    std::vector<Format> formats()
    {
        std::vector<Format> list {
            { "VST3", [] { return std::make_unique<juce::VST3PluginFormat>(); }, vst3Path(), true, true, true },
        };
       #if JUCE_PLUGINHOST_LV2
        list.push_back ({ "LV2", [] { return std::make_unique<juce::LV2PluginFormat>(); }, FERROWAVE_LV2_URI, false, false, false });
       #endif
        return list;
    }

    juce::AudioBuffer<float> readWav (const juce::File& file)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (file.createInputStream().release(), true));
        if (reader == nullptr)
            return {};
        juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
        return audio;
    }

    /** A loaded plug-in instance for one format. */
    class HostedPlugin : public ::testing::TestWithParam<int>
    {
    protected:
        void SetUp() override
        {
            const auto format = formats()[(size_t) GetParam()];
            pluginFormat = format.create();

            juce::OwnedArray<juce::PluginDescription> found;
            pluginFormat->findAllTypesForFile (found, format.fileOrIdentifier);
            ASSERT_EQ (found.size(), 1) << "no plug-in found at " << format.fileOrIdentifier;
            description = *found[0];

            juce::String error;
            instance = pluginFormat->createInstanceFromDescription (description, 48000.0, 512, error);
            ASSERT_NE (instance, nullptr) << error;
        }

        juce::AudioProcessorParameter* parameterNamed (const juce::String& name) const
        {
            for (auto* parameter : instance->getParameters())
                if (parameter->getName (100) == name)
                    return parameter;
            return nullptr;
        }

        /** Processes silence-free noise for a few blocks and returns the last block. */
        juce::AudioBuffer<float> processBlocks (int numBlocks, int blockSize)
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            juce::Random random (7);
            for (int block = 0; block < numBlocks; ++block)
            {
                for (int channel = 0; channel < 2; ++channel)
                    for (int i = 0; i < blockSize; ++i)
                        buffer.setSample (channel, i, random.nextFloat() * 0.5f - 0.25f);
                instance->processBlock (buffer, midi);
            }
            return buffer;
        }

        Format format() const { return formats()[(size_t) GetParam()]; }

        /** Saves the state, moves the parameters away and restores it, as a host reopening a
            project does. */
        void expectStateRoundTrip()
        {
            instance->prepareToPlay (48000.0, 512);
            auto* compB = parameterNamed ("Compressor B");
            auto* release = parameterNamed ("Release");
            auto* soloD = parameterNamed ("Solo D");
            ASSERT_TRUE (compB != nullptr && release != nullptr && soloD != nullptr);
            compB->setValueNotifyingHost (0.73f);
            release->setValueNotifyingHost (0.5f);
            soloD->setValueNotifyingHost (1.0f);
            processBlocks (2, 512); // parameter changes reach the plug-in with the next block
            const float savedRelease = release->getValue();

            juce::MemoryBlock saved;
            instance->getStateInformation (saved);
            ASSERT_GT (saved.getSize(), 0u);

            compB->setValueNotifyingHost (0.1f);
            release->setValueNotifyingHost (0.9f);
            soloD->setValueNotifyingHost (0.0f);
            processBlocks (2, 512);

            instance->setStateInformation (saved.getData(), (int) saved.getSize());
            processBlocks (1, 512);
            expectValueText (compB, compB->getValue(), "73%", 73.0f);
            EXPECT_NEAR (release->getValue(), savedRelease, 2e-3f) << "the value snaps to the 0.2 ms step";
            EXPECT_EQ (soloD->getValue(), 1.0f);
            instance->releaseResources();
        }

        /** The text a host shows for a parameter's value: the plug-in's own text where the format
            carries it, else the plain number in the parameter's units. */
        void expectValueText (juce::AudioProcessorParameter* parameter, float normalised, const juce::String& text,
                              float plainValue) const
        {
            if (format().hasValueTexts)
                EXPECT_EQ (parameter->getText (normalised, 100), text) << parameter->getName (100);
            else
                EXPECT_NEAR (parameter->getText (normalised, 100).getFloatValue(), plainValue, 1e-3)
                    << parameter->getName (100);
        }

        std::unique_ptr<juce::AudioPluginFormat> pluginFormat;
        juce::PluginDescription description;
        std::unique_ptr<juce::AudioPluginInstance> instance;
    };
}

TEST_P (HostedPlugin, ReportsItsIdentity)
{
    EXPECT_EQ (description.name, "Ferrowave");
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (instance->getName(), "Ferrowave");
    EXPECT_EQ (instance->getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
}

TEST_P (HostedPlugin, ShowsTheThirtyParametersAndTheWrappersBypass)
{
    const auto& parameters = instance->getParameters();
    // The wrapper adds its own host bypass parameter after ours because the processor names none.
    ASSERT_EQ (parameters.size(), expectedParameterCount + 1);
    if (format().keepsParameterOrder)
    {
        for (int i = 0; i < expectedParameterCount; ++i)
            EXPECT_EQ (parameters[i]->getName (100), parameterNames[i]) << i;
    }
    else
    {
        juce::StringArray seen, expected (parameterNames, expectedParameterCount);
        for (auto* parameter : parameters)
            seen.add (parameter->getName (100));
        expected.add ("Bypass"); // the wrapper's own
        seen.sort (false);
        expected.sort (false);
        EXPECT_EQ (seen, expected);
    }

    struct TextCase { const char* name; const char* defaultText; float defaultValue; };
    const TextCase texts[] = {
        { "Compressor A", "28%", 28.0f }, { "Saturator C", "15%", 15.0f }, { "Release", "52.6ms", 52.6f },
        { "Gating", "1.8dB", 1.8f }, { "Compressor Mix", "25%", 25.0f }, { "Solo A", "Off", 0.0f },
        { "Bypass", "Off", 0.0f },
    };
    for (const auto& c : texts)
    {
        auto* parameter = parameterNamed (c.name);
        ASSERT_NE (parameter, nullptr) << c.name;
        expectValueText (parameter, parameter->getValue(), c.defaultText, c.defaultValue);
    }

    auto* release = parameterNamed ("Release");
    expectValueText (release, 0.0f, "10.0ms", 10.0f);
    expectValueText (release, 1.0f, "300.0ms", 300.0f);
}

TEST_P (HostedPlugin, OffersStereoAndMonoOnly)
{
    EXPECT_EQ (instance->getMainBusNumInputChannels(), 2);
    EXPECT_EQ (instance->getMainBusNumOutputChannels(), 2);

    using Set = juce::AudioChannelSet;
    juce::AudioProcessor::BusesLayout mono, monoToStereo;
    mono.inputBuses.add (Set::mono());
    mono.outputBuses.add (Set::mono());
    monoToStereo.inputBuses.add (Set::mono());
    monoToStereo.outputBuses.add (Set::stereo());
    EXPECT_EQ (instance->checkBusesLayoutSupported (mono), format().canSwitchToMono);
    EXPECT_FALSE (instance->checkBusesLayoutSupported (monoToStereo));
}

TEST_P (HostedPlugin, ReportsItsLatencyAfterEveryPreparation)
{
    struct Case { double rate; int blockSize; int latency; };
    const Case cases[] = { { 44100.0, 512, 993 }, { 48000.0, 256, 1078 }, { 96000.0, 1024, 2105 },
                           { 192000.0, 512, 4112 }, { 48000.0, 512, 1078 } };
    for (const auto& c : cases)
    {
        instance->setRateAndBufferSizeDetails (c.rate, c.blockSize);
        instance->prepareToPlay (c.rate, c.blockSize);
        processBlocks (1, c.blockSize);
        // A VST3 plug-in announces a new latency with a restart request that its own message thread
        // sends and the host's message loop receives: wait for it to arrive.
        dispatchUntil ([&] { return instance->getLatencySamples() == c.latency; });
        EXPECT_EQ (instance->getLatencySamples(), c.latency) << c.rate;
        instance->releaseResources();
    }
}

TEST_P (HostedPlugin, HostBypassKeepsTheLatency)
{
    constexpr int blockSize = 512, latency = 1078;
    instance->prepareToPlay (48000.0, blockSize);
    auto* hostBypass = instance->getBypassParameter();
    ASSERT_NE (hostBypass, nullptr);
    hostBypass->setValueNotifyingHost (1.0f);
    processBlocks (1, blockSize); // the change reaches the plug-in with this block

    juce::AudioBuffer<float> input (2, 8 * blockSize), output (2, 8 * blockSize);
    juce::Random random (3);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < input.getNumSamples(); ++i)
            input.setSample (channel, i, random.nextFloat() - 0.5f);
    output.makeCopyOf (input);

    juce::MidiBuffer midi;
    for (int start = 0; start < output.getNumSamples(); start += blockSize)
    {
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, start, blockSize);
        instance->processBlock (block, midi);
    }

    for (int channel = 0; channel < 2; ++channel)
        for (int i = latency; i < output.getNumSamples(); ++i)
            ASSERT_EQ (output.getSample (channel, i), input.getSample (channel, i - latency)) << i;
    instance->releaseResources();
}

TEST_P (HostedPlugin, RestoresStateThroughTheHostApi)
{
    expectStateRoundTrip();
}

// A host built on Qt or GTK runs with the desktop's locale; a German one writes 0,5.
TEST_P (HostedPlugin, RestoresStateUnderACommaDecimalLocale)
{
    const ferrowave::testing::ScopedProcessLocale locale (ferrowave::testing::commaDecimalLocale);
    ASSERT_TRUE (locale.isActive());
    expectStateRoundTrip();
}

TEST_P (HostedPlugin, PassesAudio)
{
    instance->prepareToPlay (48000.0, 512);
    const auto out = processBlocks (20, 512);
    EXPECT_GT (out.getMagnitude (0, 512), 0.0f);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 512; ++i)
            ASSERT_TRUE (std::isfinite (out.getSample (channel, i)));
    instance->releaseResources();
}

TEST_P (HostedPlugin, RendersMusicAlignedAndProcessed)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512, latency = 1078;
    instance->prepareToPlay (rate, blockSize);
    const auto input = ferrowave::demo::makeMusic (2, 6.0, rate);
    juce::AudioBuffer<float> output (input);
    juce::MidiBuffer midi;
    for (int start = 0; start + blockSize <= output.getNumSamples(); start += blockSize)
    {
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, start, blockSize);
        instance->processBlock (block, midi);
    }
    instance->releaseResources();

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < output.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (output.getSample (channel, i)));

    const auto correlation = [&] (int lag)
    {
        double sum = 0.0;
        for (int i = 48000; i < 144000; ++i)
            sum += (double) output.getSample (0, i) * input.getSample (0, i - lag);
        return sum;
    };
    for (const int offset : { -1, 1, -49, 49 })
        EXPECT_GT (correlation (latency), correlation (latency + offset)) << offset;

    double difference = 0.0, energy = 0.0;
    for (int i = 48000; i < 240000; ++i)
    {
        difference += std::pow (output.getSample (0, i) - input.getSample (0, i - latency), 2.0);
        energy += std::pow (input.getSample (0, i - latency), 2.0);
    }
    const double residualDb = 10.0 * std::log10 (difference / energy);
    EXPECT_GT (residualDb, -30.0) << "the output should be audibly processed";
    EXPECT_LT (residualDb, 0.0);
    RecordProperty ("residualDb", std::to_string (residualDb));
}

// What a session does to a plug-in at once: automation from the host while blocks run on an audio
// thread, and the user opening and closing the editor on the message thread (in a real window
// when a display is available, as under Xvfb in CI), at several rates and block sizes.
TEST_P (HostedPlugin, AutomationAndEditorsWhileProcessing)
{
    const bool display = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
    // JUCE's LV2 host embeds the plug-in's UI through XEmbed and needs a display to do so.
    const bool openEditors = display || std::string (format().name) != "LV2";
    if (! display)
        std::printf ("[ note ] no X display: %s\n", openEditors ? "editors are created but not shown" : "the editor part is skipped");

    struct Setting { double rate; int blockSize; int latency; };
    for (const auto& s : { Setting { 44100.0, 256, 993 }, Setting { 96000.0, 64, 2105 }, Setting { 48000.0, 512, 1078 } })
    {
        instance->setRateAndBufferSizeDetails (s.rate, s.blockSize);
        instance->prepareToPlay (s.rate, s.blockSize);

        std::atomic<bool> running { true };
        std::atomic<int> blocks { 0 };
        bool finite = true;
        std::thread audio ([&]
        {
            juce::AudioBuffer<float> buffer (2, s.blockSize);
            juce::MidiBuffer midi;
            juce::Random random (11);
            while (running.load())
            {
                for (int channel = 0; channel < 2; ++channel)
                    for (int i = 0; i < s.blockSize; ++i)
                        buffer.setSample (channel, i, random.nextFloat() * 0.5f - 0.25f);
                instance->processBlock (buffer, midi);
                for (int channel = 0; channel < 2; ++channel)
                    for (int i = 0; i < s.blockSize; ++i)
                        finite = finite && std::isfinite (buffer.getSample (channel, i));
                ++blocks;
            }
        });

        juce::Random random (5);
        auto& parameters = instance->getParameters();
        // Automation from the message thread, which also delivers what the plug-in reports
        // asynchronously (LV2 carries the latency in an output port read there); an editor opens
        // and closes around each round where that is possible.
        for (int round = 0; round < 3; ++round)
        {
            std::unique_ptr<juce::AudioProcessorEditor> editor;
            if (openEditors)
            {
                editor.reset (instance->createEditorIfNeeded());
                ASSERT_NE (editor, nullptr) << format().name;
                EXPECT_EQ (editor->getWidth(), 685);
                EXPECT_EQ (editor->getHeight(), 441);
                if (display)
                {
                    editor->addToDesktop (0);
                    editor->setVisible (true);
                }
            }
            for (int step = 0; step < 10; ++step)
            {
                // Automation of any parameter except the host's own bypass; each change waits for
                // a block to run after it, so every one reaches the audio thread while it runs.
                auto* parameter = parameters[random.nextInt (expectedParameterCount)];
                parameter->setValueNotifyingHost (random.nextFloat());
                // The editor lives through some 20 ms of messages per change, as it would while
                // a user moves a knob.
                juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
                const int blocksBefore = blocks.load();
                EXPECT_TRUE (dispatchUntil ([&] { return blocks.load() > blocksBefore; }))
                    << format().name << ": no block ran after a change";
            }
            editor.reset();
        }

        // The latency reaches the host asynchronously (see above): wait for the one it expects.
        EXPECT_TRUE (dispatchUntil ([&] { return instance->getLatencySamples() == s.latency; }))
            << format().name << " at " << s.rate;
        running = false;
        audio.join();
        EXPECT_TRUE (finite) << format().name << " at " << s.rate;
        EXPECT_EQ (instance->getLatencySamples(), s.latency) << format().name << " at " << s.rate;
        instance->releaseResources();
    }
}

// The demo music through the hosted plug-in and through a renderer: FERROWAVE_REFERENCE_DIR holds
// demo-input.wav and the renderer's reference-output.wav (default settings, blocks of 512, latency
// compensated). On Linux the renderer is this build's own; the Windows build compares with the
// Linux build's renderer, which is how far the two platforms' arithmetic apart is measured.
TEST_P (HostedPlugin, RendersLikeTheReferenceRenderer)
{
    const juce::File folder (juce::SystemStats::getEnvironmentVariable ("FERROWAVE_REFERENCE_DIR", {}));
    if (folder == juce::File())
        GTEST_SKIP() << "FERROWAVE_REFERENCE_DIR is not set";
    const auto input = readWav (folder.getChildFile ("demo-input.wav"));
    const auto reference = readWav (folder.getChildFile ("reference-output.wav"));
    ASSERT_EQ (input.getNumChannels(), 2);
    ASSERT_EQ (reference.getNumChannels(), 2);
    ASSERT_EQ (reference.getNumSamples(), input.getNumSamples());

    constexpr double rate = 48000.0;
    constexpr int blockSize = 512, latency = 1078;
    instance->prepareToPlay (rate, blockSize);
    const int length = input.getNumSamples() + latency;
    juce::AudioBuffer<float> output (2, (length + blockSize - 1) / blockSize * blockSize);
    output.clear();
    for (int channel = 0; channel < 2; ++channel)
        output.copyFrom (channel, 0, input, channel, 0, input.getNumSamples());
    juce::MidiBuffer midi;
    for (int start = 0; start < output.getNumSamples(); start += blockSize)
    {
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, start, blockSize);
        instance->processBlock (block, midi);
    }
    instance->releaseResources();

    double difference = 0.0, energy = 0.0, largest = 0.0;
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < reference.getNumSamples(); ++i)
        {
            const double expected = reference.getSample (channel, i);
            const double error = (double) output.getSample (channel, i + latency) - expected;
            difference += error * error;
            energy += expected * expected;
            largest = std::max (largest, std::abs (error));
        }
    ASSERT_GT (energy, 0.0);
    const double residualDb = difference > 0.0 ? 10.0 * std::log10 (difference / energy) : -400.0;
    std::printf ("[ figure ] %s against the reference renderer: residual %.1f dB, largest difference %.3g\n",
                 format().name, residualDb, largest);
    RecordProperty ("residualDb", std::to_string (residualDb));
    EXPECT_LT (residualDb, referenceResidualLimitDb);
    EXPECT_LT (largest, referenceLargestDifference);
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedPlugin, ::testing::Range (0, (int) formats().size()),
                          [] (const auto& row) { return std::string (formats()[(size_t) row.param].name); });

int main (int argc, char** argv)
{
   #if JUCE_LINUX
    // A plug-in host keeps running through X protocol errors, as JUCE's own applications do: on a
    // display without a window manager (Xvfb) some window-manager atoms do not exist.
    XSetErrorHandler ([] (Display*, XErrorEvent* event)
    {
        std::fprintf (stderr, "[ note ] X error %d (request %d) ignored\n", (int) event->error_code, (int) event->request_code);
        return 0;
    });


    // JUCE's LV2 host scans ~/.lv2 and the system folders only. FERROWAVE_HOST_HOME names a home
    // folder where Ferrowave is installed, to test an installed copy as a user's host finds it;
    // otherwise a private home whose .lv2 folder holds just the bundle under test.
    const auto installedHome = juce::SystemStats::getEnvironmentVariable ("FERROWAVE_HOST_HOME", {});
    const auto home = installedHome.isNotEmpty() ? juce::File (installedHome) : juce::File::createTempFile ("ferrowave-host-home");
    if (installedHome.isEmpty())
    {
        home.getChildFile (".lv2").createDirectory();
        juce::File (FERROWAVE_LV2_PATH).createSymbolicLink (home.getChildFile (".lv2/Ferrowave.lv2"), true);
    }
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    std::printf ("[ note ] VST3 %s; LV2 from %s/.lv2\n", vst3Path().toRawUTF8(), home.getFullPathName().toRawUTF8());
   #else
    std::printf ("[ note ] VST3 %s\n", vst3Path().toRawUTF8());
   #endif

    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI juceRuntime;
        ::testing::InitGoogleTest (&argc, argv);
        result = RUN_ALL_TESTS();
    }
   #if JUCE_LINUX
    if (installedHome.isEmpty())
        home.deleteRecursively();
   #endif
    return result;
}
