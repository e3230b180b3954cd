// Shell and system helpers: GUID and time texts, mutexes, windows, web pages, restart, monitor DPI, Windows 7.
#include "utility/usystem.h"

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "utility/DesktopUser.h"
#include "utility/SystemLibrary.h"
#include "utility/log.h"
#include "utility/process.h"
#include "utility/ustring.h"

namespace utility {
namespace usystem {

namespace {

// Null is a valid value and means ExitWindowsEx: restartComputer puts systemExitWindows in its
// place at the time of the call. Being atomic, the pointer can be swapped by one thread while
// another restarts.
std::atomic<ExitWindowsCall> g_exitWindows{nullptr};

std::mutex g_openerLock;
std::wstring g_urlOpener;

BOOL WINAPI systemExitWindows(UINT flags, DWORD reason) { return ::ExitWindowsEx(flags, reason); }

}  // namespace

// The third group prints in lower-case hex and the others in upper case, so a Data3 of 0x4ABC
// gives "4abc". The text is 8+4+4+4+12 digits and four underscores, 36 characters, which fits the
// buffer with its zero.
std::string formatGuidText(const GUID& guid) {
    char text[40] = {};
    snprintf(text, sizeof(text), "%08lX_%04X_%04x_%02X%02X_%02X%02X%02X%02X%02X%02X",
             static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
             guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

std::string createGuidText() {
    GUID guid;
    if (FAILED(::CoCreateGuid(&guid))) return {};
    return formatGuidText(guid);
}

UniqueHandle createNamedMutex(const std::wstring& name, bool initiallyOwned, bool failIfExists) {
    UniqueHandle mutex(::CreateMutexW(nullptr, initiallyOwned ? TRUE : FALSE, name.c_str()));
    // CreateMutexW also succeeds when the name exists, handing back the existing mutex; only the
    // last error tells the cases apart, so no other system call may come between. Without
    // failIfExists the caller gets that existing mutex, and initiallyOwned then has no effect.
    if (mutex && failIfExists && ::GetLastError() == ERROR_ALREADY_EXISTS) return UniqueHandle();
    return mutex;
}

void bringWindowToFront(HWND window) {
    if (::IsIconic(window)) {
        // Another process's window: a hung owner must not hang this one too.
        ::SendMessageTimeoutW(window, WM_SYSCOMMAND, SC_RESTORE, 0, SMTO_ABORTIFHUNG, 2000, nullptr);
    }
    // A top-most window must leave here, because the last SetWindowPos below would strip its
    // top-most style.
    if (::GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) {
        ::ShowWindow(window, SW_SHOW);
        return;
    }
    ::SetForegroundWindow(window);
    ::BringWindowToTop(window);
    // Briefly top-most lifts it above every ordinary window even when the foreground lock refused.
    const UINT keep = SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW;
    ::SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, keep);
    ::SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, keep);
}

bool isWebAddress(const std::wstring& address) {
    std::wstring lower = toLower(address);
    size_t hostStart;
    if (lower.compare(0, 7, L"http://") == 0) {
        hostStart = 7;
    } else if (lower.compare(0, 8, L"https://") == 0) {
        hostStart = 8;
    } else {
        return false;
    }
    if (address.size() == hostStart) return false;
    // Blanks, quotes and control characters never belong in an address and would break the
    // quoted parameter of the fallback browser start.
    for (wchar_t c : address) {
        // The first test also catches an embedded zero, at which c_str() readers such as openUrl's
        // ShellExecuteExW call would cut the address short.
        if (c <= L' ' || c == L'"' || c == 0x7F) return false;
    }
    return true;
}

void setUrlOpener(const std::wstring& program) {
    std::lock_guard<std::mutex> hold(g_openerLock);
    g_urlOpener = program;
}

std::wstring urlOpener() {
    {
        std::lock_guard<std::mutex> hold(g_openerLock);
        if (!g_urlOpener.empty()) return g_urlOpener;
    }
    wchar_t folder[MAX_PATH] = {};
    const UINT n = ::GetWindowsDirectoryW(folder, MAX_PATH);
    return n > 0 && n < MAX_PATH ? std::wstring(folder, n) + L"\\explorer.exe" : std::wstring();
}

std::wstring urlOpenerCommandLine(const std::wstring& opener, const std::wstring& address) {
    // The address holds no blank and no quote (isWebAddress): quoted, nothing in it reads as a switch
    // or a second argument.
    return L"\"" + opener + L"\" \"" + address + L"\"";
}

bool openUrl(const std::wstring& address) {
    static const char kFn[] = "utility::usystem::openUrl";
    if (!isWebAddress(address)) {
        writeLog(kFn, __LINE__, L"openUrl refused, not a web address: [%s]", address.c_str());
        return false;
    }
    // This process runs elevated, and a browser started from it would too, on web content. The desktop
    // shell's user opens it instead: the shell's program, started with the shell's token, hands the
    // address to the user's browser.
    UniqueHandle token;
    const int tokenError = desktopuser::getToken(token);
    const std::wstring opener = urlOpener();
    if (tokenError == 0 && !opener.empty()) {
        if (desktopuser::startWithToken(token.get(), urlOpenerCommandLine(opener, address))) {
            writeLog(kFn, __LINE__, L"openUrl as the desktop user: [%s]", address.c_str());
            return true;
        }
        writeLog(kFn, __LINE__, L"openUrl as the desktop user failed %d, opened by this process",
                 static_cast<int>(::GetLastError()));
    } else {
        writeLog(kFn, __LINE__, L"openUrl: no desktop user token %d, opened by this process", tokenError);
    }
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = address.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (::ShellExecuteExW(&info) && reinterpret_cast<INT_PTR>(info.hInstApp) > 32) return true;

    // No handler for web addresses: Internet Explorer from its own folder, never found by search.
    wchar_t programs[MAX_PATH] = {};
    if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, programs))) return false;
    std::wstring browser = std::wstring(programs) + L"\\Internet Explorer\\iexplore.exe";
    return process::shell(browser, process::quoteArgument(address), false, true);
}

