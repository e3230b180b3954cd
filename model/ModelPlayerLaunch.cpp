// Starting the emulator as the desktop user, stopping emulator processes, and the start-up check.
#include <windows.h>
#include <tlhelp32.h>
#include <wininet.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "model/InstallerSignature.h"
#include "model/LaunchRules.h"
#include "model/MachineProbes.h"
#include "model/PublisherSettings.h"
#include "model/WJDownloaderModel.h"
#include "report/EventCatalogue.h"
#include "report/QXReporter.h"
#include "utility/AsyncJobs.h"
#include "utility/DesktopUser.h"
#include "utility/log.h"
#include "utility/process.h"

namespace {

// The start-up check's flags, written by the connection test and polled by the check thread.
std::atomic<bool> g_netChecked{false};
// Cleared by a test that finds no connection, and written before g_netChecked is set, so a poller
// that sees the test finished also reads its final answer.
std::atomic<bool> g_hasNet{true};
// Lets the first check begin at once while each later one waits a second; touched only by
// _threadCheckMainExe.
int g_checkRuns = 0;

// Compared as whole image names. killMainExe stops just two of these, ruvarevo.exe and
// wjmultiplayerex.exe.
const wchar_t* const kPreInstallKillList[] = {L"ruvarevo.exe", L"wjmultiplayer.exe", L"wjmultiplayerex.exe",
                                              L"bugreport.exe"};

// Ends every process of this image name, and the processes they started, by their ids.
void terminateByName(const std::wstring& name) {
    utility::UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return;
    // The full list is kept because children are looked up for each doomed process in turn, and
    // the snapshot promises no order of parents before children.
    std::vector<PROCESSENTRY32W> all;
    PROCESSENTRY32W entry = {};
    // Process32FirstW fails unless the structure's size is filled in first.
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
        all.push_back(entry);
    }
    std::vector<DWORD> doomed;
    for (const auto& process : all) {
        if (name == process.szExeFile) doomed.push_back(process.th32ProcessID);
    }
    // An index is used because push_back may move the vector's storage. With 10 matching by name,
    // 20 started by 10 and 30 started by 20, the list grows from 10 to 10, 20 and then 10, 20, 30.
    // The search for an id already listed keeps duplicates out, so the loop ends even if reused
    // ids make parents form a circle.
    for (size_t i = 0; i < doomed.size(); ++i) {  // the list grows with each one's children
        for (const auto& process : all) {
            if (process.th32ParentProcessID == doomed[i] &&
                std::find(doomed.begin(), doomed.end(), process.th32ProcessID) == doomed.end()) {
                doomed.push_back(process.th32ProcessID);
            }
        }
    }
    for (DWORD pid : doomed) {
        // SYNCHRONIZE is needed for the wait: TerminateProcess returns before the process is gone,
        // and until then its files can still be in use. The wait is at most two seconds for each
        // process.
        utility::UniqueHandle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
        if (process && ::TerminateProcess(process.get(), 1)) ::WaitForSingleObject(process.get(), 2000);
    }
}

// taskkill with its tree option; where it cannot do that (older or stripped systems, Wine) the
// processes are ended here, so that no emulator is left holding its files during an install.
void stopProcess(const std::wstring& name) {
    if (utility::process::execute(L"taskkill", L"/F /IM " + name + L" /T", false, 2000)) return;
    writeLog("WJDownloaderModel::killRunningPlayers", __LINE__, L"taskkill did not end %s, ending it here", name.c_str());
    terminateByName(name);
}

}  // namespace

void WJDownloaderModel::setDesktopShellPath(const std::wstring& path) { utility::desktopuser::setShellPath(path); }

int WJDownloaderModel::runAsDesktopUser(const std::wstring& program, const std::wstring& arguments) {
    static const char kFn[] = "WJDownloaderModel::runAsDesktopUser";
    const std::wstring commandLine = quotedCommandLine(program, arguments);
    if (!utility::desktopuser::fitsCommandLine(commandLine)) {
        // Cutting it would start the emulator with other arguments than asked: the shell takes it whole.
        writeLog(kFn, __LINE__, L"command line too long for the desktop start: %d", static_cast<int>(commandLine.size()));
        ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return -1;
    }
    utility::UniqueHandle token;
    const int tokenError = utility::desktopuser::getToken(token);
    if (tokenError != 0) {
        writeLog(kFn, __LINE__, L"no desktop user token %d", tokenError);
        return -1;
    }
    if (!utility::desktopuser::startWithToken(token.get(), commandLine)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_PROC_NOT_FOUND) {
            writeLog(kFn, __LINE__, L"CreateProcessWithTokenW is missing");
        } else {
            writeLog(kFn, __LINE__, L"CreateProcessWithTokenW failed %d", static_cast<int>(error));
        }
        ::SetLastError(error);
        return -1;
    }
    return 0;
}

