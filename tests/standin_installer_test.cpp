// The installer stand-in run as the downloader runs it: its window messages, files and registry values.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "support/standin_support.h"
#include "support/test_support.h"
#include "tools/standins/standin_contract.h"

namespace {

using qxtest::ChildProcess;
using qxtest::Journal;
using qxtest::SavedVariantKey;
using qxtest::ScopedEnvironment;

// One name serves both RegisterClassW and CreateWindowExW below, and the destructor unregisters by
// it too, so the three uses must stay the same string.
constexpr wchar_t kDownloaderClass[] = L"{2266E930-7040-4A6B-B7C8-E44663785cdd}";
// DownloaderWindow::proc keeps messages by the range kFailed to kProgress, so the three values
// must stay adjacent, with kFailed the lowest and kProgress the highest.
constexpr UINT kFailed = 11124, kSucceeded = 11125, kProgress = 11126;

struct Posted {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// The downloader's side: an ordinary hidden top-level window of its class that keeps what arrives.
class DownloaderWindow {
public:
    // Passes this as the creation parameter. WM_NCCREATE arrives inside CreateWindowExW, so proc
    // can tie the window to this object before m_window is even assigned.
    DownloaderWindow() {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = &DownloaderWindow::proc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = kDownloaderClass;
        // Remembered so that the destructor unregisters the class only if this object registered
        // it.
        m_registered = ::RegisterClassW(&wc) != 0;
        m_window = ::CreateWindowExW(0, kDownloaderClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance,
                                     this);
    }
    // The window goes first, because Windows refuses to unregister a class while a window of it
    // still exists.
    ~DownloaderWindow() {
        if (m_window) ::DestroyWindow(m_window);
        if (m_registered) ::UnregisterClassW(kDownloaderClass, ::GetModuleHandleW(nullptr));
    }
    // The window stores the address of this object, and a copy would destroy the same handle a
    // second time.
    DownloaderWindow(const DownloaderWindow&) = delete;
    DownloaderWindow& operator=(const DownloaderWindow&) = delete;

    bool valid() const { return m_window != nullptr; }
    std::vector<Posted> messages;

private:
    static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        // Messages that come before this one find no stored pointer and fall through to
        // DefWindowProcW. WM_NCCREATE itself must reach it as well, since its nonzero answer lets
        // the creation go on.
        if (message == WM_NCCREATE) {
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
            ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* self = reinterpret_cast<DownloaderWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self && message >= kFailed && message <= kProgress) {
            self->messages.push_back({message, wParam, lParam});
            return 0;
        }
        return ::DefWindowProcW(window, message, wParam, lParam);
    }

