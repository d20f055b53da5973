#pragma once

#include "dsp/DspHelpers.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ferrowave
{

/** Rings of 5 ms sums of squares, one ring per channel: the common core of the two meters.
    A ring entry is filled sample by sample; when it holds a whole sub-block the ring advances and
    the next entry starts from zero. Readings leave out the entry being filled. */
class SubBlockRings
{
public:
    void prepare (int numChannels, int numEntries, double sampleRate);
    void accumulate (int channel, const float* samples, int numSamples) noexcept;

    /** Asks for the state and the entries the next accumulate() calls start from. */
    void prefetch() const noexcept;

    /** Mean square of the complete sub-blocks of a channel, at least 1e-21. */
    float meanSquare (int channel) const noexcept;

    int getSubBlockLength() const noexcept { return subBlockLength; }
    int getNumChannels() const noexcept { return numChannels; }

    /** How many of a channel's entries have completed since preparation: its mean square can
        change only when this count does. */
    unsigned getCompletions (int channel) const noexcept { return channelStates[(size_t) channel].completions; }

private:
    /** The sum of a channel's complete entries, added up afresh in double precision. */
    double sumOfCompleteEntries (int channel) const noexcept;

    /** Entry e of channel c is sums[e * numChannels + c]: the channels fill their entries in
        step, so a block reads and writes the cache line that holds all of them, and each
        channel's running state lies beside the other channels'. */
    float& entry (int channel, int index) noexcept { return sums[(size_t) index * (size_t) numChannels + (size_t) channel]; }
    float entry (int channel, int index) const noexcept { return sums[(size_t) index * (size_t) numChannels + (size_t) channel]; }

    struct ChannelState
    {
        int writeIndex = 0, fillCount = 0;
        // The sum of the complete entries, kept up to date as entries complete and leave (in
        // double precision), and the largest that sum has been since it was last added up afresh
        // from the entries. Each addition or removal may be off by 1e-16 of the sum at the time,
        // so the sum is added up afresh once per trip round the ring, and whenever it has fallen
        // below a millionth of that largest value (after a loud passage): its error then stays
        // below 1e-7 of its value.
        double completeSum = 0.0, completePeak = 0.0;
        unsigned completions = 0;
    };

    std::vector<float> sums; // numEntries x numChannels
    std::vector<ChannelState> channelStates;
    int numChannels = 0, numEntries = 0, subBlockLength = 1;
};

/** A meter's reading in dB, worked out again only when the mean square under it has changed.
    The mean squares move only when a 5 ms entry completes, which at short block lengths is every
    few blocks, so most reads cost a comparison instead of a logarithm, with the same result. */
struct CachedReading
{
    float meanSquare = -1.0f; // no mean square is negative: the first read works its value out
    float db = 0.0f;

    /** max (10 log10 (meanSquare) + offsetDb, the level floor). */
    float dbOf (float newMeanSquare, float offsetDb) noexcept
    {
        if (newMeanSquare != meanSquare)
        {
            meanSquare = newMeanSquare;
            db = std::max (10.0f * std::log10 (newMeanSquare) + offsetDb, levelFloorDb);
        }
        return db;
    }
};

/** Short-term loudness in LUFS over the last three seconds (599 sub-blocks of 5 ms): a 60 Hz
    first-order high-pass and a +4 dB high shelf at 1.5 kHz, no gating, offset -0.621. */
class LoudnessMeter
{
public:
    static constexpr int ringEntries = 600;

    void prepare (int numChannels, int maximumBlockSize, double sampleRate);

    /** Measures the first numSamples samples of the buffer's channels (the buffer is not changed). */
    void process (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    /** LUFS of the last 599 complete sub-blocks; -200 before preparation. */
    float read() const noexcept;

    bool isActive() const noexcept { return active; }
    int getSubBlockLength() const noexcept { return rings.getSubBlockLength(); }

    const juce::dsp::IIR::Coefficients<float>& getHighPassCoefficients() const noexcept { return *highPassCoefficients; }
    const juce::dsp::IIR::Coefficients<float>& getShelfCoefficients() const noexcept { return *shelfCoefficients; }

private:
    juce::dsp::IIR::Coefficients<float>::Ptr highPassCoefficients, shelfCoefficients;

    /** The weighting filters of one channel, in the framework's transposed direct form II. */
    struct Weighting
    {
        float highPass = 0.0f, shelf1 = 0.0f, shelf2 = 0.0f;
    };
    std::vector<Weighting> weighting;
    juce::AudioBuffer<float> work;
    SubBlockRings rings;
    mutable CachedReading reading; // audio thread only, as every read
    bool active = false;
};

/** A one-second sliding RMS level in dB per channel (199 sub-blocks of 5 ms), unweighted. */
class LevelWindow
{
public:
    static constexpr int ringEntries = 200;

    void prepare (int numChannels, double sampleRate);
    void accumulate (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    /** dB of the last 199 complete sub-blocks of a channel; -200 before preparation. */
    float read (int channel) const noexcept;

    /** Asks for what the next accumulate() and read() touch first (see SubBlockRings). */
    void prefetch() const noexcept;

    bool isActive() const noexcept { return active; }
    int getSubBlockLength() const noexcept { return rings.getSubBlockLength(); }

private:
    SubBlockRings rings;

    /** A channel's reading and the ring's completion count it was worked out at: most blocks
        complete no entry, and then the reading is returned as it stands. */
    struct ChannelReading
    {
        CachedReading reading;
        unsigned completions = ~0u; // none yet: the first read works the reading out
    };
    mutable std::vector<ChannelReading> readings; // per channel; audio thread only, as every read
    bool active = false;
};

} // namespace ferrowave