std::wstring formatTimeStamp(const SYSTEMTIME& time) {
    wchar_t text[40] = {};
    // _snwprintf writes no terminating zero when the text fills the count, so the limit of 39
    // keeps the last zero of the 40. A usual result, such as "2024-03-05_07_08_09", takes 19.
    _snwprintf(text, 39, L"%4d-%02d-%02d_%02d_%02d_%02d", time.wYear, time.wMonth, time.wDay, time.wHour,
               time.wMinute, time.wSecond);
    return text;
}

std::wstring getTimeStampText() {
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    return formatTimeStamp(now);
}

// The privilege stays enabled in the process token after the return; nothing here turns it off
// again.
bool enableShutdownPrivilege() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return false;
    UniqueHandle owner(token);
    TOKEN_PRIVILEGES privileges = {};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!::LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid)) return false;
    if (!::AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr)) return false;
    // Success of the call alone does not mean the token holds the privilege.
    return ::GetLastError() == ERROR_SUCCESS;
}

ExitWindowsCall setExitWindowsCall(ExitWindowsCall call) { return g_exitWindows.exchange(call); }

// A failure to enable the privilege is not reported by itself; it shows when the restart call is
// refused and this returns false.
bool restartComputer() {
    // The high bit of GetVersion is clear on the NT family, where a restart needs the privilege.
    if ((::GetVersion() & 0x80000000u) == 0) enableShutdownPrivilege();
    // Loaded once, so the null test and the call use the same pointer even if setExitWindowsCall
    // runs in between.
    ExitWindowsCall call = g_exitWindows.load();
    if (call == nullptr) call = &systemExitWindows;
    return call(EWX_REBOOT | EWX_FORCEIFHUNG, 0) != FALSE;
}

bool getMonitorDpi(HWND window, UINT& dpiX, UINT& dpiY) {
    using GetDpiForMonitorCall = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    SystemLibrary shcore(L"Shcore.dll");
    // Looked up at run time because Windows before 8.1 lacks this function, and a static import
    // would keep the program from starting there.
    auto getDpiForMonitor = shcore.find<GetDpiForMonitorCall>("GetDpiForMonitor");
    if (getDpiForMonitor == nullptr) return false;
    // Results go to locals first, so a failed call leaves the caller's values as they were.
    UINT x = 0, y = 0;
    const int kEffectiveDpi = 0;  // MDT_EFFECTIVE_DPI
    if (FAILED(getDpiForMonitor(::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), kEffectiveDpi, &x, &y))) {
        return false;
    }
    dpiX = x;
    dpiY = y;
    return true;
}

// Windows Server 2008 R2 is also version 6.1, so only the product type separates the two.
bool isWin7Version(DWORD major, DWORD minor, BYTE productType) {
    return major == 6 && minor == 1 && productType == VER_NT_WORKSTATION;
}

bool isWin7() {
    // The initialiser runs once, even with several threads calling, so the log line appears at
    // most once. A failed version query is kept as false too.
    static const bool win7 = [] {
        OSVERSIONINFOEXW version = {};
        // The size tells GetVersionExW that the extended structure was passed; wProductType exists
        // only in that one.
        version.dwOSVersionInfoSize = sizeof(version);
        if (!::GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&version))) return false;
        bool result = isWin7Version(version.dwMajorVersion, version.dwMinorVersion, version.wProductType);
        if (result) writeLog("utility::usystem::isWin7", __LINE__, L"is win7");
        return result;
    }();
    return win7;
}

}  // namespace usystem
}  // namespace utility
