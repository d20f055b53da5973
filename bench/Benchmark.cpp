// ferrowave-bench: CPU cost of the signal path, per stage and as a whole, as CPU seconds spent
// per second of 48 kHz stereo music-like audio at the default settings. CPU time is the thread's
// own (CLOCK_THREAD_CPUTIME_ID), each figure the best of several rounds (on a shared machine other
// work only ever adds time, so the smallest figure is the most repeatable one). The machine is shared:
// compare figures from one run with each other, not across runs.

#include "dsp/kernels/InstructionSet.h"
#include "processor/FerrowaveAudioProcessor.h"
#include "tests/BandTestUtils.h"
#include "tools/demo/MusicClip.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <ctime>
#include <fstream>
#include <array>
#include <functional>
#include <vector>

using namespace ferrowave;

namespace
{
    constexpr double rate = 48000.0;
    constexpr double audioSeconds = 8.0;
    int rounds = 5;

    std::string format (const char* pattern, double value)
    {
        char text[64];
        std::snprintf (text, sizeof text, pattern, value);
        return text;
    }

    /** Prints each figure as it is measured or, for --markdown, gathers them into one table that
        says when, where and how they were measured. */
    struct Report
    {
        bool markdown = false;
        std::string section;
        std::vector<std::array<std::string, 2>> rows;

        void heading (const std::string& title)
        {
            section = title;
            if (! markdown)
                std::printf ("\n%s\n", title.c_str());
        }

        void figure (const std::string& label, const std::string& value)
        {
            if (markdown)
                rows.push_back ({ section + ": " + label, value });
            else
                std::printf ("  %-32s %s\n", label.c_str(), value.c_str());
        }

        /** Free text of the plain report (left out of the table). */
        template <typename... Args>
        void note (const char* pattern, Args... args)
        {
            if (markdown)
                return;
            if constexpr (sizeof... (Args) == 0)
                std::fputs (pattern, stdout);
            else
                std::printf (pattern, args...);
        }

        void printTable (const std::string& command) const
        {
            std::printf ("Measured on %s at commit %s on %s, with `%s`: CPU seconds per second of 48 kHz stereo\n"
                         "music-like audio at the default settings unless a row says otherwise, each the best of %d rounds.\n\n",
                         today().c_str(), commit().c_str(), cpuModel().c_str(), command.c_str(), rounds);
            std::printf ("| Figure | Value |\n|---|---|\n");
            for (const auto& row : rows)
                std::printf ("| %s | %s |\n", row[0].c_str(), row[1].c_str());
        }

        static std::string today()
        {
            const auto now = std::time (nullptr);
            char text[16];
            std::strftime (text, sizeof text, "%Y-%m-%d", std::localtime (&now));
            return text;
        }

        /** The commit of the source tree the bench was built from, "+" if it had changes. */
        static std::string commit()
        {
            std::string result;
            if (auto* pipe = popen ("git -C '" FERROWAVE_SOURCE_DIR "' describe --always --dirty=+ 2>/dev/null", "r"))
            {
                char line[128];
                if (std::fgets (line, sizeof line, pipe) != nullptr)
                    result = line;
                pclose (pipe);
            }
            while (! result.empty() && (result.back() == '\n' || result.back() == ' '))
                result.pop_back();
            return result.empty() ? "unknown" : result;
        }

        static std::string cpuModel()
        {
            std::ifstream info ("/proc/cpuinfo");
            std::string line;
            int cores = 0;
            std::string model = "unknown CPU";
            while (std::getline (info, line))
            {
                if (line.rfind ("model name", 0) == 0 && line.find (':') != std::string::npos)
                {
                    model = line.substr (line.find (':') + 2);
                    ++cores;
                }
            }
            return model + " (" + std::to_string (cores) + " hardware threads)";
        }
    };

    Report report;

