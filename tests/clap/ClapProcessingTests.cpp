// Ferrowave.clap processing in the test host, against the in-process processor given the same
// blocks: the audio ports and the switch to mono, the latency a host learns at every sample rate,
// the output bit for bit, where a parameter change inside a block takes effect, and a busy
// session that keeps to the CLAP threading rules.

#include "tests/clap/InProcessReference.h"
#include "tests/clap/ClapFixture.h"
#include "tools/demo/MusicClip.h"

#include <cstring>
#include <optional>

using namespace ferrowave::testing;

namespace
{
    class ClapAudioPorts : public ClapTest {};
    class ClapLatency : public ClapTest {};
    class ClapRendering : public ClapTest {};
    class ClapThreads : public ClapTest {};

    constexpr double renderRate = 48000.0;
    constexpr uint32_t maxBlock = 512;

    /** How a render cuts the signal: block lengths, repeated to the end, and whether the host
        hands the plug-in one buffer for input and output. */
    struct Blocks
    {
        std::vector<int> lengths;
        bool inPlace = false;
    };

    /** A host's parameter change `offset` samples into the block `block` of a render. */
    struct Change
    {
        size_t block;
        uint32_t offset;
        clap_id id;
        double value;
    };

    /** Calls `each (index, start, length)` for every block of a signal `total` samples long. */
    template <typename Each>
    void forEachBlock (int total, const std::vector<int>& lengths, Each&& each)
    {
        size_t index = 0;
        for (int start = 0; start < total; ++index)
        {
            const int length = std::min (lengths[index % lengths.size()], total - start);
            each (index, start, length);
            start += length;
        }
    }

    /** `input` through the CLAP: activated at renderRate for blocks of at most maxBlock, each
        block processed on the host's audio thread with the changes that fall into it. */
    juce::AudioBuffer<float> renderThroughClap (ClapHost& host, const juce::AudioBuffer<float>& input, const Blocks& blocks,
                                                const std::vector<Change>& changes = {})
    {
        const int channels = input.getNumChannels();
        juce::AudioBuffer<float> output (channels, input.getNumSamples());
        if (blocks.inPlace)
            output.makeCopyOf (input);
        else
            output.clear();

        std::map<clap_id, clap_param_info> parameters;
        for (const auto& info : host.parameterInfos())
            parameters[info.id] = info;

        EXPECT_TRUE (host.activate (renderRate, 1, maxBlock));
        EXPECT_TRUE (host.startProcessing());
        forEachBlock (input.getNumSamples(), blocks.lengths, [&] (size_t index, int start, int length)
        {
            std::vector<const float*> in;
            std::vector<float*> out;
            for (int channel = 0; channel < channels; ++channel)
            {
                out.push_back (output.getWritePointer (channel, start));
                in.push_back (blocks.inPlace ? out.back() : input.getReadPointer (channel, start));
            }
            std::vector<clap_event_param_value> events;
            for (const auto& change : changes)
                if (change.block == index)
                    events.push_back (valueEvent (parameters.at (change.id), change.value, change.offset));
            EXPECT_NE (host.process (in.data(), out.data(), (uint32_t) channels, (uint32_t) length, events), CLAP_PROCESS_ERROR);
        });
        host.stopProcessing();
        host.deactivate();
        return output;
    }

