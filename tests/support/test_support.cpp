// Shared helpers of the tests: temporary folders, whole-file reads and writes, child processes.
#include "support/test_support.h"

#include <shlobj.h>
#include <tlhelp32.h>

#include <atomic>
#include <cstdio>
#include <vector>

#include "utility/handle.h"
#include "utility/ustring.h"

namespace qxtest {

namespace {

unsigned long long processCreationTime() {
    FILETIME created = {}, exited = {}, kernel = {}, user = {};
    ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
    return (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

}  // namespace

const std::string& processTag() {
    static const std::string tag = [] {
        char text[48];
        std::snprintf(text, sizeof(text), "%lu_%llx", ::GetCurrentProcessId(), processCreationTime());
        return std::string(text);
    }();
    return tag;
}

const std::string& processDigits() {
    static const std::string digits =
        std::to_string(::GetCurrentProcessId()) + std::to_string(processCreationTime() % 1000000000ull);
    return digits;
}

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    wchar_t base[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, base);
    m_path = std::wstring(base) + L"qxtest_" + utility::fromUtf8(processTag()) + L"_" + std::to_wstring(counter++);
    removeTree(m_path);
    ::CreateDirectoryW(m_path.c_str(), nullptr);
}

TempDir::~TempDir() { removeTree(m_path); }

// Works depth first, because RemoveDirectoryW removes only an empty folder. Nothing is reported:
// an entry that cannot be deleted keeps its parent folders in place, and a missing folder is
// simply passed over.
void removeTree(const std::wstring& folder) {
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = data.cFileName;
            // Following "." would recurse without end, and ".." would empty the parent folder.
            if (name == L"." || name == L"..") continue;
            std::wstring full = folder + L"\\" + name;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                removeTree(full);
            } else {
                ::SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
                ::DeleteFileW(full.c_str());
            }
        } while (::FindNextFileW(find, &data));
        ::FindClose(find);
    }
    ::RemoveDirectoryW(folder.c_str());
}

std::string readFile(const std::wstring& path) {
    // Sharing reads, writes and deletes lets this open a file that another process still holds
    // open for writing.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    // A file that cannot be opened gives the same result as an empty one; use fileExists to tell
    // them apart.
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string bytes;
    char buffer[65536];
    DWORD read = 0;
    while (::ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0) bytes.append(buffer, read);
    ::CloseHandle(file);
    return bytes;
}

bool writeFile(const std::wstring& path, const std::string& bytes) {
    // Old content is dropped at once, and with no sharing the open fails while another handle to
    // the file is in use.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        // WriteFile takes a 32-bit count, so large data goes out in pieces of at most 16 MiB: 40
        // MiB is written as 16, 16 and 8. The minimum is taken in size_t, before the narrowing
        // cast.
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 24));
        DWORD written = 0;
        // A short write counts as failure and ends the loop. Empty data never enters it, and
        // leaves an empty file and true.
        ok = ::WriteFile(file, bytes.data() + done, chunk, &written, nullptr) && written == chunk;
        done += written;
    }
    ::CloseHandle(file);
    return ok;
}

// "/tmp/a" becomes "Z:\tmp\a". The path must be absolute: without the leading slash the result
// would be relative to the current folder of drive Z:.
std::wstring hostPath(const std::string& unixPath) {
    std::wstring out = L"Z:";
    for (char c : unixPath) out += c == '/' ? L'\\' : static_cast<wchar_t>(c);
    return out;
}

int runProcess(const std::wstring& commandLine, DWORD timeoutMs, const std::wstring& outputPath) {
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    utility::UniqueHandle output;
    if (!outputPath.empty()) {
        // The child can write to this handle only if it is inheritable and CreateProcessW is also
        // told to pass handles on.
        SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
        output.reset(::CreateFileW(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0,
                                   nullptr));
        if (!output) return -1;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = output.get();
        si.hStdError = output.get();
    }
    PROCESS_INFORMATION pi = {};
    // CreateProcessW may write into the command line it is given, so it gets a copy of its own.
    std::wstring mutableLine = commandLine;
    if (!::CreateProcessW(nullptr, &mutableLine[0], nullptr, nullptr, output ? TRUE : FALSE, 0, nullptr, nullptr, &si,
                          &pi)) {
        return -1;
    }
    // The child holds its own inherited handle by now; dropping ours leaves the file open only as
    // long as the child side uses it.
    output.reset();
    ::CloseHandle(pi.hThread);
    // Stays in place on a time-out and comes back as int -1, the same value as for a program that
    // could not be started.
    DWORD code = static_cast<DWORD>(-1);
    if (::WaitForSingleObject(pi.hProcess, timeoutMs) == WAIT_OBJECT_0) ::GetExitCodeProcess(pi.hProcess, &code);
    ::CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}

