#include "dsp/oversampling/HalfBandOversampler.h"

#include "dsp/kernels/BandLanes.h"
#include "dsp/kernels/FastMath.h"
#include "dsp/kernels/VectorTypes.h"

#include <juce_dsp/juce_dsp.h>

#include <cstring>

namespace ferrowave
{

namespace
{
    // Four floats processed as one: GCC's and Clang's portable vector extension, which becomes
    // SSE on x86 and NEON on ARM.
    using Lanes = vec::Float4;

    /** The framework's denormal guard for filter states: anything within 1e-8 of zero becomes
        zero after each block. */
    inline void snapToZero (float& x) noexcept
    {
        if (! (x < -1.0e-8f || x > 1.0e-8f))
            x = 0.0f;
    }

    /** Longest cascade the run-time path holds; the designs used here have a handful of sections. */
    constexpr int maxStages = 16;

    /** Runs `body` for every sample with a function that passes four lanes through the cascade
        of first-order allpass sections: out = a * in + s, s = in - a * out, section after
        section. A compile-time count keeps the states in registers; 0 means the run-time
        count `count`. The states are stored and snapped to zero at the end of the block. */
    template <int Stages, typename Body>
    void runCascade (const float* coefficients, float* states, int count, int numSamples, Body&& body) noexcept
    {
        constexpr int fixed = Stages > 0 ? Stages : maxStages;
        const int stages = Stages > 0 ? Stages : count;
        Lanes a[(size_t) fixed], s[(size_t) fixed];
        for (int n = 0; n < stages; ++n)
        {
            std::memcpy (&a[n], coefficients + 4 * n, sizeof (Lanes));
            std::memcpy (&s[n], states + 4 * n, sizeof (Lanes));
        }

        for (int i = 0; i < numSamples; ++i)
            body (i, [&] (Lanes in) noexcept
            {
                for (int n = 0; n < stages; ++n)
                {
                    const Lanes out = a[n] * in + s[n];
                    s[n] = in - a[n] * out;
                    in = out;
                }
                return in;
            });

        for (int n = 0; n < stages; ++n)
        {
            std::memcpy (states + 4 * n, &s[n], sizeof (Lanes));
            for (int lane = 0; lane < 4; ++lane)
                snapToZero (states[4 * n + lane]);
        }
    }

    template <typename Body>
    void dispatchCascade (const float* coefficients, float* states, int stages, int numSamples, Body&& body) noexcept
    {
        switch (stages)
        {
            case 1:  runCascade<1> (coefficients, states, stages, numSamples, body); break;
            case 2:  runCascade<2> (coefficients, states, stages, numSamples, body); break;
            case 3:  runCascade<3> (coefficients, states, stages, numSamples, body); break;
            case 4:  runCascade<4> (coefficients, states, stages, numSamples, body); break;
            case 5:  runCascade<5> (coefficients, states, stages, numSamples, body); break;
            case 6:  runCascade<6> (coefficients, states, stages, numSamples, body); break;
            case 7:  runCascade<7> (coefficients, states, stages, numSamples, body); break;
            default: runCascade<0> (coefficients, states, stages, numSamples, body); break;
        }
    }

