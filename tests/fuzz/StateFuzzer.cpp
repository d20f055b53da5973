// libFuzzer target: random, truncated and mutated saved states handed to setStateInformation.
// Nothing may crash (AddressSanitizer and UndefinedBehaviorSanitizer watch), every parameter must
// stay inside its range, and a block processed after each restore must be finite.

#include "processor/FerrowaveAudioProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
    struct Harness
    {
        Harness()
        {
            processor.prepareToPlay (48000.0, 64);
            std::atexit ([] { std::printf ("state fuzzer: %llu state inputs tried, %llu blocks processed\n",
                                           (unsigned long long) inputs, (unsigned long long) blocks); });
        }

        juce::ScopedJuceInitialiser_GUI juce;
        FerrowaveAudioProcessor processor;
        juce::AudioBuffer<float> block { 2, 64 };
        juce::MidiBuffer midi;
        static inline std::uint64_t inputs = 0, blocks = 0;
    };

    [[noreturn]] void fail (const char* what, const juce::String& detail)
    {
        std::fprintf (stderr, "state fuzzer: %s: %s\n", what, detail.toRawUTF8());
        std::abort();
    }
}

// libFuzzer's entry point (it declares it in no header of its own).
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static Harness harness;
    auto& processor = harness.processor;
    ++Harness::inputs;

    processor.setStateInformation (data, (int) std::min<std::size_t> (size, (std::size_t) std::numeric_limits<int>::max()));

    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;
        const float normalised = ranged->getValue();
        const float value = ranged->convertFrom0to1 (normalised);
        const auto& range = ranged->getNormalisableRange();
        if (! (normalised >= 0.0f && normalised <= 1.0f) || ! (value >= range.start && value <= range.end))
            fail ("parameter out of range", ranged->getParameterID() + " = " + juce::String (value));
    }

    // The restored settings must also process: a short noise block, finite output.
    juce::Random random ((juce::int64) size);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < harness.block.getNumSamples(); ++i)
            harness.block.setSample (channel, i, random.nextFloat() - 0.5f);
    processor.processBlock (harness.block, harness.midi);
    ++Harness::blocks;
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < harness.block.getNumSamples(); ++i)
            if (! std::isfinite (harness.block.getSample (channel, i)))
                fail ("non-finite output", juce::String (harness.block.getSample (channel, i)));
    return 0;
}
