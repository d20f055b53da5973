#include "processor/FerrowaveAudioProcessor.h"

#include "editor/FerrowaveAudioProcessorEditor.h"

#include "processor/StateCodec.h"

using namespace ferrowave;

namespace
{
    // The output matcher: 8 s time constant, +-10 dB, at most 0.05 dB per second.
    constexpr float outputMatchTimeConstant = 8.0f, outputMatchMaxDb = 10.0f, outputMatchMinDb = -10.0f,
                    outputMatchRate = 0.05f;

    // A history entry every 17.5 ms.
    constexpr float historySeconds = 0.0175f;

    // Listener registration order: the compression group first, then the shared controls, the
    // saturation group, the switches, and the editor's view switch last.
    std::array<int, param::count> listenerOrder()
    {
        std::array<int, param::count> order {};
        size_t next = 0;
        for (int band = 0; band < numBands; ++band)
            order[next++] = param::compFirst + band;
        order[next++] = param::release;
        order[next++] = param::floor;
        order[next++] = param::compMix;
        for (int band = 0; band < numBands; ++band)
            order[next++] = param::satFirst + band;
        order[next++] = param::satMix;
        for (int band = 0; band < numBands; ++band)
            order[next++] = param::soloFirst + band;
        order[next++] = param::bypass;
        order[next++] = param::controls;
        return order;
    }
}

FerrowaveAudioProcessor::FerrowaveAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      valueTreeState (*this, nullptr, "PARAMETERS", createParameterLayout())
{
    for (const int index : listenerOrder())
        valueTreeState.addParameterListener (parameterTable()[(size_t) index].id, this);

    for (int index = 0; index < param::count; ++index)
        parameterValues[(size_t) index] = valueTreeState.getRawParameterValue (parameterTable()[(size_t) index].id);
}

juce::AudioProcessorValueTreeState::ParameterLayout FerrowaveAudioProcessor::createParameterLayout()
{
    return makeParameterLayout();
}

//==============================================================================
void FerrowaveAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const int channels = getBusCount (true) > 0 ? getChannelCountOfBus (true, 0) : 0;
    const int newBlockSize = std::max (1, maximumExpectedSamplesPerBlock);

    if (sampleRate != currentSampleRate || channels != numChannels || newBlockSize != maximumBlockSize)
        configurationChanged = true;
    currentSampleRate = sampleRate;
    numChannels = channels;
    maximumBlockSize = newBlockSize;

    // Hosts call prepareToPlay again on transport changes with the same settings: the running
    // state then carries on untouched.
    if (preparedOnce && ! configurationChanged)
        return;

    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) newBlockSize, (juce::uint32) channels };

    dryBuffer.setSize (channels, newBlockSize, false, true, true);
    splitter.prepare (spec);

    dryDelay.prepare (channels, dryDelayCapacity, newBlockSize);

    historyInterval = std::max (1, (int) ((float) sampleRate * historySeconds));

    bands.prepare (sampleRate, channels, newBlockSize);

    // Requests queued for the state just reset are void: the refresh below maps every value anew.
    RescaleRequest stale;
    while (rescaleQueue.pop (stale)) {}
    rescaleQueueOverflowed.store (false);

    updateParameters();

    outputMatcher.prepare (channels, newBlockSize, (float) sampleRate, outputMatchTimeConstant, outputMatchMaxDb,
                           outputMatchMinDb, outputMatchRate);
    preparedOnce = true;

    latencySamples = splitter.getSplitterDelay() + bands[numBands - 1].prepared.oversamplingLatency;
    wholeLatencySamples = std::trunc (latencySamples);
    setLatencySamples ((int) wholeLatencySamples);
    outputMatcher.setLoudnessDelayBlocks (latencySamples / (float) newBlockSize);

    configurationChanged = false;
}

