#pragma once

#include "dsp/meters/LoudnessMeter.h"

#include <array>
#include <atomic>
#include <vector>

namespace ferrowave
{

/** Slowly moves a per-channel gain (dB) so that a stage's output level follows its input level,
    within limits and at a limited rate, applied as a linear ramp across the next block.

    Band matchers measure with one-second level windows; the output matcher compares the
    loudness of the plug-in's output with the (delayed) loudness of its input. Every operation
    but prepare() does nothing until the matcher has been prepared. Audio thread only, except
    the published loudness values, which any thread may read. */
class GainMatcher
{
public:
    /** What the matcher measures: a band's one-second levels, or the plug-in's loudness. Only
        that form's meters are prepared (a band matcher has no use for two three-second loudness
        rings, nor their working buffers); the other form's meters take nothing in and read the
        level floor. */
    enum class Measures { levels, loudness };

    explicit GainMatcher (Measures measures = Measures::levels);

    /** Sets the time constant, limits and rate. Measurements and gains are kept unless the channel
        count, block size or sample rate changed (or this is the first preparation). */
    void prepare (int numChannels, int maximumBlockSize, float sampleRate,
                  float timeConstantSeconds, float maximumGainDb, float minimumGainDb, float rateDbPerSecond);

    bool isActive() const noexcept { return active; }

    /** Asks for the levels, gains and level windows' state the next block starts from. */
    void prefetch() const noexcept;

    /** Band form: accumulate into the input (output) level window and refresh the levels. */
    void measureInput (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    void measureOutput (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    /** Multiplies the buffer by the ramp from the previous gain to the current gain. */
    void apply (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    /** Band form of the gain update, after apply and measureOutput. */
    void updateBand (int numSamples) noexcept;

    /** Output form: measure the host input's loudness, push it into the loudness delay and pop
        the delayed value into inputLoudness. One push per block, also for an empty block. */
    void measureInputLoudness (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    void measureOutputLoudness (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    void updateOutput (int numSamples) noexcept;

    /** The loudness delay in blocks of the maximum size (latency / maximum block size). */
    void setLoudnessDelayBlocks (float blocks) noexcept { loudnessDelayBlocks = blocks; }

    /** compMatch reads its input levels from bandMatch, which measured the same signal. */
    void copyInputLevelsFrom (const GainMatcher& other) noexcept;

    int getNumChannels() const noexcept { return (int) channelGains.size(); }
    float getGainDb (int channel) const noexcept { return channelGains[(size_t) channel].gainDb; }
    float getPreviousGainDb (int channel) const noexcept { return channelGains[(size_t) channel].previousGainDb; }
    float getInputLevelDb (int channel) const noexcept { return channelGains[(size_t) channel].inputLevelDb; }
    float getOutputLevelDb (int channel) const noexcept { return channelGains[(size_t) channel].outputLevelDb; }
    float getAlpha() const noexcept { return alpha; }
    float getMaximumGainDb() const noexcept { return maximumGainDb; }
    float getMinimumGainDb() const noexcept { return minimumGainDb; }
    float getRateDbPerSecond() const noexcept { return rate; }

    /** For the amount mappings, which rescale the current gain (audio thread). */
    void setGainDb (int channel, float newGainDb) noexcept { channelGains[(size_t) channel].gainDb = newGainDb; }

    /** For tests and tools: put the matcher into a known state. */
    void setLevelsDb (int channel, float inputDb, float outputDb) noexcept;

    /** Input loudness, delayed to line up with the output, and output loudness (LUFS). Published
        for the editor: written by the audio thread, read by any thread. */
    std::atomic<float> inputLoudness { -200.0f };
    std::atomic<float> outputLoudness { -200.0f };

private:
    float limitedStep (float step, float maximumStep) const noexcept;
    float clampGain (float value) const noexcept;
    float gainOf (size_t channel, float db) noexcept;

    Measures measures;
    int numChannels = 2, blockSize = 4096;
    float sampleRate = 44100.0f;
    bool active = false, needsConfiguration = true;

    float alpha = 0.0f, rate = 0.0f, maximumGainDb = 0.0f, minimumGainDb = 0.0f;
    /** A channel's gains and levels side by side, so a block touches one cache line of them. */
    struct Channel
    {
        float gainDb = 0.0f, previousGainDb = 0.0f;
        float inputLevelDb = levelFloorDb, outputLevelDb = levelFloorDb;
        // The last gain converted from decibels and its value in decibels: a block's end gain
        // is the next block's start gain, so each block converts one value, not two.
        float convertedDb = 0.0f, convertedGain = 1.0f;
    };
    std::vector<Channel> channelGains;

    LevelWindow inputWindow, outputWindow;
    LoudnessMeter inputMeter, outputMeter;

    /** The input loudness readings of the last blocks, one entry per block, read back with linear
        interpolation between the two entries around the delay. */
    class BlockDelay
    {
    public:
        void reset() noexcept { entries.fill (levelFloorDbValue); newest = 0; }
        void push (float value) noexcept
        {
            newest = newest == 0 ? size - 1 : newest - 1;
            entries[(size_t) newest] = value;
        }
        /** The value `delay` entries back (0 = the newest); `quietest` gets the lower of the two
            entries it interpolates between. */
        float read (float delay, float& quietest) const noexcept
        {
            const int whole = (int) delay;
            const float fraction = delay - (float) whole;
            const float a = entries[(size_t) ((newest + whole) % size)];
            const float b = entries[(size_t) ((newest + whole + 1) % size)];
            quietest = std::min (a, b);
            return a + fraction * (b - a);
        }

    private:
        static constexpr float levelFloorDbValue = -200.0f;
        static constexpr int size = 152;
        std::array<float, (size_t) size> entries {};
        int newest = 0;
    };

    BlockDelay loudnessDelay;
    static constexpr int maximumLoudnessDelay = 150;
    float loudnessDelayBlocks = 0.0f;
    bool delayedInputHeardSilence = false; // the delayed reading leans on a silent block
};

} // namespace ferrowave
