#include "tools/demo/EditorSnapshots.h"

#include "editor/FerrowaveAudioProcessorEditor.h"
#include "processor/FerrowaveAudioProcessor.h"
#include "resources/EmbeddedFonts.h"

namespace ferrowave::demo
{

namespace
{
    /** One part of the band view at 2x, twice: on the left the 1x window stretched to twice its
        size, which is how single-size pictures look when stretched (text and lines, drawn at the
        display's scale, would stay sharp); on the right the window drawn at 2x with the
        double-size pictures. */
    juce::Image drawScaleDetail (const juce::Image& single, const juce::Image& doubled, juce::Rectangle<int> area)
    {
        constexpr int margin = 16, captionHeight = 28;
        const auto part = area * 2;
        juce::Image detail (juce::Image::RGB, 3 * margin + 2 * part.getWidth(), captionHeight + margin + part.getHeight(), true);
        juce::Graphics g (detail);
        g.fillAll (juce::Colour (0xff505256));
        g.setImageResamplingQuality (juce::Graphics::mediumResamplingQuality);
        g.drawImage (single, margin, captionHeight, part.getWidth(), part.getHeight(),
                     area.getX(), area.getY(), area.getWidth(), area.getHeight());
        g.drawImage (doubled, 2 * margin + part.getWidth(), captionHeight, part.getWidth(), part.getHeight(),
                     part.getX(), part.getY(), part.getWidth(), part.getHeight());
        g.setColour (juce::Colours::white);
        g.setFont (juce::Font (fonts::interBold()).withHeight (15.0f));
        g.drawText ("1x pictures stretched to 2x", margin, 0, part.getWidth(), captionHeight, juce::Justification::centred, false);
        g.drawText ("drawn at 2x", 2 * margin + part.getWidth(), 0, part.getWidth(), captionHeight, juce::Justification::centred, false);
        return detail;
    }
}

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
    std::array<double, 2> paintSum {}, paintMax {}, paintFirst {};
    std::array<int, 2> paints {};
    const auto play = [&] (double seconds, int scale = 1)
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
                // One tick, and the meter paint it asks for (the trail moves on per paint). The
                // ticks follow the audio at 60 a second; the rate the editor would choose from
                // its measured paint time (wall-clock time) must not decide when the read-outs
                // change, or the pictures would differ from run to run.
                if (editor->getTimerRate() != 60)
                {
                    editor->restartTimer (60);
                    editor->stopTimer();
                }
                editor->timerCallback();
                auto& meter = editor->getMeter();
                juce::Image scratch (juce::Image::ARGB, scale * meter.getWidth(), scale * meter.getHeight(), true);
                juce::Graphics g (scratch);
                g.addTransform (juce::AffineTransform::scale ((float) scale));
                const double start = juce::Time::getMillisecondCounterHiRes();
                meter.paintEntireComponent (g, false);
                const double took = juce::Time::getMillisecondCounterHiRes() - start;
                const auto s = (size_t) (scale - 1);
                // The first paint at a scale also decodes and scales the texture: reported apart.
                if (paints[s]++ == 0)
                {
                    paintFirst[s] = took;
                }
                else
                {
                    paintSum[s] += took;
                    paintMax[s] = juce::jmax (paintMax[s], took);
                }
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
    play (1.0, 2);
    const auto single = editor->createComponentSnapshot (editor->getLocalBounds());
    const auto doubled = editor->createComponentSnapshot (editor->getLocalBounds(), true, 2.0f);
    snapshots.push_back ({ "editor-bands-2x", doubled });
    // Band H's saturation knob, the saturation mix and its caption, the meter's corner.
    snapshots.push_back ({ "editor-2x-detail", drawScaleDetail (single, doubled, { 535, 170, 150, 250 }) });
    setParameter ("controls", 0.0f);
    setParameter ("bypass", 1.0f);
    play (0.5);
    snapshots.push_back ({ "editor-bypassed", editor->createComponentSnapshot (editor->getLocalBounds()) });

    result.meterPaintMs = paintSum[0] / juce::jmax (1, paints[0] - 1);
    result.meterPaintMaxMs = paintMax[0];
    result.meterPaintFirstMs = paintFirst[0];
    result.meterPaintMsAt2x = paintSum[1] / juce::jmax (1, paints[1] - 1);
    result.meterPaintMaxMsAt2x = paintMax[1];
    result.meterPaintFirstMsAt2x = paintFirst[1];
    editor.reset();
    processor.releaseResources();
    return result;
}

} // namespace ferrowave::demo
