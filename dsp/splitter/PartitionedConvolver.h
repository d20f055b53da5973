#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <memory>
#include <vector>

namespace ferrowave
{

/** Convolves one multichannel input with several mono impulse responses at once, with no latency
    and a cost per sample that does not depend on the host's block length.

    Each response is split into a direct head (its first `partitionSize` taps, applied sample by
    sample) and uniform partitions of `partitionSize` taps, applied in the frequency domain
    (overlap-save with FFTs of twice the partition size). The forward transform of each input
    channel is shared by all responses; every response applies to each channel on its own.
    Partitions whose taps' magnitudes add up to at most negligibleTapSum (the responses' leading
    zeros, and the vanishing tails of windowed designs) are left out and cost nothing.

    The responses' spectra never change once made, so convolvers prepared with the same responses
    (every instance of the plug-in at one sample rate) share one copy: a host running many
    instances reads them from its caches once, not once per instance.

    prepare() allocates and plans; process() allocates nothing and takes no lock. */
class PartitionedConvolver
{
public:
    /** The transforms cost about the same per sample at any size, while the spectral products
        per sample halve with every doubling; the crossover responses' first 128 taps are
        negligible, so at this size none of them needs a head applied sample by sample. */
    static constexpr int partitionSize = 128;
    static constexpr int maxResponses = 8;
    /** -160 dB: below the single-precision rounding of the transforms (about 6e-8). */
    static constexpr double negligibleTapSum = 1e-8;

    PartitionedConvolver();
    ~PartitionedConvolver();

    /** Loads the responses (mono, first channel used) for `numChannels` channels, all running
        state cleared. The responses are in force from the next process() call. */
    void prepare (int numChannels, const std::vector<const juce::AudioBuffer<float>*>& responses);

    /** Clears all running state (histories, pending output); the responses stay. */
    void reset() noexcept;

    /** Reads numSamples samples of each channel of `input` and writes response r's output into
        outputs[r] (which must hold numChannels channels of at least numSamples samples). */
    void process (const juce::AudioBuffer<float>& input, int numChannels, int numSamples,
                  std::array<juce::AudioBuffer<float>, maxResponses>& outputs) noexcept;

    /** Which FFT implementation the frequency-domain partitions use. */
    static const char* getFftEngineName() noexcept;

    /** Whether both convolvers apply one shared copy of their responses' spectra. */
    bool sharesResponsesWith (const PartitionedConvolver& other) const noexcept
    {
        return responseSet != nullptr && responseSet == other.responseSet;
    }

private:
    void completeBlock() noexcept;

    struct Response
    {
        std::vector<float> head;                 // taps 0 .. partitionSize - 1 (empty if all zero)
        std::vector<int> partitionIndex;         // p >= 1 of every non-zero partition
        std::vector<float> spectraRe, spectraIm; // bins of those partitions, one row per partition
    };

    /** Responses made ready for the transforms, with the taps they were made from (which find
        them again for another convolver). */
    struct ResponseSet
    {
        std::vector<std::vector<float>> taps;
        std::vector<Response> responses;
        int numPartitions = 1; // the longest response's, head included
    };

    static std::shared_ptr<const ResponseSet> findOrMakeResponses (const std::vector<const juce::AudioBuffer<float>*>& responses);

    static constexpr int fftSize = 2 * partitionSize;
    static constexpr int bins = partitionSize + 1;

    void* forwardPlan = nullptr; // the shared FFTW plans, looked up at preparation
    void* inversePlan = nullptr;

    int numChannels = 0;
    int numPartitions = 1; // the longest response's, head included
    int position = 0;      // samples of the current block received so far
    int newestSpectrum = 0;

    std::shared_ptr<const ResponseSet> responseSet;
    const std::vector<Response>* responses = &noResponses; // responseSet's, for the audio thread
    static inline const std::vector<Response> noResponses {}; // before the first prepare()
    std::vector<float> history;                   // per channel: previous block, then current block
    std::vector<float> inputRe, inputIm;          // per channel: ring of numPartitions input spectra
    std::vector<float> tail;                      // per response and channel: this block's partition output
    /** Floats from one channel's spectrum to the next in fftFreq: bins complex values, rounded
        up to whole 64-byte lines so that every spectrum starts on one. */
    static constexpr int spectrumStride = (2 * bins + 15) / 16 * 16;

    std::vector<float> fftStorage;                // scratch for the transforms, vector-aligned:
    float* fftTime = nullptr;                     //   fftSize samples
    float* fftFreq = nullptr;                     //   two spectra of bins interleaved complex values: a
                                                  //   forward transform's, or a pair of channels' summed products
    std::vector<const float*> spectraRe, spectraIm; // per channel of a pair and partition of a response: its input spectrum
};

} // namespace ferrowave
