// The editor through clap.gui as a host embeds it: in a window of the host's own (X11 on Linux,
// Win32 on Windows), the plug-in's event loop driven by the host's timers on Linux and by the
// thread's message queue on Windows. Needs an X display (the tests run under xvfb-run, the
// Windows ones under Wine in it); without one the tests are skipped.

#include "editor/EditorLayout.h"
#include "tests/clap/ClapFixture.h"
#include "tests/clap/HostParentWindow.h"

#include <cstdlib>

using namespace ferrowave::testing;

namespace
{
   #ifdef _WIN32
    constexpr bool runsOnWindows = true;
   #else
    constexpr bool runsOnWindows = false;
   #endif

    class ClapEditor : public ClapTest
    {
    protected:
        void SetUp() override
        {
            if (std::getenv ("DISPLAY") == nullptr && ! runsOnWindows)
                GTEST_SKIP() << "no X display: the editor needs one (the tests run under xvfb-run)";
            ClapTest::SetUp();
            if (HasFatalFailure())
                return;
            host = makeHost();
            ASSERT_TRUE (host->isReady());
            gui = host->extension<clap_plugin_gui> (CLAP_EXT_GUI);
            ASSERT_NE (gui, nullptr);
            plugin = host->getPlugin();
        }

        void TearDown() override
        {
            host.reset();
            ClapTest::TearDown();
        }

        std::unique_ptr<ClapHost> host;
        const clap_plugin_gui* gui = nullptr;
        const clap_plugin* plugin = nullptr;
    };

    // Once its editor has drawn its pictures, a window shows many colours; before, one.
    constexpr int paintedColours = 16;
}

TEST_F (ClapEditor, OpensInTheHostsWindowAndCloses)
{
    EXPECT_TRUE (gui->is_api_supported (plugin, HostParentWindow::api(), false));
    ASSERT_TRUE (gui->create (plugin, HostParentWindow::api(), false));
    gui->set_scale (plugin, 1.0); // may be refused: a host goes on with the editor's own size

    uint32_t width = 0, height = 0;
    ASSERT_TRUE (gui->get_size (plugin, &width, &height));
    EXPECT_EQ (width, (uint32_t) ferrowave::layout::windowWidth);
    EXPECT_EQ (height, (uint32_t) ferrowave::layout::windowHeight);

    clap_gui_resize_hints hints {};
    if (gui->can_resize (plugin))
    {
        EXPECT_TRUE (gui->get_resize_hints (plugin, &hints));
        uint32_t newWidth = width + 100, newHeight = height + 60;
        ASSERT_TRUE (gui->adjust_size (plugin, &newWidth, &newHeight));
        EXPECT_TRUE (gui->set_size (plugin, newWidth, newHeight));
        ASSERT_TRUE (gui->get_size (plugin, &width, &height));
        EXPECT_EQ (width, newWidth);
        EXPECT_EQ (height, newHeight);
    }
    else if (gui->get_resize_hints (plugin, &hints))
    {
        // A fixed-size editor: the host never calls set_size, and hints may only confirm it.
        EXPECT_FALSE (hints.can_resize_horizontally || hints.can_resize_vertically);
    }

    HostParentWindow window ((int) width, (int) height);
    ASSERT_TRUE (window.isOpen()) << "cannot open a window of the host's own";
    EXPECT_EQ (window.countColours ((int) width, (int) height, paintedColours), 1);

    const auto parent = window.clapWindow();
    ASSERT_TRUE (gui->set_parent (plugin, &parent));
    EXPECT_TRUE (gui->show (plugin));
    EXPECT_TRUE (host->pumpUntil ([&] { return window.countChildren() == 1; })) << "the editor's window should be inside the host's";

    // On Linux the plug-in runs its event loop (painting, its editor's timers) from the host's
    // timers and file descriptors: the editor paints only if the host calls them.
    if (! runsOnWindows)
    {
        EXPECT_GT (host->registeredTimerCount(), 0u) << "the plug-in registered no timer";
    }
    EXPECT_TRUE (host->pumpUntil ([&] { return window.countColours ((int) width, (int) height, paintedColours) >= paintedColours; }))
        << "the editor never painted into the host's window";
    if (! runsOnWindows)
    {
        EXPECT_GT (host->calls.timerCalls.load() + host->calls.fdCalls.load(), 0);
    }

    // The wrapper's hide() does nothing (it answers false): a host hides its own window anyway.
    gui->hide (plugin);
    gui->destroy (plugin);
    EXPECT_TRUE (host->pumpUntil ([&] { return window.countChildren() == 0; })) << "the editor's window should go with the editor";
}

// A host on a high-density screen scales the editor: its size grows by the factor, and the plug-in
// asks the host for the room.
TEST_F (ClapEditor, GrowsWithTheHostsScale)
{
    ASSERT_TRUE (gui->create (plugin, HostParentWindow::api(), false));
    if (! gui->set_scale (plugin, 2.0))
    {
        gui->destroy (plugin);
        GTEST_SKIP() << "the editor does not scale";
    }

    uint32_t width = 0, height = 0;
    ASSERT_TRUE (gui->get_size (plugin, &width, &height));
    EXPECT_EQ (width, 2u * (uint32_t) ferrowave::layout::windowWidth);
    EXPECT_EQ (height, 2u * (uint32_t) ferrowave::layout::windowHeight);
    if (host->calls.resizeRequests.load() > 0)
    {
        EXPECT_EQ (host->calls.requestedWidth.load(), width);
        EXPECT_EQ (host->calls.requestedHeight.load(), height);
    }
    gui->destroy (plugin);
}
