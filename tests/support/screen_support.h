// Helpers of the tests that look at the X display: screen capture, PNG files, screenshots kept with the
// test output, and real X input through xdotool.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace ui {
class Control;
class Window;
}  // namespace ui

namespace qxtest {

// The screen's pixels in the rectangle, as 0xRRGGBB, read back from the X display.
std::vector<DWORD> captureScreen(const RECT& area);
// Writes pixels (0xRRGGBB, or 0xAARRGGBB with alpha) as a PNG or, with mime "image/jpeg", a JPEG file.
bool saveImage(const std::vector<DWORD>& pixels, int width, int height, const std::wstring& path,
               bool alpha = false, const wchar_t* mime = L"image/png");
// <test folder>\screenshots\, created when missing.
std::wstring screenshotFolder();

// Runs xdotool on the display of the test. Wine starts a Linux program given to CreateProcess by its
// Z: path and turns the X events it makes into ordinary window messages. Its exit code is not passed
// back, so callers wait for the effect; false when it cannot be started.
bool xdotool(const std::wstring& arguments);
// A real click at a point of the screen.
bool clickScreen(POINT point);
// A real click in the middle of a control of a toolkit window.
bool clickControl(const ui::Window& window, const ui::Control& control);
// The pointer out of the way (no hover looks in pictures).
bool parkPointer();

// Counts the left button-downs (client or frame) that this thread's message loop takes from the queue for
// a window or its children, while the counter lives. Lets a test that expects a click to change nothing
// tell "ignored" from "never delivered".
class ButtonDownCounter {
public:
    explicit ButtonDownCounter(HWND target);
    ~ButtonDownCounter();
    ButtonDownCounter(const ButtonDownCounter&) = delete;
    ButtonDownCounter& operator=(const ButtonDownCounter&) = delete;
    int count() const { return m_count; }

private:
    static LRESULT CALLBACK hookProc(int code, WPARAM wParam, LPARAM lParam);
    HWND m_target;
    HHOOK m_hook = nullptr;
    int m_count = 0;
};

// A real click at a point of the screen that must reach the window: the X server was seen to lose a
// click, so it is made again (a bounded number of times) until a button-down arrives. Returns how many
// button-downs the window took; 0 when none ever did.
int clickScreenReaching(HWND target, POINT point, int attempts = 4);
// The same in the middle of a control of a toolkit window.
int clickControlReaching(const ui::Window& window, const ui::Control& control, int attempts = 4);

}  // namespace qxtest
