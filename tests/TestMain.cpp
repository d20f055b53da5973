#include <JuceHeader.h>
#include <gtest/gtest.h>

#if JUCE_LINUX
namespace ferrowave::testing
{
    void ignoreXErrors(); // XErrors.cpp
}
#endif

// JUCE's message manager and GUI classes need an initialised JUCE runtime on the main thread.
int main (int argc, char** argv)
{
   #if JUCE_LINUX
    ferrowave::testing::ignoreXErrors();
   #endif
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
