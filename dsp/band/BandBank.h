#pragma once

#include "dsp/band/BandProcessor.h"
#include "dsp/kernels/BandLanes.h"

#include <array>
#include <vector>

namespace ferrowave
{

/** The eight bands and the scheduling that runs them: in a block, every band's compressor and
    saturator recurrences run side by side in the vector lanes of the kernels (one channel of one
    band per lane), with the whole-buffer stages of each band in between. The bank owns the
    interleaved working space the kernels share.

    Threads: prepare on the preparation thread while no block runs; process on the audio thread.
    What each band's state allows is in BandProcessor. */
class BandBank
{
public:
    /** Gives every band its design (band k gets bandDesigns[k]). */
    BandBank();

    /** Prepares every band and the lanes' working space. */
    void prepare (double sampleRate, int numChannels, int maximumBlockSize);

    BandProcessor& operator[] (int band) noexcept { return bands[(size_t) band]; }
    const BandProcessor& operator[] (int band) const noexcept { return bands[(size_t) band]; }
    auto begin() noexcept { return bands.begin(); }
    auto end() noexcept { return bands.end(); }
    auto begin() const noexcept { return bands.begin(); }
    auto end() const noexcept { return bands.end(); }
    static constexpr int size() noexcept { return numBands; }

    /** Runs the band chain of every band on the first numSamples samples of its signal
        (signals[k] is band k's), on the audio thread: bandMatch measures the input, the compressor
        and gate make a compressed copy that compMatch levels and compMix blends in, the saturator
        (2x oversampled below 160 kHz) works on another copy that satMatch levels and satMix blends
        in, the band is aligned with band H, and bandMatch levels the whole band. */
    void process (juce::AudioBuffer<float>* const* signals, int numSamples) noexcept;

    /** The same band chain for band `band` alone: the same samples as in process(), where the
        recurrences share the lanes with the other bands. */
    void processBand (int band, juce::AudioBuffer<float>& signal, int numSamples) noexcept;

    /** Every band's prefetchMatchers(). */
    void prefetchMatchers() const noexcept
    {
        for (const auto& band : bands)
            band.prefetchMatchers();
    }

    /** Longest run of samples the kernels take at a time: the working space holds this many rows. */
    static constexpr int laneChunk = 64;

private:
    friend struct BandStageAccess; // the tests' view of single stages

    std::array<BandProcessor, numBands> bands;

    void run (BandProcessor* const* chain, juce::AudioBuffer<float>* const* signals, int count, int numSamples) noexcept;
    void runCompressors (BandProcessor* const* chain, int count, int numSamples) noexcept;
    /** The saturators' curves with their level estimates (and the oversampling around them) for
        the bands whose saturator runs this block, all channels side by side in vector lanes. */
    void saturateTogether (BandProcessor* const* chain, int count, int numSamples) noexcept;
    /** Everything of the saturators after the curve, for the bands that run one. */
    void finishSaturators (BandProcessor* const* chain, juce::AudioBuffer<float>* const* signals, int count, int numSamples) noexcept;
    /** Delays the first channels of every band whose saturator runs this block by that band's
        `delay` through its `line`, all bands' allpass recurrences side by side. */
    void delayInLanes (BandProcessor* const* chain, juce::AudioBuffer<float>* const* signals, int count, int numSamples,
                       ThiranDelay BandProcessor::*line, float BandProcessor::Prepared::*delay) noexcept;

    // Interleaved working space of the lane kernels (lane = one channel of one band), for chunks
    // of laneChunk rows: levels, peaks and taps (one row more). The saturators use them for their
    // working rows, those rows' levels and the base-rate rows of the lanes they oversample.
    std::vector<float> laneStorage;
    float* laneLevels = nullptr;
    float* lanePeaks = nullptr;
    float* laneTaps = nullptr;
    std::vector<float> laneRuns; // per lane: a chunk of its own, then room for taps that wrap round a delay line

    float* laneInput (int lane) noexcept { return laneRuns.data() + (size_t) (2 * lane * (laneChunk + 1)); }
    float* laneTapRun (int lane) noexcept { return laneInput (lane) + laneChunk + 1; }
};

} // namespace ferrowave
