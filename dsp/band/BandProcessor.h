#pragma once

#include "dsp/kernels/BandLanes.h"
#include "dsp/meters/GainMatcher.h"
#include "dsp/oversampling/HalfBandOversampler.h"
#include "dsp/delay/ThiranDelay.h"

#include <atomic>
#include <vector>

namespace ferrowave
{

/** Everything that belongs to one frequency band: the per-channel detector and gain state of its
    compressor, gate and saturator, its oversampler, delay lines, working buffers and three gain
    matchers, and the per-band settings the parameters and the preparation compute.

    Threads: settings marked "shared" are written by parameter changes on any thread and read by
    the audio thread (lock-free atomics). Per-channel state belongs to the audio thread; changes
    of the compression or saturation amount rescale it through rescaleForCompAmount and
    rescaleForSatThreshold, which the processor calls on the audio thread, in order. */
class BandProcessor
{
public:
    BandProcessor();

    /** Sizes and resets the band for a sample rate, channel count and maximum block size. */
    void prepare (double sampleRate, int numChannels, int maximumBlockSize);

    //==============================================================================
    // Parameter mappings. The set* functions may run on any thread; the rescale functions move
    // the running state and must run on the audio thread (or while no block is processed).

    /** Compression amount v (0..100 %): compAmountDb = 0.25 v and the two stage offsets.
        Returns the previous compAmountDb. */
    float setCompressionAmount (float percent) noexcept;

    /** Moves the reference levels by the change of compAmountDb and scales the gain reduction
        and compMatch's gain, so that the change does not cause a jump; from the next block on
        the compressor works with newDb. */
    void rescaleForCompAmount (float oldDb, float newDb) noexcept;

    /** Saturation amount v (0..100 %): satThresholdDb and satTrim. Returns the previous threshold. */
    float setSaturationAmount (float percent) noexcept;

    /** Scales satMatch's gain by the change of the drive threshold; from the next block on the
        saturator drives and trims for newDb. */
    void rescaleForSatThreshold (float oldDb, float newDb) noexcept;

    void setRelease (float milliseconds) noexcept;
    void setGate (float floorDb, int bandIndex) noexcept;
    void setCompMix (float percent) noexcept { compMix.store (0.01f * percent, std::memory_order_relaxed); }
    void setSatMix (float percent) noexcept { satMix.store (0.01f * percent, std::memory_order_relaxed); }

    /** The fixed per-band ratio and time constant, then the detector delay, attack and the
        oversampler for the band's rate (factor 2 below 160 kHz). Preparation thread, or the audio
        thread in the first block: an oversampler whose set-up is unchanged is only reset, so this
        allocates only when the set-up really changes. */
    void applyTimeConstantsAndOversampling (float ratioValue, float baseTime) noexcept;

    //==============================================================================
    /** Runs the band chain on the first numSamples samples of `band` (audio thread): bandMatch
        measures the input, the compressor and gate make a compressed copy that compMatch levels
        and compMix blends in, the saturator (2x oversampled below 160 kHz) works on another copy
        that satMatch levels and satMix blends in, the band is aligned with band H, and bandMatch
        levels the whole band. */
    void process (juce::AudioBuffer<float>& band, int numSamples) noexcept;

    /** Asks for the band's gain matchers' levels and level windows ahead of processBands().
        With many instances on a thread they have left the caches since the band's last block,
        and they lie scattered in small allocations: their loads would wait one by one, where
        these requests overlap. */
    void prefetchMatchers() const noexcept
    {
        for (const auto* matcher : { &bandMatch, &compMatch, &satMatch })
            matcher->prefetch();
    }

    /** process() for `count` bands at once, signals[k] being band k's signal: the same results
        as processing each band on its own, with the per-sample recurrences of all bands run side
        by side in vector lanes. */
    static void processBands (BandProcessor* const* bands, juce::AudioBuffer<float>* const* signals,
                              int count, int numSamples) noexcept;

    /** The compressor and gate on sidechainBuffer, which drives them, into compBuffer (numSamples
        samples; compBuffer sized for them by the caller). */
    void processCompressor (int numSamples) noexcept;
    static void processCompressors (BandProcessor* const* bands, int count, int numSamples) noexcept;

    /** The saturation stage on `band`: oversampled shaping of satBuffer, trim, satMatch, the mix
        with the latency-compensated dry band, and the alignment to band H. */
    void processSaturator (juce::AudioBuffer<float>& band, int numSamples) noexcept;
    static void processSaturators (BandProcessor* const* bands, juce::AudioBuffer<float>* const* signals,
                                   int count, int numSamples) noexcept;