    HWND m_window = nullptr;
    bool m_registered = false;
};

// The hand-over file as the downloader writes it (ANSI, no terminator), restored afterwards.
class HandOverFile {
public:
    // Writes the path during construction, so the object must exist before the installer starts
    // and outlive its run.
    explicit HandOverFile(const std::wstring& installerPath)
        : m_path(qxtest::appDataFolder() + L"\\qxdownloader\\cachepath.data") {
        ::CreateDirectoryW((qxtest::appDataFolder() + L"\\qxdownloader").c_str(), nullptr);
        // Kept apart from m_old, because an empty file and a missing file both leave that string
        // empty but are restored differently.
        m_had = qxtest::fileExists(m_path);
        if (m_had) m_old = qxtest::readFile(m_path);
        // With length -1 the size includes the terminator: a path of 8 single-byte characters
        // gives 9, and the string gets 8. A failed conversion gives 0 and leaves the string empty.
        int size = ::WideCharToMultiByte(CP_ACP, 0, installerPath.c_str(), -1, nullptr, 0, nullptr, nullptr);
        std::string ansi(size > 0 ? size - 1 : 0, '\0');
        // The terminator lands on the string's own closing null, so it is not part of the bytes
        // written to the file. An empty path has size 1 and skips the call.
        if (size > 1) ::WideCharToMultiByte(CP_ACP, 0, installerPath.c_str(), -1, &ansi[0], size, nullptr, nullptr);
        qxtest::writeFile(m_path, ansi);
    }
    // Puts back the old bytes, or removes the file if there was none. The folder stays in either
    // case.
    ~HandOverFile() {
        if (m_had) {
            qxtest::writeFile(m_path, m_old);
        } else {
            ::DeleteFileW(m_path.c_str());
        }
    }
    HandOverFile(const HandOverFile&) = delete;
    HandOverFile& operator=(const HandOverFile&) = delete;

private:
    std::wstring m_path;
    bool m_had = false;
    std::string m_old;
};

// One run of a copy of the installer under its cached name, with the downloader's window open.
struct InstallerRun {
    // Starts as a value other than 0, so a run that was never filled in does not read as a
    // success.
    DWORD exitCode = STILL_ACTIVE;
    // Measured from before the process starts until the wait ends, so it includes start-up time
    // and suits a lower bound only.
    ULONGLONG elapsedMs = 0;
    std::vector<Posted> messages;
    std::wstring installer;
    DWORD pid = 0;
};

// Uses EXPECT checks throughout, because the ASSERT macros return without a value and cannot stand
// in a function that returns a result. The window opens before the process starts, so the first
// message already has a receiver.
InstallerRun runInstaller(const qxtest::TempDir& dir, const std::wstring& arguments) {
    InstallerRun run;
    run.installer = dir.file(L"qxinst_9.2.3.2.exe");
    EXPECT_TRUE(::CopyFileW(qxtest::standinProgram(L"qxinst_standin.exe").c_str(), run.installer.c_str(), FALSE));
    DownloaderWindow window;
    EXPECT_TRUE(window.valid());
    const ULONGLONG started = ::GetTickCount64();
    ChildProcess installer(L"\"" + run.installer + L"\" " + arguments);
    EXPECT_TRUE(installer.started());
    // Posted messages reach proc only while this thread handles its queue; a plain wait on the
    // process would leave the list empty.
    EXPECT_TRUE(installer.waitPumping(60000));
    run.elapsedMs = ::GetTickCount64() - started;
    run.exitCode = installer.exitCode();
    // Copied out here because the window and its list end with this function.
    run.messages = window.messages;
    run.pid = installer.pid();
    return run;
}

// The quotes keep a folder with spaces in one argument. A folder that ends in a backslash yields
// \" at the end, which the usual Windows argument rules read as a literal quote; the first test
// covers that form.
std::wstring pathArgument(const std::wstring& folder) { return L"-path=\"" + folder + L"\""; }

TEST(StandinInstaller, InstallsIntoTheFolderAndReportsToTheDownloadersWindow) {
    qxtest::TempDir dir;
    SavedVariantKey key(L"Software\\tolmira\\QXPlayer9");
    ScopedEnvironment journal(standin::kJournalVariable, dir.file(L"journal.jsonl").c_str());
    ScopedEnvironment payload(standin::kPayloadVariable, qxtest::hostPath(QX_STANDIN_DIR).c_str());
    // nullptr unsets a variable, so values left in the caller's environment cannot steer the run.
    ScopedEnvironment variant(standin::kVariantVariable, nullptr);
    ScopedEnvironment version(standin::kVersionVariable, nullptr);
    ScopedEnvironment scenario(standin::kScenarioVariable, nullptr);
    ScopedEnvironment runMs(standin::kRunMsVariable, L"100");
    // Must name the same file that runInstaller copies to, since the journal's handover text is
    // compared with run.installer below.
    HandOverFile handOver(dir.file(L"qxinst_9.2.3.2.exe"));
    // Spaces, a folder that does not exist yet, and the final backslash inside the quotes.
    const std::wstring folder = dir.file(L"Program Files\\QX Player 9\\");

    InstallerRun run = runInstaller(dir, L"-silence -downloader -openid=1234567 " + pathArgument(folder));

    EXPECT_EQ(run.exitCode, 0u);
    ASSERT_FALSE(run.messages.empty());
    std::vector<WPARAM> progress;
    // Stops one short of the end: everything before the last message must be progress, and the
    // last one is judged on its own.
    for (size_t i = 0; i + 1 < run.messages.size(); ++i) {
        EXPECT_EQ(run.messages[i].message, kProgress);
        EXPECT_EQ(run.messages[i].lParam, 0);
        progress.push_back(run.messages[i].wParam);
    }
    EXPECT_EQ(progress, (std::vector<WPARAM>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
    EXPECT_EQ(run.messages.back().message, kSucceeded);
    EXPECT_EQ(run.messages.back().wParam, 0u);

    // The same folder without its final backslash. InstallDir is expected in this form, while the
    // journal's path keeps the argument exactly as given.
    const std::wstring installed = dir.file(L"Program Files\\QX Player 9");
    for (const wchar_t* program : standin::kEmulatorPrograms) {
        EXPECT_TRUE(qxtest::fileExists(installed + L"\\" + program)) << qxtest::utf8(program);
    }
    EXPECT_TRUE(::GetFileAttributesW((installed + L"\\vms").c_str()) & FILE_ATTRIBUTE_DIRECTORY);
    std::wstring installDir, installedVersion;
    EXPECT_TRUE(key.read(L"InstallDir", installDir));
    EXPECT_TRUE(key.read(L"Version", installedVersion));
    EXPECT_EQ(installDir, installed);
    EXPECT_EQ(installedVersion, L"9.2.3.2");

    Journal records(dir.file(L"journal.jsonl"));
    ASSERT_TRUE(records.parsed()) << records.raw();
    // Looked up by process id, so records of another process in the same journal are not taken for
    // this run's.
    const rapidjson::Value* start = records.first("start", run.pid);
    ASSERT_NE(start, nullptr) << records.raw();
    EXPECT_EQ(qxtest::textOf(*start, "program"), "qxinst_9.2.3.2.exe");
    EXPECT_TRUE(qxtest::flagOf(*start, "silence"));
    EXPECT_TRUE(qxtest::flagOf(*start, "downloader"));
    EXPECT_EQ(qxtest::textOf(*start, "openid"), "1234567");
    EXPECT_EQ(qxtest::textOf(*start, "path"), qxtest::utf8(folder));
    EXPECT_TRUE(qxtest::textsOf(*start, "unknown").empty());
    EXPECT_EQ(qxtest::textOf(*start, "handover"), qxtest::utf8(run.installer));
    EXPECT_TRUE(qxtest::flagOf(*start, "window"));
    // Compares both ends: 11 progress steps and the success message make 12 records, so a message
    // lost on the way would show.
    EXPECT_EQ(records.all("post", run.pid).size(), run.messages.size());
}

TEST(StandinInstaller, ScenariosEndWithTheirOwnMessagesAndExitCodes) {
    enum PathGiven { kFull, kNone, kRelative };
    struct Case {
        const char* name;
        const wchar_t* scenario;  // nullptr: unset
        const wchar_t* runMs;
        PathGiven path;
        UINT lastMessage;  // 0: nothing posted at all
        // The cast to int takes the low 32 bits, so 0xFFFFFFF9 reads as -7.
        int lastCode;      // wParam of the last message, read as the signed code
        // The value of the last kProgress seen. In the crash case that is also the final message,
        // so both columns hold 20.
        WPARAM lastProgress;
        DWORD exitCode;
        bool installs;
        ULONGLONG minElapsedMs;
    };
    // The failing cases get as far as 50 before kFailed. The exit code is a separate column
    // because it need not equal the posted code: 1603 ends with 1603, but -7 ends with 1 and a
    // missing folder with 2.
    const Case cases[] = {
        {"failure with a code", L"fail:1603", L"0", kFull, kFailed, 1603, 50, 1603, false, 0},
        {"negative failure code", L"fail:-7", L"0", kFull, kFailed, -7, 50, 1, false, 0},
        {"no install folder given", nullptr, L"0", kNone, kFailed, standin::kFailNoPath, 50, 2, false, 0},
        {"relative install folder", nullptr, L"0", kRelative, kFailed, standin::kFailNoPath, 50, 2, false, 0},
        {"no messages", L"silent", L"0", kFull, 0, 0, 0, 0, true, 0},
        {"crash", L"crash", L"0", kFull, kProgress, 20, 20, 0xC0000005u, false, 0},
        {"slow", nullptr, L"1500", kFull, kSucceeded, 0, 100, 0, true, 1500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case, so files installed by an earlier case cannot satisfy or
        // spoil the checks of a later one.
        qxtest::TempDir dir;
        SavedVariantKey key(L"Software\\tolmira\\QXPlayer9");
        ScopedEnvironment journal(standin::kJournalVariable, dir.file(L"journal.jsonl").c_str());
        ScopedEnvironment payload(standin::kPayloadVariable, qxtest::hostPath(QX_STANDIN_DIR).c_str());
        ScopedEnvironment variant(standin::kVariantVariable, nullptr);
        ScopedEnvironment scenario(standin::kScenarioVariable, c.scenario);
        ScopedEnvironment runMs(standin::kRunMsVariable, c.runMs);
        const std::wstring folder = dir.file(L"QXPlayer9");

        // Each piece brings its own leading space, so with kNone the arguments simply end after
        // -openid=42.
        const std::wstring path = c.path == kFull ? L" " + pathArgument(folder)
                                  : c.path == kRelative ? L" " + pathArgument(L"QXPlayer9")
                                                        : std::wstring();
        InstallerRun run = runInstaller(dir, L"-silence -downloader -openid=42" + path);

        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_GE(run.elapsedMs, c.minElapsedMs);
        if (c.lastMessage == 0) {
            EXPECT_TRUE(run.messages.empty());
        } else {
            // Fatal, because back() on an empty list is undefined. It ends the whole test,
            // including the cases that remain.
            ASSERT_FALSE(run.messages.empty());
            EXPECT_EQ(run.messages.back().message, c.lastMessage);
            EXPECT_EQ(static_cast<int>(run.messages.back().wParam), c.lastCode);
            WPARAM lastProgress = 0;
            for (const Posted& posted : run.messages) {
                // Compares addresses to single out the final element, which may be of another
                // kind; the loop variable must therefore stay a reference.
                if (&posted != &run.messages.back()) {
                    EXPECT_EQ(posted.message, kProgress);
                }
                if (posted.message == kProgress) lastProgress = posted.wParam;
            }
            EXPECT_EQ(lastProgress, c.lastProgress);
        }
        EXPECT_EQ(qxtest::fileExists(folder + L"\\ruvarevo.exe"), c.installs);
        std::wstring installDir;
        // A value left by another run does not count as installed: it would have to name this
        // case's own temporary folder.
        EXPECT_EQ(key.read(L"InstallDir", installDir) && installDir == folder, c.installs);
    }
}

TEST(StandinInstaller, VariantAndVersionChooseTheRegistryKeyAndValue) {
    qxtest::TempDir dir;
    SavedVariantKey variantKey(L"Software\\Wendamar2\\ruvarevo");
    ScopedEnvironment journal(standin::kJournalVariable, dir.file(L"journal.jsonl").c_str());
    ScopedEnvironment payload(standin::kPayloadVariable, qxtest::hostPath(QX_STANDIN_DIR).c_str());
    ScopedEnvironment variant(standin::kVariantVariable, L"0");
    ScopedEnvironment version(standin::kVersionVariable, L"3.8.1.0");
    // Without messages the run must still install and write its values, so the checks below rest
    // on the exit code and the registry.
    ScopedEnvironment scenario(standin::kScenarioVariable, L"silent");
    ScopedEnvironment runMs(standin::kRunMsVariable, L"0");
    const std::wstring folder = dir.file(L"QXPlayer3");

    InstallerRun run = runInstaller(dir, L"-silence -downloader -openid=42 " + pathArgument(folder));

    EXPECT_EQ(run.exitCode, 0u);
    std::wstring installDir, installedVersion;
    EXPECT_TRUE(variantKey.read(L"InstallDir", installDir));
    EXPECT_TRUE(variantKey.read(L"Version", installedVersion));
    EXPECT_EQ(installDir, folder);
    EXPECT_EQ(installedVersion, L"3.8.1.0");
}

}  // namespace
