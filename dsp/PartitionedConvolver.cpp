/*
 * Convolves each input channel with up to maxResponses impulse responses at once, without added
 * latency. prepare splits every response into partitions of partitionSize taps: the first is
 * applied directly in the time domain as samples arrive, and each later non-zero partition is
 * stored as a spectrum. process buffers input and, whenever a block of partitionSize samples
 * fills, completeBlock transforms it once per channel. It then combines that spectrum history with
 * every response's partitions (overlap-save) into the tail that the next block's output starts
 * from. The FFTW plans are shared by every instance, and prepare must run before process or reset.
 */
#include "dsp/PartitionedConvolver.h"

#include "dsp/FastMath.h"

#include <fftw3.h>

#include <mutex>

namespace ferrowave
{

namespace
{
    /** out[i] += sum over the taps j of head[j] x[i - j], tap by tap over the whole run. */
    FERROWAVE_VECTOR_CLONES void applyHead (const float* head, const float* newest, float* __restrict out, int length) noexcept
    {
        // Taps are the outer loop so the inner loop over samples vectorises; x reaches back up to
        // partitionSize - 1 samples before newest, so that much history must sit in front of it.
        for (int j = 0; j < PartitionedConvolver::partitionSize; ++j)
        {
            const float tap = head[j];
            const float* __restrict x = newest - j;
            for (int i = 0; i < length; ++i)
                out[i] += tap * x[i];
        }
    }

    /** y += h x over the bins, complex, in split real and imaginary arrays. */
    FERROWAVE_VECTOR_CLONES void multiplyAccumulate (const float* __restrict hr, const float* __restrict hi,
                                                     const float* __restrict xr, const float* __restrict xi,
                                                     float* __restrict yr, float* __restrict yi, int bins) noexcept
    {
        // Complex product (hr + i hi)(xr + i xi), added into the running sum.
        for (int k = 0; k < bins; ++k)
        {
            yr[k] += hr[k] * xr[k] - hi[k] * xi[k];
            yi[k] += hr[k] * xi[k] + hi[k] * xr[k];
        }
    }
}

namespace
{
    /** One pair of FFTW plans for the transform size, shared by every instance. FFTW's planner is
        not thread-safe, so planning happens once, under a lock, during the first preparation;
        executing a plan on other arrays (the new-array interface) is safe from any thread. */
    struct FftPlans
    {
        fftwf_plan forward = nullptr, inverse = nullptr;
    };

