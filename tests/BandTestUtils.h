#pragma once

#include "dsp/band/BandProcessor.h"

namespace ferrowave::testing
{

/** Per-band parameter values in their own units, as the refresh would hand them to a band. */
struct BandSettings
{
    float comp = 50.0f, sat = 50.0f, release = 52.6f, floor = 1.8f, compMix = 25.0f, satMix = 25.0f;
};

/** Prepares a stand-alone band as the processor's preparation and refresh would. */
inline void configureBand (BandProcessor& band, int index, double rate, int channels, int blockSize, const BandSettings& settings)
{
    constexpr float ratios[] = { 4.2f, 4.5f, 4.5f, 4.3f, 4.2f, 3.8f, 2.8f, 1.5f };
    constexpr float baseTimes[] = { 60.0f, 55.0f, 45.0f, 33.0f, 25.0f, 19.0f, 14.0f, 9.0f };

    band.firstStageFir = index == 7 ? 1 : 0;
    band.prepare (rate, channels, blockSize);
    const float oldComp = band.setCompressionAmount (settings.comp);
    band.rescaleForCompAmount (oldComp, band.compAmountDb.load());
    band.setRelease (settings.release);
    band.setCompMix (settings.compMix);
    const float oldSat = band.setSaturationAmount (settings.sat);
    band.rescaleForSatThreshold (oldSat, band.satThresholdDb.load());
    band.setSatMix (settings.satMix);
    band.setGate (settings.floor, index);
    band.applyTimeConstantsAndOversampling (ratios[index], baseTimes[index]);

    // Band H's FIR half-band latency is 49 samples below 160 kHz; every band is delayed to it.
    const float bandHLatency = rate < 160000.0 ? 49.0f : 0.0f;
    band.alignDelay = bandHLatency - band.oversamplingLatency;
}

} // namespace ferrowave::testing
