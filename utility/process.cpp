// Starting programs (shell, CreateProcess, run-and-wait) and listing the running processes.
#include "utility/process.h"

#include <shellapi.h>
#include <tlhelp32.h>
#include <versionhelpers.h>

#include <cwchar>

#include "utility/log.h"

namespace utility {
namespace process {

namespace {

// Starts programs through the shell or CreateProcess and lists running processes by name and id.
// Both ways of starting resolve a bare name to the system folder with programPath, so the search
// path has no say in which program runs. execute builds on create and relies on the last error
// that create leaves behind. The two listings share snapshotProcesses and fill a local map first,
// so a failed listing leaves the caller's map as it was.
std::wstring systemFolder() {
    wchar_t buffer[MAX_PATH] = {};
    UINT n = ::GetSystemDirectoryW(buffer, MAX_PATH);
    // Zero means failure, and a value of MAX_PATH or more is the size a larger buffer would need;
    // both give an empty string.
    return n > 0 && n < MAX_PATH ? std::wstring(buffer, n) : std::wstring();
}

// Both listings walk the same snapshot; they differ only in how they report a failure.
using FailureReport = void (*)(const wchar_t* step, DWORD error);

// The step texts go to report unchanged and must suit it: logFailure uses them as a format with
// one %d, debugFailure as a plain name.
bool snapshotProcesses(ProcessMap& processes, FailureReport report, const wchar_t* snapshotStep,
                       const wchar_t* firstStep) {
    UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) {
        report(snapshotStep, ::GetLastError());
        return false;
    }
    PROCESSENTRY32W entry = {};
    // Process32FirstW fails unless the size is set beforehand.
    entry.dwSize = sizeof(entry);
    if (!::Process32FirstW(snapshot.get(), &entry)) {
        report(firstStep, ::GetLastError());
        return false;
    }
    // The first entry is already filled in, so it is stored before the next is fetched. The end of
    // the walk counts as success.
    do {
        processes.emplace(entry.szExeFile, entry.th32ProcessID);  // a repeated name keeps the first id
    } while (::Process32NextW(snapshot.get(), &entry));
    return true;
}

void logFailure(const wchar_t* format, DWORD error) {
    writeLog("utility::process::getProcessRunningMac", __LINE__, format, static_cast<int>(error));
}

void debugFailure(const wchar_t* step, DWORD error) {
    wchar_t text[160] = {};
    // _snwprintf writes no terminating zero when it cuts the text; the limit of 159 leaves the
    // last zero of the buffer in place.
    _snwprintf(text, 159, L"%ls failed with error %lu\n", step, error);
    ::OutputDebugStringW(text);
}

}  // namespace

// "notepad" becomes folder\notepad.exe, while a name with a dot keeps its own extension. Names
// with a separator or colon come back unchanged, and so does an empty one, which create then
// refuses.
std::wstring programPath(const std::wstring& file, const std::wstring& folder) {
    if (file.empty() || file.find_first_of(L"\\/:") != std::wstring::npos) return file;
    std::wstring path = folder + L"\\" + file;
    if (file.find(L'.') == std::wstring::npos) path += L".exe";
    return path;
}

// Follows the rules by which CommandLineToArgvW splits a command line. An empty argument becomes
// "" so that it isn't lost, and a backslash alone needs no quotes, since it is special only before
// a quote.
std::wstring quoteArgument(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    // Backslashes are held back until the next character shows what they mean. One before a quote
    // gives 1 * 2 + 1 = 3, two for itself and one to escape the quote; one before a letter stays
    // single.
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count double only in front of a quote.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');  // the closing quote follows them
    out += L'"';
    return out;
}

bool shell(const std::wstring& file, const std::wstring& parameters, bool runAs, bool show) {
    static const char kFn[] = "utility::process::shell";
    writeLog(kFn, __LINE__, L"shell filename = [%s], param = [%s], runas = %d, show = %d", file.c_str(),
             parameters.c_str(), runAs ? 1 : 0, show ? 1 : 0);
    std::wstring program = programPath(file, systemFolder());
    // The "runas" verb asks for elevation; systems before Vista get a plain "open".
    const wchar_t* verb = runAs && ::IsWindowsVistaOrGreater() ? L"runas" : L"open";
    HINSTANCE result = ::ShellExecuteW(nullptr, verb, program.c_str(),
                                       parameters.empty() ? nullptr : parameters.c_str(), nullptr,
                                       show ? SW_SHOWNORMAL : SW_HIDE);
    // Read before the next log call, which could change it.
    DWORD error = ::GetLastError();
    writeLog(kFn, __LINE__, L"shellEx ret . lastError = %d", static_cast<int>(error));
    // ShellExecuteW returns a number, not a real handle, and values up to 32 are errors. True
    // means that the start was accepted, not that the program has finished.
    if (reinterpret_cast<INT_PTR>(result) > 32) return true;
    writeLog(kFn, __LINE__, L"shellEx failed!!! lastError = %d", static_cast<int>(error));
    return false;
}

// The caller owns the returned process handle; closing it doesn't end the process. The parameters
// are appended as given, so quoting them is the caller's part.
UniqueHandle create(const std::wstring& file, const std::wstring& parameters, bool show, DWORD* processId) {
    static const char kFn[] = "utility::process::create";
    writeLog(kFn, __LINE__, L"createProcess filename = [%s], param = [%s], show = %d", file.c_str(),
             parameters.c_str(), show ? 1 : 0);
    std::wstring program = programPath(file, systemFolder());
    // Reported when the name is empty or holds a quote and CreateProcessW is never called.
    DWORD error = ERROR_INVALID_PARAMETER;
    // A quote inside the name would end the quoted program early and start the parameters there.
    if (!program.empty() && program.find(L'"') == std::wstring::npos) {
        // With no separate application name, CreateProcessW finds the program in the command line.
        // Without the quotes, "C:\Program Files\x.exe" could be read as "C:\Program" with
        // parameters.
        std::wstring commandLine = L"\"" + program + L"\"";
        if (!parameters.empty()) commandLine += L" " + parameters;
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        // Without this flag wShowWindow is ignored.
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = show ? SW_SHOWNORMAL : SW_HIDE;
        PROCESS_INFORMATION info = {};
        // CreateProcessW may write into the command line, so it gets the string's own modifiable
        // buffer.
        if (::CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr,
                             nullptr, &startup, &info)) {
            // Takes the thread handle only to close it on return.
            UniqueHandle thread(info.hThread);
            if (processId != nullptr) *processId = info.dwProcessId;
            return UniqueHandle(info.hProcess);
        }
        error = ::GetLastError();
    }
    writeLog(kFn, __LINE__, L"createProcess failed!!! lastError = %d", static_cast<int>(error));
    ::SetLastError(error);  // for the caller's own report
    return UniqueHandle();
}