    /** `input` through an in-process processor with the same channel layout, preparation and
        blocks. Each change is made before its block: the processor reads parameters per block. */
    juce::AudioBuffer<float> renderInProcess (const juce::AudioBuffer<float>& input, const Blocks& blocks,
                                              const std::vector<Change>& changes = {})
    {
        FerrowaveAudioProcessor processor;
        const auto channelSet = input.getNumChannels() == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (channelSet);
        layout.outputBuses.add (channelSet);
        EXPECT_TRUE (processor.setBusesLayout (layout));
        processor.setRateAndBufferSizeDetails (renderRate, (int) maxBlock);
        processor.prepareToPlay (renderRate, (int) maxBlock);

        juce::AudioBuffer<float> output (input);
        juce::MidiBuffer midi;
        forEachBlock (input.getNumSamples(), blocks.lengths, [&] (size_t index, int start, int length)
        {
            for (const auto& change : changes)
                if (change.block == index)
                    parameterWithClapId (processor, change.id)->setValueNotifyingHost ((float) change.value);
            juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), output.getNumChannels(), start, length);
            processor.processBlock (block, midi);
        });
        return output;
    }

    /** Where two renders first differ bit for bit, in words; empty when they are identical. */
    std::string firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int from = 0,
                                 int to = std::numeric_limits<int>::max())
    {
        if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
            return "the renders differ in size";
        to = std::min (to, a.getNumSamples());
        for (int channel = 0; channel < a.getNumChannels(); ++channel)
            for (int i = from; i < to; ++i)
                if (std::memcmp (a.getReadPointer (channel, i), b.getReadPointer (channel, i), sizeof (float)) != 0)
                    return "channel " + std::to_string (channel) + ", sample " + std::to_string (i) + ": "
                           + std::to_string (a.getSample (channel, i)) + " against " + std::to_string (b.getSample (channel, i));
        return {};
    }

    /** Checks the main input and output ports: one each, with this channel count and type, each
        the other's in-place pair. */
    void expectMainPorts (const ClapHost& host, uint32_t channels, const char* portType)
    {
        const auto* ports = host.extension<clap_plugin_audio_ports> (CLAP_EXT_AUDIO_PORTS);
        ASSERT_NE (ports, nullptr);
        const auto* plugin = host.getPlugin();
        clap_audio_port_info info[2] {};
        for (const bool isInput : { true, false })
        {
            SCOPED_TRACE (isInput ? "input" : "output");
            ASSERT_EQ (ports->count (plugin, isInput), 1u);
            auto& port = info[isInput ? 0 : 1];
            ASSERT_TRUE (ports->get (plugin, 0, isInput, &port));
            EXPECT_NE (port.flags & CLAP_AUDIO_PORT_IS_MAIN, 0u);
            EXPECT_EQ (port.channel_count, channels);
            ASSERT_NE (port.port_type, nullptr);
            EXPECT_STREQ (port.port_type, portType);
        }
        EXPECT_EQ (info[0].in_place_pair, info[1].id);
        EXPECT_EQ (info[1].in_place_pair, info[0].id);
    }

    /** The port configurations the plug-in offers (none without clap.audio-ports-config). */
    std::vector<clap_audio_ports_config> portConfigurations (const ClapHost& host)
    {
        std::vector<clap_audio_ports_config> configurations;
        if (const auto* configs = host.extension<clap_plugin_audio_ports_config> (CLAP_EXT_AUDIO_PORTS_CONFIG))
            for (uint32_t i = 0; i < configs->count (host.getPlugin()); ++i)
            {
                clap_audio_ports_config config {};
                if (configs->get (host.getPlugin(), i, &config))
                    configurations.push_back (config);
            }
        return configurations;
    }

    /** The configuration whose main input and output both have `channels` channels of this type. */
    std::optional<clap_id> configurationFor (const std::vector<clap_audio_ports_config>& configurations, uint32_t channels,
                                             const char* portType)
    {
        for (const auto& c : configurations)
            if (c.has_main_input && c.has_main_output && c.main_input_channel_count == channels
                && c.main_output_channel_count == channels && c.main_input_port_type != nullptr
                && c.main_output_port_type != nullptr && std::strcmp (c.main_input_port_type, portType) == 0
                && std::strcmp (c.main_output_port_type, portType) == 0)
                return c.id;
        return std::nullopt;
    }

    constexpr const char* noPortConfigurations =
        "Ferrowave.clap offers no clap.audio-ports-config, so a host cannot switch it to mono (its features promise mono)";
}

//==============================================================================
TEST_F (ClapAudioPorts, AreOneStereoInputAndOutputByDefault)
{
    auto host = makeHost();
    ASSERT_TRUE (host->isReady());
    expectMainPorts (*host, 2, CLAP_PORT_STEREO);
}

// A host puts the plug-in on a mono track by selecting the mono configuration while it is
// deactivated; the ports then say mono, and the audio is the processor's own in mono.
TEST_F (ClapAudioPorts, SwitchToMonoThroughTheirConfigurations)
{
    auto host = makeHost();
    ASSERT_TRUE (host->isReady());
    const auto* configs = host->extension<clap_plugin_audio_ports_config> (CLAP_EXT_AUDIO_PORTS_CONFIG);
    ASSERT_NE (configs, nullptr) << noPortConfigurations;

    const auto configurations = portConfigurations (*host);
    EXPECT_EQ (configurations.size(), 2u) << "the processor runs in stereo and in mono, nothing else";
    const auto mono = configurationFor (configurations, 1, CLAP_PORT_MONO);
    const auto stereo = configurationFor (configurations, 2, CLAP_PORT_STEREO);
    ASSERT_TRUE (mono.has_value()) << "no configuration with a mono main input and output";
    ASSERT_TRUE (stereo.has_value()) << "no configuration with a stereo main input and output";

    ASSERT_TRUE (configs->select (host->getPlugin(), *mono));
    expectMainPorts (*host, 1, CLAP_PORT_MONO);
    const auto music = ferrowave::demo::makeMusic (1, 2.0, renderRate);
    const Blocks blocks { { 512 }, false };
    EXPECT_EQ (firstDifference (renderThroughClap (*host, music, blocks), renderInProcess (music, blocks)), "");

    ASSERT_TRUE (configs->select (host->getPlugin(), *stereo));
    expectMainPorts (*host, 2, CLAP_PORT_STEREO);
}

