#pragma once

#include <clap/clap.h>

#include <cstdint>

namespace ferrowave::testing
{

/** A top-level window of the host's own for the plug-in's editor to embed in: on Linux an X11
    window on a connection of its own to $DISPLAY, on Windows a Win32 window of this thread. The
    platform's window system stays inside the .cpp files: Xlib's macros (None, Status, ...) and
    windows.h clash with the names of the CLAP headers and of JUCE. */
class HostParentWindow
{
public:
    /** The clap.gui window API of this platform. */
    static const char* api() noexcept;

    HostParentWindow (int width, int height);
    ~HostParentWindow();

    HostParentWindow (const HostParentWindow&) = delete;
    HostParentWindow& operator= (const HostParentWindow&) = delete;

    /** True when the window exists and is shown. */
    bool isOpen() const noexcept { return window != 0; }

    /** The window as clap.gui's set_parent takes it. */
    clap_window clapWindow() const noexcept;

    /** How many windows have been put inside this one. */
    int countChildren() const;

    /** The number of distinct colours over the window's top-left `width` x `height`, sampled
        on a grid and counted up to `limit`: 1 while only the window's own background shows. */
    int countColours (int width, int height, int limit) const;

private:
    void* display = nullptr; // X11: the Display*
    std::uintptr_t window = 0;
};

} // namespace ferrowave::testing
