// ferrowave-demo: makes the demo clip, renders it through the default settings with the same
// renderer as ferrowave-render, and draws the pictures of the splitter and of the render.

#include "editor/FerrowaveAudioProcessorEditor.h"
#include "processor/FerrowaveAudioProcessor.h"
#include "tools/demo/EditorSnapshots.h"
#include "tools/demo/MusicClip.h"
#include "tools/demo/Pictures.h"
#include "tools/render/RenderJob.h"

#include <iostream>

namespace
{
    // Writes the buffer as a 24-bit WAV with the buffer's own channel count, returning false if
    // the file cannot be opened, no writer can be made or the write fails.
    bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
    {
        // A JUCE file output stream on an existing file writes on from its end, so the old file is
        // removed first to make the new one start empty.
        file.deleteFile();
        auto stream = file.createOutputStream();
        if (stream == nullptr)
            return false;
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (stream.get(), rate, (unsigned int) audio.getNumChannels(), 24, {}, 0));
        if (writer == nullptr)
            return false;
        // Once createWriterFor succeeds the writer owns the stream, so the smart pointer lets go
        // of it here; had it failed, the pointer would still delete the stream on return.
        stream.release();
        return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

    juce::AudioBuffer<float> readWav (const juce::File& file)
    {
        juce::WavAudioFormat wav;
        // The reader is told to delete the stream it is given, so ownership passes to it from the
        // released pointer; the buffer takes the file's channel count and length.
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
        juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
        return audio;
    }

    bool writePng (const juce::File& file, const juce::Image& image)
    {
        // Removed first for the same reason as in writeWav; with &&, nothing is encoded when the
        // stream did not open.
        file.deleteFile();
        juce::FileOutputStream stream (file);
        return stream.openedOk() && juce::PNGImageFormat().writeImageToStream (image, stream);
    }
}

namespace
{
    /** Compares every picture of `committedFolder` with the one of the same name in `drawnFolder`;
        0 when all match within rendering noise. */
    int comparePictureFolders (const juce::File& committedFolder, const juce::File& drawnFolder)
    {
        // Returns 1 for any number of mismatches, not their count, and 1 as well when the
        // committed folder has no PNG at all, so an empty or wrong folder cannot pass.
        int failures = 0;
        const auto committed = committedFolder.findChildFiles (juce::File::findFiles, false, "*.png");
        if (committed.isEmpty())
        {
            std::cerr << "ferrowave-demo: error: no pictures in " << committedFolder.getFullPathName() << "\n";
            return 1;
        }
        // Only committed names are checked: a drawn picture with no committed namesake is never
        // looked at, and a missing drawn file loads as an invalid image, which comparePictures
        // reports as not the same size.
        for (const auto& file : committed)
        {
            const auto drawnFile = drawnFolder.getChildFile (file.getFileName());
            const auto difference = ferrowave::demo::comparePictures (juce::ImageFileFormat::loadFrom (file),
                                                                      juce::ImageFileFormat::loadFrom (drawnFile));
            std::cout << (difference.matches() ? "same     " : "DIFFERENT") << "  " << file.getFileName();
            if (! difference.sameSize)
                std::cout << "  (missing, unreadable or another size: " << drawnFile.getFullPathName() << ")";
            else
                std::cout << "  (" << difference.differingPixels << " of " << difference.totalPixels
                          << " pixels beyond rendering noise; largest difference " << difference.largestDifference << " of 255"
                          << (difference.differingPixels > 0 ? "; within " + difference.differingArea.toString().toStdString() : std::string())
                          << ")";
            std::cout << "\n";
            failures += difference.matches() ? 0 : 1;
        }
        return failures == 0 ? 0 : 1;
    }
}

