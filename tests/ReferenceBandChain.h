/*
 * Recomputes one band's compressor, gate and saturator so its output can be compared with the
 * production chain's. derive turns the band's design row, its parameter values and the rate into
 * Settings. prepare sets the per-channel follower state and prepares the delay lines, the
 * oversampler and the three gain matchers. In process, bandMatch measures first; the compressor
 * works on a copy that compMix blends back, and the saturator on another copy that satMix blends
 * in; bandMatch applies its gain last. Follower state carries from one process call to the next,
 * so blocks must be fed in order after a single prepare.
 */
#pragma once

// A straightforward band chain that follows the published arithmetic of the compressor, the gate
// and the saturator literally, sample by sample and in single precision, with no attempt at
// speed. It is the yardstick the production band chain is compared with, now and after every
// optimisation. Framework pieces (oversampler, delay lines) and the gain matchers, which have
// their own tests, are used as they are.

#include "dsp/meters/GainMatcher.h"
#include "tests/BandTestUtils.h"

#include <JuceHeader.h>

#include <algorithm>

#include <cmath>

namespace ferrowave::testing
{

class ReferenceBandChain
{
public:
    /** Everything the band chain works with, derived from the band's design (the table that
        BandDesign.TableHoldsEachBandsCharacter pins), its parameter values in their own units and
        the sample rate by the published formulas alone: nothing is read from the band under
        test, so a wrong coefficient there cannot hide. */
    struct Settings
    {
        // Coefficients are per-sample one-pole factors in 0..1. Levels, thresholds and amounts are
        // in dB. stage2 and stage3 are the offsets of the second and third compressor stages.
        float ratio, compAmountDb, stage2, stage3, compMix, satThresholdDb, satTrim, satMix, releaseCoeff;
        bool gateOn;
        float gateThresholdDb, gateRangeDb, attackCoeff, gateReleaseCoeff, refLevelCoeff, detectorDelaySamples;
        float satAttackCoeff, satSmoothCoeff, satHoldFallPerSample;
        // factor is the oversampling factor: 2 below 160 kHz, otherwise 1. firstStageFir picks the
        // equiripple FIR half-band stage instead of the polyphase IIR one.
        int factor;
        bool firstStageFir;
    };

    // The parameters arrive in their own units: comp, compMix, sat and satMix are scaled by 0.01
    // or similar factors, and release is in milliseconds.
    static Settings derive (int band, const BandSettings& p, double fs)
    {
        const auto& design = bandDesigns[(size_t) band];
        const auto onePole = [] (double timeConstantSamples)
        {
            // A time constant of 48 samples gives 1 - exp(-1/48), about 0.0206. A time constant of
            // zero gives 1, so the follower jumps straight to its target.
            return timeConstantSamples < 1e-12 ? 1.0f : (float) std::clamp (1.0 - std::exp (-1.0 / timeConstantSamples), 0.0, 1.0);
        };

        Settings d {};
        d.ratio = design.ratio;
        // comp 30 gives 7.5 dB, which is the amount a band is built with. With comp 30, stage2 is
        // 2.16 dB and stage3 is 3.78 dB.
        d.compAmountDb = 0.25f * p.comp;
        d.stage2 = 0.072f * p.comp;
        d.stage3 = 0.126f * p.comp;
        d.compMix = 0.01f * p.compMix;
        // sat 0 gives -40 dB and sat 100 gives -12 dB. The clamp holds the threshold inside that
        // range.
        d.satThresholdDb = std::clamp (0.28f * p.sat - 40.0f, -40.0f, -12.0f);
        // y is 0 at -35 dB and 1 at -12 dB. For sat 50 the threshold is -26 dB, y is 9/23 (about
        // 0.391), and the trim is about 0.036 dB. sat 100 gives the largest trim, 0.6 dB.
        const float y = std::clamp (d.satThresholdDb * (1.0f / 23.0f) + 35.0f / 23.0f, 0.0f, 1.0f);
        d.satTrim = 0.6f * y * y * y;
        d.satMix = 0.01f * p.satMix;
        // A release of practically zero gives a coefficient of 1, so the reduction falls at once.
        d.releaseCoeff = p.release < 0.0001f ? 1.0f : onePole ((double) (p.release * 0.001f) * fs);
        // The gate works only for a floor above 0.01 dB. Its range equals the floor, and its
        // threshold sinks below the design's base as the square root of the floor grows.
        d.gateOn = p.floor > 0.01f;
        d.gateRangeDb = p.floor;
        d.gateThresholdDb = design.gateBaseDb - 45.0f * std::sqrt (std::max (p.floor * 0.166666672f, 0.0001f));

        const float baseTimeMs = design.baseTimeMs;
        // The detector delay takes 5 % of the base time and the attack takes the other 95 %. For a
        // 20 ms base at 48 kHz, that is a 48-sample delay and a 912-sample attack time constant.
        const float detectorDelayMs = baseTimeMs * 0.05f;
        d.detectorDelaySamples = (float) ((double) (baseTimeMs * 0.001f) * 0.05f * fs);
        d.attackCoeff = onePole ((double) (baseTimeMs - detectorDelayMs) * 0.001 * fs);
        d.gateReleaseCoeff = onePole (fs / 999.9999525);
        // fs / 0.25 samples is a four-second time constant for the reference level.
        d.refLevelCoeff = onePole (fs / 0.25);

        d.factor = fs < 160000.0 ? 2 : 1;
        d.firstStageFir = design.oversampler == HalfBandOversampler::Design::equirippleFir;
        const double oversampledRate = d.factor * fs;
        // The hold falls 0.4 dB per second at any factor, because the fall is counted per
        // oversampled sample. The attack and smoothing time constants below are 10 ms and 50 ms at
        // the oversampled rate.
        d.satHoldFallPerSample = (float) (0.4 / oversampledRate);
        d.satAttackCoeff = onePole (0.01f * oversampledRate);
        d.satSmoothCoeff = onePole (0.05f * oversampledRate);
        return d;
    }

