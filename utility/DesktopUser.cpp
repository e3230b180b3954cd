// The desktop user of this session: the token of its shell, and programs started with that token.
#include "utility/DesktopUser.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "utility/SystemLibrary.h"

namespace utility {
namespace desktopuser {

namespace {

std::mutex g_shellLock;
std::wstring g_shellPath;
std::atomic<TokenStartCall> g_tokenStart{nullptr};

std::wstring windowsFolder() {
    wchar_t buffer[MAX_PATH] = {};
    UINT n = ::GetWindowsDirectoryW(buffer, MAX_PATH);
    return n > 0 && n < MAX_PATH ? std::wstring(buffer, n) : std::wstring();
}

// The path of a process's main module, empty when it cannot be read (as for a 64-bit shell seen
// from a 32-bit process).
std::wstring modulePathOf(DWORD pid) {
    UniqueHandle process(::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
    if (!process) return {};
    wchar_t path[MAX_PATH] = {};
    DWORD n = ::GetModuleFileNameExW(process.get(), nullptr, path, MAX_PATH);
    return n > 0 && n < MAX_PATH ? std::wstring(path, n) : std::wstring();
}

}  // namespace

bool fitsCommandLine(const std::wstring& commandLine) { return commandLine.size() < kCommandLineChars; }

bool isShellText(const std::wstring& text, const std::wstring& expectedShellPath) {
    return text == expectedShellPath || text == L"explorer.exe";
}

std::wstring shellCandidateText(const std::wstring& modulePath, const std::wstring& imageName) {
    return modulePath.empty() ? imageName : modulePath;
}

void setShellPath(const std::wstring& path) {
    std::lock_guard<std::mutex> hold(g_shellLock);
    g_shellPath = path;
}

std::wstring shellPath() {
    {
        std::lock_guard<std::mutex> hold(g_shellLock);
        if (!g_shellPath.empty()) return g_shellPath;
    }
    return windowsFolder() + L"\\explorer.exe";
}

int getToken(UniqueHandle& token) {
    const std::wstring expected = shellPath();
    UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return static_cast<int>(::GetLastError());
    DWORD ownSession = 0;
    ::ProcessIdToSessionId(::GetCurrentProcessId(), &ownSession);
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    if (!::Process32FirstW(snapshot.get(), &entry)) return static_cast<int>(::GetLastError());
    do {
        UniqueHandle process(::OpenProcess(PROCESS_ALL_ACCESS, FALSE, entry.th32ProcessID));
        if (!process) continue;
        if (!isShellText(shellCandidateText(modulePathOf(entry.th32ProcessID), entry.szExeFile), expected)) continue;
        // Only this session's shell: another logged-on user's would start the program as that user.
        DWORD session = 0;
        if (::ProcessIdToSessionId(entry.th32ProcessID, &session) && session != ownSession) continue;
        HANDLE shellToken = nullptr;
        if (!::OpenProcessToken(process.get(), TOKEN_DUPLICATE, &shellToken)) return static_cast<int>(::GetLastError());
        UniqueHandle owned(shellToken);
        HANDLE duplicate = nullptr;
        if (!::DuplicateTokenEx(owned.get(), TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary,
                                &duplicate)) {
            return static_cast<int>(::GetLastError());
        }
        token.reset(duplicate);
        return 0;
    } while (::Process32NextW(snapshot.get(), &entry));
    return ERROR_FILE_NOT_FOUND;
}

bool startWithToken(HANDLE token, const std::wstring& commandLine) {
    if (!fitsCommandLine(commandLine)) {
        ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back(L'\0');
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    if (TokenStartCall call = g_tokenStart.load()) {
        if (!call(token, buffer.data(), &startup, &info)) return false;
    } else {
        SystemLibrary advapi(L"advapi32.dll");
        auto createWithToken = advapi.find<decltype(&::CreateProcessWithTokenW)>("CreateProcessWithTokenW");
        if (createWithToken == nullptr) {
            ::SetLastError(ERROR_PROC_NOT_FOUND);
            return false;
        }
        if (!createWithToken(token, LOGON_WITH_PROFILE, nullptr, buffer.data(), 0, nullptr, nullptr, &startup, &info)) {
            return false;
        }
    }
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return true;
}

TokenStartCall setTokenStartCall(TokenStartCall call) { return g_tokenStart.exchange(call); }

}  // namespace desktopuser
}  // namespace utility