    /** The soft-knee gain computer: 0 below -W, a (v + W)^2 / 2K inside the knee, a v above. */
    static float gainComputer (float v, float slope, float kneeWidth, float kneeHalfWidth) noexcept
    {
        if (v < -kneeHalfWidth)
            return 0.0f;
        if (v <= kneeHalfWidth)
            return slope * (v + kneeHalfWidth) * (v + kneeHalfWidth) / (2.0f * kneeWidth);
        return slope * v;
    }

    //==============================================================================
    // Per-channel running state (audio thread). Channel 0 is mid, channel 1 side.
    std::vector<float> refHoldDb { -75.0f }, refLevelDb { -75.0f };
    std::vector<float> satHoldDb { -25.0f }, satLevelDb { -25.0f };
    std::vector<float> gainReductionDb { 0.0f };
    float satTrimPrev = 0.0f;

    // The amounts the running state was last rescaled for, set by the rescale functions: the
    // compressor and the saturator work with these, never with a setting that another thread
    // wrote after the block took its rescales, so a change always arrives together with its
    // rescale at the start of a block.
    float appliedCompAmountDb = 7.5f, appliedStage2OffsetDb = 0.0f, appliedStage3OffsetDb = 0.0f;
    float appliedSatThresholdDb = -35.0f, appliedSatTrim = 0.0f;
    std::vector<float> peakDb { 0.0f }, satPeakDb { 0.0f };
    std::vector<float> targetReductionDb { 0.0f }, overshootDb { 0.0f };
    std::vector<float> gateReductionDb { 0.0f };

    // Shared settings.
    std::atomic<float> compAmountDb { 7.5f };
    float compAmountBlock = 0.0f;      // compAmountDb as this block's compressor uses it
    float maxReductionDb = 0.0f;       // this block's reduction ceiling
    float overshootScale = 0.0f;       // share of the excess reduction bled off per sample
    std::atomic<float> stage2OffsetDb { 0.0f }, stage3OffsetDb { 0.0f };
    std::atomic<float> compMix { 0.5f };
    std::atomic<float> satThresholdDb { -35.0f };
    std::atomic<float> satTrim { 0.0f };
    std::atomic<float> satMix { 0.0f };
    std::atomic<float> releaseCoeff { 1.0f };
    std::atomic<int> gateOn { 1 };
    std::atomic<float> gateThresholdDb { 0.0f };
    std::atomic<float> gateRangeDb { 0.0f };
    std::atomic<int> satEnabled { 1 };

    // Construction settings (the processor sets them once).
    int detectorDelayOn = 1;
    float detectorDelayFraction = 0.05f;
    int firstStageFir = 0;
    int oversamplingOn = 1;
    int oversamplingMaxTwo = 1;
    float kneeWidthDb = 4.0f, kneeHalfWidthDb = 2.0f;

    // Set by preparation and the refresh (preparation thread, or the audio thread in the first block).
    HalfBandOversampler oversampler;
    int oversamplingFactor = 1;
    int oversamplingStages = 0;
    float oversamplingLatency = 0.0f;
    float alignDelay = 0.0f;
    float detectorDelayMs = 0.0f;
    float detectorDelaySamples = 0.0f;
    float ratio = 4.0f;
    float baseTimeMs = 55.0f;
    float attackCoeff = 1.0f;
    float gateReleaseCoeff = 1.0f;
    float peakFallPerSample = 0.01f;
    float satPeakFallBase = 0.0f;
    float refFallPerSample = 0.0f;
    std::array<float, 2> refRiseThresholdDb { 5.0f, -15.0f }, refFloorDb { -75.0f, -95.0f };
    float satAttackCoeff = 0.1f, satSmoothCoeff = 0.1f, refLevelCoeff = 0.1f;
    float satPeakFallPerSample = 0.0f, satHoldFallPerSample = 0.0f;

    GainMatcher compMatch, satMatch, bandMatch;

    /** The longest delay the latency and alignment lines hold: band H's FIR half-band delays by
        49 samples, the IIR ones by about 3. */
    static constexpr int longestOversamplingLatency = 64;
    /** The longest detector delay its line holds: 5 % of the longest base time (band A's 60 ms)
        is 3 ms. */
    static constexpr double longestDetectorDelaySeconds = 0.005;