    /** Derives the settings and starts from the state a freshly prepared and refreshed band has. */
    void prepare (int band, const BandSettings& parameters, double rate, int channels, int blockSize)
    {
        fs = rate;
        numChannels = channels;
        s = derive (band, parameters, rate);

        // A band is built with an amount of 7.5 dB; the first refresh moves its held and
        // reference levels down by the change and sets compMatch's gain to 0.025 dB per dB of it.
        const float amountChange = s.compAmountDb - 7.5f;
        // Both slots are filled even for mono, so no member array is left uninitialised.
        for (int ch = 0; ch < 2; ++ch)
        {
            peakDb[ch] = -200.0f;
            // Channel 0 starts at the mid reference's floor and channel 1 at the side reference's
            // floor. For comp 40 the amount is 10 dB, the change is 2.5 dB, both levels start 2.5
            // dB below the floor, and compMatch starts at 0.0625 dB.
            refHoldDb[ch] = refLevelDb[ch] = channelReference (ch).floorDb - amountChange;
            gateDb[ch] = reductionDb[ch] = 0.0f;
            satPeakDb[ch] = -200.0f;
            satHoldDb[ch] = satLevelDb[ch] = -25.0f;
        }
        satTrimPrev = 0.0f;

        const juce::dsp::ProcessSpec spec { rate, (juce::uint32) blockSize, (juce::uint32) channels };
        detector.prepare (spec);
        latencyLine.prepare (spec);
        alignLine.prepare (spec);
        // The oversampler is built to this band's own design, and its latency sets how far the dry
        // path is delayed before the mix.
        oversampler = makeOversampler (s.factor, s.firstStageFir, channels, blockSize);
        // Every band is delayed to band H's oversampling latency (its first stage is the FIR).
        oversamplingLatency = (float) oversampler->getLatencyInSamples();
        // The alignment delay is the FIR build's latency minus this band's own latency. It is zero
        // for an FIR band and positive for an IIR band, so every band ends up with the same total
        // delay.
        alignDelay = (float) makeOversampler (s.factor, true, channels, blockSize)->getLatencyInSamples() - oversamplingLatency;

        const auto r = (float) rate;
        for (auto [matcher, d] : { std::pair { &compMatch, sharedBandDesign::compMatch },
                                   std::pair { &satMatch, sharedBandDesign::satMatch },
                                   std::pair { &bandMatch, sharedBandDesign::bandMatch } })
            matcher->prepare (channels, blockSize, r, d.timeConstantSeconds, d.maximumGainDb, d.minimumGainDb, d.rateDbPerSecond);
        for (int ch = 0; ch < channels; ++ch)
            compMatch.setGainDb (ch, 0.025f * amountChange);
        // The scratch buffers hold blockSize samples, so process must not be called with more
        // samples than that.
        comp.setSize (channels, blockSize);
        sat.setSize (channels, blockSize);
    }