    // The first call plans for its size; later calls return the same plans whatever size they
    // pass.
    const FftPlans& plans (int size)
    {
        static std::mutex planning;
        static FftPlans shared;
        const std::lock_guard<std::mutex> lock (planning);
        if (shared.forward == nullptr)
        {
            std::vector<float> time ((size_t) size);
            std::vector<float> freq ((size_t) (size + 2));
            // FFTW_UNALIGNED lets the plans run on arrays whose alignment differs from these
            // temporary planning arrays, which is what the new-array execute calls need.
            const unsigned flags = FFTW_ESTIMATE | FFTW_UNALIGNED;
            shared.forward = fftwf_plan_dft_r2c_1d (size, time.data(), reinterpret_cast<fftwf_complex*> (freq.data()), flags);
            shared.inverse = fftwf_plan_dft_c2r_1d (size, reinterpret_cast<fftwf_complex*> (freq.data()), time.data(), flags);
        }
        return shared;
    }
}

PartitionedConvolver::PartitionedConvolver() = default;
PartitionedConvolver::~PartitionedConvolver() = default;

const char* PartitionedConvolver::getFftEngineName() noexcept
{
    return "FFTW (single precision)";
}

void PartitionedConvolver::prepare (int channels, const std::vector<const juce::AudioBuffer<float>*>& newResponses)
{
    // outputs in process is an array of maxResponses buffers, so more responses than that cannot
    // be written.
    jassert ((int) newResponses.size() <= maxResponses);
    numChannels = std::max (0, channels);
    const auto& fft = plans (fftSize);
    forwardPlan = fft.forward;
    inversePlan = fft.inverse;

    fftTime.assign ((size_t) fftSize, 0.0f);
    fftFreq.assign ((size_t) (2 * bins), 0.0f);
    sumRe.assign ((size_t) bins, 0.0f);
    sumIm.assign ((size_t) bins, 0.0f);

    // Starting at 1 keeps numPartitions at least 1, so the modulo in completeBlock never divides
    // by zero.
    int longest = 1;
    for (const auto* response : newResponses)
        longest = std::max (longest, response->getNumSamples());
    // Rounds up: for example, 1000 taps in partitions of 256 give 4.
    numPartitions = (longest + partitionSize - 1) / partitionSize;

    responses.assign (newResponses.size(), {});
    for (size_t r = 0; r < newResponses.size(); ++r)
    {
        // Only channel 0 of each response is read; the same response applies to every input
        // channel.
        const float* taps = newResponses[r]->getReadPointer (0);
        const int length = newResponses[r]->getNumSamples();
        auto& response = responses[r];

        for (int p = 0; p < numPartitions; ++p)
        {
            const int first = p * partitionSize;
            const int count = std::max (0, std::min (partitionSize, length - first));
            // Silent partitions get no spectrum, so completeBlock never multiplies them.
            const bool allZero = std::all_of (taps + first, taps + first + count, [] (float t) { return t == 0.0f; });
            if (count == 0 || allZero)
                continue;

            // Partition 0 stays in time domain and is zero-padded to partitionSize; its output is
            // added in process with no delay.
            if (p == 0)
            {
                response.head.assign ((size_t) partitionSize, 0.0f);
                std::copy_n (taps, count, response.head.begin());
                continue;
            }

            // Overlap-save kernel: the partition's taps, then as many zeros.
            std::fill (fftTime.begin(), fftTime.end(), 0.0f);
            std::copy_n (taps + first, count, fftTime.begin());
            fftwf_execute_dft_r2c (fft.forward, fftTime.data(), reinterpret_cast<fftwf_complex*> (fftFreq.data()));
            // partitionIndex runs parallel to the spectra: entry q owns bins values starting at q
            // * bins.
            response.partitionIndex.push_back (p);
            for (int k = 0; k < bins; ++k)
            {
                response.spectraRe.push_back (fftFreq[(size_t) (2 * k)]);
                response.spectraIm.push_back (fftFreq[(size_t) (2 * k + 1)]);
            }
        }
    }

    // Per channel, history holds the previous block in its first half and the block being filled
    // in its second.
    history.assign ((size_t) (numChannels * fftSize), 0.0f);
    inputRe.assign ((size_t) (numChannels * numPartitions * bins), 0.0f);
    inputIm.assign (inputRe.size(), 0.0f);
    // tail is laid out as [response][channel][partitionSize] samples.
    tail.assign ((size_t) ((int) responses.size() * numChannels * partitionSize), 0.0f);
    reset();
}

void PartitionedConvolver::reset() noexcept
{
    std::fill (history.begin(), history.end(), 0.0f);
    std::fill (inputRe.begin(), inputRe.end(), 0.0f);
    std::fill (inputIm.begin(), inputIm.end(), 0.0f);
    std::fill (tail.begin(), tail.end(), 0.0f);
    position = 0;
    newestSpectrum = 0;
}

void PartitionedConvolver::process (const juce::AudioBuffer<float>& input, int channels, int numSamples,
                                    std::array<juce::AudioBuffer<float>, maxResponses>& outputs) noexcept
{
    channels = std::min (channels, numChannels);
    int done = 0;
    while (done < numSamples)
    {
        // A run never crosses a block boundary, so completeBlock runs exactly when the block
        // fills.
        const int length = std::min (numSamples - done, partitionSize - position);

        for (int ch = 0; ch < channels; ++ch)
        {
            float* recent = history.data() + (size_t) (ch * fftSize);
            std::copy_n (input.getReadPointer (ch) + done, length, recent + partitionSize + position);

            for (size_t r = 0; r < responses.size(); ++r)
            {
                float* __restrict out = outputs[r].getWritePointer (ch) + done;
                // The offset by position lets a block split over several calls continue where the
                // last call stopped.
                const float* partitionsOut = tail.data() + ((r * (size_t) numChannels + (size_t) ch) * partitionSize) + (size_t) position;
                std::copy_n (partitionsOut, length, out);

                // The head, tap by tap over the whole run of samples (a vectorisable loop).
                const auto& head = responses[r].head;
                if (head.empty())
                    continue;
                // Short runs (hosts that feed a few samples at a time) stay inline: a call to the
                // vector version costs more than it saves there. Both add the taps in the same order.
                const float* newest = recent + partitionSize + position;
                if (length >= 16)
                {
                    applyHead (head.data(), newest, out, length);
                }
                else
                {
                    for (int j = 0; j < partitionSize; ++j)
                        for (int i = 0; i < length; ++i)
                            out[i] += head[(size_t) j] * newest[i - j];
                }
            }
        }

        position += length;
        done += length;
        if (position == partitionSize)
        {
            completeBlock();
            position = 0;
        }
    }
}

void PartitionedConvolver::completeBlock() noexcept
{
    auto* const forward = static_cast<fftwf_plan> (forwardPlan);
    auto* const inverse = static_cast<fftwf_plan> (inversePlan);
    // The slot advances before it is written, so newestSpectrum always names the latest block's
    // spectrum.
    newestSpectrum = (newestSpectrum + 1) % numPartitions;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        float* recent = history.data() + (size_t) (ch * fftSize);
        // The transform covers the previous and the just-completed block together.
        std::copy_n (recent, fftSize, fftTime.begin());
        fftwf_execute_dft_r2c (forward, fftTime.data(), reinterpret_cast<fftwf_complex*> (fftFreq.data()));

        const size_t slot = ((size_t) ch * (size_t) numPartitions + (size_t) newestSpectrum) * bins;
        for (int k = 0; k < bins; ++k)
        {
            inputRe[slot + (size_t) k] = fftFreq[(size_t) (2 * k)];
            inputIm[slot + (size_t) k] = fftFreq[(size_t) (2 * k + 1)];
        }

        // The block just completed becomes the previous one.
        std::copy_n (recent + partitionSize, partitionSize, recent);
    }