int main (int argc, char** argv)
{
    // Kept alive for the whole of main: the font drawing, images and editor used below need JUCE's
    // GUI side initialised.
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    if (argc == 4 && juce::String (argv[1]) == "--compare-pictures")
    {
        const auto cwd = juce::File::getCurrentWorkingDirectory();
        return comparePictureFolders (cwd.getChildFile (argv[2]), cwd.getChildFile (argv[3]));
    }
    // --music-only writes just the clip: the tests that compare builds render it with each.
    const bool musicOnly = argc == 3 && juce::String (argv[1]) == "--music-only";
    // Every other argument count, including four without the comparison flag, ends here with
    // status 2, apart from the 1 used for failures at run time.
    if (argc != 3)
    {
        std::cerr << "Usage: ferrowave-demo AUDIO_FOLDER PICTURE_FOLDER\n"
                     "       ferrowave-demo --music-only AUDIO_FOLDER\n"
                     "       ferrowave-demo --compare-pictures COMMITTED_FOLDER DRAWN_FOLDER\n"
                     "Writes demo-input.wav and demo-output.wav into AUDIO_FOLDER and the pictures\n"
                     "splitter-responses.png, demo-render.png and the editor snapshots into PICTURE_FOLDER;\n"
                     "with --music-only, only demo-input.wav. --compare-pictures checks that every picture of\n"
                     "COMMITTED_FOLDER matches its namesake in DRAWN_FOLDER within rendering noise.\n";
        return 2;
    }

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    // With --music-only the flag occupies argv[1], so the audio folder is argv[2]; the picture
    // folder is argv[2] in both modes, which makes it the audio folder in music-only mode.
    const auto audioFolder = cwd.getChildFile (argv[musicOnly ? 2 : 1]);
    const auto pictureFolder = cwd.getChildFile (argv[2]);
    if (! audioFolder.createDirectory() || ! pictureFolder.createDirectory())
    {
        std::cerr << "ferrowave-demo: error: cannot create the output folders\n";
        return 1;
    }

    // The clip, the render and the editor snapshots all run at this rate; snapshotEditor's block
    // of 400 samples gives two blocks per 60 Hz tick only at 48 kHz.
    constexpr double rate = 48000.0;
    const auto clip = ferrowave::demo::makeDemoClip (rate);
    const auto inputFile = audioFolder.getChildFile ("demo-input.wav");
    const auto outputFile = audioFolder.getChildFile ("demo-output.wav");
    if (! writeWav (inputFile, clip, rate))
    {
        std::cerr << "ferrowave-demo: error: cannot write " << inputFile.getFullPathName() << "\n";
        return 1;
    }
    if (musicOnly)
    {
        std::cout << "Demo input:   " << inputFile.getFullPathName() << "\n";
        return 0;
    }

    // The history the editor would show, sampled whenever the processor writes a new entry.
    std::vector<ferrowave::demo::HistoryPoint> history;
    // Index of the last recorded history entry; bandHistory is indexed by it, so real indices are
    // non-negative and the starting -1 makes the first call record a point.
    int lastIndex = -1;
    // Called by renderFile with the processor and a running sample count, the third argument
    // ignored; a point is added only when historyWriteIndex has moved, so the curve gets one point
    // per history entry rather than one per call.
    const auto observe = [&] (const FerrowaveAudioProcessor& processor, juce::int64 done, juce::int64)
    {
        const int index = processor.historyWriteIndex.load();
        if (index == lastIndex)
            return;
        lastIndex = index;
        ferrowave::demo::HistoryPoint point;
        // The count is shifted back by the processor's latency so the point lines up with the
        // input's time axis: 96000 samples done with a latency of 4800 gives 1.9 s.
        point.seconds = (double) (done - processor.getLatencySamples()) / rate;
        for (size_t band = 0; band < point.netGainDb.size(); ++band)
            point.netGainDb[band] = processor.bandHistory[0][band][(size_t) index].load();
        history.push_back (point);
    };

    ferrowave::render::RenderOptions options;
    options.input = inputFile;
    options.output = outputFile;
    ferrowave::render::RenderSummary summary;
    if (const auto error = ferrowave::render::renderFile (options, summary, observe); error.isNotEmpty())
    {
        std::cerr << "ferrowave-demo: error: " << error << "\n";
        return 1;
    }

    ferrowave::CrossoverSplitter splitter;
    splitter.prepare ({ rate, 512, 1 });
    const auto responses = pictureFolder.getChildFile ("splitter-responses.png");
    const auto render = pictureFolder.getChildFile ("demo-render.png");
    // The output is read back from the written file, so the picture shows the audio as saved at 24
    // bits; with ||, the render picture is not drawn once the first write fails.
    if (! writePng (responses, ferrowave::demo::drawSplitterResponses (splitter, rate, 1200, 560))
        || ! writePng (render, ferrowave::demo::drawRender (clip, readWav (outputFile), rate, history, 1200, 700)))
    {
        std::cerr << "ferrowave-demo: error: cannot write the pictures into " << pictureFolder.getFullPathName() << "\n";
        return 1;
    }

    // The editor while the loud section plays.
    const auto editorRun = ferrowave::demo::snapshotEditor (clip, rate, 12.0);
    for (const auto& snapshot : editorRun.pictures)
    {
        const auto file = pictureFolder.getChildFile (snapshot.name + ".png");
        if (! writePng (file, snapshot.image))
        {
            std::cerr << "ferrowave-demo: error: cannot write " << file.getFullPathName() << "\n";
            return 1;
        }
    }

    // The timer rates are what the editor would pick from the measured mean paint times, which
    // depend on the machine, unlike the pictures.
    std::cout << "Demo input:   " << inputFile.getFullPathName() << "\n"
              << "Demo output:  " << outputFile.getFullPathName() << "\n"
              << "Pictures:     " << responses.getFullPathName() << "\n"
              << "              " << render.getFullPathName() << "\n"
              << "Loudness:     " << juce::String (summary.inputLoudness, 1) << " LUFS in, "
              << juce::String (summary.outputLoudness, 1) << " LUFS out (last three seconds)\n"
              << "Render time:  " << juce::String (summary.seconds, 2) << " s for 24 s of audio\n"
              << "Meter paint:  " << juce::String (editorRun.meterPaintMs, 2) << " ms on average, "
              << juce::String (editorRun.meterPaintMaxMs, 2) << " ms at most, first paint "
              << juce::String (editorRun.meterPaintFirstMs, 2) << " ms (software renderer)\n"
              << "  at 2x:      " << juce::String (editorRun.meterPaintMsAt2x, 2) << " ms on average, "
              << juce::String (editorRun.meterPaintMaxMsAt2x, 2) << " ms at most, first paint "
              << juce::String (editorRun.meterPaintFirstMsAt2x, 2) << " ms\n"
              << "              the editor's timer, chosen from the average paint time: "
              << FerrowaveAudioProcessorEditor::chooseTimerRate (editorRun.meterPaintMs) << " Hz at 1x, "
              << FerrowaveAudioProcessorEditor::chooseTimerRate (editorRun.meterPaintMsAt2x) << " Hz at 2x\n";
    return 0;
}
