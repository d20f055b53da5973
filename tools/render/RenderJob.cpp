/*
 * Renders audio offline from the command line. Arguments are parsed into RenderOptions, and each
 * --set assignment is checked against the parameter table. The input file is then streamed block
 * by block through a new FerrowaveAudioProcessor into a WAV writer. runCommandLine ties this
 * together: a parse error exits with 2, while help, version and the parameter listing exit early
 * with 0. A render failure exits with 1, and a success prints a summary. renderFile reports
 * failure as a non-empty message, and the BlockObserver it calls after each block drives a
 * progress bar on stderr.
 */
#include "tools/render/RenderJob.h"

#include "processor/FerrowaveAudioProcessor.h"
#include "processor/NumberParsing.h"

#include <cmath>
#include <ostream>

namespace ferrowave::render
{

namespace
{
    // Whole values print with no decimals and others with one, so a range reads "20 to 100" or
    // "0.5 to 10".
    juce::String formatNumber (float value)
    {
        return juce::String (value, value == std::round (value) ? 0 : 1);
    }

    /** The audio file formats the renderer reads; the first is also what it writes. */
    void registerFormats (juce::AudioFormatManager& formats)
    {
        // The second argument makes WAV the manager's default format; AIFF and FLAC are registered
        // for reading only.
        formats.registerFormat (new juce::WavAudioFormat(), true);
        formats.registerFormat (new juce::AiffAudioFormat(), false);
        formats.registerFormat (new juce::FlacAudioFormat(), false);
    }

    // index is a position in parameterTable() and value is in the parameter's own units;
    // convertTo0to1 maps it to the normalised value setValueNotifyingHost takes. The returned
    // pointer is dereferenced, so the table's id must be registered in valueTreeState.
    void setParameter (FerrowaveAudioProcessor& processor, int index, float value)
    {
        auto* parameter = processor.valueTreeState.getParameter (parameterTable()[(size_t) index].id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }
}

std::optional<std::pair<int, float>> parseSetting (const juce::String& assignment, juce::String& error)
{
    const int equals = assignment.indexOfChar ('=');
    // indexOfChar gives -1 when there is no '=' and 0 for an empty identifier such as "=5", so
    // both are refused here.
    if (equals <= 0)
    {
        error = "--set needs ID=VALUE, got '" + assignment + "'";
        return std::nullopt;
    }

    // Splitting is at the first '=' and both sides are trimmed, so "compA = 60" parses like
    // "compA=60".
    const auto id = assignment.substring (0, equals).trim();
    const auto valueText = assignment.substring (equals + 1).trim();
    const int index = parameterIndex (id);
    if (index < 0)
    {
        error = "unknown parameter '" + id + "' (--list-parameters shows them)";
        return std::nullopt;
    }

    const auto& info = parameterTable()[(size_t) index];
    // Switch words are compared in lower case, so "ON" and "Yes" work too; the result is always
    // exactly 1.0 or 0.0.
    if (info.isToggle())
    {
        const auto word = valueText.toLowerCase();
        if (word == "1" || word == "on" || word == "true" || word == "yes")
            return std::make_pair (index, 1.0f);
        if (word == "0" || word == "off" || word == "false" || word == "no")
            return std::make_pair (index, 0.0f);
        error = "value '" + valueText + "' for " + id + " is not a switch value (on/off, 1/0, true/false)";
        return std::nullopt;
    }

    double value = 0.0;
    if (! parseFiniteNumber (valueText, value))
    {
        error = "value '" + valueText + "' for " + id + " is not a number";
        return std::nullopt;
    }
    // The range is inclusive and checked on the double before narrowing to float: for a parameter
    // from 0 to 100, 100 passes and 100.5 fails.
    if (value < info.start || value > info.end)
    {
        error = "value " + valueText + " for " + id + " is out of range (" + formatNumber (info.start) + " to "
                + formatNumber (info.end) + ")";
        return std::nullopt;
    }
    return std::make_pair (index, (float) value);
}

std::optional<RenderOptions> parseArguments (const juce::StringArray& arguments, juce::String& error)
{
    RenderOptions options;
    juce::StringArray positional;

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];
        // The lambda advances i past the value it consumes, so the loop does not see that value
        // again; when the option is the last argument it sets an error such as "--block needs a
        // value".
        const auto needValue = [&] () -> std::optional<juce::String>
        {
            if (i + 1 < arguments.size())
                return arguments[++i];
            error = argument + " needs a value";
            return std::nullopt;
        };

