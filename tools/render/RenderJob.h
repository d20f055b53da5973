#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <optional>

class FerrowaveAudioProcessor;

namespace ferrowave::render
{

/** What the command line asks for. */
struct RenderOptions
{
    juce::File input, output;
    std::vector<std::pair<int, float>> settings; // parameter index, value in the parameter's units
    bool bypass = false;
    int blockSize = 512;
    bool compensateLatency = true;
    bool floatOutput = false;
    bool quiet = false;
    bool listParameters = false;
    bool help = false;
    bool version = false;
};

/** Parses the arguments (without the program name). Returns the options, or fills `error` with a
    one-line message and returns nothing. */
std::optional<RenderOptions> parseArguments (const juce::StringArray& arguments, juce::String& error);

/** Parses one "--set ID=VALUE" assignment: a known identifier, and a value in the parameter's
    own units within its range (two-state parameters also take on/off/true/false). */
std::optional<std::pair<int, float>> parseSetting (const juce::String& assignment, juce::String& error);

/** The figures printed after a render. */
struct RenderSummary
{
    double sampleRate = 0.0;
    int channels = 0;
    juce::int64 numSamples = 0;
    int latencySamples = 0;
    float inputLoudness = -200.0f, outputLoudness = -200.0f;
    float peak = 0.0f;
    double seconds = 0.0;
};

/** Called after every processed block with the processor and the number of input samples done. */
using BlockObserver = std::function<void (const FerrowaveAudioProcessor&, juce::int64 samplesDone, juce::int64 total)>;

/** Runs the processor over the input file as a host would and writes the output file. The output
    is written to a temporary file beside the target and renamed at the end, so a failed render
    never leaves a partial file. Returns an empty string on success, else a one-line message. */
juce::String renderFile (const RenderOptions& options, RenderSummary& summary, const BlockObserver& observer = {});

/** The whole command: parsing, --help, --list-parameters, rendering, progress and summary.
    Returns the process exit code. */
int runCommandLine (const juce::StringArray& arguments, std::ostream& out, std::ostream& err, bool errIsTerminal);

/** The help text, listing every option. */
juce::String helpText();

/** The thirty parameters with ranges, defaults and value texts, one per line. */
juce::String parameterListing();

} // namespace ferrowave::render