void WJDownloaderModel::runPlayer(const std::wstring& arguments) {
    static const char kFn[] = "WJDownloaderModel::runPlayer";
    const std::wstring program = emulatorProgram(getInstallPath());
    if (!isSafeCommandText(arguments) || !isSafeCommandText(program)) {
        writeLog(kFn, __LINE__, L"runPlayer refused, quote or line break in: %s", arguments.c_str());
        return;
    }
    // Through the shell it starts elevated from a folder anyone can write to: checked like the installer,
    // through a handle that keeps the file as checked until the shell has started it.
    const auto shellChecked = [&] {
        VerifiedInstaller held;
        if (!held.open(program, kAllowedPublishers).accepted()) {
            writeLog(kFn, __LINE__, L"runPlayer refused, program not signed: %s", program.c_str());
            return;
        }
        utility::process::shell(program, arguments, true, false);
    };
    if (isWindows8OrLater()) {
        writeLog(kFn, __LINE__, L"runPlayer no amdin %s", arguments.c_str());
        if (runAsDesktopUser(program, arguments) == -1) {
            writeLog(kFn, __LINE__, L"runPlayer no amdin error %d", static_cast<int>(::GetLastError()));
            shellChecked();
        }
    } else {
        shellChecked();
    }
    QXReporter::instance().report(events::kCallRuv);
    QXReporter::instance().flush();
}

void WJDownloaderModel::killRunningPlayers() {
    utility::process::ProcessMap running;
    // One listing serves all names, so stopProcess and its taskkill run only for those found in
    // it.
    utility::process::listProcesses(running);
    for (const wchar_t* name : kPreInstallKillList) {
        if (running.count(name) != 0) stopProcess(name);
    }
}

void WJDownloaderModel::killMainExe() {
    static const char kFn[] = "WJDownloaderModel::killMainExe";
    utility::process::ProcessMap running;
    utility::process::listProcesses(running);
    if (running.count(L"ruvarevo.exe") != 0) {
        writeLog(kFn, __LINE__, L"ruvarevo.exe running");
        stopProcess(L"ruvarevo.exe");
    }
    if (running.count(L"wjmultiplayerex.exe") != 0) {
        writeLog(kFn, __LINE__, L"wjmultiplayerex.exe running");
        stopProcess(L"wjmultiplayerex.exe");
    }
}

void WJDownloaderModel::startCheckMainExe() {
    // An earlier run is stopped before the new one starts, since both would share the flags and
    // the run counter. The thread watches the stop event in each of its waits.
    m_checkThread.stop(INFINITE);
    m_checkThread.start(TaskPtr(new MemberFuncRunable<WJDownloaderModel>(this, &WJDownloaderModel::_threadCheckMainExe)));
}

void WJDownloaderModel::_threadCheckMainExe() {
    static const char kFn[] = "WJDownloaderModel::_threadCheckMainExe";
    // A stop during this pause ends the run before the flags are reset or a test is started.
    if (++g_checkRuns > 1 && ::WaitForSingleObject(stopEvent(), 1000) == WAIT_OBJECT_0) return;
    writeLog(kFn, __LINE__, L"start check net");
    // Both flags are reset before the job starts; a result left from an earlier run would
    // otherwise end the polling at once.
    g_netChecked = false;
    g_hasNet = true;
    // Copied, because the job can still be running after this method has returned. Without a test
    // set on the model, WinINet is asked.
    std::function<bool()> connected = m_connectionTest;
    if (!connected) {
        connected = [] {
            DWORD flags = 0;
            return ::InternetGetConnectedState(&flags, 0) != FALSE;
        };
    }
    // The test runs in its own job because it may block; this thread stays free to time it out and
    // to react to a stop.
    startDetachedJob(JobKind::ConnectionTest, [this, connected] {
        if (!connected()) {
            writeLog("WJDownloaderModel::_threadCheckMainExe", __LINE__, L"no net!!");
            g_hasNet = false;
            _postToUi([this] {
                if (onNoNetwork) onNoNetwork();
            });
        }
        g_netChecked = true;
    });
    // A test that takes longer than five seconds counts as connected.
    for (int i = 0; i < 50 && !g_netChecked; ++i) {
        // Waiting on the stop event instead of sleeping lets a stop cut in at once; 50 waits of
        // 100 ms make up the five seconds.
        if (::WaitForSingleObject(stopEvent(), 100) == WAIT_OBJECT_0) return;
    }
    writeLog(kFn, __LINE__, L"has net?%d", g_hasNet ? 1 : 0);
    // The job has already posted onNoNetwork, so neither the address request nor the player check
    // follows.
    if (!g_hasNet) return;

    _postToUi([this] { getPlayerUrl(); });
    const DWORD began = ::GetTickCount();
    utility::process::ProcessMap running;
    utility::process::listProcesses(running);
    bool playerRunning = false;
    if (running.count(L"ruvarevo.exe") != 0) {
        writeLog(kFn, __LINE__, L"ruvarevo.exe running");
        playerRunning = true;
    }
    if (running.count(L"wjmultiplayerex.exe") != 0) {
        writeLog(kFn, __LINE__, L"wjmultiplayer.exe running");
        playerRunning = true;
    }
    // Unsigned subtraction stays right when the tick count wraps to zero between the two readings.
    const DWORD elapsed = ::GetTickCount() - began;
    // Without a running player the answer is held back until a second has passed since the listing
    // began: after 300 ms it waits 700 more. The test for less than 1000 must come before the
    // subtraction, which would otherwise wrap to a huge wait. A running player is announced
    // without delay.
    if (!playerRunning && elapsed < 1000 && ::WaitForSingleObject(stopEvent(), 1000 - elapsed) == WAIT_OBJECT_0) return;
    // The result is captured by value, as this thread's locals may be gone when the posted call
    // runs.
    _postToUi([this, playerRunning] {
        if (onPlayerRunningChecked) onPlayerRunningChecked(playerRunning);
    });
}