    double threadSeconds()
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
    }

    /** Smallest CPU time of `work` over the rounds, divided by the audio duration. */
    double cpuPerAudioSecond (const std::function<void()>& setUp, const std::function<void()>& work, double seconds)
    {
        std::vector<double> results;
        for (int round = 0; round < rounds; ++round)
        {
            setUp();
            const double start = threadSeconds();
            work();
            results.push_back ((threadSeconds() - start) / seconds);
        }
        return *std::min_element (results.begin(), results.end());
    }

    void processAll (FerrowaveAudioProcessor& processor, const juce::AudioBuffer<float>& input, int blockSize)
    {
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        for (int start = 0; start + blockSize <= input.getNumSamples(); start += blockSize)
        {
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, input, ch, start, blockSize);
            processor.processBlock (block, midi);
        }
    }

    double wholeProcessor (const juce::AudioBuffer<float>& input, int preparedBlock, int fedBlock, double seconds)
    {
        std::unique_ptr<FerrowaveAudioProcessor> processor;
        juce::AudioBuffer<float> slice (2, (int) (seconds * rate));
        for (int ch = 0; ch < 2; ++ch)
            slice.copyFrom (ch, 0, input, ch, 0, slice.getNumSamples());
        return cpuPerAudioSecond ([&]
                                  {
                                      processor = std::make_unique<FerrowaveAudioProcessor>();
                                      processor->prepareToPlay (rate, preparedBlock);
                                  },
                                  [&] { processAll (*processor, slice, fedBlock); }, seconds);
    }

    juce::AudioBuffer<float> midSide (const juce::AudioBuffer<float>& stereo)
    {
        juce::AudioBuffer<float> ms (2, stereo.getNumSamples());
        for (int i = 0; i < stereo.getNumSamples(); ++i)
        {
            const float l = stereo.getSample (0, i), r = stereo.getSample (1, i);
            ms.setSample (0, i, 0.5f * (l + r));
            ms.setSample (1, i, 0.5f * (l - r));
        }
        return ms;
    }

    /** What a host's automation does to one instance at the start of a block: one continuous
        parameter moves every block (release, a compression amount, a saturation amount and the
        two mixes in turn, each along a slow sine), a solo key toggles every second and bypass
        every five seconds. */
    void automate (FerrowaveAudioProcessor& processor, int blockIndex, int blockSize)
    {
        auto& parameters = processor.getParameters();
        const int continuous[] { param::release, param::compFirst + 3, param::satFirst + 5, param::compMix, param::satMix };
        const int which = continuous[(size_t) (blockIndex % (int) std::size (continuous))];
        const double seconds = (double) blockIndex * blockSize / rate;
        parameters[which]->setValueNotifyingHost ((float) (0.5 + 0.3 * std::sin (0.7 * seconds + which)));

        const auto everySeconds = [&] (double period)
        {
            const auto before = (long) ((double) (blockIndex - 1) * blockSize / rate / period);
            const auto now = (long) (seconds / period);
            return blockIndex > 0 && now != before ? (float) (now % 2) : -1.0f;
        };
        if (const float solo = everySeconds (1.0); solo >= 0.0f)
            parameters[param::soloFirst + 2]->setValueNotifyingHost (solo);
        if (const float bypass = everySeconds (5.0); bypass >= 0.0f)
            parameters[param::bypass]->setValueNotifyingHost (bypass);
    }

    /** Thread CPU time of every block of `input` through a freshly prepared processor under
        automation, in several rounds with the same input and automation. Thread CPU time leaves
        out preemption but not what other work on a shared machine does to caches and to the
        other hardware thread of the core; that only ever adds time, so each block's smallest
        time over the rounds is the cost of its own work, and the distribution of those shows the
        periodic work. The first round's own distribution is printed too. The first block after
        the preparation is reported apart. */
    void worstBlocks (const juce::AudioBuffer<float>& input, int blockSize)
    {
        const int count = input.getNumSamples() / blockSize;
        std::vector<double> fastest ((size_t) count, 1e9), firstRound;
        double preparation = 1e9;
        for (int round = 0; round < std::max (3, rounds); ++round)
        {
            FerrowaveAudioProcessor processor;
            const double prepareStart = threadSeconds();
            processor.prepareToPlay (rate, blockSize);
            preparation = std::min (preparation, threadSeconds() - prepareStart);

            juce::AudioBuffer<float> block (2, blockSize);
            juce::MidiBuffer midi;
            for (int b = 0; b < count; ++b)
            {
                for (int ch = 0; ch < 2; ++ch)
                    block.copyFrom (ch, 0, input, ch, b * blockSize, blockSize);
                const double start = threadSeconds();
                automate (processor, b, blockSize);
                processor.processBlock (block, midi);
                const double took = threadSeconds() - start;
                fastest[(size_t) b] = std::min (fastest[(size_t) b], took);
                if (round == 0)
                    firstRound.push_back (took);
            }
        }

        const double budget = 1e6 * blockSize / rate;
        const auto print = [&] (const char* what, const std::vector<double>& times)
        {
            std::vector<double> rest (times.begin() + 1, times.end());
            std::sort (rest.begin(), rest.end());
            const auto at = [&] (double quantile) { return 1e6 * rest[(size_t) (quantile * (double) (rest.size() - 1))]; };
            if (report.markdown)
            {
                char text[160];
                std::snprintf (text, sizeof text, "median %.1f, 99.9th pct. %.1f, max %.1f us (max/median %.2f; budget %.0f us)",
                               at (0.5), at (0.999), at (1.0), at (1.0) / at (0.5), budget);
                report.figure ("block " + std::to_string (blockSize) + ", " + what, text);
                return;
            }
            std::printf ("  block %-4d %-13s median %6.1f  p99 %6.1f  p99.9 %6.1f  max %6.1f us  (max/median %.2f; budget %.0f us)\n",
                         blockSize, what, at (0.5), at (0.99), at (0.999), at (1.0), at (1.0) / at (0.5), budget);
        };
        print ("each block's", fastest);
        print ("one round", firstRound);
        if (report.markdown)
        {
            report.figure ("block " + std::to_string (blockSize) + ", first block after preparation", format ("%.1f us", 1e6 * fastest.front()));
            return;
        }
        std::printf ("             first block after preparation %.1f us; preparation %.2f ms\n", 1e6 * fastest.front(), 1e3 * preparation);
    }

    /** CPU seconds per audio second of `count` instances, each on its own track, run one after
        the other on this thread block by block, as a host's single audio thread does: the
        smallest over the rounds, every round over the same seconds of the tracks, with the
        instances' state carrying on from the round before. */
    double instancesCost (const std::vector<juce::AudioBuffer<float>>& tracks, int count, int blockSize, double seconds)
    {
        std::vector<std::unique_ptr<FerrowaveAudioProcessor>> instances;
        for (int k = 0; k < count; ++k)
        {
            instances.push_back (std::make_unique<FerrowaveAudioProcessor>());
            instances.back()->prepareToPlay (rate, blockSize);
        }
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        const int blocks = (int) (seconds * rate) / blockSize;
        double best = 1e9;
        for (int round = 0; round < rounds; ++round)
        {
            const double start = threadSeconds();
            for (int b = 0; b < blocks; ++b)
                for (int k = 0; k < count; ++k)
                {
                    const auto& track = tracks[(size_t) k % tracks.size()];
                    for (int ch = 0; ch < 2; ++ch)
                        block.copyFrom (ch, 0, track, ch, b * blockSize, blockSize);
                    instances[(size_t) k]->processBlock (block, midi);
                }
            best = std::min (best, (threadSeconds() - start) / ((double) blocks * blockSize / rate));
        }
        return best;
    }

    size_t heapInUse()
    {
        const auto info = mallinfo2();
        return info.uordblks + info.hblkhd;
    }
}

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    std::setvbuf (stdout, nullptr, _IOLBF, 0);
    if (argc > 1 && std::string (argv[1]) == "--version")
    {
        std::printf ("ferrowave-bench %s\n", FERROWAVE_VERSION);
        return 0;
    }
    std::string command = "ferrowave-bench";
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        command += " " + argument;
        if (argument == "--markdown")
            report.markdown = true;
        else if (argument == "--help" || argument == "-h")
        {
            std::printf ("usage: ferrowave-bench [--markdown] [ROUNDS]\n"
                         "  ROUNDS       rounds per figure, the best counts (default 5)\n"
                         "  --markdown   print the figures as one Markdown table with the date, commit, CPU and command\n");
            return 0;
        }
        else
            rounds = std::max (1, std::atoi (argument.c_str()));
    }

    const auto music = demo::makeMusic (2, audioSeconds, rate);
    const auto ms = midSide (music);
    constexpr int block = 512;

    report.note ("Ferrowave benchmark: CPU seconds per second of 48 kHz stereo audio, default settings, best of %d rounds\n", rounds);

    report.heading ("Whole processor");
    for (const int size : { 64, 512, 2048 })
        report.figure ("block " + std::to_string (size), format ("%.4f", wholeProcessor (music, size, size, audioSeconds)));
    report.figure ("prepared for 4096, fed 64", format ("%.4f", wholeProcessor (music, 4096, 64, audioSeconds)));
    // Short: with some convolution engines this case costs many times real time.
    report.figure ("prepared for 4096, fed 1", format ("%.4f (0.1 s of audio)", wholeProcessor (music, 4096, 1, 0.1)));

    // Many users' processors stop short of AVX-512 (most desktop ones) or even of AVX2: the same
    // work through each version of the kernels this processor runs, newest first. The versions
    // compute the same samples; only the vector width differs. FFTW picks its own.
    report.heading ("Whole processor at block 512 by instruction set of the kernels");
    const auto supported = isa::supported();
    for (int level = (int) supported; level >= 0; --level)
    {
        isa::limitTo ((isa::Level) level);
        report.figure (isa::name ((isa::Level) level), format ("%.4f", wholeProcessor (music, 512, 512, audioSeconds)));
    }
    isa::limitTo (supported);

    // Stages, each run on its own over the same material as inside the processor, at block 512.
    std::array<juce::AudioBuffer<float>, numBands> bandSignals;
    {
        CrossoverSplitter splitter;
        splitter.prepare ({ rate, (juce::uint32) block, 2 });
        for (auto& b : bandSignals)
            b.setSize (2, ms.getNumSamples());
        juce::AudioBuffer<float> chunk (2, block);
        for (int start = 0; start + block <= ms.getNumSamples(); start += block)
        {
            for (int ch = 0; ch < 2; ++ch)
                chunk.copyFrom (ch, 0, ms, ch, start, block);
            splitter.process (chunk, 2, block);
            for (int band = 0; band < numBands; ++band)
                for (int ch = 0; ch < 2; ++ch)
                    bandSignals[(size_t) band].copyFrom (ch, start, splitter.getBand (band), ch, 0, block);
        }
    }

    const int blocks = ms.getNumSamples() / block;
    CrossoverSplitter splitter;
    const double splitterCost = cpuPerAudioSecond ([&] { splitter.prepare ({ rate, (juce::uint32) block, 2 }); },
                                                   [&]
                                                   {
                                                       juce::AudioBuffer<float> chunk (2, block);
                                                       for (int b = 0; b < blocks; ++b)
                                                       {
                                                           for (int ch = 0; ch < 2; ++ch)
                                                               chunk.copyFrom (ch, 0, ms, ch, b * block, block);
                                                           splitter.process (chunk, 2, block);
                                                       }
                                                   },
                                                   audioSeconds);

    constexpr std::array<float, numBands> compDefaults { 28, 40, 62, 70, 65, 65, 68, 52 };
    constexpr std::array<float, numBands> satDefaults { 85, 88, 15, 35, 80, 35, 40, 62 };
    std::unique_ptr<BandBank> bank;
    const auto prepareBands = [&]
    {
        bank = std::make_unique<BandBank>();
        for (int band = 0; band < numBands; ++band)
            testing::configureBand (*bank, band, rate, 2, block,
                                    { compDefaults[(size_t) band], satDefaults[(size_t) band], 52.6f, 1.8f, 25.0f, 25.0f });
    };
    // Each stage runs all eight bands of a block together, as the processor does.
    std::array<juce::AudioBuffer<float>, numBands> chunks;
    std::array<juce::AudioBuffer<float>*, numBands> chunkPointers {};
    const auto forEachBlock = [&] (const std::function<void()>& stage)
    {
        for (int band = 0; band < numBands; ++band)
        {
            chunks[(size_t) band].setSize (2, block);
            chunkPointers[(size_t) band] = &chunks[(size_t) band];
        }
        for (int b = 0; b < blocks; ++b)
        {
            for (int band = 0; band < numBands; ++band)
                for (int ch = 0; ch < 2; ++ch)
                    chunks[(size_t) band].copyFrom (ch, 0, bandSignals[(size_t) band], ch, b * block, block);
            stage();
        }
    };

    const double compressorCost = cpuPerAudioSecond (prepareBands, [&]
    {
        forEachBlock ([&] { BandStageAccess::compressors (*bank, chunkPointers.data(), block); });
    }, audioSeconds);

    const double saturatorCost = cpuPerAudioSecond (prepareBands, [&]
    {
        forEachBlock ([&] { BandStageAccess::saturators (*bank, chunkPointers.data(), block); });
    }, audioSeconds);

    const double bandChainCost = cpuPerAudioSecond (prepareBands, [&]
    {
        forEachBlock ([&] { bank->process (chunkPointers.data(), block); });
    }, audioSeconds);

    const double whole512 = wholeProcessor (music, block, block, audioSeconds);
    report.heading ("Stages at block 512 (each run alone)");
    report.figure ("splitter (8 bands, 2 channels)", format ("%.4f", splitterCost));
    report.figure ("compressors and gates", format ("%.4f", compressorCost));
    report.figure ("saturators with oversampling", format ("%.4f (incl. satMatch, delays, mix)", saturatorCost));
    report.figure ("matchers, meters, mixes", format ("%.4f (band chain minus the two above)",
                                                      std::max (0.0, bandChainCost - compressorCost - saturatorCost)));
    report.figure ("the rest (driver, output, dry)", format ("%.4f (whole minus splitter and band chains)",
                                                             std::max (0.0, whole512 - splitterCost - bandChainCost)));

    report.heading ("Preparation (wall time)");
    for (const double r : { 48000.0, 192000.0 })
    {
        FerrowaveAudioProcessor processor;
        const auto start = std::chrono::steady_clock::now();
        processor.prepareToPlay (r, 512);
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        report.figure (format ("%.0f Hz", r), format ("%.1f ms", took.count()));
    }

    report.heading ("CPU time per block over 60 s of music while a host automates");
    report.note ("(thread CPU time; \"each block's\": its smallest time over the rounds, \"one round\": the times of the first round)\n");
    {
        const auto longMusic = demo::makeMusic (2, 60.0, rate, 21);
        for (const int size : { 64, 512 })
            worstBlocks (longMusic, size);
    }

    report.heading ("Instances on one thread at block 512, each on its own track (CPU s per audio s)");
    {
        std::vector<juce::AudioBuffer<float>> tracks;
        for (int k = 0; k < 8; ++k)
            tracks.push_back (demo::makeMusic (2, 2.0, rate, 100 + k));
        const auto fits = [&tracks] (int count)
        {
            const double cost = instancesCost (tracks, count, 512, 2.0);
            report.note ("  %3d instances  %.3f%s\n", count, cost, cost < 0.7 ? "" : "   (over 70 % of real time)");
            if (count == 40 && report.markdown)
                report.figure ("40 instances", format ("%.3f", cost));
            return cost < 0.7;
        };
        // Steps of ten up to the first count over the limit, then steps of two from the last
        // count under it.
        int largest = 0;
        int count = 10;
        for (; count <= 200 && fits (count); count += 10)
            largest = count;
        for (int finer = largest + 2; finer < std::min (count, 201) && fits (finer); finer += 2)
            largest = finer;
        report.figure ("largest count under 70 % of real time", std::to_string (largest) + " (in steps of 2)");
    }

    {
        // Instances at one sample rate share what never changes (the splitter's spectra): the
        // first one holds it, each further one adds only its own state.
        constexpr double mebibyte = 1024.0 * 1024.0;
        const size_t before = heapInUse();
        auto first = std::make_unique<FerrowaveAudioProcessor>();
        first->prepareToPlay (48000.0, 512);
        const size_t afterFirst = heapInUse();
        auto second = std::make_unique<FerrowaveAudioProcessor>();
        second->prepareToPlay (48000.0, 512);
        report.heading ("Memory of an instance prepared at 48 kHz / 512 (heap)");
        report.figure ("the first instance", format ("%.1f MiB", (double) (afterFirst - before) / mebibyte));
        report.figure ("each further instance", format ("%.1f MiB", (double) (heapInUse() - afterFirst) / mebibyte));
    }

    if (report.markdown)
        report.printTable (command);
    return 0;
}