    float getOversamplingLatency() const noexcept { return oversamplingLatency; }
    float getAlignDelay() const noexcept { return alignDelay; }

    // This is a soft knee 4 dB wide around 0. Below -2 it gives 0, above +2 it gives a·v, and
    // between them a parabola joins the two. For example, v = 0 with a = 0.75 gives 0.375.
    static float gc (float v, float a)
    {
        const float K = 4.0f, W = 2.0f;
        if (v < -W) return 0.0f;
        if (v <= W) return a * (v + W) * (v + W) / (2.0f * K);
        return a * v;
    }

    /** The compressor and gate: `x` is processed in place, the sidechain is a copy of it. */
    void compressor (juce::AudioBuffer<float>& x, int n)
    {
        // a is the slope above the knee; ratio 4 gives 0.75. Rc caps the reduction, so O = 7.5
        // with ratio 4 gives 5.625 dB. B and refFall turn per-second design rates into per-sample
        // steps.
        const float O = s.compAmountDb;
        const float a = 1.0f - 1.0f / s.ratio;
        const float Rc = std::max (0.0f, O * a);
        const float B = (float) (sharedBandDesign::overshootRatePerSecond / fs);
        const float refFall = (float) (sharedBandDesign::refFallDbPerSecond / fs);
        // The sidechain is read from this unmodified copy, so the level detection never sees the
        // gain applied to x.
        juce::AudioBuffer<float> sidechain (x);

        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < n; ++i)
            {
                // The 1e-21 floor keeps log10 finite for a zero sample (about -420 dB). The peak
                // is then floored at -200 dB.
                const float d = 20.0f * std::log10 (std::max (std::abs (sidechain.getSample (ch, i)), 1e-21f));
                if (d >= peakDb[ch]) peakDb[ch] = d; else peakDb[ch] = peakDb[ch] - sharedBandDesign::peakFallPerSample;
                peakDb[ch] = std::max (peakDb[ch], -200.0f);

                const float rise = channelReference (ch).riseThresholdDb, floorDb = channelReference (ch).floorDb;
                // The held reference jumps up to peak minus amount at once. Otherwise it falls by
                // refFall each sample, five times as fast above the rise threshold, and never
                // drops below the floor.
                if (peakDb[ch] - O >= refHoldDb[ch])
                    refHoldDb[ch] = peakDb[ch] - O;
                else
                {
                    refHoldDb[ch] -= (refHoldDb[ch] > rise ? 5.0f : 1.0f) * refFall;
                    if (refHoldDb[ch] < floorDb) refHoldDb[ch] = floorDb;
                }
                refLevelDb[ch] = refLevelDb[ch] + (refHoldDb[ch] - refLevelDb[ch]) * s.refLevelCoeff;

                // The gate closes, moving toward gateRangeDb at the attack rate, while the
                // instantaneous level lies more than the gate threshold below reference plus
                // amount. Otherwise it releases toward 0.
                if (s.gateOn && d < refLevelDb[ch] + O - s.gateThresholdDb)
                    gateDb[ch] = gateDb[ch] + (s.gateRangeDb - gateDb[ch]) * s.attackCoeff;
                else
                    gateDb[ch] = gateDb[ch] - gateDb[ch] * s.gateReleaseCoeff;

                detector.pushSample (ch, peakDb[ch]);
                // The reduction follows the peak as it was detectorDelaySamples earlier. The
                // Thiran line interpolates fractional delays.
                const float P = detector.popSample (ch, s.detectorDelaySamples);
                // The three stages run in cascade, each seeing delta lowered by 0.3 times the
                // earlier stages' reduction and by its own offset. With delta 10, a = 0.75 and
                // comp 30, the stages give 7.5, 4.19 and 2.03, for a total T of about 13.73.
                const float delta = P - refLevelDb[ch];
                const float g1 = gc (delta, a);
                const float g2 = gc (delta - 0.3f * g1 - s.stage2, a);
                const float g3 = gc (delta - 0.3f * (g1 + g2) - s.stage3, a);
                const float T = g1 + g2 + g3;
                // The attack coefficient is used while the target is above the current reduction,
                // and the release coefficient otherwise.
                if (T > reductionDb[ch])
                    reductionDb[ch] = reductionDb[ch] + (T - reductionDb[ch]) * s.attackCoeff;
                else
                    reductionDb[ch] = reductionDb[ch] + (T - reductionDb[ch]) * s.releaseCoeff;
                // Reduction above the cap is bled off at B per sample. The same amount divided by
                // a is added to the reference, so a stage above its knee then asks for b less.
                if (reductionDb[ch] > Rc)
                {
                    const float b = (reductionDb[ch] - Rc) * B;
                    refLevelDb[ch] += b / a;
                    reductionDb[ch] -= b;
                    if (reductionDb[ch] < 0.0f) reductionDb[ch] = 0.0f;
                }
                // The compressor's reduction and the gate's reduction are summed and applied as
                // one exponential gain.
                x.setSample (ch, i, x.getSample (ch, i) * std::exp (-(reductionDb[ch] + gateDb[ch]) * 0.115129255f));
            }
    }

