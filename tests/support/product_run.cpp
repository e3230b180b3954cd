// Runs a copy of the product under a chosen file name and follows it through its log.
#include "support/product_run.h"

#include <cstring>

#include "support/test_support.h"

namespace qxtest {

// Starts a copy of the product and observes it through its process handle and its log. The log
// file outlives a single run, so the constructor notes its size before starting the process and
// log() returns only what was added since. The handle stays open until the destructor, which lets
// waitExit() read the exit code even after kill().
std::wstring productLogPath() { return appDataFolder() + L"\\downloader\\downloader.log"; }

ProductRun::ProductRun(const std::wstring& folder, const std::wstring& name, const std::wstring& args) {
    std::wstring exe = folder + L"\\" + name;
    // An existing copy of that name is overwritten. A failed copy leaves m_process null, which
    // started() reports.
    if (!::CopyFileW(hostPath(QX_PRODUCT_EXE).c_str(), exe.c_str(), FALSE)) return;
    // Must be measured before the process starts, or its first lines would be taken for old ones.
    m_logStart = readFile(productLogPath()).size();
    std::wstring line = L"\"" + exe + L"\"" + (args.empty() ? L"" : L" " + args);
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    // CreateProcessW may write into the command line, hence the pointer to a local string.
    if (!::CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return;
    ::CloseHandle(pi.hThread);
    m_process = pi.hProcess;
    m_threadId = pi.dwThreadId;
}

ProductRun::~ProductRun() {
    if (m_process == nullptr) return;
    if (::WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT) {
        ::TerminateProcess(m_process, 99);
        ::WaitForSingleObject(m_process, 5000);
    }
    ::CloseHandle(m_process);
}

std::string ProductRun::log() const {
    std::string all = readFile(productLogPath());
    // With 500 bytes at the start and 620 now, the last 120 are returned.
    return all.size() > m_logStart ? all.substr(m_logStart) : std::string();
}

bool ProductRun::waitForLog(const std::string& text, DWORD timeoutMs) {
    DWORD begin = ::GetTickCount();
    for (;;) {
        if (log().find(text) != std::string::npos) return true;
        // The unsigned difference stays right when the tick count wraps. The log is searched
        // before the clock is checked, so even a zero timeout gets one look.
        if (::GetTickCount() - begin > timeoutMs) return false;
        ::Sleep(100);
    }
}

bool ProductRun::kill() {
    if (m_process == nullptr || !::TerminateProcess(m_process, 99)) return false;
    return ::WaitForSingleObject(m_process, 10000) == WAIT_OBJECT_0;
}

// Posting fails while the thread has no message queue yet, so wait for a sign of the running
// product first.
bool ProductRun::quit() { return m_threadId != 0 && ::PostThreadMessageW(m_threadId, WM_QUIT, 0, 0); }

int ProductRun::waitExit(DWORD timeoutMs) {
    if (m_process == nullptr || ::WaitForSingleObject(m_process, timeoutMs) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    ::GetExitCodeProcess(m_process, &code);
    return static_cast<int>(code);
}

std::string missingInOrder(const std::string& text, std::initializer_list<const char*> pieces) {
    size_t at = 0;
    for (const char* piece : pieces) {
        size_t found = text.find(piece, at);
        if (found == std::string::npos) return piece;
        // Continuing after the match enforces the order: in "one two", looking for "two" then
        // "one" moves to 7 and returns "one".
        at = found + strlen(piece);
    }
    return {};
}

}  // namespace qxtest
