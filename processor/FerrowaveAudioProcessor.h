#pragma once

#include "dsp/band/BandBank.h"
#include "dsp/splitter/CrossoverSplitter.h"
#include "dsp/delay/WholeSampleDelay.h"
#include "processor/ParameterTable.h"
#include "processor/RescaleQueue.h"

#include <array>
#include <functional>
#include <atomic>

/** The plug-in: identity, buses, the thirty parameters, saved state, and the block path.

    Threads: processBlock runs on the host's audio thread; prepareToPlay on the host's preparation
    thread while no block runs; parameterChanged on whichever thread changed a parameter (the
    message thread for the editor, host threads for automation, sometimes several at once). What
    parameterChanged writes and the audio thread reads is a lock-free 32-bit atomic. */
class FerrowaveAudioProcessor final : public juce::AudioProcessor,
                                      private juce::AudioProcessorValueTreeState::Listener
{
public:
    FerrowaveAudioProcessor();
    ~FerrowaveAudioProcessor() override = default;

    //==============================================================================
    const juce::String getName() const override { return "Ferrowave"; }

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}

    using AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    /** A host that bypasses through the wrapper's own bypass parameter gets the same output as the
        bypass parameter gives: the input delayed by the reported latency, with everything else
        running on so that switching back is seamless. */
    using AudioProcessor::processBlockBypassed;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    // One program. It carries a name because VST3 hosts validate program lists and reject
    // unnamed programs.
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int index) override { return index == 0 ? "Default" : juce::String(); }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    /** The parameter tree ("PARAMETERS"). The editor attaches to it. */
    juce::AudioProcessorValueTreeState valueTreeState;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** 0 while the bypass parameter is on, else 1. Written by parameterChanged, read by the audio
        thread once per block and by the editor. */
    std::atomic<int> processingEnabled { 1 };

    /** Solo switches of bands A to H (0 or 1). */
    std::array<std::atomic<int>, ferrowave::numBands> soloFlags {};

    /** Band reduction history: the net gain change (dB) of every band's compressor stage, for the
        editor. Index [channel][band][entry] with 40 entries per band; written by the audio thread
        about every 17.5 ms, read by the editor without a lock. */
    static constexpr int historyLength = 40;
    std::array<std::array<std::array<std::atomic<float>, historyLength>, ferrowave::numBands>, 2> bandHistory {};
    std::atomic<int> historyWriteIndex { 0 };

    /** Output level matching; its inputLoudness and outputLoudness are what the editor shows. */
    ferrowave::GainMatcher outputMatcher { ferrowave::GainMatcher::Measures::loudness };

    //==============================================================================
    /** A band's state and settings (tests and tools; the audio thread owns the running state). */
    const ferrowave::BandProcessor& getBand (int band) const noexcept { return bands[band]; }

    /** processBlock for tests: `beforeBandChain` runs on the calling thread in every block
        right before the band chain, after the amount changes waiting in the queue were applied,
        so a test can make a change land in exactly that window. processBlock itself has no such
        call: hosts run a path without it. */
    void processBlockCalling (juce::AudioBuffer<float>& buffer, const std::function<void()>& beforeBandChain);

    /** A band to set up a history in tests and tools (never while a block is processed). */
    ferrowave::BandProcessor& getBandForSetUp (int band) noexcept { return bands[band]; }

    /** The full parameter refresh: every parameter's mapping into the bands, the fixed per-band
        ratio and time constants, the oversamplers and the alignment. Runs at the end of each full
        preparation and once in the first processed block. */
    void updateParameters();

    /** Samples between two history entries (17.5 ms). */
    int getHistoryInterval() const noexcept { return historyInterval; }

    /** How many times the first-block refresh has run (it runs exactly once). */
    int getFirstBlockRefreshCount() const noexcept { return firstBlockRefreshCount; }

    //==============================================================================
    /** The band splitter (read-only outside the audio thread, for tests and tools). */
    const ferrowave::CrossoverSplitter& getSplitter() const noexcept { return splitter; }

    /** The plug-in latency of the last full preparation, in samples (fractional). */
    float getLatencyInSamples() const noexcept { return latencySamples; }

    /** Channel count and maximum block size of the last preparation. */
    int getPreparedChannels() const noexcept { return numChannels; }
    int getPreparedBlockSize() const noexcept { return maximumBlockSize; }
    double getPreparedSampleRate() const noexcept { return currentSampleRate; }

private:
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    /** One block of at most maximumBlockSize samples through the whole signal path. */
    /** beforeBandChain () runs right before the band chain (a no-op for hosts; see processBlockCalling). */
    template <typename BeforeBandChain>
    void processSlice (juce::AudioBuffer<float>& buffer, bool forceBypass, BeforeBandChain& beforeBandChain) noexcept;
    template <typename BeforeBandChain>
    void processAudio (juce::AudioBuffer<float>& buffer, bool forceBypass, BeforeBandChain& beforeBandChain) noexcept;

    void encodeMidSide (juce::AudioBuffer<float>& buffer, int numSamples) const noexcept;
    void decodeMidSide (juce::AudioBuffer<float>& buffer, int numSamples) const noexcept;
    void sumBands (juce::AudioBuffer<float>& buffer, int numSamples, const std::array<int, ferrowave::numBands>& solo,
                   bool anySolo) noexcept;
    void runDryPath (int numSamples) noexcept;
    void applyPendingRescales() noexcept;
    void writeHistory (int numSamples) noexcept;
    static void sanitiseInput (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    float parameterValue (int index) const noexcept { return parameterValues[(size_t) index]->load (std::memory_order_relaxed); }

    //==============================================================================
    ferrowave::BandBank bands;
    ferrowave::CrossoverSplitter splitter;

    // Values read by the refresh, cached so that no string look-up happens on the audio thread.
    std::array<std::atomic<float>*, ferrowave::param::count> parameterValues {};

    // Amount changes waiting for the audio thread to rescale the bands' running state (each band
    // keeps the amounts its state was last rescaled to).
    ferrowave::MultiWriterQueue<ferrowave::RescaleRequest, 1024> rescaleQueue;
    std::atomic<bool> rescaleQueueOverflowed { false };

    int parametersApplied = 0;
    int firstBlockRefreshCount = 0;
    int historyInterval = 1;
    int historySampleCounter = 0;

    juce::AudioBuffer<float> dryBuffer;
    ferrowave::WholeSampleDelay dryDelay;
    static constexpr int dryDelayCapacity = 44100;

    double currentSampleRate = 44100.0;
    int numChannels = 0;
    int maximumBlockSize = 4096;
    bool configurationChanged = true;
    bool preparedOnce = false;

    float latencySamples = 0.0f;
    float wholeLatencySamples = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FerrowaveAudioProcessor)
};
