// The state a host keeps in its project (clap.state): it restores every parameter in a fresh
// instance, it is the processor's own block (so projects move between Ferrowave's formats), and
// the state saved on any platform loads.

#include "tests/clap/InProcessReference.h"
#include "tests/clap/ClapFixture.h"

using namespace ferrowave::testing;

namespace
{
    class ClapState : public ClapTest {};

    std::vector<uint8_t> bytesOf (const juce::MemoryBlock& block)
    {
        const auto* data = static_cast<const uint8_t*> (block.getData());
        return { data, data + block.getSize() };
    }

    /** Moves every parameter away from its default through params.flush, as a host does when it
        restores automation into an inactive instance. */
    void setNonDefaults (ClapHost& host)
    {
        std::vector<clap_event_param_value> changes;
        const auto parameters = host.parameterInfos();
        for (size_t i = 0; i < parameters.size(); ++i)
        {
            const auto& info = parameters[i];
            const bool stepped = (info.flags & CLAP_PARAM_IS_STEPPED) != 0;
            const double away = info.default_value < 0.5 ? 0.9 - 0.01 * (double) i : 0.1 + 0.01 * (double) i;
            changes.push_back (valueEvent (info, stepped ? 1.0 - info.default_value : away));
        }
        host.flushParameters (changes);
        for (const auto& info : parameters)
            ASSERT_NE (host.parameterValue (info.id), info.default_value) << info.name;
    }
}

// A host saves the project and opens it again: every parameter comes back in the new instance,
// also when the host's streams move a few bytes at a time.
TEST_F (ClapState, RestoresEveryParameterInAFreshInstance)
{
    for (const size_t chunk : { size_t (0), size_t (7) })
    {
        SCOPED_TRACE (chunk == 0 ? "whole streams" : "streams of 7 bytes at a time");
        auto source = makeHost();
        ASSERT_TRUE (source->isReady());
        setNonDefaults (*source);
        const auto saved = source->saveState (chunk);
        ASSERT_FALSE (saved.empty());

        auto restored = makeHost();
        ASSERT_TRUE (restored->isReady());
        ASSERT_TRUE (restored->loadState (saved, chunk));
        EXPECT_EQ (restored->parameterValues(), source->parameterValues());
    }
}

// The CLAP writes the processor's own state block, without a header of its own: what it saves,
// the processor reads and writes back byte for byte, and what the processor saves, it reads.
TEST_F (ClapState, IsTheProcessorsOwnBlock)
{
    auto host = makeHost();
    ASSERT_TRUE (host->isReady());
    setNonDefaults (*host);
    const auto saved = host->saveState();
    ASSERT_FALSE (saved.empty());

    FerrowaveAudioProcessor processor;
    processor.setStateInformation (saved.data(), (int) saved.size());
    EXPECT_EQ (parameterValues (processor), host->parameterValues());
    juce::MemoryBlock rewritten;
    processor.getStateInformation (rewritten);
    EXPECT_EQ (bytesOf (rewritten), saved) << "the CLAP's state should be the processor's block, nothing around it";

    // The other way: a state the processor saved after its own changes.
    FerrowaveAudioProcessor other;
    for (auto* parameter : other.getParameters())
        parameter->setValueNotifyingHost (parameter->isBoolean() ? 1.0f : 0.37f);
    juce::MemoryBlock fromProcessor;
    other.getStateInformation (fromProcessor);
    auto fresh = makeHost();
    ASSERT_TRUE (fresh->isReady());
    ASSERT_TRUE (fresh->loadState (bytesOf (fromProcessor)));
    EXPECT_EQ (fresh->parameterValues(), parameterValues (other));
}

// The state every platform's build writes for the same settings (see StateTests.cpp): the CLAP
// reads it as the processor does, release 123.4 ms and gating 2.5 dB among it.
TEST_F (ClapState, ReadsTheStateSavedOnEveryPlatform)
{
    juce::MemoryBlock file;
    const auto path = juce::File (FERROWAVE_TEST_DATA).getChildFile ("state-every-platform.bin");
    ASSERT_TRUE (path.loadFileAsData (file)) << path.getFullPathName();

    auto host = makeHost();
    ASSERT_TRUE (host->isReady());
    ASSERT_TRUE (host->loadState (bytesOf (file)));

    FerrowaveAudioProcessor processor;
    processor.setStateInformation (file.getData(), (int) file.getSize());
    EXPECT_EQ (host->parameterValues(), parameterValues (processor));

    const auto* params = host->extension<clap_plugin_params> (CLAP_EXT_PARAMS);
    ASSERT_NE (params, nullptr);
    for (const auto& [id, text] : { std::pair { "release", "123.4ms" }, std::pair { "floor", "2.5dB" } })
    {
        const auto clapId = clapIdOf (*processor.valueTreeState.getParameter (id));
        char shown[CLAP_NAME_SIZE] {};
        ASSERT_TRUE (params->value_to_text (host->getPlugin(), clapId, host->parameterValue (clapId), shown, sizeof (shown)));
        EXPECT_STREQ (shown, text) << id;
    }
}
