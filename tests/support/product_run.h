// Runs a copy of the product under a chosen file name and follows it through its log.
#pragma once

#include <windows.h>

#include <string>

namespace qxtest {

std::wstring productLogPath();

class ProductRun {
public:
    // Copies the product into folder under name and starts it with args.
    ProductRun(const std::wstring& folder, const std::wstring& name, const std::wstring& args = L"");
    // A run still alive at the end is ended by handle, so no test leaves one behind.
    ~ProductRun();
    ProductRun(const ProductRun&) = delete;
    ProductRun& operator=(const ProductRun&) = delete;

    bool started() const { return m_process != nullptr; }
    // Waits until the log written since the start holds text; returns that log.
    bool waitForLog(const std::string& text, DWORD timeoutMs = 15000);
    std::string log() const;
    // Ends the process at once, as a crash or a user ending the task would; true once it is gone.
    bool kill();
    // Ends the message loop the way the main window will: WM_QUIT to the first thread.
    bool quit();
    // Exit code, or -1 when the process did not end in time.
    int waitExit(DWORD timeoutMs = 15000);

private:
    HANDLE m_process = nullptr;
    DWORD m_threadId = 0;
    size_t m_logStart = 0;
};

// Finds each piece after the previous one; returns the first missing piece, or "" when all are there.
std::string missingInOrder(const std::string& text, std::initializer_list<const char*> pieces);

}  // namespace qxtest
