#pragma once

#include "dsp/DspHelpers.h"
#include "dsp/oversampling/HalfBandOversampler.h"

#include <array>

namespace ferrowave
{

/** What makes one band different from the others. Every band has the same stages; these values,
    fixed for the life of the plug-in, give each its character. */
struct BandDesign
{
    /** Compression ratio of the gain computer. */
    float ratio;
    /** Time constant (ms) from which the detector delay (a fraction of it) and the attack (the rest)
        follow. */
    float baseTimeMs;
    /** The half-band filter of the 2x oversampling around the saturator: the polyphase IIR
        (small, fractional latency) or, in band H where the saturation's aliasing would be most
        audible, the linear-phase FIR. */
    HalfBandOversampler::Design oversampler;
    /** The gate's threshold at the lowest gating setting (dB); each band's gate opens lower than
        the one below it. */
    float gateBaseDb;
};

/** The eight bands, A (lowest) to H (highest). */
inline constexpr std::array<BandDesign, numBands> bandDesigns {{
    { 4.2f, 60.0f, HalfBandOversampler::Design::polyphaseIir, 70.0f },
    { 4.5f, 55.0f, HalfBandOversampler::Design::polyphaseIir, 74.0f },
    { 4.5f, 45.0f, HalfBandOversampler::Design::polyphaseIir, 78.0f },
    { 4.3f, 33.0f, HalfBandOversampler::Design::polyphaseIir, 82.0f },
    { 4.2f, 25.0f, HalfBandOversampler::Design::polyphaseIir, 86.0f },
    { 3.8f, 19.0f, HalfBandOversampler::Design::polyphaseIir, 90.0f },
    { 2.8f, 14.0f, HalfBandOversampler::Design::polyphaseIir, 94.0f },
    { 1.5f, 9.0f, HalfBandOversampler::Design::equirippleFir, 98.0f },
}};

/** What every band shares. */
namespace sharedBandDesign
{
    // The compressor's gain computer: a soft knee 4 dB wide, centred on the threshold.
    constexpr float kneeWidthDb = 4.0f, kneeHalfWidthDb = 2.0f;

    // The detector sees the sidechain this share of the base time late; the attack takes the rest.
    constexpr bool detectorDelayOn = true;
    constexpr float detectorDelayFraction = 0.05f;

    /** The detector's peak follower falls 0.01 dB per sample, at every sample rate. */
    constexpr float peakFallPerSample = 0.01f;

    /** The saturator's peak follower only rises. */
    constexpr float satPeakFallPerSample = 0.0f;

    /** The bleed of the reduction above its ceiling: 0.05 of the excess per sample at 44.1 kHz. */
    constexpr double overshootRatePerSecond = 2205.0000328570604;

    /** The gate opens with a 1 ms time constant. */
    constexpr double gateReleaseSeconds = 0.001;

    /** The held reference level of one channel: above riseThresholdDb it falls five times faster;
        it never falls below floorDb, where it also starts. Channel 0 is mid, channel 1 side. */
    struct ChannelReference
    {
        float riseThresholdDb, floorDb;
    };
    constexpr ChannelReference midReference { 10.0f, -75.0f }, sideReference { -10.0f, -95.0f };

    /** The held reference falls 2 dB per second. */
    constexpr double refFallDbPerSecond = 2.0;

    /** A gain matcher's settings (see GainMatcher::prepare): time constant (s), the gain's limits
        (dB) and its largest change (dB per second). */
    struct MatcherDesign
    {
        float timeConstantSeconds, maximumGainDb, minimumGainDb, rateDbPerSecond;
    };
    constexpr MatcherDesign compMatch { 4.0f, 15.0f, 0.0f, 0.2f };
    constexpr MatcherDesign satMatch { 8.0f, 10.0f, -10.0f, 0.2f };
    constexpr MatcherDesign bandMatch { 4.0f, 5.0f, -5.0f, 0.0125f };

    /** The half-band filters of the 2x oversampler: normalised transition width and stop-band
        attenuation, for up- and for down-sampling. */
    constexpr float upTransition = 0.05f, upStopbandDb = -90.0f;
    constexpr float downTransition = 0.06f, downStopbandDb = -75.0f;

    /** Above this rate the saturation already runs far above the audible band: no oversampling. */
    constexpr double oversamplingLimitHz = 160000.0;
}

} // namespace ferrowave
