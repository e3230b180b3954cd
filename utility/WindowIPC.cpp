// Posted window messages between processes: the hidden receiver window and the sender.
#include "utility/WindowIPC.h"

#include "utility/log.h"

namespace utility {

bool WindowIPC::open(const std::wstring& className, const std::wstring& windowName) {
    ::SetLastError(0);
    // An empty name is passed as null, which matches any class or any title. The last error was
    // zeroed just before, so a code read after a miss comes from this search and not from an
    // earlier call.
    m_window = ::FindWindowExW(nullptr, nullptr, className.empty() ? nullptr : className.c_str(),
                               windowName.empty() ? nullptr : windowName.c_str());
    if (m_window != nullptr) return true;
    DWORD error = ::GetLastError();
    // Finding no such window is an ordinary outcome and is not logged; other errors are.
    if (error != 0 && error != ERROR_FILE_NOT_FOUND) {
        writeLog("utility::WindowIPC::open", __LINE__, L"className:%s, windowName:%s, error:%d",
                 className.empty() ? L"none" : className.c_str(), windowName.empty() ? L"none" : windowName.c_str(),
                 static_cast<int>(error));
    }
    return false;
}

// Returns once the message is queued, not when it is handled. The null check matters because
// PostMessageW without a window would post to the calling thread's own queue.
bool WindowIPC::postData(UINT message, WPARAM wParam, LPARAM lParam) {
    return m_window != nullptr && ::PostMessageW(m_window, message, wParam, lParam);
}

}  // namespace utility

// The back pointer is cleared first, so messages sent during destruction no longer reach this
// object. The class goes last because it cannot be unregistered while one of its windows exists.
WindowIPCReceiver::~WindowIPCReceiver() {
    if (m_window != nullptr) {
        ::SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
        ::DestroyWindow(m_window);
        ::UnregisterClassW(m_className.c_str(), ::GetModuleHandleW(nullptr));
    }
}

bool WindowIPCReceiver::open(const std::wstring& className, utility::IWindowIPCHandle* handler) {
    HINSTANCE module = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = &WindowIPCReceiver::windowProc;
    wc.hInstance = module;
    wc.lpszClassName = className.c_str();
    ::RegisterClassExW(&wc);  // an earlier registration in this process is fine
    m_className = className;
    ::CreateWindowExW(0, className.c_str(), L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, module, this);
    // windowProc fills m_window from WM_NCCREATE while CreateWindowExW is still running, which is
    // why that call's result is not used.
    if (m_window == nullptr) return false;
    // The handler is not owned and must outlive the window. Until it is set, messages in the
    // handled range are swallowed.
    m_handler = handler;
    return true;
}

LRESULT CALLBACK WindowIPCReceiver::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        auto* self = static_cast<WindowIPCReceiver*>(create->lpCreateParams);
        if (self != nullptr) {
            self->m_window = window;
            ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        }
    } else if (message > WM_USER || message == WM_COPYDATA) {
        // WM_USER itself (1024) falls through to the default handling, while 11123 goes to the
        // handler. The handler's result is dropped: a sender gets 0.
        auto* self = reinterpret_cast<WindowIPCReceiver*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self != nullptr && self->m_window == window && self->m_handler != nullptr) {
            self->m_handler->onHandleWindowIPC(message, wParam, lParam);
        }
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}
