#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace ferrowave
{

namespace lanes
{
    struct AllpassCascades;
}

/** One 2x half-band oversampling stage with the framework's filter designs and its arithmetic,
    sample for sample, built for speed.

    Two designs, as the framework's oversampler offers them: the minimum-phase polyphase IIR
    (cascaded first-order allpass sections in a direct and a delayed path) and the linear-phase
    equiripple FIR. The IIR runs a channel pair's four allpass chains (direct and delayed path of
    two channels) side by side in one four-lane vector, so every sample is one pass through the
    cascade with the states held in registers. The FIR keeps linear histories and forms each tap
    over the whole block, so its inner loops vectorise; each output still sums its taps in the
    framework's order, starting from zero, so the results are the framework's own.

    configure() allocates (preparation); reset(), processUp() and processDown() do not. */
class HalfBandOversampler
{
public:
    enum class Design { polyphaseIir, equirippleFir };

    /** Designs the up- and down-sampling filters (normalised transition width and stop-band
        attenuation in dB for each) and sizes the buffers for blocks of up to maxBlockSize. */
    void configure (Design design, int numChannels, int maxBlockSize,
                    float transitionUp, float stopbandDbUp, float transitionDown, float stopbandDbDown);

    /** Clears every filter history. */
    void reset() noexcept;

    /** Latency of up- and down-sampling together, in samples at the base rate. */
    float getLatencyInSamples() const noexcept { return latency; }

    /** Upsamples numSamples samples of each channel into the internal buffer and returns it
        (2 * numSamples samples per channel; numSamples at most the configured maximum). */
    juce::AudioBuffer<float>& processUp (const juce::AudioBuffer<float>& input, int numSamples) noexcept;

    /** Downsamples the internal buffer's first 2 * numSamples samples into `output`. */
    void processDown (juce::AudioBuffer<float>& output, int numSamples) noexcept;

    juce::AudioBuffer<float>& getOversampledBuffer() noexcept { return oversampled; }

    /** processUp and processDown for `count` stages at once (stages[k] takes signals[k]): the
        polyphase IIR stages whose cascades have the same number of sections run their channels
        side by side in vector lanes, the others on their own. The results are exactly those of
        the stages on their own. `rows` is aligned working space for 3 * rowChunk * lanes::width
        floats. */
    static constexpr int rowChunk = 64;
    static void processUpTogether (HalfBandOversampler* const* stages, juce::AudioBuffer<float>* const* signals,
                                   int count, int numSamples, float* rows) noexcept;
    static void processDownTogether (HalfBandOversampler* const* stages, juce::AudioBuffer<float>* const* signals,
                                     int count, int numSamples, float* rows) noexcept;

    /** For callers that run the IIR cascades themselves in vector lanes (lanes::upsampleHalfBand
        and lanes::downsampleHalfBand): the number of sections of the up- (or down-, `down`)
        sampling cascade where this stage can run in lanes::AllpassCascades, else 0. */
    int laneSections (bool down) const noexcept;

    /** Moves a channel's coefficients and filter state of one direction into a lane, and back
        (snapped to zero as after a block of the stage on its own); between the two, the lane
        kernels do exactly what processUp or processDown would. */
    void loadLane (lanes::AllpassCascades& cascades, bool down, int lane, int channel) const noexcept;
    void storeLane (const lanes::AllpassCascades& cascades, bool down, int lane, int channel) noexcept;

private:
    struct AllpassCascade
    {
        // Per vector stage: the four lanes' coefficients (direct 0, delayed 0, direct 1, delayed 1).
        std::vector<float> coefficients;
        std::vector<float> states; // per channel pair: stages * 4
        int stages = 0;
    };

    struct FirHalfBand
    {
        std::vector<float> taps;       // the design's coefficients
        int order = 0;
        std::vector<float> history;    // per channel: span + maxBlock
        std::vector<float> oddHistory; // per channel, down-sampling only
        int span = 0, oddSpan = 0;
    };

    static void processTogether (HalfBandOversampler* const* stages, juce::AudioBuffer<float>* const* signals,
                                 int count, int numSamples, float* rows, bool down) noexcept;

    /** Calls run (group, laneCount) for the channels of the stages that run in lanes, at most
        lanes::width at a time (a lane is a stage index into `stages` and a channel). */
    template <typename Run>
    static void forLaneGroups (HalfBandOversampler* const* stages, int count, bool down, Run&& run) noexcept;

    void configureIir (const juce::Array<float>& upCoefficients, const juce::Array<float>& downCoefficients);
    static void setCascade (AllpassCascade& cascade, const juce::Array<float>& coefficients, int channelPairs);

    void iirUp (const juce::AudioBuffer<float>& input, int numSamples) noexcept;
    void iirDown (juce::AudioBuffer<float>& output, int numSamples) noexcept;
    void firUp (const juce::AudioBuffer<float>& input, int numSamples) noexcept;
    void firDown (juce::AudioBuffer<float>& output, int numSamples) noexcept;

    Design design = Design::polyphaseIir;
    int channels = 0, maximumBlock = 0;
    float latency = 0.0f;

    AllpassCascade iirUpCascade, iirDownCascade;
    std::vector<float> iirDownDelay; // per channel: the delayed path's previous output
    FirHalfBand firUpFilter, firDownFilter;
    std::vector<float> firEvenSum;   // one block of partial sums

    juce::AudioBuffer<float> oversampled;
};

} // namespace ferrowave
