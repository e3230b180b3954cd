// Helpers of the tests that look at the X display: screen capture, PNG files, screenshots kept with the
// test output, and real X input through xdotool.
#include "support/screen_support.h"

#include <objidl.h>
#include <gdiplus.h>

#include "support/dialog_support.h"
#include "support/test_support.h"
#include "ui/Canvas.h"
#include "ui/Control.h"
#include "ui/Gdi.h"
#include "ui/Window.h"
#include "utility/ufile.h"

namespace qxtest {

// Reads pixels from the screen, writes them to image files and makes real clicks through xdotool.
// A click is sent by another program and arrives later as a window message, so its success says
// nothing about delivery. ButtonDownCounter closes that gap with a mouse hook on the calling
// thread, and the "Reaching" functions repeat a click until the hook has seen a press. They have
// to run on the thread that owns the target window.
std::vector<DWORD> captureScreen(const RECT& area) {
    const int width = area.right - area.left, height = area.bottom - area.top;
    ui::Dib dib;
    if (width <= 0 || height <= 0 || !dib.create(width, height)) return {};
    ui::WindowDC screen(nullptr);
    ui::MemoryDC memory;
    {
        ui::SelectScope select(memory.get(), dib.bitmap.get());
        ::BitBlt(memory.get(), 0, 0, width, height, screen.get(), area.left, area.top, SRCCOPY);
        ::GdiFlush();
    }
    // The bits are read directly, which is valid only after GdiFlush has completed the batched
    // copy.
    std::vector<DWORD> pixels(dib.bits, dib.bits + static_cast<size_t>(width) * height);
    // The top byte carries no colour, so it is cleared to let pixels compare equal to plain
    // 0xRRGGBB values.
    for (DWORD& p : pixels) p &= 0xFFFFFF;
    return pixels;
}

bool saveImage(const std::vector<DWORD>& pixels, int width, int height, const std::wstring& path, bool alpha,
               const wchar_t* mime) {
    if (!ui::ensureGdiplus() || pixels.size() != static_cast<size_t>(width) * height) return false;
    UINT count = 0, bytes = 0;
    Gdiplus::GetImageEncodersSize(&count, &bytes);
    // GDI+ puts the strings behind the array of structures in one block, so the buffer is sized by
    // bytes and not by count, and it must live as long as encoders is used.
    std::vector<char> buffer(bytes);
    auto* encoders = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
    Gdiplus::GetImageEncoders(count, bytes, encoders);
    for (UINT i = 0; i < count; ++i) {
        if (std::wstring(encoders[i].MimeType) != mime) continue;
        // The bitmap works directly on this memory without copying it, so the vector is declared
        // first and outlives it. A row is width * 4 bytes, 256 for 64 pixels.
        std::vector<DWORD> copy(pixels);
        Gdiplus::Bitmap bitmap(width, height, width * 4, alpha ? PixelFormat32bppARGB : PixelFormat32bppRGB,
                               reinterpret_cast<BYTE*>(copy.data()));
        return bitmap.Save(path.c_str(), &encoders[i].Clsid, nullptr) == Gdiplus::Ok;
    }
    return false;
}

std::wstring screenshotFolder() {
    // The module folder is joined without a separator, so it has to end in one already.
    std::wstring folder = utility::ufile::getModuleFolder() + L"screenshots";
    ::CreateDirectoryW(folder.c_str(), nullptr);
    return folder + L"\\";
}

bool xdotool(const std::wstring& arguments) { return runHostProgram(L"Z:\\usr\\bin\\xdotool", arguments); }

bool clickScreen(POINT point) {
    // Move and click go in a single command, so the click cannot overtake the move. Button 1 is
    // the left one.
    return xdotool(L"mousemove " + std::to_wstring(point.x) + L" " + std::to_wstring(point.y) + L" click 1");
}

namespace {

POINT controlMiddle(const ui::Window& window, const ui::Control& control, bool& placedOk) {
    RECT placed = {};
    placedOk = ::GetWindowRect(window.hwnd(), &placed) != FALSE;
    const RECT& r = control.rect();
    // The control's rectangle counts from the window's top-left corner: a window at (200, 100) and
    // a control spanning 20 to 120 by 30 to 60 give (270, 145).
    return {placed.left + (r.left + r.right) / 2, placed.top + (r.top + r.bottom) / 2};
}

// The one counter of the thread; tests run their windows on the test's own thread.
ButtonDownCounter* g_counter = nullptr;

}  // namespace

bool clickControl(const ui::Window& window, const ui::Control& control) {
    bool placedOk = false;
    POINT middle = controlMiddle(window, control, placedOk);
    return placedOk && clickScreen(middle);
}

ButtonDownCounter::ButtonDownCounter(HWND target) : m_target(target) {
    // The hook procedure is static and finds its counter through this pointer, so it is set before
    // the hook exists. A second counter would take over the counting from the first.
    g_counter = this;
    m_hook = ::SetWindowsHookExW(WH_MOUSE, &ButtonDownCounter::hookProc, nullptr, ::GetCurrentThreadId());
}

ButtonDownCounter::~ButtonDownCounter() {
    if (m_hook != nullptr) ::UnhookWindowsHookEx(m_hook);
    if (g_counter == this) g_counter = nullptr;
}

LRESULT CALLBACK ButtonDownCounter::hookProc(int code, WPARAM wParam, LPARAM lParam) {
    // HC_ACTION only: a message merely peeked at is seen again when it is taken.
    if (code == HC_ACTION && g_counter != nullptr) {
        const auto* mouse = reinterpret_cast<const MOUSEHOOKSTRUCT*>(lParam);
        // A quick second press arrives as a double-click message in place of a button-down, so
        // both kinds count.
        const bool down = wParam == WM_LBUTTONDOWN || wParam == WM_LBUTTONDBLCLK || wParam == WM_NCLBUTTONDOWN ||
                          wParam == WM_NCLBUTTONDBLCLK;
        HWND target = g_counter->m_target;
        if (down && (mouse->hwnd == target || ::IsChild(target, mouse->hwnd))) ++g_counter->m_count;
    }
    HHOOK hook = g_counter != nullptr ? g_counter->m_hook : nullptr;
    // The message is always passed on, so counting does not change what the window receives.
    return ::CallNextHookEx(hook, code, wParam, lParam);
}

int clickScreenReaching(HWND target, POINT point, int attempts) {
    // The counter must exist before the first click, or a fast delivery would go unseen.
    ButtonDownCounter counter(target);
    for (int i = 0; i < attempts && counter.count() == 0; ++i) {
        if (!clickScreen(point)) return 0;
        // Each attempt waits up to 1.5 seconds, so four attempts take about 6 seconds of waiting.
        // A late click can still arrive after a repeat, which is why the count may exceed 1.
        pumpDialogs([&counter] { return counter.count() > 0; }, 1500);
    }
    return counter.count();
}

int clickControlReaching(const ui::Window& window, const ui::Control& control, int attempts) {
    bool placedOk = false;
    POINT middle = controlMiddle(window, control, placedOk);
    return placedOk ? clickScreenReaching(window.hwnd(), middle, attempts) : 0;
}

bool parkPointer() { return xdotool(L"mousemove 1010 760"); }

}  // namespace qxtest
