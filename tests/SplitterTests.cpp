/*
 * Checks the eight-band crossover splitter: per-rate kernel sizes and delays, perfect
 * reconstruction, agreement with direct convolution, band response lengths, the standalone
 * crossover-pair builder, and how DC and sines spread across bands. Signals go through splitMono,
 * which feeds a splitter already given `prepare` in blocks and collects every band after each
 * `process` call. The parameterised suite prepares one mono splitter per sample rate in `SetUp`.
 * The last tests build their own splitter and measure energy shares after skipping the start-up
 * transient.
 */
#include "dsp/splitter/CrossoverSplitter.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ferrowave;

namespace
{
    /** Runs a mono signal through a prepared splitter in blocks of 512 and returns the eight band
        outputs. */
    std::array<std::vector<float>, 8> splitMono (CrossoverSplitter& splitter, const std::vector<float>& input)
    {
        // Matches the 512-sample maximum block given to prepare; the last block may be shorter,
        // e.g. 6000 samples give eleven full blocks and one of 368.
        constexpr int blockSize = 512;
        std::array<std::vector<float>, 8> bands;
        // One mono buffer is reused: copyFrom overwrites only the first n samples, and process is
        // told to read just those n.
        juce::AudioBuffer<float> block (1, blockSize);
        for (size_t start = 0; start < input.size(); start += blockSize)
        {
            const int n = (int) std::min<size_t> (blockSize, input.size() - start);
            block.copyFrom (0, 0, input.data() + start, n);
            splitter.process (block, 1, n);
            // Each band is read right after its block is processed and appended, so only the block
            // just processed is taken from it.
            for (int band = 0; band < 8; ++band)
                bands[(size_t) band].insert (bands[(size_t) band].end(), splitter.getBand (band).getReadPointer (0),
                                             splitter.getBand (band).getReadPointer (0) + n);
        }
        return bands;
    }

    struct RateCase
    {
        double sampleRate;
        std::array<int, 7> taps;
        std::array<int, 7> centres;
        int splitterDelay;
    };

    // In every row each centre is its tap count halved and rounded up, e.g. 1315 gives 658 and
    // 1208 gives 604; tap counts roughly double with the rate.
    const RateCase rateCases[] = {
        { 44100.0, { 1208, 588, 196, 92, 40, 21, 11 }, { 604, 294, 98, 46, 20, 11, 6 }, 944 },
        { 48000.0, { 1315, 640, 213, 101, 43, 23, 12 }, { 658, 320, 107, 51, 22, 12, 6 }, 1029 },
        { 96000.0, { 2630, 1280, 426, 202, 87, 46, 24 }, { 1315, 640, 213, 101, 44, 23, 12 }, 2056 },
        { 192000.0, { 5260, 2560, 853, 404, 174, 93, 49 }, { 2630, 1280, 427, 202, 87, 47, 25 }, 4112 },
    };

    std::string rateName (double rate) { return std::to_string ((int) rate) + "Hz"; }

    class SplitterAtRate : public ::testing::TestWithParam<RateCase>
    {
    protected:
        void SetUp() override
        {
            // Prepared for one channel and the helper's 512-sample blocks.
            splitter.prepare ({ GetParam().sampleRate, (juce::uint32) blockSize, 1 });
        }

        std::array<std::vector<float>, 8> split (const std::vector<float>& input) { return splitMono (splitter, input); }

        static constexpr int blockSize = 512;
        CrossoverSplitter splitter;
    };
}

TEST_P (SplitterAtRate, TapCountsCentresAndDelay)
{
    const auto& c = GetParam();
    for (int i = 0; i < 7; ++i)
    {
        // The streamed crossover frequency tells which of the seven kernels failed.
        EXPECT_EQ (splitter.getTapCount (i), c.taps[(size_t) i]) << CrossoverSplitter::crossoverFrequencies[(size_t) i];
        EXPECT_EQ (splitter.getKernelDelay (i), (float) c.centres[(size_t) i]) << CrossoverSplitter::crossoverFrequencies[(size_t) i];
    }
    EXPECT_EQ (splitter.getSplitterDelay(), (float) c.splitterDelay);
}