void FerrowaveAudioProcessor::updateParameters()
{
    for (int index = 0; index < numBands; ++index)
    {
        soloFlags[(size_t) index].store ((int) parameterValue (param::soloFirst + index), std::memory_order_relaxed);
    }
    processingEnabled.store ((int) parameterValue (param::bypass) == 0 ? 1 : 0, std::memory_order_relaxed);

    for (int index = 0; index < numBands; ++index)
    {
        auto& band = bands[index];
        const float oldDb = band.setCompressionAmount (parameterValue (param::compFirst + index));
        band.rescaleForCompAmount (oldDb, band.settings.requestedCompAmountDb.load());
    }
    for (auto& band : bands)
        band.setRelease (parameterValue (param::release));
    for (auto& band : bands)
        band.setCompMix (parameterValue (param::compMix));
    for (int index = 0; index < numBands; ++index)
    {
        auto& band = bands[index];
        const float oldDb = band.setSaturationAmount (parameterValue (param::satFirst + index));
        band.rescaleForSatThreshold (oldDb, band.settings.requestedSatThresholdDb.load());
    }
    for (auto& band : bands)
        band.setSatMix (parameterValue (param::satMix));
    for (int index = 0; index < numBands; ++index)
        bands[index].setGate (parameterValue (param::floor));

    for (auto& band : bands)
        band.applyTimeConstantsAndOversampling();

    // Every band is delayed to band H's oversampling latency, so all bands stay aligned.
    for (auto& band : bands)
        band.prepared.alignDelay = bands[numBands - 1].prepared.oversamplingLatency - band.prepared.oversamplingLatency;
}

namespace
{
    /** What a host's block runs right before the band chain: nothing. */
    struct NoCall
    {
        void operator()() const noexcept {}
    };
}

void FerrowaveAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    NoCall noCall;
    processAudio (buffer, false, noCall);
}

void FerrowaveAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    NoCall noCall;
    processAudio (buffer, true, noCall);
}

void FerrowaveAudioProcessor::processBlockCalling (juce::AudioBuffer<float>& buffer, const std::function<void()>& beforeBandChain)
{
    processAudio (buffer, false, beforeBandChain);
}

template <typename BeforeBandChain>
void FerrowaveAudioProcessor::processAudio (juce::AudioBuffer<float>& buffer, bool forceBypass, BeforeBandChain& beforeBandChain) noexcept
{
    const juce::ScopedNoDenormals noDenormals;

    for (int channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());

    // Before the first preparation there is nothing to process with: audio passes unchanged.
    if (! preparedOnce)
        return;

    // Hosts may hand over more samples than they announced: process them in slices of at most
    // the prepared size. A slice is a view on the host's memory (no allocation).
    const int total = buffer.getNumSamples();
    const int channels = std::min (buffer.getNumChannels(), numChannels);
    int start = 0;
    do
    {
        const int length = std::min (maximumBlockSize, total - start);
        juce::AudioBuffer<float> slice (buffer.getArrayOfWritePointers(), channels, start, length);
        processSlice (slice, forceBypass, beforeBandChain);
        start += length;
    } while (start < total);
}

void FerrowaveAudioProcessor::applyPendingRescales() noexcept
{
    RescaleRequest request;
    while (rescaleQueue.pop (request))
    {
        auto& band = bands[request.band];
        if (request.kind == RescaleRequest::Kind::compAmount)
            band.rescaleForCompAmount (band.running.activeCompAmountDb, request.newValueDb);
        else
            band.rescaleForSatThreshold (band.running.activeSatThresholdDb, request.newValueDb);
    }

    // A full queue dropped some steps: rescale once from what was applied to the current setting,
    // so the state still ends where the parameter is.
    if (rescaleQueueOverflowed.exchange (false))
    {
        for (auto& band : bands)
        {
            band.rescaleForCompAmount (band.running.activeCompAmountDb, band.settings.requestedCompAmountDb.load (std::memory_order_relaxed));
            band.rescaleForSatThreshold (band.running.activeSatThresholdDb, band.settings.requestedSatThresholdDb.load (std::memory_order_relaxed));
        }
    }
}

