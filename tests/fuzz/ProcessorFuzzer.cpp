// libFuzzer target: arbitrary parameter settings, block lengths and float samples (raw bits: NaN,
// infinities, denormals, the largest floats) played to one processor, whose history carries on
// from input to input. Every output sample and every band's running state must stay finite.

#include "tests/fuzz/ProcessorFuzzInput.h"

#include <cstdio>
#include <cstdlib>

namespace
{
    constexpr int largestPreparedBlock = 256;

    struct Harness
    {
        Harness()
        {
            processor.prepareToPlay (48000.0, largestPreparedBlock);
            std::atexit ([] { std::printf ("processor fuzzer: %llu inputs played\n", (unsigned long long) inputs); });
        }

        juce::ScopedJuceInitialiser_GUI juce;
        FerrowaveAudioProcessor processor;
        juce::AudioBuffer<float> block { 2, 2 * largestPreparedBlock };
        static inline std::uint64_t inputs = 0;
    };
}

// libFuzzer's entry point (it declares it in no header of its own).
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static Harness harness;
    ++Harness::inputs;
    const auto failure = ferrowave::testing::playFuzzInput (harness.processor, harness.block, data, size);
    if (! failure.empty())
    {
        std::fprintf (stderr, "processor fuzzer: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
