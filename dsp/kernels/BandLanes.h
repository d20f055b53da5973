#pragma once

#include <cstdint>

namespace ferrowave::lanes
{

/** The per-sample recurrences of the compressors, gates and saturators, run for up to sixteen
    channels side by side (eight bands of two channels), one channel per lane.

    Each recurrence waits on its own previous result, so a single channel leaves the processor
    mostly idle; sixteen independent channels in vector lanes cost little more than one. Every
    lane does exactly the scalar arithmetic of its channel, in the same order: branches become
    selections with both sides computed. Sample data is interleaved: sample i of lane l is
    element i * width + l of an array aligned to `alignment` bytes; callers gather and scatter
    the channels around the kernels. */

constexpr int width = 16;
constexpr int alignment = 64;

using Lanes = float[width];
using LaneMask = std::int32_t[width]; // all bits set where true

/** Interleaves numSamples samples of laneCount channels (sources[l] is lane l's) into lane
    order, and back. */
void interleave (float* interleaved, const float* const* sources, int laneCount, int numSamples) noexcept;
void deinterleave (const float* interleaved, float* const* destinations, int laneCount, int numSamples) noexcept;

/** Compressor and gate settings for one block, per lane. kneeScale is 1 / 2K for a knee K dB wide. */
struct CompressorSettings
{
    alignas (alignment) Lanes offset, slope, release, gateThreshold, gateRange, stage2Offset, stage3Offset;
    alignas (alignment) Lanes peakFall, refFall, refFastFall, refCoeff, attack, gateRelease, ceiling, bleed;
    alignas (alignment) Lanes kneeScale, kneeHalfWidth, riseThreshold, floorDb, delayAlpha;
    alignas (alignment) LaneMask gateActive, delayOn, delayWhole;
};

/** Detector, reference, gate and gain state per lane, carried from sample to sample. */
struct CompressorState
{
    alignas (alignment) Lanes peak, hold, reference, gate, reduction, target, overshoot, delayed;
};

/** The sidechain levels and the detector's peak follower: levels holds sidechain samples and
    receives their levels in dB (20 log10 max (|x|, 1e-21)); the peak rises at once, falls by
    peakFall dB per sample, never below the level floor, and peaks receives it after each sample. */
void followDetectorPeaks (float* levels, float* peaks, int numSamples, CompressorState& state,
                          const CompressorSettings& settings) noexcept;

/** The rest of the compressor and gate: reference level, gate, the (optionally delayed) peak
    against the reference through the three-pass soft knee, attack and release, and the bleed
    above the ceiling. peaks are followDetectorPeaks' output; taps holds numSamples + 1 entries of
    the detector delay line (tap i is the peak whole + 1 samples before sample i, tap i + 1 the
    one whole samples before). levels is replaced by the gain of the total reduction (compressor
    plus gate), e^(-dB ln10 / 20). */
void computeReductions (float* levels, const float* peaks, const float* taps, int numSamples,
                        CompressorState& state, const CompressorSettings& settings) noexcept;

/** A first-order Thiran allpass per lane (see ThiranDelay): out[i] = taps[i + 1] where
    wholeDelay is set, else taps[i] + alpha (taps[i + 1] - previous output). taps holds
    numSamples + 1 interleaved entries; state carries each lane's previous output. */
void allpassDelay (const float* taps, float* out, int numSamples, Lanes& state, const Lanes& alpha,
                   const LaneMask& wholeDelay) noexcept;

/** The polyphase IIR half-band filters of 2x oversampling, per lane: two cascades of first-order
    allpass sections (out = a in + s, s = in - a out), a direct and a delayed path, with `stages`
    sections each (the shorter path padded with pass-through sections: a = 1, s = 0). */
struct AllpassCascades
{
    static constexpr int maxStages = 8;
    int stages = 0;
    alignas (alignment) float direct[maxStages][width] {}, delayed[maxStages][width] {};
    alignas (alignment) float directState[maxStages][width] {}, delayedState[maxStages][width] {};
    alignas (alignment) Lanes delayedOutput {}; // down-sampling: the delayed path's previous output
};

/** Up-sampling: input row i feeds both paths; the direct path gives output row 2i, the delayed
    one row 2i + 1 (numSamples input rows, 2 numSamples output rows). */
void upsampleHalfBand (const float* input, float* output, int numSamples, AllpassCascades& cascades) noexcept;

/** Down-sampling: input row 2i feeds the direct path, row 2i + 1 the delayed one; output row i
    is half the sum of the direct path's output and the delayed path's output one sample before. */
void downsampleHalfBand (const float* input, float* output, int numSamples, AllpassCascades& cascades) noexcept;

/** The saturator's settings for one block, per lane: the level estimate's rates and the drive's
    threshold (dB). */
struct SaturatorSettings
{
    alignas (alignment) Lanes holdFall, attack, peakFall, smooth, threshold;
};

struct SaturatorState
{
    alignas (alignment) Lanes peak, hold, level;
};

/** The saturator on numSamples rows of its working signal (oversampled or not), per lane. Each
    sample's level (20 log10 max (|x|, 1e-21)) feeds the level estimate: a peak follower that rises
    with the signal, a hold that follows it up (carrying the working level along) and releases
    slowly, never below -60 dB, and a working level m that rises smoothly and falls at once. The
    sample is then driven by e^((threshold - m) ln10 / 20), shaped by the [7/6] Pade tanh and
    scaled back by the drive, in place. levels is working space for as many rows. */
void saturate (float* samples, float* levels, int numSamples, SaturatorState& state, const SaturatorSettings& settings) noexcept;

} // namespace ferrowave::lanes
