/*
 * Gives a test host an X11 top-level window with a magenta background for a plug-in editor to
 * embed in, on a Display connection of its own. The constructor opens the connection, creates and
 * maps the window under the root, and the destructor destroys the window before closing the
 * connection. countChildren asks XQueryTree and countColours reads the area as an image and
 * samples it on a 4-pixel grid. If no display opens, window stays 0 and the queries return 0.
 */
#include "tests/clap/HostParentWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <set>

namespace ferrowave::testing
{

namespace
{
    Display* displayOf (void* display) { return static_cast<Display*> (display); }
}

const char* HostParentWindow::api() noexcept { return CLAP_WINDOW_API_X11; }

clap_window HostParentWindow::clapWindow() const noexcept
{
    clap_window parent {};
    parent.api = CLAP_WINDOW_API_X11;
    parent.x11 = (clap_xwnd) window;
    return parent;
}

HostParentWindow::HostParentWindow (int width, int height)
{
    auto* connection = XOpenDisplay (nullptr);
    if (connection == nullptr)
        return;
    display = connection;

    // A plain magenta background: nothing an editor draws would be all of that one colour.
    const int screen = DefaultScreen (connection);
    const auto created = XCreateSimpleWindow (connection, RootWindow (connection, screen), 0, 0, (unsigned) width, (unsigned) height,
                                              0, BlackPixel (connection, screen), 0xff00ffUL);
    XStoreName (connection, created, "Ferrowave CLAP test host");
    XMapWindow (connection, created);
    window = created;
    // Waits until the server has handled the create and map requests, so the window exists before
    // its id reaches the plug-in.
    XSync (connection, False);
}

HostParentWindow::~HostParentWindow()
{
    if (display == nullptr)
        return;
    if (window != 0)
        XDestroyWindow (displayOf (display), (Window) window);
    XCloseDisplay (displayOf (display));
}

int HostParentWindow::countChildren() const
{
    if (window == 0)
        return 0;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // XQueryTree lists direct children only; on failure it returns 0 and so does this method.
    if (XQueryTree (displayOf (display), (Window) window, &root, &parent, &children, &count) == 0)
        return 0;
    if (children != nullptr)
        XFree (children);
    return (int) count;
}

int HostParentWindow::countColours (int width, int height, int limit) const
{
    if (window == 0)
        return 0;
    // Sends this connection's pending requests and waits for them before the pixels are read.
    XSync (displayOf (display), False);
    auto* image = XGetImage (displayOf (display), (Window) window, 0, 0, (unsigned) width, (unsigned) height, AllPlanes, ZPixmap);
    if (image == nullptr)
        return 0;
    std::set<unsigned long> colours;
    for (int y = 0; y < height && (int) colours.size() < limit; y += 4)
        for (int x = 0; x < width && (int) colours.size() < limit; x += 4)
            colours.insert (XGetPixel (image, x, y));
    XDestroyImage (image);
    return (int) colours.size();
}

} // namespace ferrowave::testing
