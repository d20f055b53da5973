// What a host learns of Ferrowave.clap before any audio: the entry, the factory and the
// descriptor, and the thirty parameters, compared with the in-process processor's.

#include "tests/clap/InProcessReference.h"
#include "tests/clap/ClapFixture.h"
#include "tests/LocaleTestUtils.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>

using namespace ferrowave::testing;

namespace
{
    class ClapIdentity : public ClapTest {};
    class ClapParameters : public ClapTest {};

    std::string valueToText (const clap_plugin_params& params, const clap_plugin* plugin, clap_id id, double value)
    {
        char text[CLAP_NAME_SIZE] {};
        EXPECT_TRUE (params.value_to_text (plugin, id, value, text, sizeof (text))) << id;
        return text;
    }

    /** For every parameter and a spread of values: the text a host shows is the processor
        parameter's own text at the same normalised value (what VST3 and LV2 hosts show), the
        text reads back to the value the processor reads from it, and that value shows the same
        text again. */
    void expectTheProcessorsTexts (const ClapHost& host)
    {
        const auto* params = host.extension<clap_plugin_params> (CLAP_EXT_PARAMS);
        ASSERT_NE (params, nullptr);
        const auto* plugin = host.getPlugin();

        FerrowaveAudioProcessor processor;
        for (auto* parameter : processor.getParameters())
        {
            const auto id = clapIdOf (*parameter);
            for (const double value : { 0.0, 0.013, 0.25, 0.5, 0.618, 0.75, 0.999, 1.0, (double) parameter->getDefaultValue() })
            {
                SCOPED_TRACE (parameter->getName (100).toStdString() + " at " + std::to_string (value));
                const auto text = valueToText (*params, plugin, id, value);
                EXPECT_EQ (text, parameter->getText ((float) value, CLAP_NAME_SIZE).toStdString());

                double readBack = -1.0;
                ASSERT_TRUE (params->text_to_value (plugin, id, text.c_str(), &readBack));
                EXPECT_EQ (readBack, (double) parameter->getValueForText (juce::String::fromUTF8 (text.c_str())));
                EXPECT_EQ (valueToText (*params, plugin, id, readBack), text);
            }
        }
    }
}

TEST_F (ClapIdentity, OffersOneEffectUnderItsIdentifier)
{
    const auto* entry = library.getEntry();
    EXPECT_TRUE (clap_version_is_compatible (entry->clap_version));
    EXPECT_EQ (entry->get_factory ("audio.ferrowave.no-such-factory"), nullptr);

    const auto* factory = library.getFactory();
    ASSERT_NE (factory, nullptr);
    ASSERT_EQ (factory->get_plugin_count (factory), 1u);
    const auto* descriptor = factory->get_plugin_descriptor (factory, 0);
    ASSERT_NE (descriptor, nullptr);
    EXPECT_TRUE (clap_version_is_compatible (descriptor->clap_version));
    EXPECT_STREQ (descriptor->id, "audio.ferrowave.ferrowave");
    EXPECT_STREQ (descriptor->name, "Ferrowave");
    EXPECT_STREQ (descriptor->vendor, "Ferrowave");
    EXPECT_STREQ (descriptor->version, FERROWAVE_VERSION);

    std::set<std::string> features;
    ASSERT_NE (descriptor->features, nullptr);
    for (auto* feature = descriptor->features; *feature != nullptr; ++feature)
        features.insert (*feature);
    for (const char* expected : { CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, CLAP_PLUGIN_FEATURE_COMPRESSOR,
                                  CLAP_PLUGIN_FEATURE_DISTORTION, CLAP_PLUGIN_FEATURE_STEREO, CLAP_PLUGIN_FEATURE_MONO })
        EXPECT_EQ (features.count (expected), 1u) << expected;

    // The factory makes this one plug-in and nothing else.
    EXPECT_TRUE (ClapHost (library).isReady());
    EXPECT_FALSE (ClapHost (library, "audio.ferrowave.other").isReady());
}

