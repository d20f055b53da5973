#pragma once

#include "dsp/band/BandDesign.h"
#include "dsp/delay/ThiranDelay.h"
#include "dsp/meters/GainMatcher.h"
#include "dsp/oversampling/HalfBandOversampler.h"

#include <atomic>
#include <vector>

namespace ferrowave
{

class BandBank;

/** One frequency band's stages and state: the compressor and gate, the saturator with its
    oversampler, the delay lines and the three gain matchers around them.

    The state is grouped by who writes it, so a type says the thread rules:
    - `settings`: written by parameter changes on any thread (lock-free atomics), read by the
      audio thread once per block;
    - `running`: the audio thread's, carried from block to block (any thread may touch it only
      while no block is processed: preparation, tests);
    - `prepared`: worked out by preparation and the refresh from the sample rate and the band's
      design (the preparation thread, or the audio thread in the first block).
    The band's design (BandDesign.h) never changes after construction.

    A band is run by its BandBank, which schedules the per-sample recurrences of all bands side
    by side in vector lanes. */
class BandProcessor
{
public:
    BandProcessor() = default;

    /** Which band this is (0 = A); the bank sets it once. */
    void setDesign (int bandIndex) noexcept;
    const BandDesign& design() const noexcept { return bandDesigns[(size_t) bandIndex]; }
    int index() const noexcept { return bandIndex; }

    /** Sizes and resets the band for a sample rate, channel count and maximum block size. */
    void prepare (double sampleRate, int numChannels, int maximumBlockSize);

    //==============================================================================
    // Parameter mappings. The set* functions may run on any thread; the rescale functions move
    // the running state and must run on the audio thread (or while no block is processed).

    /** Compression amount v (0..100 %): requestedCompAmountDb = 0.25 v. Returns the previous
        requested amount. */
    float setCompressionAmount (float percent) noexcept;

    /** Moves the reference levels by the change of the compression amount and scales the gain
        reduction and compMatch's gain, so that the change does not cause a jump; from the next
        block on the compressor works with newDb and its two stage offsets. */
    void rescaleForCompAmount (float oldDb, float newDb) noexcept;

    /** Saturation amount v (0..100 %): requestedSatThresholdDb. Returns the previous one. */
    float setSaturationAmount (float percent) noexcept;

    /** Scales satMatch's gain by the change of the drive threshold; from the next block on the
        saturator drives and trims for newDb. */
    void rescaleForSatThreshold (float oldDb, float newDb) noexcept;

    void setRelease (float milliseconds) noexcept;
    /** The gate's threshold and range for the gating setting (dB), from the band's gate base. */
    void setGate (float floorDb) noexcept;
    void setCompMix (float percent) noexcept { settings.compMix.store (0.01f * percent, std::memory_order_relaxed); }
    void setSatMix (float percent) noexcept { settings.satMix.store (0.01f * percent, std::memory_order_relaxed); }

    /** The detector delay, attack and the oversampler for the band's rate (factor 2 below 160 kHz),
        from the band's design. Preparation thread, or the audio thread in the first block: an
        oversampler whose set-up is unchanged is only reset, so this allocates only when the
        set-up really changes. */
    void applyTimeConstantsAndOversampling() noexcept;

    /** Asks for the band's gain matchers' levels and level windows ahead of the band chain. With
        many instances on a thread they have left the caches since the band's last block, and they
        lie scattered in small allocations: their loads would wait one by one, where these
        requests overlap. */
    void prefetchMatchers() const noexcept
    {
        for (const auto* matcher : { &bandMatch, &compMatch, &satMatch })
            matcher->prefetch();
    }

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
    /** Written by parameter changes on any thread; the audio thread reads each once per block. */
    struct Settings
    {
        /** The compression amount (0.25 dB per percent) and the saturator's drive threshold the
            parameters ask for. The audio thread takes them over with their rescale, at the start
            of a block (running.activeCompAmountDb, running.activeSatThresholdDb). */
        std::atomic<float> requestedCompAmountDb { 7.5f };
        std::atomic<float> requestedSatThresholdDb { -35.0f };
        std::atomic<float> compMix { 0.5f };
        std::atomic<float> satMix { 0.0f };
        std::atomic<float> releaseCoeff { 1.0f };
        std::atomic<int> gateOn { 1 };
        std::atomic<float> gateThresholdDb { 0.0f };
        std::atomic<float> gateRangeDb { 0.0f };
        /** 0 leaves the saturation stage out (measurements of the other stages). */
        std::atomic<int> satEnabled { 1 };
    };
    Settings settings;

    /** The audio thread's state, carried from block to block. Per channel: 0 is mid, 1 side. */
    struct Running
    {
        std::vector<float> peakDb { 0.0f }, refHoldDb { -75.0f }, refLevelDb { -75.0f };
        std::vector<float> gateReductionDb { 0.0f }, gainReductionDb { 0.0f };
        std::vector<float> targetReductionDb { 0.0f }, overshootDb { 0.0f };
        std::vector<float> satPeakDb { 0.0f }, satHoldDb { -25.0f }, satLevelDb { -25.0f };
        float satTrimPrev = 0.0f;