    /** The saturation stage on `band` (n samples), including satMatch, delays and the mix. */
    void saturator (juce::AudioBuffer<float>& band, int n)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            sat.copyFrom (ch, 0, band, ch, 0, n);
        // satMatch measures the level before saturation, and measureOutput below measures it after
        // the trim and the matcher's own gain.
        satMatch.measureInput (sat, n);

        juce::dsp::AudioBlock<float> base (sat.getArrayOfWritePointers(), (size_t) numChannels, (size_t) n);
        // work is the upsampled block, or base itself when the factor is 1.
        auto work = s.factor >= 2 ? oversampler->processSamplesUp (base) : base;
        for (int ch = 0; ch < numChannels; ++ch)
            for (size_t i = 0; i < work.getNumSamples(); ++i)
            {
                const float x = work.getSample (ch, (int) i);
                const float xDb = 20.0f * std::log10 (std::max (std::abs (x), 1e-21f));
                // The peak follower only rises, and only when a sample is louder than it. It never
                // falls here.
                if (xDb >= satPeakDb[ch])
                    satPeakDb[ch] = xDb * s.satAttackCoeff + satPeakDb[ch] * (1.0f - s.satAttackCoeff);
                satPeakDb[ch] = std::max (satPeakDb[ch], -200.0f);
                float m;
                // When the peak reaches the hold, the hold follows it and the working level shifts
                // by the same step. Otherwise the hold falls only while satMatch's gain plus the
                // trim stays below 1 dB; when that gain plus trim is 1 dB or more, the hold stays
                // where it is.
                if (satPeakDb[ch] >= satHoldDb[ch])
                {
                    satLevelDb[ch] = satLevelDb[ch] + (satPeakDb[ch] - satHoldDb[ch]);
                    satHoldDb[ch] = satPeakDb[ch];
                    m = satPeakDb[ch];
                }
                else if (satMatch.getGainDb (ch) + s.satTrim < 1.0f)
                {
                    satHoldDb[ch] -= s.satHoldFallPerSample;
                    m = satHoldDb[ch];
                }
                else
                    m = satHoldDb[ch];
                if (m < -60.0f) { satHoldDb[ch] = -60.0f; m = -60.0f; }
                // Rises in the working level are smoothed, while falls are taken at once.
                if (m > satLevelDb[ch]) m = satLevelDb[ch] + (m - satLevelDb[ch]) * s.satSmoothCoeff;
                satLevelDb[ch] = m;
                // Drive is the threshold's excess over the working level. A threshold of -26 dB
                // with a level of -40 dB drives the signal by 14 dB.
                const float g = std::exp ((s.satThresholdDb - m) * 0.115129255f);
                const float y = g * x;
                // N/D tends to 1 as y tends to 0, and dividing by g undoes the drive. So quiet
                // samples come out almost unchanged, and only driven ones are shaped.
                const float N = 135135.0f + 17325.0f * y * y + 378.0f * y * y * y * y + y * y * y * y * y * y;
                const float D = 135135.0f + 62370.0f * y * y + 3150.0f * y * y * y * y + 28.0f * y * y * y * y * y * y;
                work.setSample (ch, (int) i, (y * N) / (g * D));
            }
        // Downsampling writes back into base, which is sat's storage.
        if (s.factor >= 2)
            oversampler->processSamplesDown (base);

