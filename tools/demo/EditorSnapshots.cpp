#include "tools/demo/EditorSnapshots.h"

#include "editor/FerrowaveAudioProcessorEditor.h"
#include "processor/FerrowaveAudioProcessor.h"

namespace ferrowave::demo
{

EditorSnapshots snapshotEditor (const juce::AudioBuffer<float>& clip, double sampleRate, double startSeconds)
{
    constexpr int blockSize = 400; // 120 blocks a second at 48 kHz: two per editor tick at 60 Hz
    FerrowaveAudioProcessor processor;
    processor.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
    std::unique_ptr<FerrowaveAudioProcessorEditor> editor (static_cast<FerrowaveAudioProcessorEditor*> (processor.createEditor()));
    editor->stopTimer(); // ticks follow the audio clock here, not the wall clock

    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    int position = (int) (startSeconds * sampleRate);
    const auto play = [&] (double seconds)
    {
        const int blocksPerTick = juce::jmax (1, (int) (sampleRate / 60.0) / blockSize);
        for (int done = 0; done < (int) (seconds * sampleRate) && position + blockSize <= clip.getNumSamples(); done += blockSize)
        {
            for (int channel = 0; channel < 2; ++channel)
                block.copyFrom (channel, 0, clip, channel, position, blockSize);
            processor.processBlock (block, midi);
            position += blockSize;
            if ((done / blockSize) % blocksPerTick == 0)
            {
                // One tick, and the meter paint it asks for (the trail moves on per paint).
                editor->timerCallback();
                auto& meter = editor->getMeter();
                juce::Image scratch (juce::Image::ARGB, meter.getWidth(), meter.getHeight(), true);
                juce::Graphics g (scratch);
                meter.paintEntireComponent (g, false);
            }
        }
    };
    const auto setParameter = [&processor] (const char* id, float value)
    {
        auto* parameter = processor.valueTreeState.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    };

    EditorSnapshots result;
    auto& snapshots = result.pictures;
    play (3.0);
    snapshots.push_back ({ "editor-overview", editor->createComponentSnapshot (editor->getLocalBounds()) });
    setParameter ("controls", 1.0f);
    play (1.0);
    snapshots.push_back ({ "editor-bands", editor->createComponentSnapshot (editor->getLocalBounds()) });
    setParameter ("controls", 0.0f);
    setParameter ("bypass", 1.0f);
    play (0.5);
    snapshots.push_back ({ "editor-bypassed", editor->createComponentSnapshot (editor->getLocalBounds()) });

    result.meterPaintMs = editor->getMeter().getAveragePaintTime();
    editor.reset();
    processor.releaseResources();
    return result;
}

} // namespace ferrowave::demo
