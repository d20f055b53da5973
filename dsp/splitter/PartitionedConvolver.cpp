#include "dsp/splitter/PartitionedConvolver.h"

#include "dsp/kernels/FastMath.h"
#include "dsp/kernels/VectorTypes.h"

#include "dsp/DspHelpers.h"

#include <fftw3.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace ferrowave
{

namespace
{
    /** out[i] += sum over the taps j of head[j] x[i - j], tap by tap over the whole run. */
    FERROWAVE_ALWAYS_INLINE void applyHeadBody (const float* head, const float* newest, float* __restrict out, int length) noexcept
    {
        for (int j = 0; j < PartitionedConvolver::partitionSize; ++j)
        {
            const float tap = head[j];
            const float* __restrict x = newest - j;
            for (int i = 0; i < length; ++i)
                out[i] += tap * x[i];
        }
    }

    FERROWAVE_DISPATCHED (applyHead, (const float* head, const float* newest, float* __restrict out, int length) noexcept,
                          (head, newest, out, length))

    /** out[i] = in[i] * scale: an inverse transform's output, scaled. */
    FERROWAVE_ALWAYS_INLINE void scaleIntoBody (const float* __restrict in, float* __restrict out, float scale, int length) noexcept
    {
        for (int i = 0; i < length; ++i)
            out[i] = in[i] * scale;
    }

    FERROWAVE_DISPATCHED (scaleInto, (const float* __restrict in, float* __restrict out, float scale, int length) noexcept,
                          (in, out, scale, length))

    /** Stores re and im as (re, im) pairs from `at` on: the layout of FFTW's complex values. */
    template <typename V>
    FERROWAVE_ALWAYS_INLINE void storeComplex (float* at, V re, V im) noexcept
    {
        constexpr int lanes = (int) (sizeof (V) / sizeof (float));
        if constexpr (lanes == 16)
        {
            vec::store (at, __builtin_shufflevector (re, im, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23));
            vec::store (at + 16, __builtin_shufflevector (re, im, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31));
        }
        else if constexpr (lanes == 8)
        {
            vec::store (at, __builtin_shufflevector (re, im, 0, 8, 1, 9, 2, 10, 3, 11));
            vec::store (at + 8, __builtin_shufflevector (re, im, 4, 12, 5, 13, 6, 14, 7, 15));
        }
        else
        {
            static_assert (lanes == 4);
            vec::store (at, __builtin_shufflevector (re, im, 0, 4, 1, 5));
            vec::store (at + 4, __builtin_shufflevector (re, im, 2, 6, 3, 7));
        }
    }

    /** y = sum over the partitions q of h[q] x[q], complex, for Channels channels at once: h[q]
        is row q of hr / hi (split real and imaginary rows, `bins` apart), channel c's x[q] is
        xr[c partitions + q] / xi[...], and its y, in FFTW's interleaved complex layout, starts at
        y + c yStride, ready for the inverse transform. Blocks of bins stay in registers across
        all partitions, so the sums are stored once instead of once per partition, and each row
        of h, loaded once, serves every channel; each bin adds its partitions in the same order as
        a bin-by-bin loop, whatever the vector width and the number of channels. */
    template <typename V, int Channels>
    FERROWAVE_ALWAYS_INLINE void accumulate (const float* __restrict hr, const float* __restrict hi,
                                             const float* const* xr, const float* const* xi, int partitions,
                                             float* __restrict y, int yStride, int bins) noexcept
    {
        constexpr int lanes = (int) (sizeof (V) / sizeof (float));
        constexpr int vectors = 4 / Channels; // eight accumulators in all
        constexpr int block = vectors * lanes;
        int k0 = 0;
        for (; k0 + block <= bins; k0 += block)
        {
            V ar[(size_t) Channels][(size_t) vectors] {}, ai[(size_t) Channels][(size_t) vectors] {};
            for (int q = 0; q < partitions; ++q)
            {
                const float* hrq = hr + (size_t) q * (size_t) bins + k0;
                const float* hiq = hi + (size_t) q * (size_t) bins + k0;
                for (int j = 0; j < vectors; ++j)
                {
                    const V hR = vec::load<V> (hrq + lanes * j), hI = vec::load<V> (hiq + lanes * j);
                    for (int c = 0; c < Channels; ++c)
                    {
                        const V xR = vec::load<V> (xr[c * partitions + q] + k0 + lanes * j);
                        const V xI = vec::load<V> (xi[c * partitions + q] + k0 + lanes * j);
                        ar[c][j] = ar[c][j] + (hR * xR - hI * xI);
                        ai[c][j] = ai[c][j] + (hR * xI + hI * xR);
                    }
                }
            }
            for (int c = 0; c < Channels; ++c)
                for (int j = 0; j < vectors; ++j)
                    storeComplex (y + c * yStride + 2 * (k0 + lanes * j), ar[c][j], ai[c][j]);
        }

        for (int c = 0; c < Channels; ++c)
            for (int k = k0; k < bins; ++k)
            {
                float sr = 0.0f, si = 0.0f;
                for (int q = 0; q < partitions; ++q)
                {
                    const float hR = hr[(size_t) q * (size_t) bins + (size_t) k], hI = hi[(size_t) q * (size_t) bins + (size_t) k];
                    const float xR = xr[c * partitions + q][k], xI = xi[c * partitions + q][k];
                    sr += hR * xR - hI * xI;
                    si += hR * xI + hI * xR;
                }
                y[c * yStride + 2 * k] = sr;
                y[c * yStride + 2 * k + 1] = si;
            }
    }

    template <typename V>
    FERROWAVE_ALWAYS_INLINE void accumulateChannels (const float* hr, const float* hi, const float* const* xr, const float* const* xi,
                                                     int partitions, int channels, float* y, int yStride, int bins) noexcept
    {
        if (channels == 2)
            accumulate<V, 2> (hr, hi, xr, xi, partitions, y, yStride, bins);
        else
            accumulate<V, 1> (hr, hi, xr, xi, partitions, y, yStride, bins);
    }

#if FERROWAVE_X86_DISPATCH
    __attribute__ ((target ("avx512f"))) void accumulateAvx512 (const float* hr, const float* hi, const float* const* xr, const float* const* xi,
                                                                 int partitions, int channels, float* y, int yStride, int bins) noexcept
    {
        accumulateChannels<vec::Float16> (hr, hi, xr, xi, partitions, channels, y, yStride, bins);
    }

    __attribute__ ((target ("avx2"))) void accumulateAvx2 (const float* hr, const float* hi, const float* const* xr, const float* const* xi,
                                                            int partitions, int channels, float* y, int yStride, int bins) noexcept
    {
        accumulateChannels<vec::Float8> (hr, hi, xr, xi, partitions, channels, y, yStride, bins);
    }
#endif

    /** accumulate for one channel or a pair (channels 1 or 2). */
    void accumulateSpectra (const float* hr, const float* hi, const float* const* xr, const float* const* xi,
                            int partitions, int channels, float* y, int yStride, int bins) noexcept
    {
#if FERROWAVE_X86_DISPATCH
        switch (isa::active())
        {
            case isa::Level::avx512: return accumulateAvx512 (hr, hi, xr, xi, partitions, channels, y, yStride, bins);
            case isa::Level::avx2: return accumulateAvx2 (hr, hi, xr, xi, partitions, channels, y, yStride, bins);
            case isa::Level::baseline: break;
        }
#endif
        accumulateChannels<vec::Float4> (hr, hi, xr, xi, partitions, channels, y, yStride, bins);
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

    const FftPlans& plans (int size)
    {
        static std::mutex planning;
        static FftPlans shared;
        const std::lock_guard<std::mutex> lock (planning);
        if (shared.forward == nullptr)
        {
            // Planned on vector-aligned arrays, so FFTW may choose its vector code; every array
            // the plans later run on is aligned alike. The estimate planner's choice does not
            // depend on timings, so every instance and every run computes exactly alike.
            auto* time = static_cast<float*> (fftwf_malloc (sizeof (float) * (size_t) size));
            auto* freq = static_cast<fftwf_complex*> (fftwf_malloc (sizeof (fftwf_complex) * (size_t) (size / 2 + 1)));
            shared.forward = fftwf_plan_dft_r2c_1d (size, time, freq, FFTW_ESTIMATE);
            shared.inverse = fftwf_plan_dft_c2r_1d (size, freq, time, FFTW_ESTIMATE);
            fftwf_free (time);
            fftwf_free (freq);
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

std::shared_ptr<const PartitionedConvolver::ResponseSet>
PartitionedConvolver::findOrMakeResponses (const std::vector<const juce::AudioBuffer<float>*>& newResponses)
{
    const auto sameTaps = [&newResponses] (const ResponseSet& set)
    {
        if (set.taps.size() != newResponses.size())
            return false;
        for (size_t r = 0; r < newResponses.size(); ++r)
        {
            const auto& taps = set.taps[r];
            const auto length = (size_t) newResponses[r]->getNumSamples();
            // Bit for bit: taps that compare equal as numbers (0 and -0) could still give other spectra.
            if (taps.size() != length || std::memcmp (taps.data(), newResponses[r]->getReadPointer (0), length * sizeof (float)) != 0)
                return false;
        }
        return true;
    };

    // Preparations may run on several threads at once; none of this runs on the audio thread.
    static std::mutex sharing;
    static std::vector<std::weak_ptr<const ResponseSet>> sets;
    const std::lock_guard<std::mutex> lock (sharing);
    sets.erase (std::remove_if (sets.begin(), sets.end(), [] (const auto& set) { return set.expired(); }), sets.end());
    for (const auto& weak : sets)
        if (auto set = weak.lock(); set != nullptr && sameTaps (*set))
            return set;

    auto set = std::make_shared<ResponseSet>();
    const auto& fft = plans (fftSize);
    std::vector<float> storage;
    constexpr size_t fftAlignment = 64;
    float* time = alignedFloats (storage, (size_t) (fftSize + 2 * bins), fftAlignment);
    float* freq = time + fftSize; // fftSize floats: still 64-byte aligned

    int longest = 1;
    for (const auto* response : newResponses)
        longest = std::max (longest, response->getNumSamples());
    set->numPartitions = (longest + partitionSize - 1) / partitionSize;

    set->responses.assign (newResponses.size(), {});
    for (size_t r = 0; r < newResponses.size(); ++r)
    {
        const float* taps = newResponses[r]->getReadPointer (0);
        const int length = newResponses[r]->getNumSamples();
        set->taps.emplace_back (taps, taps + length);
        auto& response = set->responses[r];

        for (int p = 0; p < set->numPartitions; ++p)
        {
            const int first = p * partitionSize;
            const int count = std::max (0, std::min (partitionSize, length - first));
            // A partition whose taps add up to almost nothing is left out: it would change no
            // output sample by more than negligibleTapSum times the input's peak, less than the
            // transforms' own rounding. The crossover responses start and end in such runs (the
            // windows' tails convolved together), the first partitions included, so most
            // responses need no head at all.
            double tapSum = 0.0;
            for (int i = first; i < first + count; ++i)
                tapSum += std::abs ((double) taps[i]);
            if (count == 0 || tapSum <= negligibleTapSum)
                continue;

            if (p == 0)
            {
                response.head.assign ((size_t) partitionSize, 0.0f);
                std::copy_n (taps, count, response.head.begin());
                continue;
            }

            // Overlap-save kernel: the partition's taps, then as many zeros.
            std::fill (time, time + fftSize, 0.0f);
            std::copy_n (taps + first, count, time);
            fftwf_execute_dft_r2c (fft.forward, time, reinterpret_cast<fftwf_complex*> (freq));
            response.partitionIndex.push_back (p);
            for (int k = 0; k < bins; ++k)
            {
                response.spectraRe.push_back (freq[(size_t) (2 * k)]);
                response.spectraIm.push_back (freq[(size_t) (2 * k + 1)]);
            }
        }
    }

    sets.push_back (set);
    return set;
}

void PartitionedConvolver::prepare (int channels, const std::vector<const juce::AudioBuffer<float>*>& newResponses)
{
    jassert ((int) newResponses.size() <= maxResponses);
    numChannels = std::max (0, channels);
    const auto& fft = plans (fftSize);
    forwardPlan = fft.forward;
    inversePlan = fft.inverse;

    // Both start on 64-byte boundaries (more than any of FFTW's vector code asks for).
    constexpr size_t fftAlignment = 64;
    constexpr size_t freqOffset = ((size_t) fftSize + fftAlignment / sizeof (float) - 1) / (fftAlignment / sizeof (float)) * (fftAlignment / sizeof (float));
    static_assert (spectrumStride % (int) (fftAlignment / sizeof (float)) == 0, "each channel's spectrum starts on a boundary");
    fftTime = alignedFloats (fftStorage, freqOffset + (size_t) (2 * spectrumStride), fftAlignment);
    fftFreq = fftTime + freqOffset;

    responseSet = findOrMakeResponses (newResponses);
    responses = &responseSet->responses;
    numPartitions = responseSet->numPartitions;

    spectraRe.assign ((size_t) (2 * numPartitions), nullptr);
    spectraIm.assign ((size_t) (2 * numPartitions), nullptr);
    history.assign ((size_t) (numChannels * fftSize), 0.0f);
    inputRe.assign ((size_t) (numChannels * numPartitions * bins), 0.0f);
    inputIm.assign (inputRe.size(), 0.0f);
    tail.assign ((size_t) ((int) responses->size() * numChannels * partitionSize), 0.0f);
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
        const int length = std::min (numSamples - done, partitionSize - position);

        for (int ch = 0; ch < channels; ++ch)
        {
            float* recent = history.data() + (size_t) (ch * fftSize);
            std::copy_n (input.getReadPointer (ch) + done, length, recent + partitionSize + position);

            for (size_t r = 0; r < responses->size(); ++r)
            {
                float* __restrict out = outputs[r].getWritePointer (ch) + done;
                const float* partitionsOut = tail.data() + ((r * (size_t) numChannels + (size_t) ch) * partitionSize) + (size_t) position;
                std::copy_n (partitionsOut, length, out);

                // The head, tap by tap over the whole run of samples (a vectorisable loop).
                const auto& head = (*responses)[r].head;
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
    newestSpectrum = (newestSpectrum + 1) % numPartitions;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        float* recent = history.data() + (size_t) (ch * fftSize);
        std::copy_n (recent, fftSize, fftTime);
        fftwf_execute_dft_r2c (forward, fftTime, reinterpret_cast<fftwf_complex*> (fftFreq));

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
    for (size_t r = 0; r < responses->size(); ++r)
    {
        const auto& response = (*responses)[r];
        const int partitions = (int) response.partitionIndex.size();
        // Channels in pairs: each row of the response's spectra serves both.
        for (int first = 0; first < numChannels; first += 2)
        {
            const int channels = std::min (2, numChannels - first);
            if (partitions == 0)
            {
                for (int ch = first; ch < first + channels; ++ch)
                {
                    float* out = tail.data() + ((r * (size_t) numChannels + (size_t) ch) * partitionSize);
                    std::fill (out, out + partitionSize, 0.0f);
                }
                continue;
            }

            for (int c = 0; c < channels; ++c)
                for (int q = 0; q < partitions; ++q)
                {
                    // Partition p meets the input spectrum of p - 1 blocks before the newest.
                    const int age = response.partitionIndex[(size_t) q] - 1;
                    const int slotIndex = (newestSpectrum - age + numPartitions) % numPartitions;
                    const size_t slot = ((size_t) (first + c) * (size_t) numPartitions + (size_t) slotIndex) * bins;
                    spectraRe[(size_t) (c * partitions + q)] = inputRe.data() + slot;
                    spectraIm[(size_t) (c * partitions + q)] = inputIm.data() + slot;
                }
            // The products arrive in the inverse transform's input layout, one spectrum per channel.
            accumulateSpectra (response.spectraRe.data(), response.spectraIm.data(), spectraRe.data(), spectraIm.data(),
                               partitions, channels, fftFreq, spectrumStride, bins);

            for (int c = 0; c < channels; ++c)
            {
                fftwf_execute_dft_c2r (inverse, reinterpret_cast<fftwf_complex*> (fftFreq + c * spectrumStride), fftTime);
                float* out = tail.data() + ((r * (size_t) numChannels + (size_t) (first + c)) * partitionSize);
                scaleInto (fftTime + partitionSize, out, scale, partitionSize);
            }
        }
    }
}

} // namespace ferrowave
