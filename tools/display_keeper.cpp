// Keeps Wine's desktop up for a whole test run: one hidden window that lives until it is closed or killed.
//
// Wine closes a display's desktop a few seconds after the last program with a window has gone, and the
// next program to open one then waits for a new desktop (about 10 s), or, when several start at once, a
// window may be shown before the desktop is ready. A user's machine always has its desktop; so does a
// test run that keeps this program running. Usage: qx_display_keeper.exe READY_FILE (written once the
// window exists).
#include <windows.h>

#include <shellapi.h>

namespace {

LRESULT CALLBACK keeperProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) ::PostQuitMessage(0);
    return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = keeperProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = L"QXDisplayKeeper";
    if (::RegisterClassW(&windowClass) == 0) return 1;
    // A top-level window (not a message-only one), never shown: it holds the desktop, not the screen.
    HWND window = ::CreateWindowExW(WS_EX_TOOLWINDOW, windowClass.lpszClassName, L"qx display keeper", WS_POPUP, 0, 0,
                                    1, 1, nullptr, nullptr, instance, nullptr);
    if (window == nullptr) return 2;

    int count = 0;
    LPWSTR* arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (arguments != nullptr && count >= 2 && arguments[1][0] != L'\0') {
        HANDLE ready = ::CreateFileW(arguments[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (ready != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            ::WriteFile(ready, "ready\n", 6, &written, nullptr);
            ::CloseHandle(ready);
        }
    }
    ::LocalFree(arguments);

    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return 0;
}