    constexpr float scale = 1.0f / (float) fftSize;
    for (size_t r = 0; r < responses.size(); ++r)
    {
        const auto& response = responses[r];
        for (int ch = 0; ch < numChannels; ++ch)
        {
            float* out = tail.data() + ((r * (size_t) numChannels + (size_t) ch) * partitionSize);
            // A response with nothing beyond its head contributes a silent tail.
            if (response.partitionIndex.empty())
            {
                std::fill (out, out + partitionSize, 0.0f);
                continue;
            }

            std::fill (sumRe.begin(), sumRe.end(), 0.0f);
            std::fill (sumIm.begin(), sumIm.end(), 0.0f);
            for (size_t q = 0; q < response.partitionIndex.size(); ++q)
            {
                // Partition p meets the input spectrum of p - 1 blocks before the newest.
                const int age = response.partitionIndex[q] - 1;
                // Adding numPartitions keeps the index non-negative: with newestSpectrum 0, age 2
                // and 4 partitions the slot is 2.
                const int slotIndex = (newestSpectrum - age + numPartitions) % numPartitions;
                const size_t slot = ((size_t) ch * (size_t) numPartitions + (size_t) slotIndex) * bins;
                multiplyAccumulate (response.spectraRe.data() + q * bins, response.spectraIm.data() + q * bins,
                                    inputRe.data() + slot, inputIm.data() + slot, sumRe.data(), sumIm.data(), bins);
            }

            for (int k = 0; k < bins; ++k)
            {
                fftFreq[(size_t) (2 * k)] = sumRe[(size_t) k];
                fftFreq[(size_t) (2 * k + 1)] = sumIm[(size_t) k];
            }
            fftwf_execute_dft_c2r (inverse, reinterpret_cast<fftwf_complex*> (fftFreq.data()), fftTime.data());
            // Overlap-save keeps only the second half, where circular wrap-around leaves no
            // aliasing; the scale undoes FFTW's unnormalised inverse.
            for (int i = 0; i < partitionSize; ++i)
                out[i] = fftTime[(size_t) (partitionSize + i)] * scale;
        }
    }
}

} // namespace ferrowave