TEST_F (ClapParameters, AreTheProcessorsThirtyUnderStableIds)
{
    auto host = makeHost();
    ASSERT_TRUE (host->isReady());
    FerrowaveAudioProcessor processor;
    const auto& parameters = processor.getParameters();
    const auto infos = host->parameterInfos();
    ASSERT_EQ (parameters.size(), 30);
    ASSERT_EQ (infos.size(), (size_t) parameters.size());

    std::set<clap_id> ids;
    for (size_t i = 0; i < infos.size(); ++i)
    {
        const auto& info = infos[i];
        const auto& parameter = *parameters[(int) i];
        SCOPED_TRACE (parameter.getName (100).toStdString());
        ids.insert (info.id);
        EXPECT_EQ (info.id, clapIdOf (parameter));
        EXPECT_EQ (std::string (info.name), parameter.getName (CLAP_NAME_SIZE).toStdString());
        EXPECT_STREQ (info.module, "") << "the processor puts its parameters in no groups";

        // Hosts get the normalised range, and the default where the processor has it in it.
        EXPECT_EQ (info.min_value, 0.0);
        EXPECT_EQ (info.max_value, 1.0);
        EXPECT_EQ (info.default_value, (double) parameter.getDefaultValue());
        EXPECT_EQ (host->parameterValue (info.id), (double) parameter.getValue());

        // All thirty are the user's to see and automate; the switches move in one step, every
        // other parameter smoothly over its normalised range.
        EXPECT_EQ ((info.flags & CLAP_PARAM_IS_AUTOMATABLE) != 0, parameter.isAutomatable());
        EXPECT_EQ ((info.flags & CLAP_PARAM_IS_STEPPED) != 0, parameter.isBoolean());
        EXPECT_EQ (info.flags & (CLAP_PARAM_IS_HIDDEN | CLAP_PARAM_IS_READONLY), 0u);
    }
    EXPECT_EQ (ids.size(), infos.size()) << "two parameters share an id";
}

TEST_F (ClapParameters, ShowTheProcessorsTexts)
{
    auto host = makeHost();
    ASSERT_TRUE (host->isReady());
    expectTheProcessorsTexts (*host);
}

// A host built on Qt or GTK runs with the desktop's locale; a German one writes 0,5.
TEST_F (ClapParameters, ShowTheProcessorsTextsUnderACommaDecimalLocale)
{
    const ScopedProcessLocale locale (commaDecimalLocale);
    ASSERT_TRUE (locale.isActive());
    auto host = makeHost();
    ASSERT_TRUE (host->isReady());
    expectTheProcessorsTexts (*host);
}

// A host hands value_to_text a buffer of its own size, often smaller than the longest text; the
// text must come back cut short and zero-terminated inside it, never running over or unterminated.
TEST_F (ClapParameters, TextsFitTheHostsBuffer)
{
    auto host = makeHost();
    ASSERT_TRUE (host->isReady());
    const auto* params = host->extension<clap_plugin_params> (CLAP_EXT_PARAMS);
    ASSERT_NE (params, nullptr);
    const auto* plugin = host->getPlugin();

    FerrowaveAudioProcessor processor;
    for (auto* parameter : processor.getParameters())
        for (const uint32_t size : { 2u, 4u, 6u })
        {
            SCOPED_TRACE (parameter->getName (100).toStdString() + ", buffer of " + std::to_string (size));
            constexpr char untouched = '#';
            std::array<char, 16> buffer {};
            buffer.fill (untouched);
            const auto full = parameter->getText (0.5f, CLAP_NAME_SIZE).toStdString();
            if (params->value_to_text (plugin, clapIdOf (*parameter), 0.5, buffer.data(), size))
            {
                const auto end = std::find (buffer.begin(), buffer.begin() + size, '\0');
                ASSERT_NE (end, buffer.begin() + size) << "no terminating zero inside the buffer";
                EXPECT_EQ (std::string (buffer.data()), full.substr (0, (size_t) (end - buffer.begin())));
            }
            EXPECT_TRUE (std::all_of (buffer.begin() + size, buffer.end(), [] (char c) { return c == untouched; }))
                << "written beyond the buffer";
        }
}
