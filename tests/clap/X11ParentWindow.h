#pragma once

namespace ferrowave::testing
{

/** A top-level window of the host's own on the X display ($DISPLAY), on a connection of its own,
    for the plug-in's editor to embed in. Xlib stays inside the .cpp: its macros (None, Status,
    ...) clash with the names of the CLAP headers and of JUCE. */
class X11ParentWindow
{
public:
    X11ParentWindow (int width, int height);
    ~X11ParentWindow();

    X11ParentWindow (const X11ParentWindow&) = delete;
    X11ParentWindow& operator= (const X11ParentWindow&) = delete;

    /** True when the display opened and the window is mapped. */
    bool isOpen() const noexcept { return window != 0; }

    /** The X window id (what clap_window.x11 carries). */
    unsigned long getId() const noexcept { return window; }

    /** How many windows have been put inside this one. */
    int countChildren() const;

    /** The number of distinct colours over the window's top-left `width` x `height`, sampled
        on a grid and counted up to `limit`: 1 while only the window's own background shows. */
    int countColours (int width, int height, int limit) const;

private:
    void* display = nullptr; // Display*
    unsigned long window = 0;
};

} // namespace ferrowave::testing
