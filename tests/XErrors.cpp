// Kept apart from the JUCE sources: Xlib's macros (None, Status, ...) clash with JUCE's names.
#include <X11/Xlib.h>

namespace ferrowave::testing
{

/** Tests that put a window on the display keep running through X protocol errors, as JUCE's own
    applications do: on a display without a window manager (Xvfb) some of its atoms do not exist. */
void ignoreXErrors()
{
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
}

} // namespace ferrowave::testing