TEST_F (ClapAudioPorts, RefuseAConfigurationThatDoesNotExist)
{
    auto host = makeHost();
    ASSERT_TRUE (host->isReady());
    const auto* configs = host->extension<clap_plugin_audio_ports_config> (CLAP_EXT_AUDIO_PORTS_CONFIG);
    ASSERT_NE (configs, nullptr) << noPortConfigurations;

    clap_id unknown = 0;
    for (const auto& config : portConfigurations (*host))
        unknown = std::max (unknown, config.id + 1);
    for (const clap_id id : { unknown, CLAP_INVALID_ID })
        EXPECT_FALSE (configs->select (host->getPlugin(), id)) << id;
    expectMainPorts (*host, 2, CLAP_PORT_STEREO);
}

//==============================================================================
// A host learns the latency when it activates the plug-in. When activation changed it, the
// plug-in either says so (latency.changed) during that activation, or asks for a restart, and
// says so during the activation that follows; either way the host ends up with the processor's
// latency at that rate, and does not restart forever.
TEST_F (ClapLatency, ReachesTheHostAtEverySampleRate)
{
    auto host = makeHost();
    ASSERT_TRUE (host->isReady());
    const auto* latency = host->extension<clap_plugin_latency> (CLAP_EXT_LATENCY);
    ASSERT_NE (latency, nullptr);

    uint32_t previous = 0;
    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (std::to_string ((int) rate) + " Hz");
        FerrowaveAudioProcessor reference;
        reference.setRateAndBufferSizeDetails (rate, (int) maxBlock);
        reference.prepareToPlay (rate, (int) maxBlock);
        const auto expected = (uint32_t) reference.getLatencySamples();
        ASSERT_NE (expected, previous) << "every rate should change the latency, so that every step exercises the restart";
        previous = expected;

        const int changesBefore = host->calls.latencyChanges.load(), restartsBefore = host->calls.restartRequests.load();
        ASSERT_TRUE (host->activate (rate, 1, maxBlock));
        // A host that reads the latency after every activation has it at once.
        EXPECT_EQ (latency->get (host->getPlugin()), expected);

        if (host->calls.latencyChanges.load() == changesBefore)
        {
            ASSERT_TRUE (host->pumpUntil ([&] { return host->calls.restartRequests.load() > restartsBefore; }))
                << "the latency changed, but the plug-in neither told the host nor asked for a restart";
            host->deactivate();
            const int changesBeforeRestart = host->calls.latencyChanges.load();
            ASSERT_TRUE (host->activate (rate, 1, maxBlock));
            EXPECT_EQ (host->calls.latencyChanges.load(), changesBeforeRestart + 1)
                << "latency.changed should come during the activation that follows the restart request";
            EXPECT_EQ (latency->get (host->getPlugin()), expected);
        }

        const int restartsSettled = host->calls.restartRequests.load();
        ASSERT_TRUE (host->pumpUntilIdle());
        EXPECT_EQ (host->calls.restartRequests.load(), restartsSettled) << "a restart request with nothing changed";
        host->deactivate();
    }
}