    juce::Array<float> polyphaseCoefficients (float transition, float stopbandDb)
    {
        // The framework's order: the direct path's sections, then the delayed path's after its
        // leading unit delay.
        auto structure = juce::dsp::FilterDesign<float>::designIIRLowpassHalfBandPolyphaseAllpassMethod (transition, stopbandDb);
        juce::Array<float> coefficients;
        for (int i = 0; i < structure.directPath.size(); ++i)
            coefficients.add (structure.directPath.getObjectPointer (i)->coefficients[0]);
        for (int i = 1; i < structure.delayedPath.size(); ++i)
            coefficients.add (structure.delayedPath.getObjectPointer (i)->coefficients[0]);
        return coefficients;
    }
}

//==============================================================================
void HalfBandOversampler::configure (Design newDesign, int numChannels, int maxBlockSize,
                                     float transitionUp, float stopbandDbUp, float transitionDown, float stopbandDbDown)
{
    design = newDesign;
    channels = std::max (0, numChannels);
    maximumBlock = std::max (1, maxBlockSize);
    oversampled.setSize (std::max (1, channels), 2 * maximumBlock, false, true, false);

    // The latency is the framework's own figure for the same stage (for the IIR it comes from the
    // phase of the equivalent high-order filter near DC).
    {
        juce::dsp::Oversampling<float> reference (1);
        reference.addOversamplingStage (design == Design::equirippleFir ? juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple
                                                                        : juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR,
                                        transitionUp, stopbandDbUp, transitionDown, stopbandDbDown);
        latency = reference.getLatencyInSamples();
    }

    if (design == Design::polyphaseIir)
    {
        configureIir (polyphaseCoefficients (transitionUp, stopbandDbUp), polyphaseCoefficients (transitionDown, stopbandDbDown));
    }
    else
    {
        for (auto [filter, transition, stopband, down] : { std::tuple { &firUpFilter, transitionUp, stopbandDbUp, false },
                                                           std::tuple { &firDownFilter, transitionDown, stopbandDbDown, true } })
        {
            auto coefficients = juce::dsp::FilterDesign<float>::designFIRLowpassHalfBandEquirippleMethod (transition, stopband);
            filter->order = (int) coefficients->getFilterOrder();
            filter->taps.assign (coefficients->getRawCoefficients(), coefficients->getRawCoefficients() + filter->order + 1);
            // The framework's arithmetic keeps every other position of an odd-length delay line.
            jassert (filter->order % 2 == 0);
            filter->span = filter->order / 2;
            filter->history.assign ((size_t) (channels * (filter->span + maximumBlock)), 0.0f);
            filter->oddSpan = down ? (filter->order + 1) / 4 + 1 : 0;
            filter->oddHistory.assign (down ? (size_t) (channels * (filter->oddSpan + maximumBlock)) : 0, 0.0f);
        }
        firEvenSum.assign ((size_t) maximumBlock, 0.0f);
    }

    reset();
}

void HalfBandOversampler::configureIir (const juce::Array<float>& up, const juce::Array<float>& down)
{
    const int pairs = (channels + 1) / 2;
    setCascade (iirUpCascade, up, pairs);
    setCascade (iirDownCascade, down, pairs);
    iirDownDelay.assign ((size_t) channels, 0.0f);
}

void HalfBandOversampler::setCascade (AllpassCascade& cascade, const juce::Array<float>& coefficients, int channelPairs)
{
    // The framework splits the list as: the first (count - count / 2) are the direct path, the
    // rest the delayed path. The delayed path may be one section shorter; its lanes then pass
    // that section through unchanged (a = 1 with a zero state gives out = in and keeps s = 0).
    const int count = coefficients.size();
    const int delayedStages = count / 2;
    const int directStages = count - delayedStages;

    jassert (directStages <= maxStages);
    cascade.stages = std::min (directStages, maxStages);
    cascade.coefficients.assign ((size_t) (4 * directStages), 1.0f);
    for (int n = 0; n < directStages; ++n)
    {
        const float direct = coefficients[n];
        const float delayed = n < delayedStages ? coefficients[directStages + n] : 1.0f;
        const float lanes[4] = { direct, delayed, direct, delayed };
        std::copy (lanes, lanes + 4, cascade.coefficients.begin() + 4 * n);
    }
    cascade.states.assign ((size_t) (4 * directStages * channelPairs), 0.0f);
}

void HalfBandOversampler::reset() noexcept
{
    std::fill (iirUpCascade.states.begin(), iirUpCascade.states.end(), 0.0f);
    std::fill (iirDownCascade.states.begin(), iirDownCascade.states.end(), 0.0f);
    std::fill (iirDownDelay.begin(), iirDownDelay.end(), 0.0f);
    for (auto* filter : { &firUpFilter, &firDownFilter })
    {
        std::fill (filter->history.begin(), filter->history.end(), 0.0f);
        std::fill (filter->oddHistory.begin(), filter->oddHistory.end(), 0.0f);
    }
    oversampled.clear();
}

juce::AudioBuffer<float>& HalfBandOversampler::processUp (const juce::AudioBuffer<float>& input, int numSamples) noexcept
{
    jassert (numSamples <= maximumBlock && input.getNumChannels() >= channels);
    if (design == Design::polyphaseIir)
        iirUp (input, numSamples);
    else
        firUp (input, numSamples);
    return oversampled;
}

void HalfBandOversampler::processDown (juce::AudioBuffer<float>& output, int numSamples) noexcept
{
    jassert (numSamples <= maximumBlock && output.getNumChannels() >= channels);
    if (design == Design::polyphaseIir)
        iirDown (output, numSamples);
    else
        firDown (output, numSamples);
}

//==============================================================================
// A channel pair shares one cascade: lanes 0 and 1 are the first channel's direct and delayed
// paths, lanes 2 and 3 the second's. A lone last channel fills both halves with itself, so the
// second half computes the same values and writes them to the same places.

void HalfBandOversampler::iirUp (const juce::AudioBuffer<float>& input, int numSamples) noexcept
{
    const int stages = iirUpCascade.stages;
    for (int first = 0; first < channels; first += 2)
    {
        const int second = std::min (first + 1, channels - 1);
        const float* x0 = input.getReadPointer (first);
        const float* x1 = input.getReadPointer (second);
        float* y0 = oversampled.getWritePointer (first);
        float* y1 = oversampled.getWritePointer (second);
        float* states = iirUpCascade.states.data() + 4 * stages * (first / 2);

        dispatchCascade (iirUpCascade.coefficients.data(), states, stages, numSamples, [&] (int i, auto&& cascade) noexcept
        {
            const Lanes out = cascade (Lanes { x0[i], x0[i], x1[i], x1[i] });
            y0[2 * i] = out[0];
            y0[2 * i + 1] = out[1];
            y1[2 * i] = out[2];
            y1[2 * i + 1] = out[3];
        });
    }
}

void HalfBandOversampler::iirDown (juce::AudioBuffer<float>& output, int numSamples) noexcept
{
    const int stages = iirDownCascade.stages;
    for (int first = 0; first < channels; first += 2)
    {
        const int second = std::min (first + 1, channels - 1);
        const float* x0 = oversampled.getReadPointer (first);
        const float* x1 = oversampled.getReadPointer (second);
        float* y0 = output.getWritePointer (first);
        float* y1 = output.getWritePointer (second);
        float* states = iirDownCascade.states.data() + 4 * stages * (first / 2);
        float delay0 = iirDownDelay[(size_t) first], delay1 = iirDownDelay[(size_t) second];

        dispatchCascade (iirDownCascade.coefficients.data(), states, stages, numSamples, [&] (int i, auto&& cascade) noexcept
        {
            const Lanes out = cascade (Lanes { x0[2 * i], x0[2 * i + 1], x1[2 * i], x1[2 * i + 1] });
            const float first0 = (delay0 + out[0]) * 0.5f;
            const float first1 = (delay1 + out[2]) * 0.5f;
            delay0 = out[1];
            delay1 = out[3];
            y0[i] = first0;
            y1[i] = first1;
        });

        iirDownDelay[(size_t) first] = delay0;
        iirDownDelay[(size_t) second] = delay1;
    }
}

//==============================================================================
// The framework's FIR half-band keeps an odd-length line of N = order + 1 positions, shifts it
// by two each sample and reads only the even positions: position p holds the input of
// (N - 1 - p) / 2 samples ago. Tap k (even, below N / 2) pairs positions k and N - 1 - k, i.e.
// the inputs (N - 1 - k) / 2 and k / 2 samples ago. Here those are plain indices into a linear
// history that carries the last `span` inputs over from block to block.

namespace
{
    /** sum[i] = sum over even k < N / 2 of (h[i - (N - 1 - k) / 2] + h[i - k / 2]) * taps[k],
        k ascending, starting from zero; h points at the block's first input. Four vectors of V
        at a time: their running sums stay in registers through all the taps, and each output
        still adds its taps in the same order, so every vector width gives the same sums. */
    template <typename V>
    FERROWAVE_ALWAYS_INLINE void evenTapsOf (const float* taps, int order, const float* h, float* __restrict sum, int numSamples) noexcept
    {
        constexpr int lanes = (int) (sizeof (V) / sizeof (float));
        constexpr int chunk = 4 * lanes;
        const int length = order + 1;
        int start = 0;
        for (; start + chunk <= numSamples; start += chunk)
        {
            V acc[4] {};
            for (int k = 0; k < length / 2; k += 2)
            {
                const float* older = h + start - (length - 1 - k) / 2;
                const float* newer = h + start - k / 2;
                const V tap = vec::splat<V> (taps[k]);
                for (int j = 0; j < 4; ++j)
                    acc[j] = acc[j] + (vec::load<V> (older + lanes * j) + vec::load<V> (newer + lanes * j)) * tap;
            }
            for (int j = 0; j < 4; ++j)
                vec::store (sum + start + lanes * j, acc[j]);
        }

        const int rest = numSamples - start;
        std::fill (sum + start, sum + numSamples, 0.0f);
        for (int k = 0; k < length / 2 && rest > 0; k += 2)
        {
            const float* __restrict older = h + start - (length - 1 - k) / 2;
            const float* __restrict newer = h + start - k / 2;
            const float tap = taps[k];
            for (int i = 0; i < rest; ++i)
                sum[start + i] += (older[i] + newer[i]) * tap;
        }
    }

#if FERROWAVE_X86_DISPATCH
    __attribute__ ((target ("avx512f"))) void evenTapsAvx512 (const float* taps, int order, const float* h, float* __restrict sum, int numSamples) noexcept
    {
        evenTapsOf<vec::Float16> (taps, order, h, sum, numSamples);
    }