ChildReport readChildReport(const std::string& xml) {
    ChildReport report;
    size_t at = 0;
    while ((at = xml.find("<testcase ", at)) != std::string::npos) {
        size_t tagEnd = xml.find('>', at);
        if (tagEnd == std::string::npos) break;
        const std::string tag = xml.substr(at, tagEnd - at);
        size_t end = tagEnd;
        bool failed = false;
        // A test without details is one self-closed tag. Looking for a closing tag there would run
        // on into the next test and charge that test's failure to this one.
        if (xml[tagEnd - 1] != '/') {
            end = xml.find("</testcase>", tagEnd);
            // In a report that breaks off, the rest of the text counts as this test's body.
            if (end == std::string::npos) end = xml.size();
            failed = xml.substr(tagEnd, end - tagEnd).find("<failure") != std::string::npos;
        }
        // Disabled tests carry another status and skipped ones another result, so neither is
        // counted as completed.
        if (tag.find("status=\"run\"") != std::string::npos && tag.find("result=\"completed\"") != std::string::npos) {
            ++report.completed;
            if (failed) ++report.failed;
        }
        at = end;
    }
    return report;
}

::testing::AssertionResult childTestsPass(const std::wstring& filter, int expected, DWORD timeoutMs) {
    wchar_t self[MAX_PATH] = {};
    if (::GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return ::testing::AssertionFailure() << "no own path";
    TempDir dir;
    const std::wstring report = dir.file(L"child.xml");
    // The output option is quoted as a whole because the temporary path may contain spaces. The
    // filter is not quoted, so it must contain none.
    const std::wstring line = L"\"" + std::wstring(self) + L"\" --gtest_filter=" + filter +
                              L" --gtest_also_run_disabled_tests \"--gtest_output=xml:" + report + L"\"";
    // The child's own output stays out of the parent's: CTest reads a child's "[  SKIPPED ]" as the parent's.
    const int code = runProcess(line, timeoutMs, dir.file(L"child.txt"));
    // A child that dies before writing its report leaves no file; that reads as empty text and
    // gives zero counts.
    const ChildReport counts = readChildReport(readFile(report));
    // The exit code alone is not enough, as GoogleTest also returns 0 for skipped tests: with 2
    // expected and one skipped, code is 0 but completed is 1, so this fails.
    if (code == 0 && counts.completed == expected && counts.failed == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "child tests " << utility::toUtf8(filter) << ": exit code " << code
                                         << ", " << counts.completed << " ran to the end (expected " << expected
                                         << "), " << counts.failed << " failed; the child said:\n"
                                         << readFile(dir.file(L"child.txt"));
}

// The caller owns the returned process handle and has to close it.
HANDLE startChildTests(const std::wstring& filter) {
    wchar_t self[MAX_PATH] = {};
    if (::GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return nullptr;
    std::wstring line = L"\"" + std::wstring(self) + L"\" --gtest_filter=" + filter + L" --gtest_also_run_disabled_tests";
    // The child's own lines stay out of ours: CTest would read them as this test's.
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE quiet = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                 nullptr);
    if (quiet == INVALID_HANDLE_VALUE) return nullptr;
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = si.hStdError = quiet;
    PROCESS_INFORMATION pi = {};
    const BOOL started = ::CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    ::CloseHandle(quiet);
    if (!started) return nullptr;
    ::CloseHandle(pi.hThread);
    return pi.hProcess;
}

bool runHostProgram(const std::wstring& program, const std::wstring& arguments, DWORD waitMs) {
    std::wstring line = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!::CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        return false;
    }
    // Wine starts a host program outside its own processes: it hands back no process handle, and the
    // thread field then holds a value that is no handle of ours. Closed, such a value can close one we
    // hold (the low two bits of a handle are ignored: 0x12 closes 0x10, the standard output), so it is
    // left alone.
    if (pi.hProcess == nullptr) return true;
    ::WaitForSingleObject(pi.hProcess, waitMs);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return true;
}

std::wstring appDataFolder() {
    wchar_t buffer[MAX_PATH] = {};
    ::SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buffer);
    return buffer;
}