template <typename BeforeBandChain>
void FerrowaveAudioProcessor::processSlice (juce::AudioBuffer<float>& buffer, bool forceBypass, BeforeBandChain& beforeBandChain) noexcept
{
    const int numSamples = buffer.getNumSamples();

    applyPendingRescales();
    if (parametersApplied == 0)
    {
        updateParameters();
        parametersApplied = 1;
        ++firstBlockRefreshCount;
    }

    // One block sees one value of each switch, whatever other threads do meanwhile.
    const bool bypassed = forceBypass || processingEnabled.load (std::memory_order_relaxed) == 0;
    std::array<int, numBands> solo {};
    bool anySolo = false;
    for (size_t band = 0; band < solo.size(); ++band)
    {
        solo[band] = soloFlags[band].load (std::memory_order_relaxed);
        anySolo = anySolo || solo[band] != 0;
    }

    dryBuffer.makeCopyOf (buffer, true);
    // The dry copy keeps the host's samples untouched for bypass. What is processed never sees a
    // NaN or an infinity (one would stay for good in the filter, convolution and matcher
    // histories), nor a sample beyond +60 dBFS (squares and the saturation curve's sixth power
    // would overflow to infinity).
    sanitiseInput (buffer, numSamples);

    if (outputMatcher.isActive())
        outputMatcher.measureInputLoudness (buffer, numSamples);

    bands.prefetchMatchers();
    encodeMidSide (buffer, numSamples);
    splitter.process (buffer, buffer.getNumChannels(), numSamples);
    std::array<juce::AudioBuffer<float>*, numBands> bandSignals {};
    for (int band = 0; band < numBands; ++band)
        bandSignals[(size_t) band] = &splitter.getBand (band);
    beforeBandChain();
    bands.process (bandSignals.data(), numSamples);

    writeHistory (numSamples);

    sumBands (buffer, numSamples, solo, anySolo);
    decodeMidSide (buffer, numSamples);

    outputMatcher.apply (buffer, numSamples);
    if (outputMatcher.isActive())
    {
        outputMatcher.measureOutputLoudness (buffer, numSamples);
        // While a band is soloed the output is not the programme: hold the gain.
        if (! anySolo)
            outputMatcher.updateOutput (numSamples);
    }

    runDryPath (numSamples);
    if (bypassed)
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            buffer.copyFrom (channel, 0, dryBuffer, channel, 0, numSamples);
}

void FerrowaveAudioProcessor::sanitiseInput (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    // Far above any real signal, and low enough that the most driven saturator and the level
    // meters' squares stay finite.
    constexpr float largestInput = 1000.0f;
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        float* samples = buffer.getWritePointer (channel);
        for (int i = 0; i < numSamples; ++i)
        {
            const float x = std::isfinite (samples[i]) ? samples[i] : 0.0f;
            samples[i] = juce::jlimit (-largestInput, largestInput, x);
        }
    }
}

void FerrowaveAudioProcessor::encodeMidSide (juce::AudioBuffer<float>& buffer, int numSamples) const noexcept
{
    if (buffer.getNumChannels() < 2)
        return;

    auto* __restrict left = buffer.getWritePointer (0);
    auto* __restrict right = buffer.getWritePointer (1);
    for (int i = 0; i < numSamples; ++i)
    {
        const float side = 0.5f * (left[i] - right[i]);
        left[i] = 0.5f * (right[i] + left[i]);
        right[i] = side;
    }
}

void FerrowaveAudioProcessor::decodeMidSide (juce::AudioBuffer<float>& buffer, int numSamples) const noexcept
{
    if (buffer.getNumChannels() < 2)
        return;

    auto* __restrict mid = buffer.getWritePointer (0);
    auto* __restrict side = buffer.getWritePointer (1);
    for (int i = 0; i < numSamples; ++i)
    {
        const float right = mid[i] - side[i];
        mid[i] = side[i] + mid[i];
        side[i] = right;
    }
}

void FerrowaveAudioProcessor::sumBands (juce::AudioBuffer<float>& buffer, int numSamples,
                                        const std::array<int, numBands>& solo, bool anySolo) noexcept
{
    const int channels = buffer.getNumChannels();
    const auto add = [channels, numSamples] (juce::AudioBuffer<float>& destination, const juce::AudioBuffer<float>& source)
    {
        for (int channel = 0; channel < channels; ++channel)
            destination.addFrom (channel, 0, source, channel, 0, numSamples);
    };
    const auto clear = [numSamples] (juce::AudioBuffer<float>& target) { target.clear (0, numSamples); };

    // Pairwise: H into G, F into E, D into C; then A, B, C, E and G into the output.
    constexpr std::array<std::pair<int, int>, 3> pairs { { { 6, 7 }, { 4, 5 }, { 2, 3 } } };

    if (anySolo)
    {
        for (const auto& [lower, upper] : pairs)
        {
            if (solo[(size_t) lower] == 0)
                clear (splitter.getBand (lower));
            if (solo[(size_t) upper] != 0)
                add (splitter.getBand (lower), splitter.getBand (upper));
        }
        buffer.clear (0, numSamples);
        if (solo[0] != 0)
            add (buffer, splitter.getBand (0));
        if (solo[1] != 0)
            add (buffer, splitter.getBand (1));
    }
    else
    {
        for (const auto& [lower, upper] : pairs)
            add (splitter.getBand (lower), splitter.getBand (upper));
        buffer.clear (0, numSamples);
        add (buffer, splitter.getBand (0));
        add (buffer, splitter.getBand (1));
    }

    add (buffer, splitter.getBand (2));
    add (buffer, splitter.getBand (4));
    add (buffer, splitter.getBand (6));
}

