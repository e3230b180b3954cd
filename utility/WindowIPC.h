// Posted window messages between processes: the hidden receiver window and the sender.
#pragma once

#include <windows.h>

#include <string>

// Class of the receiver window and name of the single-instance mutex.
constexpr wchar_t kInstanceName[] = L"{2266E930-7040-4A6B-B7C8-E44663785cdd}";

constexpr UINT kMsgShowMainWindow = 11123;  // a second copy asks the first to come forward
constexpr UINT kMsgInstallFailed = 11124;   // wParam: the installer's error code (signed 32-bit)
constexpr UINT kMsgInstallSucceeded = 11125;
constexpr UINT kMsgInstallProgress = 11126;  // wParam: progress value

namespace utility {

class IWindowIPCHandle {
public:
    virtual ~IWindowIPCHandle() = default;
    virtual LRESULT onHandleWindowIPC(UINT message, WPARAM wParam, LPARAM lParam) = 0;
};

// Finds a top-level window by class and name and posts to it.
class WindowIPC {
public:
    bool open(const std::wstring& className, const std::wstring& windowName);
    bool postData(UINT message, WPARAM wParam, LPARAM lParam);
    HWND window() const { return m_window; }

private:
    HWND m_window = nullptr;
};

}  // namespace utility

// The hidden window that other processes post to. It is an ordinary top-level window, never a
// message-only one: senders search with FindWindowEx without a parent, which skips those.
class WindowIPCReceiver {
public:
    WindowIPCReceiver() = default;
    ~WindowIPCReceiver();
    WindowIPCReceiver(const WindowIPCReceiver&) = delete;
    WindowIPCReceiver& operator=(const WindowIPCReceiver&) = delete;

    bool open(const std::wstring& className, utility::IWindowIPCHandle* handler);
    HWND window() const { return m_window; }

private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    HWND m_window = nullptr;
    utility::IWindowIPCHandle* m_handler = nullptr;
    std::wstring m_className;
};