bool execute(const std::wstring& file, const std::wstring& parameters, bool show, DWORD waitMs) {
    static const char kFn[] = "utility::process::execute";
    UniqueHandle process = create(file, parameters, show);
    if (!process) {
        writeLog(kFn, __LINE__, L"execute failed!!! last error = %d", static_cast<int>(::GetLastError()));
        return false;
    }
    // With no wait, true says only that the program started; otherwise it also means exit code 0.
    if (waitMs == 0) return true;
    switch (::WaitForSingleObject(process.get(), waitMs)) {
        case WAIT_OBJECT_0: {
            // If the exit code can't be read, this value stays and the run counts as failed.
            DWORD exitCode = static_cast<DWORD>(-1);
            ::GetExitCodeProcess(process.get(), &exitCode);
            writeLog(kFn, __LINE__, L"execute exitcode = %d lastError = %d", static_cast<int>(exitCode),
                     static_cast<int>(::GetLastError()));
            return exitCode == 0;
        }
        // The program keeps running after a timeout; only the handle to it is closed.
        case WAIT_TIMEOUT:
            writeLog(kFn, __LINE__, L"execute timeout!!!");
            return false;
        default:
            writeLog(kFn, __LINE__, L"execute failed!!! lastError = %d", static_cast<int>(::GetLastError()));
            return false;
    }
}

bool getProcessRunningMac(ProcessMap& processes) {
    ProcessMap found;
    bool ok = snapshotProcesses(found, &logFailure, L"create tool help snapshot failed! err = %d",
                                L"process32First failed! err = %d");
    if (ok) processes.insert(found.begin(), found.end());
    return ok;
}

// Reports failures to the debugger output instead of the log, so they show even when no log sink
// is installed.
bool listProcesses(ProcessMap& processes) {
    ProcessMap found;
    bool ok = snapshotProcesses(found, &debugFailure, L"CreateToolhelp32Snapshot (of processes)", L"Process32First");
    if (ok) processes.insert(found.begin(), found.end());
    return ok;
}

}  // namespace process
}  // namespace utility