        if (argument == "--help" || argument == "-h")
            options.help = true;
        else if (argument == "--version")
            options.version = true;
        else if (argument == "--list-parameters")
            options.listParameters = true;
        else if (argument == "--bypass")
            options.bypass = true;
        else if (argument == "--no-latency-compensation")
            options.compensateLatency = false;
        else if (argument == "--float")
            options.floatOutput = true;
        else if (argument == "--quiet" || argument == "-q")
            options.quiet = true;
        else if (argument == "--set" || argument.startsWith ("--set="))
        {
            // For "--set=compA=60", fromFirstOccurrenceOf drops only up to the first '=', leaving
            // "compA=60" for parseSetting.
            const auto assignment = argument == "--set" ? needValue() : std::optional<juce::String> (argument.fromFirstOccurrenceOf ("=", false, false));
            if (! assignment)
                return std::nullopt;
            const auto setting = parseSetting (*assignment, error);
            if (! setting)
                return std::nullopt;
            options.settings.push_back (*setting);
        }
        else if (argument == "--block" || argument.startsWith ("--block="))
        {
            const auto text = argument == "--block" ? needValue() : std::optional<juce::String> (argument.fromFirstOccurrenceOf ("=", false, false));
            if (! text)
                return std::nullopt;
            double value = 0.0;
            // The value must be a whole number from 1 to 65536. For example, "512" and "512.0"
            // pass, while "0", "1.5" and "70000" are refused.
            if (! parseFiniteNumber (*text, value) || value != std::floor (value) || value < 1 || value > 65536)
            {
                error = "--block takes a whole number of samples from 1 to 65536, got '" + *text + "'";
                return std::nullopt;
            }
            options.blockSize = (int) value;
        }
        else if (argument.startsWith ("-") && argument.length() > 1)
        {
            error = "unknown option '" + argument + "' (--help lists them)";
            return std::nullopt;
        }
        else
            positional.add (argument);
    }

    // Help, version and the listing need no files, but an error in any argument still fails the
    // parse before this point.
    if (options.help || options.version || options.listParameters)
        return options;

    if (positional.size() != 2)
    {
        error = "expected an input and an output file (--help shows the usage)";
        return std::nullopt;
    }
    // Relative names are resolved against the working directory; getChildFile keeps absolute paths
    // as they are.
    options.input = juce::File::getCurrentWorkingDirectory().getChildFile (positional[0]);
    options.output = juce::File::getCurrentWorkingDirectory().getChildFile (positional[1]);
    return options;
}

