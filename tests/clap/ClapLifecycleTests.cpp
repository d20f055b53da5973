// Instances that come and go as in a long session: one activated and deactivated many times, many
// alive at once, the library unloaded and loaded again. Built twice: with the other CLAP host
// tests, and on its own with AddressSanitizer (tests/CMakeLists.txt), whose leak check at exit
// covers whatever the plug-in allocated. Needs nothing but the CLAP headers and the test host.

#include "tests/clap/ClapFixture.h"

#include <cmath>
#include <deque>

using namespace ferrowave::testing;

namespace
{
    class ClapLifecycle : public ClapTest {};

    /** Starts processing, sends a stereo tone (-6 dBFS, 440 Hz) through in blocks of 512 until it
        has had time to come out after the reported latency, and stops. The tone must come out
        finite and audible: a dynamics processor changes its level, it does not silence it. */
    void expectToneComesThrough (ClapHost& host, double sampleRate)
    {
        constexpr uint32_t blockSize = 512;
        const auto* latency = host.extension<clap_plugin_latency> (CLAP_EXT_LATENCY);
        ASSERT_NE (latency, nullptr);
        const uint32_t delay = latency->get (host.getPlugin());
        const uint32_t blocks = delay / blockSize + 2;

        std::vector<float> left (blockSize), right (blockSize), outLeft (blockSize), outRight (blockSize);
        const float* inputs[] = { left.data(), right.data() };
        float* outputs[] = { outLeft.data(), outRight.data() };
        bool finite = true;
        float lastPeak = 0.0f;

        ASSERT_TRUE (host.startProcessing());
        for (uint32_t block = 0; block < blocks; ++block)
        {
            for (uint32_t i = 0; i < blockSize; ++i)
            {
                const double t = (double) (block * blockSize + i) / sampleRate;
                left[i] = right[i] = (float) (0.5 * std::sin (2.0 * 3.141592653589793 * 440.0 * t));
            }
            ASSERT_NE (host.process (inputs, outputs, 2, blockSize), CLAP_PROCESS_ERROR);
            lastPeak = 0.0f;
            for (uint32_t i = 0; i < blockSize; ++i)
            {
                finite = finite && std::isfinite (outLeft[i]) && std::isfinite (outRight[i]);
                lastPeak = std::max ({ lastPeak, std::abs (outLeft[i]), std::abs (outRight[i]) });
            }
        }
        host.stopProcessing();

        EXPECT_TRUE (finite) << "at " << sampleRate << " Hz";
        EXPECT_GT (lastPeak, 0.05f) << "the tone should come out after the latency of " << delay << " samples at "
                                    << sampleRate << " Hz";
    }
}

// A host that stops and starts transport, changes the sample rate and the buffer size, over and
// over, on one instance.
TEST_F (ClapLifecycle, FiftyActivationsOfOneInstance)
{
    auto host = makeHost();
    ASSERT_TRUE (host->isReady());

    const double rates[] = { 44100.0, 48000.0, 96000.0 };
    const uint32_t maxFrames[] = { 512, 1024, 512, 2048 };
    for (int cycle = 0; cycle < 50; ++cycle)
    {
        const double rate = rates[cycle % 3];
        ASSERT_TRUE (host->activate (rate, 1, maxFrames[cycle % 4])) << "cycle " << cycle;
        expectToneComesThrough (*host, rate);
        host->deactivate();
        // Whatever the plug-in asked for in between (a restart for its new latency among it)
        // reaches it on the main thread before the next cycle.
        ASSERT_TRUE (host->pumpUntilIdle()) << "cycle " << cycle;
    }
}

// Thirty-two instances, up to eight alive at once, each made, activated, processed and destroyed
// while others carry on, as in a project that opens, duplicates and deletes tracks.
TEST_F (ClapLifecycle, ThirtyTwoInstancesComeAndGo)
{
    std::deque<std::unique_ptr<ClapHost>> alive;
    for (int made = 0; made < 32; ++made)
    {
        alive.push_back (makeHost());
        auto& host = *alive.back();
        ASSERT_TRUE (host.isReady()) << "instance " << made;
        ASSERT_TRUE (host.activate (48000.0, 1, 512)) << "instance " << made;
        expectToneComesThrough (host, 48000.0);

        // The older instances process on while the new one starts, then half of them go.
        for (auto& other : alive)
            expectToneComesThrough (*other, 48000.0);
        if (alive.size() == 8)
            for (int gone = 0; gone < 4; ++gone)
                alive.pop_front();
    }
    alive.clear();
}

// A host scans the library, unloads it, and loads it again to use it: the entry's deinit() and
// init() pair, and the framework inside starting up again after the last instance has gone.
TEST (ClapLibrary, LoadsAgainAfterUnloading)
{
    takeRuleBreaks();
    for (int round = 0; round < 3; ++round)
    {
        const PluginLibrary library (clapPath());
        ASSERT_TRUE (library.isLoaded()) << library.getError();
        ClapHost host (library);
        ASSERT_TRUE (host.isReady()) << "round " << round;
        ASSERT_TRUE (host.activate (48000.0, 1, 512));
        expectToneComesThrough (host, 48000.0);
    }
    for (const auto& ruleBreak : takeRuleBreaks())
        ADD_FAILURE() << ruleBreak;
}
