/*
 * Gives a test host a shown Win32 top-level window with a solid magenta background for a plug-in
 * editor to be parented into, and lets tests look inside it. The constructor registers the window
 * class, then creates and shows the window. clapWindow hands its handle to clap.gui, countChildren
 * walks its child list, and countColours copies the client area into a memory bitmap and samples
 * it. When creation fails, window stays 0, so isOpen is false and both queries return 0.
 */
#include "tests/clap/HostParentWindow.h"

#ifndef NOMINMAX
 #define NOMINMAX
#endif
#include <windows.h>

#include <set>

namespace ferrowave::testing
{

namespace
{
    HWND handleOf (std::uintptr_t window) { return reinterpret_cast<HWND> (window); }

    constexpr const wchar_t* windowClassName = L"FerrowaveClapTestHost";

    /** A plain magenta background: nothing an editor draws would be all of that one colour. */
    void registerWindowClass()
    {
        // A function-local static is initialised once, so the class is registered on the first
        // window only, however many windows tests build.
        static const bool registered = []
        {
            WNDCLASSW windowClass {};
            windowClass.lpfnWndProc = DefWindowProcW;
            windowClass.hInstance = GetModuleHandleW (nullptr);
            windowClass.hbrBackground = CreateSolidBrush (RGB (255, 0, 255));
            windowClass.lpszClassName = windowClassName;
            return RegisterClassW (&windowClass) != 0;
        }();
        (void) registered;
    }
}

const char* HostParentWindow::api() noexcept { return CLAP_WINDOW_API_WIN32; }

clap_window HostParentWindow::clapWindow() const noexcept
{
    clap_window parent {};
    parent.api = CLAP_WINDOW_API_WIN32;
    parent.win32 = reinterpret_cast<clap_hwnd> (window);
    return parent;
}

HostParentWindow::HostParentWindow (int width, int height)
{
    registerWindowClass();
    // The outer size that gives the asked-for client area.
    RECT area { 0, 0, width, height };
    // The rect grows by the frame and caption and its left and top go negative, so right - left
    // and bottom - top below give the outer size.
    AdjustWindowRect (&area, WS_OVERLAPPEDWINDOW, FALSE);
    // WS_CLIPCHILDREN keeps the parent's magenta painting off an embedded editor's area, so the
    // sampled pixels show the child.
    const auto created = CreateWindowExW (0, windowClassName, L"Ferrowave CLAP test host", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                                          0, 0, area.right - area.left, area.bottom - area.top,
                                          nullptr, nullptr, GetModuleHandleW (nullptr), nullptr);
    if (created == nullptr)
        return;
    ShowWindow (created, SW_SHOWNORMAL);
    UpdateWindow (created);
    window = reinterpret_cast<std::uintptr_t> (created);
}

HostParentWindow::~HostParentWindow()
{
    if (window != 0)
        DestroyWindow (handleOf (window));
}

int HostParentWindow::countChildren() const
{
    if (window == 0)
        return 0;
    int count = 0;
    // GW_CHILD gives the first direct child and GW_HWNDNEXT its siblings: grandchildren are not
    // counted.
    for (auto child = GetWindow (handleOf (window), GW_CHILD); child != nullptr; child = GetWindow (child, GW_HWNDNEXT))
        ++count;
    return count;
}

int HostParentWindow::countColours (int width, int height, int limit) const
{
    if (window == 0)
        return 0;
    // What the screen shows of the client area, children included, as a bitmap of our own.
    auto* screen = GetDC (handleOf (window));
    auto* memory = CreateCompatibleDC (screen);
    auto* bitmap = CreateCompatibleBitmap (screen, width, height);
    auto* previous = SelectObject (memory, bitmap);
    BitBlt (memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);

    std::set<COLORREF> colours;
    // Every fourth pixel each way, stopping once `limit` colours are found: an 8 x 8 area samples
    // (0,0), (4,0), (0,4) and (4,4).
    for (int y = 0; y < height && (int) colours.size() < limit; y += 4)
        for (int x = 0; x < width && (int) colours.size() < limit; x += 4)
            colours.insert (GetPixel (memory, x, y));

    // The original bitmap goes back into the memory DC before ours is deleted, since a bitmap
    // still selected into a DC is not deleted.
    SelectObject (memory, previous);
    DeleteObject (bitmap);
    DeleteDC (memory);
    ReleaseDC (handleOf (window), screen);
    return (int) colours.size();
}

} // namespace ferrowave::testing