juce::String renderFile (const RenderOptions& options, RenderSummary& summary, const BlockObserver& observer)
{
    if (! options.input.existsAsFile())
        return "cannot read input file " + options.input.getFullPathName() + ": no such file";
    // Comparing link targets as well as paths also refuses an output that is a symbolic link to
    // the input.
    if (options.output == options.input || options.output.getLinkedTarget() == options.input.getLinkedTarget())
        return "the output file is the input file: " + options.output.getFullPathName();
    if (options.output.isDirectory())
        return "the output path is a folder: " + options.output.getFullPathName();

    juce::AudioFormatManager formats;
    registerFormats (formats);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (options.input));
    if (reader == nullptr)
    {
        // Read access is only checked to word the message once the reader has failed.
        if (! options.input.hasReadAccess())
            return "cannot read input file " + options.input.getFullPathName() + ": permission denied";
        return "unsupported or unreadable audio file " + options.input.getFullPathName() + " (WAV, AIFF and FLAC are supported)";
    }

    const int channels = (int) reader->numChannels;
    if (channels != 1 && channels != 2)
        return "the input has " + juce::String (channels) + " channels; only mono and stereo files are supported";
    if (reader->sampleRate < 1.0)
        return "the input has no valid sample rate";

    FerrowaveAudioProcessor processor;
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    // Input and output buses get the same mono or stereo set as the file, so the processor's
    // channel count matches the buffer.
    processor.setBusesLayout (layout);
    // Settings are applied before preparation, in command-line order, so a later --set of the same
    // parameter wins.
    for (const auto& [index, value] : options.settings)
        setParameter (processor, index, value);
    // --bypass is applied after all settings, so it overrides any --set of the bypass parameter.
    if (options.bypass)
        setParameter (processor, param::bypass, 1.0f);

    // Non-realtime mode, rate and block size are all set before prepareToPlay, and the latency is
    // read only afterwards.
    processor.setNonRealtime (true);
    processor.setRateAndBufferSizeDetails (reader->sampleRate, options.blockSize);
    processor.prepareToPlay (reader->sampleRate, options.blockSize);
    const int latency = processor.getLatencySamples();

    // Written beside the target and renamed at the end: a failed render leaves no partial file.
    juce::TemporaryFile temporary (options.output);
    auto stream = temporary.getFile().createOutputStream();
    if (stream == nullptr || stream->failedToOpen())
        return "cannot write the output file " + options.output.getFullPathName();

    // With --float the output is 32-bit; otherwise the input's depth is kept within 8 to 32. For
    // example, a 24-bit FLAC gives a 24-bit WAV.
    const int bitsPerSample = options.floatOutput ? 32 : juce::jlimit (8, 32, (int) reader->bitsPerSample);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), reader->sampleRate, (unsigned int) channels,
                                                                          bitsPerSample, {}, 0));
    if (writer == nullptr)
        return "cannot write a WAV file with " + juce::String (bitsPerSample) + " bits per sample";
    // The stream is released only after createWriterFor succeeded; had it failed, the unique_ptr
    // would still free it.
    stream.release(); // the writer owns it now

    const juce::int64 total = reader->lengthInSamples;
    const juce::int64 toSkip = options.compensateLatency ? latency : 0;
    const juce::int64 outputLength = total; // a host renders as many samples as it feeds
    juce::AudioBuffer<float> buffer (channels, options.blockSize);
    juce::MidiBuffer midi;
    juce::int64 readPosition = 0, produced = 0, written = 0;
    float peak = 0.0f;
    const auto started = juce::Time::getMillisecondCounterHiRes();

    // With compensation the first `latency` output samples (the delay) are dropped and the same
    // number of silent samples flushes the tail, so the output lines up with the input.
    while (written < outputLength)
    {
        // Every pass processes a full block, even after the file runs out. The zeros that pad the
        // buffer then flush the processor's delayed tail.
        const int n = options.blockSize;
        const auto available = std::max<juce::int64> (0, total - readPosition);
        const int fromFile = (int) std::min<juce::int64> (n, available);
        // Clearing first makes the unread part of a short last block, and every block past the
        // end, silent.
        buffer.clear();
        if (fromFile > 0 && ! reader->read (&buffer, 0, fromFile, readPosition, true, true))
            return "reading the input failed at sample " + juce::String (readPosition);
        readPosition += fromFile;

        processor.processBlock (buffer, midi);

        // skip is the part of this block that still belongs to the latency. For a latency of 700
        // and a block of 512, block 1 skips 512 and keeps nothing, block 2 skips 188, and later
        // blocks skip 0.
        const int skip = (int) juce::jlimit<juce::int64> (0, n, toSkip - produced);
        produced += n;
        // keep stops at the input length, which ends the loop. Continuing with a total of 1000:
        // after block 2, 324 samples are written; block 3 adds 512 for 836; block 4 keeps only 164
        // and reaches 1000.
        const int keep = (int) std::min<juce::int64> (n - skip, outputLength - written);
        if (keep > 0)
        {
            // The peak covers only the samples that are written, not the dropped latency.
            for (int ch = 0; ch < channels; ++ch)
                peak = std::max (peak, buffer.getMagnitude (ch, skip, keep));
            // The view refers to the buffer's channel data starting at skip, without copying it.
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), channels, skip, keep);
            if (! writer->writeFromAudioSampleBuffer (view, 0, keep))
                return "writing the output file failed";
            written += keep;
        }

        // readPosition stops at total once the file is consumed, so the flush blocks report the
        // render as fully done.
        if (observer)
            observer (processor, std::min (readPosition, total), total);
    }

    // Destroying the writer finishes and closes the WAV file before the temporary file replaces
    // the target.
    writer.reset();
    if (! temporary.overwriteTargetFileWithTemporary())
        return "cannot write the output file " + options.output.getFullPathName();

    summary.sampleRate = reader->sampleRate;
    summary.channels = channels;
    summary.numSamples = total;
    summary.latencySamples = latency;
    // Loudness comes from the processor's own output matcher, read once the last block is done.
    summary.inputLoudness = processor.outputMatcher.inputLoudness.load();
    summary.outputLoudness = processor.outputMatcher.outputLoudness.load();
    summary.peak = peak;
    // Timing starts after preparation and opening the output, so setup is not counted, but the
    // final rename is.
    summary.seconds = (juce::Time::getMillisecondCounterHiRes() - started) * 0.001;
    return {};
}

juce::String helpText()
{
    // The defaults quoted here, such as block 512, must be kept in step with RenderOptions.
    return "Usage: ferrowave-render [options] INPUT OUTPUT\n"
           "\n"
           "Runs Ferrowave over an audio file offline, as a host would, and writes the result as WAV.\n"
           "INPUT may be WAV, AIFF or FLAC, mono or stereo. OUTPUT has the input's sample rate,\n"
           "channel count and bit depth, and by default the same length, aligned sample for sample.\n"
           "\n"
           "Options:\n"
           "  --set ID=VALUE             set a parameter in its own units (repeatable), e.g.\n"
           "                             --set compA=60 --set release=120 --set soloD=on\n"
           "  --bypass                   render with the plug-in's bypass switched on\n"
           "  --block N                  block size in samples (default 512)\n"
           "  --no-latency-compensation  keep the host's view: output delayed by the latency\n"
           "  --float                    write 32-bit floating-point samples\n"
           "  --quiet, -q                no progress bar\n"
           "  --list-parameters          list the thirty parameters with ranges and defaults\n"
           "  --version                  the version of Ferrowave\n"
           "  --help, -h                 this text\n"
           "\n"
           "After a render a summary gives the sample rate, the latency, the input and output\n"
           "loudness as the plug-in measures them, the peak, the time taken and the real-time factor.\n";
}