        /** The amounts the state was last rescaled for, set by the rescale functions: the
            compressor and the saturator work with these, never with a setting that another thread
            wrote after the block took its rescales, so a change always arrives together with its
            rescale at the start of a block. */
        float activeCompAmountDb = 7.5f, activeStage2OffsetDb = 0.0f, activeStage3OffsetDb = 0.0f;
        float activeSatThresholdDb = -35.0f, activeSatTrim = 0.0f;
    };
    Running running;

    /** Worked out from the sample rate and the band's design by preparation and the refresh. */
    struct Prepared
    {
        int oversamplingFactor = 1;
        int oversamplingStages = 0;
        float oversamplingLatency = 0.0f;
        /** The delay that aligns this band with band H, whose FIR oversampler delays most. */
        float alignDelay = 0.0f;
        float detectorDelayMs = 0.0f;
        float detectorDelaySamples = 0.0f;
        float attackCoeff = 1.0f;
        float gateReleaseCoeff = 1.0f;
        float refFallPerSample = 0.0f;
        float refLevelCoeff = 0.1f;
        /** Share of the reduction above its ceiling bled off per sample. */
        float overshootScale = 0.0f;
        float satAttackCoeff = 0.1f, satSmoothCoeff = 0.1f, satHoldFallPerSample = 0.0f;
        int maximumBlockSize = 0;

        /** Sample rate and channel count: 0 until prepared (the mappings skip the rescaling of
            running state while the band holds none). Read by parameter changes on any thread. */
        std::atomic<double> sampleRate { 0.0 };
        std::atomic<int> numChannels { 0 };
    };
    Prepared prepared;

    //==============================================================================
    // The stages' own objects (prepared with the band, run by the bank on the audio thread).
    HalfBandOversampler oversampler;
    GainMatcher compMatch, satMatch, bandMatch;

    /** The longest delay the latency and alignment lines hold: band H's FIR half-band delays by
        49 samples, the IIR ones by about 3. */
    static constexpr int longestOversamplingLatency = 64;
    /** The longest detector delay its line holds: 5 % of the longest base time (band A's 60 ms)
        is 3 ms. */
    static constexpr double longestDetectorDelaySeconds = 0.005;

    /** The compressor's gains and then the compressed signal; the saturator works in the same
        buffer: compMix has blended the compressed signal into the band before the saturator copies
        the band in, so the two stages never hold samples there at once, and a block touches one
        buffer's worth of memory instead of two. */
    juce::AudioBuffer<float> compBuffer;
    juce::AudioBuffer<float>& satBuffer { compBuffer };
    ThiranDelay latencyDelay { longestOversamplingLatency }, alignDelayLine { longestOversamplingLatency };
    ThiranDelay detectorDelayLine { 44100 };

private:
    friend class BandBank;
    friend struct BandStageAccess; // the tests' view of single stages

    void configureOversampler (int stages);

    // The stages of a block around the per-sample recurrences, which the bank runs for all bands
    // together in between.
    void beginCompressor (const juce::AudioBuffer<float>& sidechain, int numSamples) noexcept;
    /** The compressed signal from the lanes' gains (applyCompressorGains), levelled by compMatch
        and blended into the band. */
    void finishCompressor (juce::AudioBuffer<float>& band, int numSamples) noexcept;
    void applyCompressorGains (int numSamples) noexcept;
    void beginSaturator (juce::AudioBuffer<float>& band, int numSamples) noexcept;
    void trimAndMatchSaturator (int numSamples) noexcept;
    void mixSaturator (juce::AudioBuffer<float>& band, int numSamples) noexcept;

    /** This block's values (audio thread): the settings read once at its start, and where the
        stages between the bank's passes keep their work. */
    struct Block
    {
        /** The compressor's sidechain; compBuffer receives the compressor's gain for each sample,
            which finishCompressor turns into the compressed signal. */
        const juce::AudioBuffer<float>* compSidechain = nullptr;
        float release = 1.0f, gateThresholdDb = 0.0f, gateRangeDb = 0.0f;
        bool gateOn = false;
        /** The reduction's ceiling for this block's compression amount. */
        float maxReductionDb = 0.0f;

        /** Where the saturator's lanes take the signal they shape (satBuffer, or the copy an
            oversampler that runs on its own made; null while the saturator is not running), the
            length of the shaped signal (twice the block where it is oversampled, also where the
            lanes oversample it themselves from satBuffer), and whether it is oversampled. */
        juce::AudioBuffer<float>* satWork = nullptr;
        int satWorkLength = 0;
        bool satOversampled = false;
    };
    Block block;

    int bandIndex = 0;

    // The oversampler set-up last built, so an unchanged one is reset instead of rebuilt.
    int builtStages = -1, builtBlockSize = -1, builtChannels = -1;
};

} // namespace ferrowave