void FerrowaveAudioProcessor::writeHistory (int numSamples) noexcept
{
    // At most one entry per block, so with blocks longer than the interval the history advances
    // once per block.
    historySampleCounter += numSamples;
    if (historySampleCounter < historyInterval)
        return;

    const int index = (historyWriteIndex.load (std::memory_order_relaxed) + 1) % historyLength;
    historyWriteIndex.store (index, std::memory_order_relaxed);
    const int planes = std::min (2, numChannels);
    for (int plane = 0; plane < planes; ++plane)
        for (int band = 0; band < numBands; ++band)
        {
            const auto& b = bands[band];
            const float net = b.compMatch.getGainDb (plane) - (b.running.gainReductionDb[(size_t) plane] + b.running.gateReductionDb[(size_t) plane]);
            bandHistory[(size_t) plane][(size_t) band][(size_t) index].store (net, std::memory_order_relaxed);
        }
    historySampleCounter -= historyInterval;
}

void FerrowaveAudioProcessor::runDryPath (int numSamples) noexcept
{
    // Runs in every block, bypassed or not, so the line always holds the most recent input.
    dryDelay.process (dryBuffer, numSamples, (int) juce::jlimit (0.0f, (float) dryDelayCapacity, wholeLatencySamples));
}

//==============================================================================
void FerrowaveAudioProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    const int index = parameterIndex (parameterID);

    // Each change applies only its own mapping. Settings are single atomics; the rescaling of a
    // band's running state belongs to the audio thread and is queued for the next block.
    const auto queueRescale = [this] (RescaleRequest::Kind kind, int band, float newValueDb)
    {
        if (bands[band].prepared.numChannels.load (std::memory_order_relaxed) <= 0)
            return;
        if (! rescaleQueue.push ({ kind, (std::uint8_t) band, newValueDb }))
            rescaleQueueOverflowed.store (true);
    };

    if (index >= param::compFirst && index < param::compFirst + numBands)
    {
        const int band = index - param::compFirst;
        bands[band].setCompressionAmount (newValue);
        queueRescale (RescaleRequest::Kind::compAmount, band, bands[band].settings.requestedCompAmountDb.load());
    }
    else if (index >= param::satFirst && index < param::satFirst + numBands)
    {
        const int band = index - param::satFirst;
        bands[band].setSaturationAmount (newValue);
        queueRescale (RescaleRequest::Kind::satThreshold, band, bands[band].settings.requestedSatThresholdDb.load());
    }
    else if (index == param::release)
    {
        for (auto& band : bands)
            band.setRelease (newValue);
    }
    else if (index == param::compMix)
    {
        for (auto& band : bands)
            band.setCompMix (newValue);
    }
    else if (index == param::satMix)
    {
        for (auto& band : bands)
            band.setSatMix (newValue);
    }
    else if (index == param::floor)
    {
        for (int band = 0; band < numBands; ++band)
            bands[band].setGate (newValue);
    }
    else if (index >= param::soloFirst && index < param::soloFirst + numBands)
        soloFlags[(size_t) (index - param::soloFirst)].store ((int) newValue, std::memory_order_relaxed);
    else if (index == param::bypass)
        processingEnabled.store ((int) newValue == 0 ? 1 : 0, std::memory_order_relaxed);
}

//==============================================================================
void FerrowaveAudioProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    writeState (valueTreeState, destination);
}

void FerrowaveAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Each value goes through its parameter, so hosts are told and parameterChanged applies it
    // like any other change. Parameters the block does not mention keep their current values.
    for (const auto& restored : readState (data, sizeInBytes))
    {
        auto* parameter = valueTreeState.getParameter (parameterTable()[(size_t) restored.index].id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (restored.value));
    }
}

bool FerrowaveAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainInputChannelSet() == output;
}

juce::AudioProcessorEditor* FerrowaveAudioProcessor::createEditor()
{
    return new FerrowaveAudioProcessorEditor (*this, valueTreeState);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new FerrowaveAudioProcessor();
}