    juce::AudioBuffer<float> sidechainBuffer, compBuffer;
    /** The saturator works in the compressor's buffer: compMix has blended the compressed signal
        into the band before the saturator copies the band in, so the two stages never hold
        samples there at once, and a block touches one buffer's worth of memory instead of two. */
    juce::AudioBuffer<float>& satBuffer { compBuffer };
    ThiranDelay latencyDelay { longestOversamplingLatency }, alignDelayLine { longestOversamplingLatency };
    ThiranDelay detectorDelayLine { 44100 };

    /** Band sample rate and channel count: 0 until prepared (the mappings skip the rescaling
        of running state while the band holds none). Read by parameter changes on any thread. */
    std::atomic<double> sampleRate { 0.0 };
    std::atomic<int> numChannels { 0 };
    int maximumBlockSize = 0;

private:
    void configureOversampler (int stages, int useFir);

    // The stages of process() around the per-sample recurrences, which processBands runs for
    // all bands together in between.
    void beginCompressor (const juce::AudioBuffer<float>& sidechain) noexcept;
    void finishCompressor (int numSamples) noexcept;
    void beginSaturator (juce::AudioBuffer<float>& band, int numSamples) noexcept;
    static void runCompressors (BandProcessor* const* bands, int count, int numSamples) noexcept;
    /** The saturators' curves with their level estimates (and the oversampling around them) for
        the bands whose saturator runs this block, all channels side by side in vector lanes. */
    static void saturateTogether (BandProcessor* const* bands, int count, int numSamples) noexcept;

    // This block's sidechain and compressor settings (read once from the shared ones by
    // beginCompressor). compBuffer receives the compressor's gain for each sample, which
    // finishCompressor turns into the compressed signal.
    const juce::AudioBuffer<float>* compSidechain = nullptr;
    float blockRelease = 1.0f, blockGateThresholdDb = 0.0f, blockGateRangeDb = 0.0f;
    float blockStage2OffsetDb = 0.0f, blockStage3OffsetDb = 0.0f;
    bool blockGateOn = false;

    // The saturator between beginSaturator and finishSaturators: where its lanes take the signal
    // they shape (satBuffer, or the copy an oversampler that runs on its own made; null while the
    // saturator is not running), the length of the shaped signal (twice the block where it is
    // oversampled, also where the lanes oversample it themselves from satBuffer), whether it is
    // oversampled, and this block's threshold and trim.
    juce::AudioBuffer<float>* satWork = nullptr;
    int satWorkLength = 0;
    bool satOversampled = false;
    float blockSatThresholdDb = 0.0f, blockSatTrim = 0.0f;

    // Interleaved working space of the lane kernels (lane = one channel of one band), sized by
    // prepare for chunks of laneChunk rows: levels, peaks and taps (one row more). The saturators
    // use them for their working rows, those rows' levels and the base-rate rows of the lanes
    // they oversample. The multi-band functions use the first band's.
    static constexpr int laneChunk = 64;
    std::vector<float> laneStorage;
    float* laneLevels = nullptr;
    float* lanePeaks = nullptr;
    float* laneTaps = nullptr;
    std::vector<float> laneRuns; // per lane: a chunk of its own, then room for taps that wrap round a delay line

    float* laneInput (int lane) noexcept { return laneRuns.data() + (size_t) (2 * lane * (laneChunk + 1)); }
    float* laneTapRun (int lane) noexcept { return laneInput (lane) + laneChunk + 1; }

    /** Delays the first channels of every band whose saturator runs this block by that band's
        `delay` through its `line`, all bands' allpass recurrences side by side. */
    static void delayInLanes (BandProcessor* const* bands, juce::AudioBuffer<float>* const* signals, int count, int numSamples,
                              ThiranDelay BandProcessor::*line, float BandProcessor::*delay) noexcept;

    /** Everything of the saturators after the curve, for the bands that run one. */
    static void finishSaturators (BandProcessor* const* bands, juce::AudioBuffer<float>* const* signals, int count, int numSamples) noexcept;
    void trimAndMatchSaturator (int numSamples) noexcept;
    void mixSaturator (juce::AudioBuffer<float>& band, int numSamples) noexcept;

    // The oversampler set-up last built, so an unchanged one is reset instead of rebuilt.
    int builtStages = -1, builtFir = -1, builtBlockSize = -1, builtChannels = -1;
};

} // namespace ferrowave
