// The floor of a window's start under Wine: registers a class, creates a 640 x 400 window, paints once
// and writes the local time of that paint in the product's log-line form. Stays open until ended.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::wstring g_out;  // --out PATH: the file the paint's time is written to
bool g_painted = false;

// "MM-DD<TAB>HH:MM:SS.mmm<TAB>...<TAB>first paint": read by bench/run.sh with the same parser as the product's log.
void writePaintTime() {
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    char line[128];
    int n = std::snprintf(line, sizeof(line), "%02d-%02d\t%02d:%02d:%02d.%03d\t%04lu\tbare_window\t(0):first paint\r\n",
                          now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds,
                          static_cast<unsigned long>(::GetCurrentThreadId()));
    HANDLE file = ::CreateFileW(g_out.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    ::WriteFile(file, line, static_cast<DWORD>(n), &written, nullptr);
    ::CloseHandle(file);
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = ::BeginPaint(window, &ps);
            RECT client;
            ::GetClientRect(window, &client);
            HBRUSH brush = ::CreateSolidBrush(RGB(0x1F, 0x1F, 0x29));
            ::FillRect(dc, &client, brush);
            ::DeleteObject(brush);
            ::EndPaint(window, &ps);
            if (!g_painted) {
                g_painted = true;
                writePaintTime();
            }
            return 0;
        }
        case WM_DESTROY:
            ::PostQuitMessage(0);
            return 0;
        default:
            return ::DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
    // The rest of the command line after "--out ", unquoted: no shell32 for the argument split, since
    // every DLL this program loads counts in the floor.
    const std::wstring line = ::GetCommandLineW();
    const size_t at = line.find(L"--out ");
    if (at == std::wstring::npos) return 2;
    g_out = line.substr(at + 6);
    if (g_out.size() >= 2 && g_out.front() == L'"' && g_out.back() == L'"') g_out = g_out.substr(1, g_out.size() - 2);
    if (g_out.empty()) return 2;

    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = windowProc;
    wc.hInstance = instance;
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = L"qxBenchBareWindow";
    if (!::RegisterClassExW(&wc)) return 3;
    const int width = 640, height = 400;
    const int x = (::GetSystemMetrics(SM_CXSCREEN) - width) / 2, y = (::GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    HWND window = ::CreateWindowExW(0, wc.lpszClassName, L"bare window", WS_POPUP, x, y, width, height, nullptr, nullptr,
                                    instance, nullptr);
    if (window == nullptr) return 4;
    ::ShowWindow(window, SW_SHOW);
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    return 0;
}
