// Starting, waiting for and listing processes, with copies of this test program as the children.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/test_support.h"
#include "utility/process.h"
#include "utility/ufile.h"

namespace {

namespace process = utility::process;

// Started with one of these arguments, this program does a child's job and ends before any test
// runs: "--qx-child-exit N", "--qx-child-sleep MS", "--qx-child-touch PATH".
const bool g_childMode = [] {
    // The initialiser has to run code, so it is evaluated during start-up, before main hands over
    // to the test framework. That lets a copy of this program act as a plain child process without
    // listing or running a test.
    int argc = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (argv == nullptr) return false;
    // Index 0 is the program's own path. The bound i + 1 < argc means that an option standing
    // last, without a value, is passed over instead of reading past the end of the list.
    for (int i = 1; i + 1 < argc; ++i) {
        std::wstring option = argv[i], value = argv[i + 1];
        // ExitProcess does not return, so the first option found decides what the child does. With
        // "--qx-child-exit 3" the process ends with code 3, which ExecuteReadsTheExitCode then
        // looks for in the log.
        if (option == L"--qx-child-exit") ::ExitProcess(static_cast<UINT>(std::stoul(value)));
        if (option == L"--qx-child-sleep") {
            ::Sleep(static_cast<DWORD>(std::stoul(value)));
            ::ExitProcess(0);
        }
        if (option == L"--qx-child-touch") {
            // The file is written before the process ends, and its existence is the only sign of
            // life the shell test waits for.
            qxtest::writeFile(value, "touched");
            ::ExitProcess(0);
        }
    }
    ::LocalFree(argv);
    // Reached in an ordinary test run. Every return gives false, so the constant is there for the
    // side effect of its initialiser and not for its value.
    return false;
}();

// A copy of this program under a name no other process has, so that the process list shows it
// alone. Copies still running at the end are ended by their process id.
class Child {
public:
    // With process id 4120 and the tag "slow" the copy is named qxchild_4120_slow.exe. The id
    // keeps two test runs apart, the tag keeps two children of one test apart.
    Child(const qxtest::TempDir& dir, const std::wstring& tag)
        : m_name(L"qxchild_" + std::to_wstring(::GetCurrentProcessId()) + L"_" + tag + L".exe"),
          m_path(dir.file(m_name)) {
        ::CopyFileW(utility::ufile::getModulePath().c_str(), m_path.c_str(), FALSE);
    }
    // The process list is read again after each ending, because several processes may run under
    // the one name. Tests declare the TempDir before the Child, so this destructor runs first:
    // Windows does not delete a program file while it is running.
    ~Child() {
        for (DWORD pid = runningId(); pid != 0; pid = runningId()) {
            utility::UniqueHandle running(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
            // A process that can't be opened would be found again in each round, so giving up here
            // is what keeps the loop from running for ever.
            if (!running) break;
            ::TerminateProcess(running.get(), 1);
            ::WaitForSingleObject(running.get(), 5000);
        }
    }
    const std::wstring& name() const { return m_name; }
    const std::wstring& path() const { return m_path; }
    // Takes a fresh listing on each call, so the answer follows the child's start and end. 0
    // stands for "not running"; Windows gives that id to the idle process, never to a started
    // program.
    DWORD runningId() const {
        process::ProcessMap processes;
        process::getProcessRunningMac(processes);
        auto it = processes.find(m_name);
        return it == processes.end() ? 0 : it->second;
    }

private:
    // Must stay declared before m_path: members are initialised in the order of declaration, and
    // the path is built from the name.
    std::wstring m_name;
    std::wstring m_path;
};

TEST(ProcessHelpers, ExecuteReadsTheExitCode) {
    qxtest::TempDir dir;
    Child child(dir, L"exit");
    struct Case {
        // Held by value because two of the paths are put together at run time; the other texts are
        // literals that outlive the table.
        std::wstring file;
        const wchar_t* parameters;
        bool expected;
        const wchar_t* logged;
    };
    // Only exit code 0 counts as success: code 3 gives false although the process started and
    // ended normally. The expected texts stop after "lastError = " since the number there isn't
    // fixed, while the missing file must report Windows error 2, file not found.
    const Case cases[] = {
        {child.path(), L"--qx-child-exit 0", true, L"utility::process::execute|execute exitcode = 0 lastError = "},
        {child.path(), L"--qx-child-exit 3", false, L"utility::process::execute|execute exitcode = 3 lastError = "},
        // A bare name is taken from the system folder.
        {L"cmd", L"/c exit 4", false, L"utility::process::execute|execute exitcode = 4 lastError = "},
        {dir.file(L"missing.exe"), L"", false, L"utility::process::execute|execute failed!!! last error = 2"},
    };
    for (const auto& c : cases) {
        // One capture per case, so that a line logged for an earlier case can't satisfy the check
        // of a later one.
        qxtest::LogCapture log;
        EXPECT_EQ(process::execute(c.file, c.parameters, false, 30000), c.expected) << c.parameters;
        EXPECT_TRUE(log.has(c.logged)) << c.parameters;
        // Logged for the missing file too, and with the name as the caller gave it: "cmd" shows up
        // here without its folder.
        EXPECT_TRUE(log.has(L"utility::process::create|createProcess filename = [" + c.file + L"], param = [" +
                            c.parameters + L"], show = 0"));
    }
}

TEST(ProcessHelpers, NoWaitReturnsAtOnceAndATimeOutLeavesTheProcessRunning) {
    qxtest::TempDir dir;
    Child detached(dir, L"nowait"), slow(dir, L"slow");

    // The tick count wraps round after about 49.7 days; the unsigned subtraction below still gives
    // the right distance across the wrap.
    DWORD start = ::GetTickCount();
    // A time-out of 0 means no waiting at all, and true then says only that the process was
    // started. The child sleeps 20 seconds, so returning within 3 seconds proves that nobody
    // waited for it.
    EXPECT_TRUE(process::execute(detached.path(), L"--qx-child-sleep 20000", false, 0));
    EXPECT_LT(::GetTickCount() - start, 3000u);
    // The child must still be there after the return. Its Child object ends it when the test
    // leaves this scope.
    EXPECT_NE(detached.runningId(), 0u);

    qxtest::LogCapture log;
    // 300 ms against a sleep of 20000 ms: the wait is certain to run out first, and that counts as
    // a failure for the caller.
    EXPECT_FALSE(process::execute(slow.path(), L"--qx-child-sleep 20000", false, 300));
    EXPECT_TRUE(log.has(L"utility::process::execute|execute timeout!!!"));
    EXPECT_NE(slow.runningId(), 0u) << "a time-out does not end the process";
}

TEST(ProcessHelpers, BothListingsFindAStartedChild) {
    qxtest::TempDir dir;
    Child child(dir, L"listed");
    DWORD pid = 0;
    // create hands back an owned process handle and the id separately. The sleep is long enough
    // for both listings below to find the child still running.
    utility::UniqueHandle started = process::create(child.path(), L"--qx-child-sleep 20000", false, &pid);
    ASSERT_TRUE(started.valid());
    ASSERT_NE(pid, 0u);
    // Asks Windows for the id behind the handle, so the two results are shown to belong to the
    // same process.
    EXPECT_EQ(::GetProcessId(started.get()), pid);

    // One map starts with an entry of its own, to show that a listing merges into the map and
    // doesn't clear it first.
    process::ProcessMap viaLog{{L"kept.exe", 7}}, viaDebugger;
    EXPECT_TRUE(process::getProcessRunningMac(viaLog));
    EXPECT_TRUE(process::listProcesses(viaDebugger));
    // The index operator adds a missing name with the value 0. As pid was asserted to be non-zero,
    // a child that wasn't listed fails here.
    EXPECT_EQ(viaLog[child.name()], pid);
    EXPECT_EQ(viaDebugger[child.name()], pid);
    EXPECT_EQ(viaLog[L"kept.exe"], 7u) << "the listing adds to what the map held";
    // This test program must itself be running under the name qx_tests.exe for this line to hold.
    EXPECT_EQ(viaDebugger.count(L"qx_tests.exe"), 1u);

    ::TerminateProcess(started.get(), 0);
    ::WaitForSingleObject(started.get(), 5000);
}

TEST(ProcessHelpers, ShellStartsAProgramWithQuotedParameters) {
    qxtest::TempDir dir;
    Child child(dir, L"shell");
    // The space in the name is deliberate: without quotes the child would get "mark" as its value
    // and create a different file.
    const std::wstring marker = dir.file(L"mark er.txt");
    qxtest::LogCapture log;
    ASSERT_TRUE(process::shell(child.path(), L"--qx-child-touch " + process::quoteArgument(marker), true, false));
    // shell returns no process handle to wait on, so the marker file is polled, 200 times 50 ms,
    // or about 10 seconds at most.
    for (int i = 0; i < 200 && !qxtest::fileExists(marker); ++i) ::Sleep(50);
    EXPECT_TRUE(qxtest::fileExists(marker));
    EXPECT_TRUE(log.has(L"utility::process::shell|shell filename = [" + child.path() + L"], param = [--qx-child-touch \"" +
                        marker + L"\"], runas = 1, show = 0"));
    EXPECT_TRUE(log.has(L"utility::process::shell|shellEx ret . lastError = "));

    // Drops the lines of the successful start, so the failure text below can only come from the
    // second call.
    log.clear();
    EXPECT_FALSE(process::shell(dir.file(L"missing.exe"), L"", false, false));
    EXPECT_TRUE(log.has(L"utility::process::shell|shellEx failed!!! lastError = "));
}

TEST(ProcessHelpers, QuotedArgumentsComeBackWhole) {
    // Covers the hard spots of Windows quoting: an empty argument, spaces and tabs, inner quotes,
    // and backslashes that stand before a quote or at the very end.
    const std::wstring arguments[] = {
        L"plain", L"", L"two words", L"say \"hi\"", L"C:\\dir with space\\", L"C:\\dir\\",
        L"a\\\\b c", L"\\\"", L"tab\there", L"trailing\\\\",
    };
    for (const auto& argument : arguments) {
        // The word after the argument shows a quote that was not closed properly. If the last
        // backslash of "C:\dir with space\" escaped the closing quote, "next" would be drawn into
        // the same argument and the count would drop to 2.
        std::wstring line = L"program.exe " + process::quoteArgument(argument) + L" next";
        int argc = 0;
        LPWSTR* argv = ::CommandLineToArgvW(line.c_str(), &argc);
        ASSERT_NE(argv, nullptr);
        // An empty argument has to be written as a pair of quotes; left out altogether it would
        // give 2 here.
        ASSERT_EQ(argc, 3) << line;
        EXPECT_EQ(std::wstring(argv[1]), argument) << line;
        EXPECT_EQ(std::wstring(argv[2]), L"next") << line;
        ::LocalFree(argv);
    }
    // A text without blanks or quotes stays as it is, without needless quotes.
    EXPECT_EQ(process::quoteArgument(L"plain"), L"plain");
    // Backslashes are literal except in front of a quote, so the one at the end is doubled to keep
    // the closing quote a delimiter.
    EXPECT_EQ(process::quoteArgument(L"C:\\x y\\"), L"\"C:\\x y\\\\\"");
    EXPECT_EQ(process::quoteArgument(L"a\"b"), L"\"a\\\"b\"");
}

TEST(ProcessHelpers, BareProgramNamesComeFromTheSystemFolder) {
    struct Case {
        const wchar_t* file;
        const wchar_t* expected;
    };
    // A bare name gets the folder, and ".exe" if it lacks it. A backslash or a drive colon marks a
    // path, which is left alone, even the relative "sub\tool.exe" and the drive-relative
    // "C:tool.exe". Empty stays empty and doesn't turn into the folder.
    const Case cases[] = {
        {L"taskkill", L"C:\\windows\\system32\\taskkill.exe"},
        {L"cmd.exe", L"C:\\windows\\system32\\cmd.exe"},
        {L"C:\\emu\\ruvarevo.exe", L"C:\\emu\\ruvarevo.exe"},
        {L"sub\\tool.exe", L"sub\\tool.exe"},
        {L"C:tool.exe", L"C:tool.exe"},
        {L"", L""},
    };
    for (const auto& c : cases) {
        // The folder is passed in and not asked of Windows, so the expected texts hold on a
        // machine with its system folder elsewhere.
        EXPECT_EQ(process::programPath(c.file, L"C:\\windows\\system32"), c.expected) << c.file;
    }
}

}  // namespace