juce::String parameterListing()
{
    juce::String text;
    // A processor is built only so each parameter can format its own value texts.
    FerrowaveAudioProcessor processor;
    for (const auto& info : parameterTable())
    {
        auto* parameter = processor.valueTreeState.getParameter (info.id);
        // The texts at normalised 0 and 1 show both ends of the range as the parameter displays
        // them.
        const auto texts = parameter->getText (0.0f, 64) + " .. " + parameter->getText (1.0f, 64);
        text << info.id.paddedRight (' ', 10) << info.name.paddedRight (' ', 16)
             << (info.isToggle() ? juce::String ("off/on") : formatNumber (info.start) + " to " + formatNumber (info.end)).paddedRight (' ', 12)
             << "default " << parameter->getText (parameter->getDefaultValue(), 64).paddedRight (' ', 9)
             << "(" << texts << ")\n";
    }
    return text;
}

int runCommandLine (const juce::StringArray& arguments, std::ostream& out, std::ostream& err, bool errIsTerminal)
{
    juce::String error;
    const auto options = parseArguments (arguments, error);
    if (! options)
    {
        err << "ferrowave-render: error: " << error << std::endl;
        return 2;
    }
    if (options->help)
    {
        out << helpText() << std::flush;
        return 0;
    }
    if (options->version)
    {
        out << "ferrowave-render " << FERROWAVE_VERSION << std::endl;
        return 0;
    }
    if (options->listParameters)
    {
        out << parameterListing() << std::flush;
        return 0;
    }

    // The bar is drawn only when not quiet and stderr is a terminal, so redirected output gets no
    // carriage-return lines.
    const bool showProgress = ! options->quiet && errIsTerminal;
    int lastPercent = -1;
    // lastPercent is captured by reference: it lets the bar redraw only on change, and later it
    // tells whether a bar was drawn at all.
    const BlockObserver progress = [&] (const FerrowaveAudioProcessor& processor, juce::int64 done, juce::int64 total)
    {
        // Only files longer than a few seconds get a bar.
        if (! showProgress || total < (juce::int64) (5.0 * processor.getSampleRate()))
            return;
        // For example, 120000 of 480000 samples done gives 25 percent, which fills 10 of the 40
        // cells.
        const int percent = (int) (100 * done / std::max<juce::int64> (1, total));
        if (percent == lastPercent)
            return;
        lastPercent = percent;
        const int filled = percent * 40 / 100;
        err << "\r[" << std::string ((size_t) filled, '#') << std::string ((size_t) (40 - filled), '.') << "] " << percent << "%" << std::flush;
    };

    RenderSummary summary;
    error = renderFile (*options, summary, progress);
    // A drawn bar leaves the cursor mid-line, so a newline is written before the error or summary.
    if (lastPercent >= 0)
        err << std::endl;
    if (error.isNotEmpty())
    {
        err << "ferrowave-render: error: " << error << std::endl;
        return 1;
    }

    // The peak is printed with a floor of -200 dBFS for silence, and the real-time divisor is kept
    // at least 1e-9 seconds so a zero time cannot divide by zero.
    const double audioSeconds = (double) summary.numSamples / summary.sampleRate;
    out << "Rendered " << options->output.getFullPathName() << "\n"
        << "  sample rate      " << summary.sampleRate << " Hz, " << summary.channels << (summary.channels == 1 ? " channel" : " channels") << "\n"
        << "  length           " << juce::String (audioSeconds, 2) << " s\n"
        << "  latency          " << summary.latencySamples << " samples"
        << (options->compensateLatency ? " (compensated)" : " (not compensated)") << "\n"
        << "  input loudness   " << juce::String (summary.inputLoudness, 1) << " LUFS\n"
        << "  output loudness  " << juce::String (summary.outputLoudness, 1) << " LUFS\n"
        << "  peak             " << juce::String (juce::Decibels::gainToDecibels (summary.peak, -200.0f), 2) << " dBFS\n"
        << "  time             " << juce::String (summary.seconds, 2) << " s ("
        << juce::String (audioSeconds / std::max (summary.seconds, 1e-9), 1) << "x real time)" << std::endl;
    return 0;
}

} // namespace ferrowave::render