        // The trim ramps linearly from the last block's value to this block's value, so a trim
        // change makes no step inside the block.
        const float g0 = std::exp (satTrimPrev * 0.115129255f), g1 = std::exp (s.satTrim * 0.115129255f);
        for (int ch = 0; ch < numChannels; ++ch)
        {
            float g = g0;
            for (int i = 0; i < n; ++i)
            {
                sat.setSample (ch, i, sat.getSample (ch, i) * g);
                g += (g1 - g0) / (float) n;
            }
        }
        satTrimPrev = s.satTrim;
        satMatch.apply (sat, n);
        satMatch.measureOutput (sat, n);
        satMatch.updateBand (n);

        juce::dsp::AudioBlock<float> bandBlock (band.getArrayOfWritePointers(), (size_t) numChannels, (size_t) n);
        // The dry band is delayed by the oversampler's latency so it lines up with the saturated
        // copy before the two are mixed.
        if (oversamplingLatency > 0.001f)
        {
            latencyLine.setDelay (oversamplingLatency);
            latencyLine.process (juce::dsp::ProcessContextReplacing<float> (bandBlock));
        }
        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < n; ++i)
                band.setSample (ch, i, band.getSample (ch, i) * (1.0f - s.satMix) + sat.getSample (ch, i) * s.satMix);
        // The alignment delay comes after the mix and brings this band to the same total latency
        // as band H.
        if (alignDelay > 0.001f)
        {
            alignLine.setDelay (alignDelay);
            alignLine.process (juce::dsp::ProcessContextReplacing<float> (bandBlock));
        }
    }

    /** The whole band chain on `band` (n samples). */
    void process (juce::AudioBuffer<float>& band, int n)
    {
        bandMatch.measureInput (band, n);
        // compMatch reuses the input levels bandMatch has just measured, because both see the same
        // unprocessed band.
        compMatch.copyInputLevelsFrom (bandMatch);
        for (int ch = 0; ch < numChannels; ++ch)
            comp.copyFrom (ch, 0, band, ch, 0, n);
        // The view refers to comp's channels for n samples, so the compressor writes straight into
        // comp.
        juce::AudioBuffer<float> view (comp.getArrayOfWritePointers(), numChannels, n);
        compressor (view, n);
        compMatch.apply (view, n);
        compMatch.measureOutput (view, n);
        compMatch.updateBand (n);
        // compMix blends linearly: 0 keeps the dry band and 1 takes the compressed copy.
        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < n; ++i)
                band.setSample (ch, i, band.getSample (ch, i) + (view.getSample (ch, i) - band.getSample (ch, i)) * s.compMix);
        saturator (band, n);
        bandMatch.apply (band, n);
        bandMatch.measureOutput (band, n);
        bandMatch.updateBand (n);
    }

private:
    // Channel 0 uses the mid reference and every other channel uses the side reference.
    static const sharedBandDesign::ChannelReference& channelReference (int channel)
    {
        return channel == 0 ? sharedBandDesign::midReference : sharedBandDesign::sideReference;
    }

    static std::unique_ptr<juce::dsp::Oversampling<float>> makeOversampler (int factor, bool fir, int channels, int blockSize)
    {
        auto oversampler = std::make_unique<juce::dsp::Oversampling<float>> ((size_t) channels);
        // A factor of 1 adds no stage at all.
        if (factor == 2)
            oversampler->addOversamplingStage (fir ? juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple
                                                   : juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR,
                                               sharedBandDesign::upTransition, sharedBandDesign::upStopbandDb,
                                               sharedBandDesign::downTransition, sharedBandDesign::downStopbandDb);
        oversampler->initProcessing ((size_t) blockSize);
        return oversampler;
    }

    Settings s {};
    float oversamplingLatency = 0.0f, alignDelay = 0.0f;

    double fs = 48000.0;
    int numChannels = 2;
    // These are per-channel follower states. They have two slots, so at most two channels are
    // supported.
    float peakDb[2], refHoldDb[2], refLevelDb[2], gateDb[2], reductionDb[2];
    float satPeakDb[2], satHoldDb[2], satLevelDb[2], satTrimPrev = 0.0f;

    // The detector line allows up to 44100 samples of delay, and the latency and alignment lines
    // allow up to 512 samples.
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Thiran> detector { 44100 }, latencyLine { 512 }, alignLine { 512 };
    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler;
    GainMatcher compMatch, satMatch, bandMatch;
    juce::AudioBuffer<float> comp, sat;
};

} // namespace ferrowave::testing
