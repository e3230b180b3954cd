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

}  // namespace qxtest
