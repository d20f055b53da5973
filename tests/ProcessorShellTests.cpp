/*
 * Checks the processor's fixed identity, which bus layouts it accepts, and how the solo, bypass
 * and controls parameters reach its atomic flags. Each test builds its own processor. Parameters
 * are set through the parameter tree in their own units, and the flags are then read back
 * directly.
 */
#include "processor/FerrowaveAudioProcessor.h"
#include "tests/ProcessorTestUtils.h"

#include <gtest/gtest.h>

using namespace ferrowave;
using namespace ferrowave::testing;

namespace
{

    // Copies every band's solo flag into plain ints, so a whole state compares with one EXPECT_EQ
    // and prints in full on failure.
    std::array<int, numBands> soloFlags (const FerrowaveAudioProcessor& processor)
    {
        std::array<int, numBands> flags {};
        for (size_t band = 0; band < flags.size(); ++band)
            flags[band] = processor.soloFlags[band].load();
        return flags;
    }
}

TEST (ProcessorShell, Identity)
{
    FerrowaveAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "Ferrowave");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "Default");
    EXPECT_EQ (processor.getBypassParameter(), nullptr);

    // The processor has a single program, and renaming it is expected to leave its name "Default".
    processor.setCurrentProgram (0);
    processor.changeProgramName (0, "Renamed");
    EXPECT_EQ (processor.getProgramName (0), "Default");

    // ASSERT rather than EXPECT, because the getBus calls below index bus 0 on each side.
    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (processor.getMainBusNumOutputChannels(), 2);
}

TEST (ProcessorShell, AcceptsOnlyMonoToMonoAndStereoToStereo)
{
    using Set = juce::AudioChannelSet;
    // Each case pairs an input set with an output set and says whether it should be accepted: only
    // matching mono or matching stereo passes.
    struct Case { Set in; Set out; bool accepted; };
    const Case cases[] = {
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::createLCR(), Set::createLCR(), false },
        { Set::quadraphonic(), Set::quadraphonic(), false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::disabled(), Set::disabled(), false },
        { Set::disabled(), Set::stereo(), false },
    };

    FerrowaveAudioProcessor processor;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }

    // A layout with an input bus but no output bus at all must be refused as well.
    juce::AudioProcessor::BusesLayout noOutput;
    noOutput.inputBuses.add (Set::stereo());
    EXPECT_FALSE (processor.checkBusesLayoutSupported (noOutput));
}

TEST (ProcessorShell, SoloChangesOnlyItsOwnFlag)
{
    FerrowaveAudioProcessor processor;
    setParameter (processor, "soloC", 1.0f);
    // The array is in band order A to H, so soloC sets only index 2.
    EXPECT_EQ (soloFlags (processor), (std::array<int, numBands> { 0, 0, 1, 0, 0, 0, 0, 0 }));

    // H is switched on before C is switched off, so clearing C must leave index 7 set and nothing
    // else.
    setParameter (processor, "soloH", 1.0f);
    setParameter (processor, "soloC", 0.0f);
    EXPECT_EQ (soloFlags (processor), (std::array<int, numBands> { 0, 0, 0, 0, 0, 0, 0, 1 }));
}

TEST (ProcessorShell, BypassTogglesProcessingEnabled)
{
    FerrowaveAudioProcessor processor;
    // Processing starts enabled. Bypass at 1 clears the flag, and bypass at 0 sets it again.
    EXPECT_EQ (processor.processingEnabled.load(), 1);
    setParameter (processor, "bypass", 1.0f);
    EXPECT_EQ (processor.processingEnabled.load(), 0);
    setParameter (processor, "bypass", 0.0f);
    EXPECT_EQ (processor.processingEnabled.load(), 1);
}

// "controls" only switches the editor's view: no solo, no bypass and no band setting moves,
// also once a block has run.
TEST (ProcessorShell, ControlsChangesNothingInTheProcessor)
{
    FerrowaveAudioProcessor processor;
    // Preparing, soloing B, bypassing and running one empty block moves the state away from its
    // defaults and runs the start-of-block work first. A reset caused by controls would then show
    // in the comparison.
    processor.prepareToPlay (48000.0, 512);
    setParameter (processor, "soloB", 1.0f);
    setParameter (processor, "bypass", 1.0f);
    processEmptyBlock (processor);

    // Band 3 (D) stands in for the band state. The lambda rereads the atomics on each call, so it
    // takes one snapshot before controls is switched and one after.
    const auto& d = processor.getBand (3);
    const auto bandSettings = [&d]
    {
        return std::array<float, 7> { d.settings.requestedCompAmountDb.load(), d.settings.requestedSatThresholdDb.load(), d.settings.releaseCoeff.load(), d.settings.gateThresholdDb.load(),
                                      d.settings.compMix.load(), d.settings.satMix.load(), d.running.refLevelDb[0] };
    };
    const auto soloBefore = soloFlags (processor);
    const auto bandBefore = bandSettings();
    setParameter (processor, "controls", 1.0f);
    processEmptyBlock (processor);
    EXPECT_EQ (soloFlags (processor), soloBefore);
    // Bypass was set to 1 above, so the flag must still read 0 after controls is switched.
    EXPECT_EQ (processor.processingEnabled.load(), 0);
    EXPECT_EQ (bandSettings(), bandBefore);
}
