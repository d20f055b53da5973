#pragma once

#include "processor/ParameterTable.h"

#include <vector>

namespace ferrowave
{

/** One parameter value recovered from a saved state, already clamped to the parameter's range. */
struct RestoredValue
{
    int index = -1;     // host index of the parameter (see param::)
    float value = 0.0f; // in the parameter's own units
};

/** Writes the values of the thirty parameters (the value tree state's "PARAMETERS" tree) as a
    binary block that a host keeps with its project. Message thread only. */
void writeState (juce::AudioProcessorValueTreeState& state, juce::MemoryBlock& destination);

/** Reads a block written by writeState, or anything else a host or a user hands over.

    A saved project can come from anywhere, so nothing here trusts the data: a block that is empty,
    truncated or of another format yields nothing, entries with unknown identifiers or values that
    are not finite numbers are skipped, and every value is clamped to its parameter's range.
    Identifiers that the block does not mention are simply absent from the result. */
std::vector<RestoredValue> readState (const void* data, int sizeInBytes);

} // namespace ferrowave