TEST_P (SplitterAtRate, SumOfBandsIsADelayedUnitImpulse)
{
    const int delay = GetParam().splitterDelay;
    // At 48 kHz this is 2·1029 + 1024 = 3082 samples, long enough to see the delayed peak and
    // confirm silence well after it.
    std::vector<float> impulse ((size_t) (2 * delay + 2 * blockSize), 0.0f);
    impulse[0] = 1.0f;
    const auto bands = split (impulse);

    for (size_t i = 0; i < impulse.size(); ++i)
    {
        float sum = 0.0f;
        for (const auto& band : bands)
            sum += band[i];
        // The summed bands must be a pure delay: exactly one sample near 1 at the splitter delay
        // and every other sample near 0.
        if ((int) i == delay)
            ASSERT_NEAR (sum, 1.0f, 1e-5f);
        else
            ASSERT_NEAR (sum, 0.0f, 1e-5f) << "sample " << i;
    }
}

// The convolution leaves out the partitions of the responses whose taps add up to almost
// nothing: every band must still be the full response's convolution, within the rounding of the
// transforms (-120 dB of the input's peak).
TEST_P (SplitterAtRate, BandsAreTheFullResponsesConvolution)
{
    // A fixed seed keeps the noise, and so any failure, reproducible; values lie in [-1, 1).
    std::vector<float> input (6000);
    juce::Random random (3);
    for (auto& x : input)
        x = random.nextFloat() * 2.0f - 1.0f;
    const auto bands = split (input);

    double largest = 0.0;
    for (int band = 0; band < 8; ++band)
    {
        const auto& response = splitter.getBandResponse (band);
        const float* taps = response.getReadPointer (0);
        // Only every third output sample is checked, which cuts the cost of the direct convolution
        // below.
        for (int n = 0; n < (int) input.size(); n += 3)
        {
            double expected = 0.0;
            // Direct convolution in double; `j <= n` treats samples before the input's start as
            // zero.
            for (int j = 0; j < response.getNumSamples() && j <= n; ++j)
                expected += (double) taps[j] * input[(size_t) (n - j)];
            largest = std::max (largest, std::abs (bands[(size_t) band][(size_t) n] - expected));
        }
    }
    // The streamed text records the measured error range for comparison when the bound fails.
    EXPECT_LT (largest, 1e-6) << "largest difference from the full convolution (measured: 2.5e-7 to 3.3e-7, the transforms' rounding)";
}

// Test names come from rateName, e.g. 48000.0 becomes "48000Hz".
INSTANTIATE_TEST_SUITE_P (Rates, SplitterAtRate, ::testing::ValuesIn (rateCases),
                          [] (const auto& row) { return rateName (row.param.sampleRate); });

TEST (Splitter, BandResponseLengthsAt48k)
{
    CrossoverSplitter splitter;
    splitter.prepare ({ 48000.0, 512, 2 });
    // Lengths come in equal pairs of bands; preparing for two channels still gives one-channel
    // responses.
    const std::array<int, 8> lengths { 2054, 2054, 1503, 1503, 1109, 1109, 1094, 1094 };
    for (int band = 0; band < 8; ++band)
    {
        EXPECT_EQ (splitter.getBandResponse (band).getNumSamples(), lengths[(size_t) band]) << band;
        EXPECT_EQ (splitter.getBandResponse (band).getNumChannels(), 1);
    }
}

TEST (Splitter, CrossoverPairIsComplementaryWithUnitDcGain)
{
    juce::AudioBuffer<float> low, high;
    // 950/48000 ≈ 0.0198 cycles per sample yields centre 51, the same as the fourth kernel in the
    // 48 kHz row.
    const float centre = makeCrossoverPair (low, high, 950.0f / 48000.0f);
    ASSERT_EQ (centre, 51.0f);

    double dc = 0.0;
    for (int i = 0; i < low.getNumSamples(); ++i)
    {
        dc += low.getSample (0, i);
        // Low plus high must be a unit impulse at the centre, so together the two filters pass
        // everything unchanged.
        EXPECT_NEAR (low.getSample (0, i) + high.getSample (0, i), i == 51 ? 1.0f : 0.0f, 1e-7f);
    }
    // The low taps summing to 1 means DC passes through the low filter at unit gain.
    EXPECT_NEAR (dc, 1.0, 1e-5);
    EXPECT_NEAR (low.getSample (0, 0), 0.0f, 1e-7f);
    EXPECT_NEAR (low.getSample (0, low.getNumSamples() - 1), 0.0f, 1e-7f);
}

