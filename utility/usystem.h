// Shell and system helpers: shortcut targets, GUIDs, time stamps, mutexes, windows, web pages, restart, DPI, Windows 7.
#pragma once

#include <windows.h>

#include <string>

#include "utility/handle.h"

namespace utility {
namespace usystem {

// Target of a .lnk file (any letter case): 0 and the target, E_FAIL for a name that is no .lnk,
// 87 (ERROR_INVALID_PARAMETER) for a file that cannot be read or understood. Windows Installer's
// advertised shortcuts are asked of Windows Installer; other files are read as Shell Link files.
LONG resolveShortcutFromFile(const std::wstring& path, std::wstring& target);

enum class ShellLinkStatus { Ok, Malformed, PathTooLong };
// The local base path (ANSI bytes) of a Shell Link file held in memory.
ShellLinkStatus parseShellLinkBasePath(const std::string& bytes, std::string& basePath);
// Longest local base path taken, in bytes without the terminating zero.
constexpr size_t kMaxLinkBasePath = 515;

// A new GUID as "XXXXXXXX_XXXX_xxxx_XXXX_XXXXXXXXXXXX"; empty when none can be made.
std::string createGuidText();
std::string formatGuidText(const GUID& guid);

// Creates or opens the named mutex; with failIfExists, a mutex that was already there is closed
// and nothing is returned.
UniqueHandle createNamedMutex(const std::wstring& name, bool initiallyOwned, bool failIfExists);

// Restores a minimised window and brings it above the others; meant for another process's window.
void bringWindowToFront(HWND window);

// Opens an http or https address in the user's browser, as the desktop user: the URL opener started with
// the desktop shell's token. Only without such a token (or when that start fails) the shell opens it from
// this process (Internet Explorer when no handler takes it). Any other text is refused, so that nothing
// but a web page can be started this way.
bool openUrl(const std::wstring& address);
// The program that hands an address to the user's browser: the Windows folder's explorer.exe unless set
// (tests point it at a program that records how it was started). Empty restores the default.
void setUrlOpener(const std::wstring& program);
std::wstring urlOpener();
// The opener's command line: "<opener>" "<address>", each in double quotes.
std::wstring urlOpenerCommandLine(const std::wstring& opener, const std::wstring& address);
bool isWebAddress(const std::wstring& address);

// Local time as "YYYY-MM-DD_hh_mm_ss".
std::wstring getTimeStampText();
std::wstring formatTimeStamp(const SYSTEMTIME& time);

bool enableShutdownPrivilege();
// Asks Windows to restart, forcing hung applications; true when the request was accepted.
bool restartComputer();
// What restartComputer calls to restart (ExitWindowsEx); tests put a recorder here. Returns the
// previous one; null restores ExitWindowsEx.
using ExitWindowsCall = BOOL(WINAPI*)(UINT flags, DWORD reason);
ExitWindowsCall setExitWindowsCall(ExitWindowsCall call);

// Effective DPI of the monitor nearest to the window; false, and the outputs untouched, on systems
// without GetDpiForMonitor or when it fails.
bool getMonitorDpi(HWND window, UINT& dpiX, UINT& dpiY);

// Windows 7 itself: version 6.1 on a workstation. Asked of the system once per process; logs
// "is win7" when true.
bool isWin7();
bool isWin7Version(DWORD major, DWORD minor, BYTE productType);

}  // namespace usystem
}  // namespace utility
