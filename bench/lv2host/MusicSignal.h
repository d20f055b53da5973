#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace lv2host
{

/** A deterministic, music-like stereo signal for CPU benchmarks of dynamics processors: a pink
    noise bed, pad chords of detuned saws, an eighth-note bass line and drums at 120 bpm, with a
    quiet intro (the first 8 s) and a breakdown without drums (40 s to 48 s), so that compressors
    and gates see their levels move. Peaks sit at -1 dBFS. The noise comes from a generator of our
    own rather than <random>, whose distributions differ between standard libraries: the same
    numbers on every machine keep figures from different machines comparable. */
class MusicSignal
{
public:
    static void make (double seconds, double rate, std::vector<float>& left, std::vector<float>& right)
    {
        const auto numSamples = (size_t) std::max (0.0, seconds * rate);
        std::vector<double> l (numSamples), r (numSamples);
        addNoiseBed (l, 1);
        addNoiseBed (r, 2);

        Noise snareNoise (3), hatNoise (4);
        Saw pads[4][2];
        Saw bass;
        LowPass padFilter[2], bassFilter;
        double kickPhase = 0.0, hatPrevious = 0.0;

        const auto chordLength = (size_t) (2.0 * rate);
        const auto beatLength = (size_t) (0.5 * rate);
        const auto eighthLength = beatLength / 2;
        const auto fade = 0.05 * rate;

        for (size_t i = 0; i < numSamples; ++i)
        {
            const double t = (double) i / rate;

            // Pads: one chord every 2 s (A, E, F#m, D), each note two saws detuned apart and
            // spread across the stereo field, faded in and out so the chord changes do not click.
            const size_t chord = i / chordLength, inChord = i % chordLength;
            const double chordEnd = (double) std::min (chordLength, numSamples - chord * chordLength);
            if (inChord == 0)
                for (int note = 0; note < 4; ++note)
                {
                    const double frequency = midiToHz (chordNotes[chord % 4][note]);
                    pads[note][0].start (frequency * 1.003, rate, 0.3 * note);
                    pads[note][1].start (frequency * 0.997, rate, 1.1 * note);
                }
            const double padLevel = 0.07 * std::min ({ 1.0, (double) inChord / fade, (chordEnd - (double) inChord) / fade });
            double padLeft = 0.0, padRight = 0.0;
            for (auto& voices : pads)
            {
                const double a = voices[0].next(), b = voices[1].next();
                padLeft += 0.8 * a + 0.2 * b;
                padRight += 0.2 * a + 0.8 * b;
            }
            padLeft = padFilter[0].next (padLevel * padLeft, 5000.0, rate);
            padRight = padFilter[1].next (padLevel * padRight, 5000.0, rate);

            // Bass: eighth notes on the chord's root, each plucked afresh.
            const size_t inEighth = inChord % eighthLength;
            if (inEighth == 0)
                bass.start (midiToHz (bassRoots[chord % 4]), rate, 0.0);
            const double bassEnvelope = std::exp (-(double) inEighth / (0.18 * rate)) * std::min (1.0, (double) inEighth / 48.0);
            const double bassSample = bassFilter.next (0.22 * bassEnvelope * bass.next(), 1200.0, rate);

            // Drums: kick on every beat, snare on 2 and 4, hats on the eighths; none in the
            // intro or the breakdown.
            const size_t beat = i / beatLength, inBeat = i % beatLength;
            const double beatTime = (double) (beat * beatLength) / rate;
            const bool drumsOn = (beatTime >= 8.0 && beatTime < 40.0) || beatTime >= 48.0;
            double kick = 0.0, snare = 0.0, hat = 0.0;
            if (drumsOn)
            {
                const double p = (double) inBeat;
                if (inBeat == 0)
                    kickPhase = 0.0;
                if (p < 0.35 * rate)
                {
                    kickPhase += (45.0 + 90.0 * std::exp (-p / (0.03 * rate))) / rate;
                    kick = 0.55 * std::sin (twoPi * kickPhase) * std::exp (-p / (0.12 * rate));
                }
                if (beat % 2 == 1 && p < 0.2 * rate)
                    snare = 0.5 * snareNoise.next() * std::exp (-p / (0.05 * rate))
                          + 0.6 * std::sin (twoPi * 190.0 * p / rate) * std::exp (-p / (0.03 * rate));
                const double q = (double) (inBeat % eighthLength);
                if (q == 0.0)
                    hatPrevious = hatNoise.next();
                if (q < 0.06 * rate)
                {
                    const double white = hatNoise.next();
                    hat = (white - hatPrevious) * std::exp (-q / (0.012 * rate)); // differenced: bright
                    hatPrevious = white;
                }
            }

            const double gain = t < 8.0 ? 0.35 : 1.0;
            l[i] = gain * (l[i] + padLeft + bassSample + kick + 0.3 * snare + 0.06 * hat);
            r[i] = gain * (r[i] + padRight + bassSample + kick + 0.27 * snare + 0.09 * hat);
        }

        double peak = 1.0e-9;
        for (size_t i = 0; i < numSamples; ++i)
            peak = std::max ({ peak, std::abs (l[i]), std::abs (r[i]) });
        const double scale = std::pow (10.0, -1.0 / 20.0) / peak;
        left.resize (numSamples);
        right.resize (numSamples);
        for (size_t i = 0; i < numSamples; ++i)
        {
            left[i] = (float) (scale * l[i]);
            right[i] = (float) (scale * r[i]);
        }
    }

private:
    static constexpr double twoPi = 6.283185307179586;
    static constexpr int chordNotes[4][4] = { { 57, 61, 64, 69 }, { 52, 56, 59, 64 }, { 54, 57, 61, 66 }, { 50, 54, 57, 62 } };
    static constexpr int bassRoots[4] = { 45, 40, 42, 38 };

    static double midiToHz (int note) { return 440.0 * std::pow (2.0, (note - 69) / 12.0); }

    /** White noise, uniform in [-1, 1): xorshift64. */
    class Noise
    {
    public:
        explicit Noise (uint64_t seed) : state (0x9e3779b97f4a7c15ull * (seed + 1)) {}

        double next()
        {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            return (double) (state >> 11) * 0x1.0p-52 - 1.0;
        }

    private:
        uint64_t state;
    };

    /** A sawtooth with polyBLEP corners: close enough to band-limited that the benchmark signal
        carries no aliasing a real recording would not have, at a fraction of additive cost. */
    class Saw
    {
    public:
        void start (double frequency, double rate, double phaseRadians)
        {
            increment = frequency / rate;
            phase = std::fmod (phaseRadians / twoPi, 1.0);
        }

        double next()
        {
            double value = 2.0 * phase - 1.0 - blep (phase);
            phase += increment;
            if (phase >= 1.0)
                phase -= 1.0;
            return value;
        }

    private:
        double phase = 0.0, increment = 0.0;

        double blep (double t) const
        {
            if (t < increment)
            {
                t /= increment;
                return t + t - t * t - 1.0;
            }
            if (t > 1.0 - increment)
            {
                t = (t - 1.0) / increment;
                return t * t + t + t + 1.0;
            }
            return 0.0;
        }
    };

    /** One-pole low-pass: takes the edge off the saws, as the pads and bass of a mix have. */
    class LowPass
    {
    public:
        double next (double x, double cutoff, double rate)
        {
            y += (1.0 - std::exp (-twoPi * cutoff / rate)) * (x - y);
            return y;
        }

    private:
        double y = 0.0;
    };

    /** Pink noise (Paul Kellett's filter on white noise), scaled so its peak is 0.03 (about
        -30 dBFS before the final scaling), decorrelated between channels by the seed. */
    static void addNoiseBed (std::vector<double>& channel, uint64_t seed)
    {
        Noise white (seed);
        double b[7] = {};
        double peak = 1.0e-9;
        for (auto& sample : channel)
        {
            const double w = white.next();
            b[0] = 0.99886 * b[0] + w * 0.0555179;
            b[1] = 0.99332 * b[1] + w * 0.0750759;
            b[2] = 0.96900 * b[2] + w * 0.1538520;
            b[3] = 0.86650 * b[3] + w * 0.3104856;
            b[4] = 0.55000 * b[4] + w * 0.5329522;
            b[5] = -0.7616 * b[5] - w * 0.0168980;
            sample = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362;
            b[6] = w * 0.115926;
            peak = std::max (peak, std::abs (sample));
        }
        for (auto& sample : channel)
            sample *= 0.03 / peak;
    }
};

} // namespace lv2host