    __attribute__ ((target ("avx2"))) void evenTapsAvx2 (const float* taps, int order, const float* h, float* __restrict sum, int numSamples) noexcept
    {
        evenTapsOf<vec::Float8> (taps, order, h, sum, numSamples);
    }
#endif

    void evenTaps (const float* taps, int order, const float* h, float* __restrict sum, int numSamples) noexcept
    {
#if FERROWAVE_X86_DISPATCH
        switch (isa::active())
        {
            case isa::Level::avx512: return evenTapsAvx512 (taps, order, h, sum, numSamples);
            case isa::Level::avx2: return evenTapsAvx2 (taps, order, h, sum, numSamples);
            case isa::Level::baseline: break;
        }
#endif
        evenTapsOf<vec::Float8> (taps, order, h, sum, numSamples);
    }

    void keepLast (float* history, int span, int numSamples) noexcept
    {
        std::memmove (history, history + numSamples, sizeof (float) * (size_t) span);
    }
}

void HalfBandOversampler::firUp (const juce::AudioBuffer<float>& input, int numSamples) noexcept
{
    auto& f = firUpFilter;
    const int length = f.order + 1;
    const int middle = length / 2;
    // The odd outputs read position middle + 1, an even position when middle is odd.
    const bool oddReadsInput = (middle + 1) % 2 == 0;
    const int oddAge = (length - 1 - (middle + 1)) / 2;
    const float middleTap = f.taps[(size_t) middle];
    float* sum = firEvenSum.data();

    for (int channel = 0; channel < channels; ++channel)
    {
        float* history = f.history.data() + (size_t) channel * (size_t) (f.span + maximumBlock);
        float* h = history + f.span;
        const float* x = input.getReadPointer (channel);
        for (int i = 0; i < numSamples; ++i)
            h[i] = 2.0f * x[i];

        evenTaps (f.taps.data(), f.order, h, sum, numSamples);

        float* y = oversampled.getWritePointer (channel);
        for (int i = 0; i < numSamples; ++i)
        {
            y[2 * i] = sum[i];
            y[2 * i + 1] = oddReadsInput ? h[i - oddAge] * middleTap : 0.0f;
        }
        keepLast (history, f.span, numSamples);
    }
}

void HalfBandOversampler::firDown (juce::AudioBuffer<float>& output, int numSamples) noexcept
{
    auto& f = firDownFilter;
    const float middleTap = f.taps[(size_t) ((f.order + 1) / 2)];
    float* sum = firEvenSum.data();

    for (int channel = 0; channel < channels; ++channel)
    {
        float* history = f.history.data() + (size_t) channel * (size_t) (f.span + maximumBlock);
        float* oddHistory = f.oddHistory.data() + (size_t) channel * (size_t) (f.oddSpan + maximumBlock);
        float* h = history + f.span;
        float* odd = oddHistory + f.oddSpan;
        const float* x = oversampled.getReadPointer (channel);
        for (int i = 0; i < numSamples; ++i)
        {
            h[i] = x[2 * i];
            odd[i] = x[2 * i + 1];
        }

        evenTaps (f.taps.data(), f.order, h, sum, numSamples);

        // The odd phase passes through a ring of oddSpan entries: each is read oddSpan samples
        // after it was written, and added after the even taps.
        float* y = output.getWritePointer (channel);
        for (int i = 0; i < numSamples; ++i)
            y[i] = sum[i] + odd[i - f.oddSpan] * middleTap;

        keepLast (history, f.span, numSamples);
        keepLast (oddHistory, f.oddSpan, numSamples);
    }
}

//==============================================================================
// Several stages at once: lane l is channel channelOf[l] of stage stageOf[l]. The lanes take the
// per-lane coefficients and states from each stage's own cascade (lanes 0 and 1 of a channel
// pair for its first channel, 2 and 3 for its second) and put the states back, snapped to zero
// as after a block of the stage on its own.

int HalfBandOversampler::laneSections (bool down) const noexcept
{
    const auto& cascade = down ? iirDownCascade : iirUpCascade;
    return design == Design::polyphaseIir && cascade.stages <= lanes::AllpassCascades::maxStages ? cascade.stages : 0;
}

template <typename Run>
void HalfBandOversampler::forLaneGroups (HalfBandOversampler* const* stages, int count, bool down, Run&& run) noexcept
{
    int sections = 0;
    for (int k = 0; k < count && sections == 0; ++k)
        sections = stages[k]->laneSections (down);
    const auto runsInLanes = [&] (const HalfBandOversampler& stage) { return sections > 0 && stage.laneSections (down) == sections; };

    std::array<int, lanes::width> stageOf {}, channelOf {};
    int used = 0;
    for (int k = 0; k < count; ++k)
    {
        if (! runsInLanes (*stages[k]))
            continue;
        for (int channel = 0; channel < stages[k]->channels; ++channel)
        {
            stageOf[(size_t) used] = k;
            channelOf[(size_t) used] = channel;
            if (++used == lanes::width)
            {
                run (stageOf, channelOf, used, sections);
                used = 0;
            }
        }
    }
    if (used > 0)
        run (stageOf, channelOf, used, sections);

    // Everything else on its own.
    for (int k = 0; k < count; ++k)
        if (! runsInLanes (*stages[k]))
            run (stageOf, channelOf, -1 - k, sections);
}

namespace
{
    /** Where channel `channel`'s direct-path state of section n lies in a cascade's states. */
    size_t stateIndex (int stages, int channel, int n) noexcept
    {
        return (size_t) (4 * stages * (channel / 2) + 4 * n + 2 * (channel % 2));
    }
}

void HalfBandOversampler::loadLane (lanes::AllpassCascades& lanesCascade, bool down, int lane, int channel) const noexcept
{
    const auto& cascade = down ? iirDownCascade : iirUpCascade;
    jassert (lanesCascade.stages == cascade.stages);
    for (int n = 0; n < cascade.stages; ++n)
    {
        const auto at = stateIndex (cascade.stages, channel, n);
        lanesCascade.direct[n][lane] = cascade.coefficients[(size_t) (4 * n)];
        lanesCascade.delayed[n][lane] = cascade.coefficients[(size_t) (4 * n + 1)];
        lanesCascade.directState[n][lane] = cascade.states[at];
        lanesCascade.delayedState[n][lane] = cascade.states[at + 1];
    }
    if (down)
        lanesCascade.delayedOutput[lane] = iirDownDelay[(size_t) channel];
}

// A lone last channel fills both halves of its pair, as the pairwise path would.
void HalfBandOversampler::storeLane (const lanes::AllpassCascades& lanesCascade, bool down, int lane, int channel) noexcept
{
    auto& cascade = down ? iirDownCascade : iirUpCascade;
    for (int n = 0; n < cascade.stages; ++n)
    {
        float direct = lanesCascade.directState[n][lane], delayed = lanesCascade.delayedState[n][lane];
        snapToZero (direct);
        snapToZero (delayed);
        const auto at = stateIndex (cascade.stages, channel, n);
        cascade.states[at] = direct;
        cascade.states[at + 1] = delayed;
        if (channel % 2 == 0 && channel + 1 == channels)
        {
            cascade.states[at + 2] = direct;
            cascade.states[at + 3] = delayed;
        }
    }
    if (down)
        iirDownDelay[(size_t) channel] = lanesCascade.delayedOutput[lane];
}

void HalfBandOversampler::processUpTogether (HalfBandOversampler* const* stages, juce::AudioBuffer<float>* const* signals,
                                             int count, int numSamples, float* rows) noexcept
{
    processTogether (stages, signals, count, numSamples, rows, false);
}

void HalfBandOversampler::processDownTogether (HalfBandOversampler* const* stages, juce::AudioBuffer<float>* const* signals,
                                               int count, int numSamples, float* rows) noexcept
{
    processTogether (stages, signals, count, numSamples, rows, true);
}

void HalfBandOversampler::processTogether (HalfBandOversampler* const* stages, juce::AudioBuffer<float>* const* signals,
                                           int count, int numSamples, float* rows, bool down) noexcept
{
    forLaneGroups (stages, count, down, [&] (const auto& stageOf, const auto& channelOf, int laneCount, int sections)
    {
        if (laneCount < 0)
        {
            const int k = -1 - laneCount;
            if (down)
                stages[k]->processDown (*signals[k], numSamples);
            else
                stages[k]->processUp (*signals[k], numSamples);
            return;
        }

        lanes::AllpassCascades cascades;
        cascades.stages = sections;
        for (int l = 0; l < laneCount; ++l)
            stages[stageOf[(size_t) l]]->loadLane (cascades, down, l, channelOf[(size_t) l]);

        // Base-rate rows and twice as many oversampled rows, one after the other in `rows`.
        float* baseRows = down ? rows + 2 * rowChunk * lanes::width : rows;
        float* oversampledRows = down ? rows : rows + rowChunk * lanes::width;
        for (int start = 0; start < numSamples; start += rowChunk)
        {
            const int n = std::min (rowChunk, numSamples - start);
            std::array<float*, lanes::width> base {}, oversampledSignal {};
            for (int l = 0; l < laneCount; ++l)
            {
                const int k = stageOf[(size_t) l], channel = channelOf[(size_t) l];
                base[(size_t) l] = signals[k]->getWritePointer (channel) + start;
                oversampledSignal[(size_t) l] = stages[k]->oversampled.getWritePointer (channel) + 2 * start;
            }
            if (down)
            {
                lanes::interleave (oversampledRows, oversampledSignal.data(), laneCount, 2 * n);
                lanes::downsampleHalfBand (oversampledRows, baseRows, n, cascades);
                lanes::deinterleave (baseRows, base.data(), laneCount, n);
            }
            else
            {
                lanes::interleave (baseRows, base.data(), laneCount, n);
                lanes::upsampleHalfBand (baseRows, oversampledRows, n, cascades);
                lanes::deinterleave (oversampledRows, oversampledSignal.data(), laneCount, 2 * n);
            }
        }

        for (int l = 0; l < laneCount; ++l)
            stages[stageOf[(size_t) l]]->storeLane (cascades, down, l, channelOf[(size_t) l]);
    });
}

} // namespace ferrowave