TEST (Splitter, OutOfRangeFrequenciesGiveTheShortestPair)
{
    // Zero, negatives, 0.5 and above, and NaN all fall back to the 10-tap pair with centre 5, and
    // every tap stays finite.
    for (const float x : { 0.7f, 0.5f, 0.0f, -0.2f, std::numeric_limits<float>::quiet_NaN() })
    {
        juce::AudioBuffer<float> low, high;
        const float centre = makeCrossoverPair (low, high, x);
        EXPECT_EQ (low.getNumSamples(), 10) << x;
        EXPECT_EQ (high.getNumSamples(), 10) << x;
        EXPECT_EQ (centre, 5.0f) << x;
        for (int i = 0; i < 10; ++i)
            EXPECT_TRUE (std::isfinite (low.getSample (0, i)) && std::isfinite (high.getSample (0, i)));
    }

    // At 8 kHz the 7.7 kHz crossover lies above Nyquist and is clamped to it.
    CrossoverSplitter splitter;
    // Preparing at 8 kHz must still succeed; the seventh kernel becomes the shortest pair.
    splitter.prepare ({ 8000.0, 64, 1 });
    EXPECT_EQ (splitter.getTapCount (6), 10);
    EXPECT_EQ (splitter.getKernelDelay (6), 5.0f);
}

namespace
{
    /** Share of each band's energy, measured after the splitter's transient. */
    std::array<double, 8> energyShares (CrossoverSplitter& splitter, const std::vector<float>& input, int skip)
    {
        // Band energies are summed from `skip` onward and divided by their total, so the eight
        // shares add up to 1.
        const auto bands = splitMono (splitter, input);
        std::array<double, 8> energy {};
        double total = 0.0;
        for (size_t band = 0; band < bands.size(); ++band)
        {
            for (size_t i = (size_t) skip; i < input.size(); ++i)
                energy[band] += std::pow (bands[band][i], 2.0);
            total += energy[band];
        }
        for (auto& e : energy)
            e /= total;
        return energy;
    }
}

TEST (Splitter, DcEndsInBandA)
{
    CrossoverSplitter splitter;
    splitter.prepare ({ 48000.0, 512, 1 });
    // Skipping 2054 samples, the longest band response at 48 kHz, leaves only the steady response
    // to the constant 0.5.
    const auto shares = energyShares (splitter, std::vector<float> (8192, 0.5f), 2054);
    EXPECT_GT (shares[0], 0.999999);
}

TEST (Splitter, SineInTheMiddleOfEachBandIsMostlyInThatBand)
{
    // Geometric centres of the bands (band H: an octave above its crossover), and the smallest
    // share of the energy the band must carry. A crossover kernel is two periods of its
    // frequency long, so its transition band is wide (about a third of an octave each side) and
    // the narrow bands between close crossovers (B, F, G) leak most into their neighbours.
    // Measured at 48 kHz: 0.992, 0.835, 0.955, 0.854, 0.883, 0.771, 0.756, 0.999.
    const std::array<double, 8> frequencies { 30.0, 104.6, 259.8, 654.2, 1445.7, 3003.3, 5619.6, 15400.0 };
    // Each minimum sits a little below the measured share listed above.
    const std::array<double, 8> minimumShare { 0.98, 0.82, 0.94, 0.84, 0.87, 0.76, 0.74, 0.998 };

    for (int band = 0; band < 8; ++band)
    {
        CrossoverSplitter splitter;
        // A fresh splitter for each band, so no filter state carries over from the previous sine.
        splitter.prepare ({ 48000.0, 512, 1 });
        std::vector<float> sine (48000);
        for (size_t i = 0; i < sine.size(); ++i)
            sine[i] = (float) std::sin (juce::MathConstants<double>::twoPi * frequencies[(size_t) band] * (double) i / 48000.0);

        // One second of sine; the first 4096 samples are left out as transient.
        const auto shares = energyShares (splitter, sine, 4096);
        EXPECT_GT (shares[(size_t) band], minimumShare[(size_t) band]) << "band " << band << " share " << shares[(size_t) band];
    }
}
