// The drop shadow behind the main window: a layered pop-up without owner that is never activated;
// the main window places it.
#include "ui/QXShadowBgFrame.h"

#include "utility/log.h"

bool QXShadowBgFrame::create() {
    // It draws when shown and when the window's height changes: its large picture is decoded for those
    // frames only, not kept for the whole run.
    keepPictures(false);
    return ui::Window::create(nullptr, L"", WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE);
}

LRESULT QXShadowBgFrame::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
    handled = false;
    if (message == WM_SIZE) OnSize(LOWORD(lParam), HIWORD(lParam));
    switch (message) {
        case WM_MOUSEACTIVATE:
            handled = true;
            return MA_NOACTIVATE;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDOWN:
        case WM_MBUTTONDOWN:
            // Nothing here takes input, and the toolkit's focus on a press would activate the window.
            handled = true;
            return 0;
        default:
            break;
    }
    return ui::Window::HandleMessage(message, wParam, lParam, handled);
}

void QXShadowBgFrame::OnSize(int width, int height) {
    writeLog("QXShadowBgFrame::OnSize", __LINE__, L"OnSize, w = %d, h = %d", width, height);
}

void QXShadowBgFrame::OnFinalMessage(HWND) {
    if (m_onClose) m_onClose();
    delete this;
}