bool pumpUntil(const std::function<bool()>& done, DWORD timeoutMs, const std::function<bool(MSG*)>& filter) {
    DWORD start = ::GetTickCount();
    // The condition is tested before the clock, so one that already holds succeeds without
    // pumping. The wait below ends after 10 ms even without a message, so a change made by another
    // thread is noticed too.
    while (!done()) {
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // is 32 ms.
        if (::GetTickCount() - start > timeoutMs) return false;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        MSG msg;
        // The queue is emptied before the next wait, which wakes for new input and not for
        // messages already seen there.
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (filter && filter(&msg)) continue;
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    return true;
}

int threadCount() {
    HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry = {};
    // Thread32First fails unless the size is set beforehand.
    entry.dwSize = sizeof(entry);
    int count = 0;
    for (BOOL ok = ::Thread32First(snap, &entry); ok; ok = ::Thread32Next(snap, &entry)) {
        // A thread snapshot covers the whole system, whatever process id it was asked for.
        if (entry.th32OwnerProcessID == ::GetCurrentProcessId()) ++count;
    }
    ::CloseHandle(snap);
    return count;
}

// GetProcessHandleCount is a stub under Wine; the system-wide handle table is not.
DWORD handleCount() {
    // The system fills these records, so the order and sizes of the fields must stay as they are.
    struct Entry {
        ULONG ownerPid;
        BYTE type, flags;
        USHORT value;
        PVOID object;
        ACCESS_MASK access;
    };
    struct Table {
        ULONG count;
        // Stands for count entries that follow one another in the buffer.
        Entry entries[1];
    };
    using Query = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
    auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    if (query == nullptr) return 0;
    std::vector<char> buffer(1 << 20);
    for (int attempt = 0; attempt < 6; ++attempt) {
        ULONG needed = 0;
        LONG status = query(16 /* SystemHandleInformation */, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
        if (status == 0) {
            const Table* table = reinterpret_cast<const Table*>(buffer.data());
            DWORD mine = 0;
            for (ULONG i = 0; i < table->count; ++i) {
                if (table->entries[i].ownerPid == ::GetCurrentProcessId()) ++mine;
            }
            return mine;
        }
        // Each retry at least doubles the buffer, from 1 MiB up to 32 MiB or more on the sixth
        // try. Adding the reported need leaves room for handles opened in between.
        buffer.resize(buffer.size() * 2 + needed);
    }
    return 0;
}

// Folders count as existing too.
bool fileExists(const std::wstring& path) {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string unixPathOf(const std::wstring& path) {
    using ToUnix = char*(__stdcall*)(const wchar_t*);
    // Only Wine exports this function; elsewhere the lookup gives null and the path is reported as
    // unknown.
    auto toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (toUnix == nullptr) return "";
    char* unix = toUnix(path.c_str());
    if (unix == nullptr) return "";
    // Copied first, since the returned text lives on the process heap and is freed next.
    std::string text = unix;
    ::HeapFree(::GetProcessHeap(), 0, unix);
    return text;
}

bool makeHostLink(const std::wstring& link, const std::wstring& target) {
    const std::string unixLink = unixPathOf(link), unixTarget = unixPathOf(target);
    if (unixLink.empty() || unixTarget.empty()) return false;
    if ((unixLink + unixTarget).find('"') != std::string::npos) return false;
    // Host paths are UTF-8: a folder under a Chinese user name must reach ln as it is.
    auto quoted = [](const std::string& text) { return L"\"" + utility::fromUtf8(text) + L"\""; };
    if (!runHostProgram(L"Z:\\bin\\ln", L"-s " + quoted(unixTarget) + L" " + quoted(unixLink))) return false;
    // Wine does not hand back a host program's exit code: the link itself is waited for.
    for (int i = 0; i < 100; ++i) {
        DWORD attributes = ::GetFileAttributesW(link.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return true;
        ::Sleep(50);
    }
    return false;
}

bool swapForHostLink(const std::wstring& folder, const std::wstring& movedTo, const std::wstring& target) {
    const std::string unixFolder = unixPathOf(folder), unixMoved = unixPathOf(movedTo), unixTarget = unixPathOf(target);
    if (unixFolder.empty() || unixMoved.empty() || unixTarget.empty()) return false;
    if ((unixFolder + unixMoved + unixTarget).find_first_of("'\"") != std::string::npos) return false;
    const std::string script = "mv '" + unixFolder + "' '" + unixMoved + "' && ln -s '" + unixTarget + "' '" + unixFolder + "'";
    // Host paths are UTF-8, as for makeHostLink.
    if (!runHostProgram(L"Z:\\bin\\sh", L"-c \"" + utility::fromUtf8(script) + L"\"")) return false;
    for (int i = 0; i < 100; ++i) {
        DWORD attributes = ::GetFileAttributesW(folder.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return true;
        ::Sleep(50);
    }
    return false;
}

}  // namespace qxtest
