#pragma once

#include "tests/clap/ClapHost.h"

#include <gtest/gtest.h>

#include <memory>

namespace ferrowave::testing
{

/** A test with Ferrowave.clap loaded. It fails when a plug-in broke a threading or lifecycle rule
    of the CLAP headers during the test, or logged misbehaviour, whatever the test itself checks:
    hosts made in the test body are gone by then, so their destruction is covered too. */
class ClapTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        takeRuleBreaks();
        ASSERT_TRUE (library.isLoaded()) << library.getError();
    }

    void TearDown() override
    {
        for (const auto& ruleBreak : takeRuleBreaks())
            ADD_FAILURE() << ruleBreak;
    }

    /** A new instance, created and initialised (check isReady()). */
    std::unique_ptr<ClapHost> makeHost() const { return std::make_unique<ClapHost> (library); }

    PluginLibrary library { clapPath() };
};

} // namespace ferrowave::testing
