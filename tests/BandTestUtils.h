#pragma once

#include "dsp/band/BandBank.h"

namespace ferrowave
{

/** Single stages of a band, run as the bank runs them inside its block (tests and the
    benchmark's per-stage figures; the plug-in itself only ever runs whole blocks). */
struct BandStageAccess
{
    /** The compressor and gate of band `index` driven by `sidechain`: compBuffer receives the
        compressed sidechain (before compMatch). */
    static void compressor (BandBank& bank, int index, const juce::AudioBuffer<float>& sidechain, int numSamples) noexcept
    {
        auto* band = &bank[index];
        band->beginCompressor (sidechain, numSamples);
        bank.runCompressors (&band, 1, numSamples);
        band->applyCompressorGains (numSamples);
    }

    /** The compressors and gates of every band at once, each driven by its own sidechain. */
    static void compressors (BandBank& bank, juce::AudioBuffer<float>* const* sidechains, int numSamples) noexcept
    {
        std::array<BandProcessor*, numBands> chain {};
        for (int k = 0; k < numBands; ++k)
        {
            chain[(size_t) k] = &bank[k];
            chain[(size_t) k]->beginCompressor (*sidechains[k], numSamples);
        }
        bank.runCompressors (chain.data(), numBands, numSamples);
        for (auto* band : chain)
            band->applyCompressorGains (numSamples);
    }

    /** The saturation stage of band `index` on `signal`: oversampled shaping of a copy, trim,
        satMatch, the mix with the latency-compensated dry band, and the alignment to band H. */
    static void saturator (BandBank& bank, int index, juce::AudioBuffer<float>& signal, int numSamples) noexcept
    {
        auto* band = &bank[index];
        auto* signalPointer = &signal;
        saturators (bank, &band, &signalPointer, 1, numSamples);
    }

    /** The saturation stages of every band at once. */
    static void saturators (BandBank& bank, juce::AudioBuffer<float>* const* signals, int numSamples) noexcept
    {
        std::array<BandProcessor*, numBands> chain {};
        for (int k = 0; k < numBands; ++k)
            chain[(size_t) k] = &bank[k];
        saturators (bank, chain.data(), signals, numBands, numSamples);
    }

    /** This block's ceiling of the reduction. */
    static float maxReductionDb (const BandProcessor& band) noexcept { return band.block.maxReductionDb; }

private:
    static void saturators (BandBank& bank, BandProcessor* const* chain, juce::AudioBuffer<float>* const* signals,
                            int count, int numSamples) noexcept
    {
        for (int k = 0; k < count; ++k)
            chain[k]->beginSaturator (*signals[k], numSamples);
        bank.saturateTogether (chain, count, numSamples);
        bank.finishSaturators (chain, signals, count, numSamples);
    }
};

} // namespace ferrowave

namespace ferrowave::testing
{

/** Per-band parameter values in their own units, as the refresh would hand them to a band. */
struct BandSettings
{
    float comp = 50.0f, sat = 50.0f, release = 52.6f, floor = 1.8f, compMix = 25.0f, satMix = 25.0f;
};

/** Sets band `index` of `bank` up as the processor's preparation and refresh would, and returns
    it. The bank is prepared first unless it already is for this format, so the bands of one bank
    can be set up one after the other. */
inline BandProcessor& configureBand (BandBank& bank, int index, double rate, int channels, int blockSize, const BandSettings& settings)
{
    const auto& format = bank[0].prepared;
    if (format.sampleRate.load() != rate || format.numChannels.load() != channels || format.maximumBlockSize != blockSize)
        bank.prepare (rate, channels, blockSize);
    auto& band = bank[index];
    const float oldComp = band.setCompressionAmount (settings.comp);
    band.rescaleForCompAmount (oldComp, band.settings.requestedCompAmountDb.load());
    band.setRelease (settings.release);
    band.setCompMix (settings.compMix);
    const float oldSat = band.setSaturationAmount (settings.sat);
    band.rescaleForSatThreshold (oldSat, band.settings.requestedSatThresholdDb.load());
    band.setSatMix (settings.satMix);
    band.setGate (settings.floor);
    band.applyTimeConstantsAndOversampling();

    // Band H's FIR half-band latency is 49 samples below 160 kHz; every band is delayed to it.
    const float bandHLatency = rate < 160000.0 ? 49.0f : 0.0f;
    band.prepared.alignDelay = bandHLatency - band.prepared.oversamplingLatency;
    return band;
}

} // namespace ferrowave::testing
