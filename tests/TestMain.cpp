#include <JuceHeader.h>
#include <gtest/gtest.h>

// JUCE's message manager and GUI classes need an initialised JUCE runtime on the main thread.
int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