//==============================================================================
TEST_F (ClapRendering, MatchesTheProcessorBitForBit)
{
    const auto music = ferrowave::demo::makeMusic (2, 3.0, renderRate);
    struct Case { const char* name; Blocks blocks; };
    const Case cases[] = {
        { "blocks of 512", { { 512 }, false } },
        { "blocks of changing length", { { 1, 37, 512, 200, 64, 130 }, false } },
        { "blocks of 512 processed in place", { { 512 }, true } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto host = makeHost();
        ASSERT_TRUE (host->isReady());
        EXPECT_EQ (firstDifference (renderThroughClap (*host, music, c.blocks), renderInProcess (music, c.blocks)), "");
    }
}

// The wrapper does not split a block at parameter events: it applies every event of a block before
// processing the block, so a change 300 samples in sounds from the block's first sample, exactly
// like the same change at sample 0, and like the processor given the change before the block.
TEST_F (ClapRendering, AppliesAChangeInsideABlockAtTheBlocksStart)
{
    const auto music = ferrowave::demo::makeMusic (2, 1.0, renderRate);
    const Blocks blocks { { 512 }, false };
    FerrowaveAudioProcessor names;
    const clap_id bypass = clapIdOf (*names.valueTreeState.getParameter ("bypass"));
    constexpr size_t block = 40;
    constexpr uint32_t offset = 300;
    const std::vector<Change> inside { { block, offset, bypass, 1.0 } }, atStart { { block, 0, bypass, 1.0 } };

    const auto render = [&] (const std::vector<Change>& changes)
    {
        auto host = makeHost();
        EXPECT_TRUE (host->isReady());
        return renderThroughClap (*host, music, blocks, changes);
    };
    const auto changedInside = render (inside);
    const auto changedAtStart = render (atStart);

    // The change must be audible before its offset for the comparison to tell the two apart.
    const int blockStart = (int) block * 512;
    ASSERT_NE (firstDifference (renderInProcess (music, blocks, atStart), renderInProcess (music, blocks), blockStart,
                                blockStart + (int) offset), "")
        << "switching the bypass at the block's start should change the block's first " << offset << " samples";

    EXPECT_EQ (firstDifference (changedInside, changedAtStart), "");
    EXPECT_EQ (firstDifference (changedAtStart, renderInProcess (music, blocks, atStart)), "");
}

//==============================================================================
// A session's worth of concurrency: blocks with automation on the audio thread while the main
// thread saves and loads the state and runs the plug-in's timers and callbacks. The fixture fails
// the test on any host call from a wrong thread; the host must also learn, through the output
// events, the values a state load changed.
TEST_F (ClapThreads, KeepTheRulesWhileTheHostAutomatesAndSaves)
{
    auto host = makeHost();
    ASSERT_TRUE (host->isReady());
    const auto parameters = host->parameterInfos();
    ASSERT_FALSE (parameters.empty());

    FerrowaveAudioProcessor reference;
    auto* release = reference.valueTreeState.getParameter ("release");
    release->setValueNotifyingHost (release->convertTo0to1 (200.0f));
    juce::MemoryBlock saved;
    reference.getStateInformation (saved);
    const auto* bytes = static_cast<const uint8_t*> (saved.getData());
    const std::vector<uint8_t> releaseAt200 (bytes, bytes + saved.getSize());
    const clap_id releaseId = clapIdOf (*release);
    const double loadedRelease = (double) release->getValue();

    ASSERT_TRUE (host->activate (renderRate, 1, maxBlock));
    ASSERT_TRUE (host->startProcessing());
    const auto music = ferrowave::demo::makeMusic (2, 2.0, renderRate);
    std::atomic<bool> running { true };
    std::atomic<int> processed { 0 };
    host->startOnAudioThread ([&]
    {
        juce::AudioBuffer<float> output (2, (int) maxBlock);
        float* out[] = { output.getWritePointer (0), output.getWritePointer (1) };
        juce::Random random (3);
        for (int n = 0; running; ++n)
        {
            const int start = (n * (int) maxBlock) % (music.getNumSamples() - (int) maxBlock);
            const float* in[] = { music.getReadPointer (0, start), music.getReadPointer (1, start) };
            std::vector<clap_event_param_value> events;
            const auto& automated = parameters[(size_t) random.nextInt ((int) parameters.size())];
            if (n % 4 == 0 && automated.id != releaseId)
                events.push_back (valueEvent (automated, random.nextDouble(), (uint32_t) random.nextInt ((int) maxBlock)));
            EXPECT_NE (host->process (in, out, 2, maxBlock, events), CLAP_PROCESS_ERROR);
            ++processed;
        }
    });

    for (int round = 0; round < 5; ++round)
    {
        const auto state = host->saveState();
        EXPECT_FALSE (state.empty());
        EXPECT_TRUE (host->loadState (state));
        const int before = processed;
        EXPECT_TRUE (host->pumpUntil ([&] { return processed > before + 4; })) << "the audio thread stopped";
    }

    EXPECT_TRUE (host->loadState (releaseAt200));
    EXPECT_TRUE (host->pumpUntil ([&]
    {
        for (const auto& reported : host->reportedValues())
            if (reported.id == releaseId && std::abs (reported.value - loadedRelease) < 1e-6)
                return true;
        return false;
    })) << "the host should learn the loaded release time from the plug-in's output events";

    running = false;
    host->waitForAudioThread();
    host->stopProcessing();
    host->deactivate();
}
