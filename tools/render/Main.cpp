/*
 * Entry point: starts the JUCE runtime, hands the arguments after the program name to the render
 * command, and returns its exit code.
 */
#include "tools/render/RenderJob.h"

#include <juce_events/juce_events.h>

#include <iostream>
#include <unistd.h>

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));
    return ferrowave::render::runCommandLine (arguments, std::cout, std::cerr, isatty (STDERR_FILENO) != 0);
}
