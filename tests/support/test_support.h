// Shared helpers of the tests: temporary folders, whole-file reads and writes, child processes.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>

namespace qxtest {

// A fresh folder under the temporary folder, removed with its contents at the end of the test.
// This process's name within the test run, "<pid>_<creation time in hex>". Wine gives a new process the id
// of one that has ended, so the id alone repeats within a run; with the creation time it cannot.
const std::string& processTag();
// The same in decimal digits alone (for openids): the id followed by the creation time's last nine digits.
const std::string& processDigits();

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::wstring& path() const { return m_path; }
    std::wstring file(const std::wstring& name) const { return m_path + L"\\" + name; }

private:
    std::wstring m_path;
};

void removeTree(const std::wstring& folder);
std::string readFile(const std::wstring& path);
bool writeFile(const std::wstring& path, const std::string& bytes);
// Windows form of a path of the build machine, as Wine maps it (drive Z: is the root).
std::wstring hostPath(const std::string& unixPath);
// Runs a command line and waits; returns the exit code, or -1 on failure or time-out. With an output
// path, the program's output and errors go to that file.
int runProcess(const std::wstring& commandLine, DWORD timeoutMs = 60000, const std::wstring& outputPath = L"");
// Runs tests of this program, disabled ones included, in a child process: how a test runs a half of
// itself that must live in a process of its own. Succeeds only when exactly `expected` tests ran to the
// end and passed: a filter that matches nothing, or a child that skips, is a failure, not a pass.
::testing::AssertionResult childTestsPass(const std::wstring& filter, int expected, DWORD timeoutMs = 60000);
// Starts tests of this program, disabled ones included, in a child process with its output thrown
// away, and returns at once: how a test ends a half of itself abruptly. Null when it could not start.
HANDLE startChildTests(const std::wstring& filter);
// What a GoogleTest XML report says: tests that ran to the end, and how many of those failed.
struct ChildReport {
    int completed = 0;
    int failed = 0;
};
ChildReport readChildReport(const std::string& xml);
// Starts a program of the build machine (its Z: path) and waits up to waitMs for it when there is a
// process to wait on; false when it cannot be started. Wine hands back neither a process nor an exit
// code for a host program, so callers wait for its effect.
bool runHostProgram(const std::wstring& program, const std::wstring& arguments, DWORD waitMs = 10000);
std::wstring appDataFolder();
// Runs this thread's message loop until done() is true or the time is up; returns done().
// A filter that returns true keeps a message from being dispatched (a toolkit's message filter).
bool pumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 5000,
               const std::function<bool(MSG*)>& filter = {});
// Threads of this process (Tool Help), and its handle count where the system tells it.
int threadCount();
DWORD handleCount();
bool fileExists(const std::wstring& path);
// The host's path of a Windows path of this prefix, through Wine's own export; empty when unknown.
std::string unixPathOf(const std::wstring& path);
// Makes link (a Windows path whose folder exists) a host symbolic link to target. Wine has no
// junctions and its CreateSymbolicLinkW makes nothing, but it shows a host link as a reparse
// point, as Windows shows a junction. Waits until the link is seen.
bool makeHostLink(const std::wstring& link, const std::wstring& target);
// Moves folder (a Windows path) to movedTo on the host and puts a host symbolic link to target in its
// place, while this process may hold it open: what a user does to a held folder on Windows by setting
// a junction on it. Waits until the link is seen.
bool swapForHostLink(const std::wstring& folder, const std::wstring& movedTo, const std::wstring& target);

}  // namespace qxtest
