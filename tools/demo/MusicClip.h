#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace ferrowave::demo
{

/** A deterministic, music-like stereo (or mono) signal at 120 bpm: kick, snare, hi-hats, a bass
    line and sustained chords, with some stereo width. `levelAt` gives the arrangement's level
    (a gain) at a time in seconds. */
template <typename LevelFunction>
juce::AudioBuffer<float> makeMusic (int channels, double seconds, double rate, juce::int64 seed, LevelFunction levelAt)
{
    const int numSamples = (int) (seconds * rate);
    juce::AudioBuffer<float> out (channels, numSamples);
    out.clear();
    juce::Random random (seed);
    constexpr double twoPi = juce::MathConstants<double>::twoPi;
    const double beat = 0.5 * rate;
    const double bassNotes[] = { 55.0, 55.0, 65.41, 49.0 };
    const double chordRoots[] = { 220.0, 261.63, 196.0, 174.61 };
    float hatState = 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        const double t = i / rate;
        const double inBeat = std::fmod ((double) i, beat) / rate;
        const int beatIndex = (int) (i / beat);
        const int bar = beatIndex / 4;

        const double kick = (beatIndex % 2 == 0) ? std::exp (-inBeat * 18.0) * std::sin (twoPi * (50.0 + 60.0 * std::exp (-inBeat * 30.0)) * inBeat) : 0.0;
        const double noise = random.nextFloat() * 2.0f - 1.0f;
        const double snare = (beatIndex % 2 == 1) ? std::exp (-inBeat * 25.0) * (0.6 * noise + 0.4 * std::sin (twoPi * 190.0 * inBeat)) : 0.0;
        const double eighth = std::fmod ((double) i, beat * 0.5) / rate;
        hatState = 0.5f * hatState + (float) noise;                  // crude high-pass of the noise
        const double hat = std::exp (-eighth * 60.0) * ((double) noise - 0.5 * hatState);

        const double bassFreq = bassNotes[bar % 4];
        const double bass = 0.5 * std::sin (twoPi * bassFreq * t) + 0.2 * std::sin (twoPi * 2.0 * bassFreq * t);
        double chord = 0.0;
        for (const double ratio : { 1.0, 1.2599, 1.4983 })
            chord += std::sin (twoPi * chordRoots[bar % 4] * ratio * t + ratio);
        chord *= 0.08 * (0.7 + 0.3 * std::sin (twoPi * 0.25 * t));

        const double level = levelAt (t);
        const double centre = level * (0.5 * kick + 0.25 * snare + 0.3 * bass);
        const double left = centre + level * (0.08 * hat + chord);
        const double right = centre + level * (0.05 * hat + 0.8 * chord);
        out.setSample (0, i, (float) (channels == 1 ? 0.5 * (left + right) : left));
        if (channels > 1)
            out.setSample (1, i, (float) right);
    }
    return out;
}

/** The test signal: a loud passage, then a quieter one (0.3 of the level). */
inline juce::AudioBuffer<float> makeMusic (int channels, double seconds, double rate, juce::int64 seed = 11)
{
    return makeMusic (channels, seconds, rate, seed, [seconds] (double t) { return t < seconds * 0.5 ? 1.0 : 0.3; });
}

/** The demo clip: 24 s of stereo at the given rate with a quiet intro, a build-up, a loud
    section and a quiet ending, so the dynamics processing has something to do. */
inline juce::AudioBuffer<float> makeDemoClip (double rate)
{
    return makeMusic (2, 24.0, rate, 2026, [] (double t)
    {
        if (t < 4.0)  return 0.15;                       // quiet intro
        if (t < 12.0) return 0.15 + 0.45 * (t - 4.0) / 8.0; // build-up
        if (t < 20.0) return 1.0;                        // loud section
        return 0.2;                                      // quiet ending
    });
}

} // namespace ferrowave::demo
