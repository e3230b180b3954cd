// The install step: the verified installer run silently, its wait and its outcome for the window.
#include <windows.h>

#include <memory>

#include "app/ProductProfile.h"
#include "model/InstallerRecordStore.h"
#include "model/InstallerStaging.h"
#include "model/LaunchRules.h"
#include "model/PublisherSettings.h"
#include "model/WJDownloaderModel.h"
#include "report/EventCatalogue.h"
#include "report/QXReporter.h"
#include "utility/FileHandle.h"
#include "utility/log.h"
#include "utility/ufile.h"
#include "utility/ustring.h"

namespace {

constexpr char kTag[] = "install_player";

// The installer reads the path as ANSI text. A path with characters the code page lacks would read as
// another path ("?" in their place): its short form, whose names are ASCII, names the same file.
std::string handOverText(const std::wstring& installer) {
    std::string text;
    if (utility::toExactMultiByte(installer, CP_ACP, text)) return text;
    std::wstring shortPath(32768, L'\0');
    const DWORD length = ::GetShortPathNameW(installer.c_str(), &shortPath[0], static_cast<DWORD>(shortPath.size()));
    if (length > 0 && length < shortPath.size() && utility::toExactMultiByte(shortPath.substr(0, length), CP_ACP, text)) {
        return text;
    }
    writeLog(kTag, __LINE__, L"hand-over path not in the ANSI code page: %s", installer.c_str());
    return utility::wideToMultiByte(installer.c_str(), static_cast<int>(installer.size()), CP_ACP);
}

// %APPDATA%\qxdownloader\cachepath.data: the installer's path in the ANSI code page, no terminator.
// The folder is the user's: it is held while the file is replaced, and the file is made anew, so
// that a link put in its place is removed, never written through.
void writeHandOverFile(const std::wstring& installer) {
    const std::wstring appData = utility::ufile::getAppDataFolder(false);
    if (appData.empty()) return;
    const std::wstring folder = appData + L"\\qxdownloader";
    const std::wstring file = folder + L"\\cachepath.data";
    utility::ufile::FolderChain held;
    if (!held.hold(appData, folder, true)) return;
    // Through the folder's handle: the old name goes (a link itself, never what it leads to), a new file comes.
    const utility::ufile::HeldFolder place = held.folder();
    if (!place.remove(L"cachepath.data")) {
        writeLog("utility::ufile::removeFile", __LINE__, L"removeFile file from [ %s ] error = %d.", file.c_str(),
                 static_cast<int>(::GetLastError()));
    }
    utility::UniqueHandle handOver = place.open(L"cachepath.data", GENERIC_WRITE, 0, FILE_CREATE);
    if (!handOver) {
        writeLog(kTag, __LINE__, L"hand-over file not written: %d", static_cast<int>(::GetLastError()));
        return;
    }
    const std::string text = handOverText(installer);
    DWORD written = 0;
    ::WriteFile(handOver.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

void WJDownloaderModel::startInstall() {
    installState = 2;
    installStarted = true;
    installTimedOut = false;
    m_installWaitGaveUp = false;
    m_installerSucceeded = false;
    m_installFinishRaised = false;
    m_installThread.stop(INFINITE);
    m_installThread.start(TaskPtr(new MemberFuncRunable<WJDownloaderModel>(this, &WJDownloaderModel::_threadInstallPlayer)));
}

void WJDownloaderModel::_threadInstallPlayer() {
    const std::wstring folder = getInstallPath();
    // The openid comes from the file name and the folder from the user: neither may close its place in
    // the command line and add arguments of its own.
    const bool safe = isSafeCommandText(openId) && isSafeCommandText(folder);
    const std::wstring arguments = safe ? installerArguments(openId, folder) : std::wstring();
    if (!safe) writeLog(kTag, __LINE__, L"install arguments refused: openid [%s] path [%s]", openId.c_str(), folder.c_str());
    writeLog(kTag, __LINE__, L"install player param: %s", arguments.c_str());
    const std::wstring installer = getInstallerFilePath();
    killRunningPlayers();
    QXReporter::instance().report(events::kStartInstall);
    if (!utility::ufile::isExist(installer)) reportInstallFail(events::kReasonNoPath, true);
    writeHandOverFile(installer);

    const int result = safe ? runInstaller(installer, arguments) : _refuseInstallerStart(installer);
    if (m_stop) return;  // the process is ending: nobody is left to tell
    if (result == 1) {
        // Queued behind every message the installer posted before it ended.
        _postToUi([this] { m_ownInstallerRunning = false; });
    }
    if (result != 1 && result != -2) {
        setDeletePackageByExist();
        _postToUi([this, result] {
            if (onInstallError) onInstallError(result);
        });
        return;
    }
    if (result == 1) {
        // The installer has ended: its data folder is complete and nothing else will write into it.
        _customiseAndFinish(true);
        return;
    }
    // Still running: the customisation waits for the installer's success, which may already be queued
    // on the user-interface thread; the two meet there, in either order, and finish the install once.
    installTimedOut = true;
    _postToUi([this] {
        m_installWaitGaveUp = true;
        if (m_installerSucceeded) {
            _startCustomisationAfterSuccess();
        } else if (onInstallError) {
            onInstallError(-2);
        }
    });
}

void WJDownloaderModel::onInstallSucceeded() {
    installState = 3;
    // A later run must not propose the folder of an installation that already happened.
    ProductProfile::instance().saveRememberedPath(L"");
    m_installerSucceeded = true;
    // The wait for the installer process gave up earlier: this message is what finishes the install.
    if (m_installWaitGaveUp) _startCustomisationAfterSuccess();
}

void WJDownloaderModel::_startCustomisationAfterSuccess() {
    if (m_installFinishRaised) return;
    m_installFinishRaised = true;  // taken now: a second success message starts nothing more
    m_installThread.stop(INFINITE);  // the install step has posted its last task and is ending
    m_installThread.start(TaskPtr(makeRunable([this] { _customiseAndFinish(false); })));
}

void WJDownloaderModel::_customiseAndFinish(bool processEnded) {
    writeLog(kTag, __LINE__, L"start save config");
    const std::wstring dataFolder = getInstallPath() + L"data\\";
    utility::ufile::FolderChain held;
    if (utility::ufile::holdDriveFolder(held, dataFolder, true)) applyCustomisation(dataFolder);
    held.release();
    if (m_stop) return;
    _postToUi([this, processEnded] {
        if (processEnded) {
            if (m_installFinishRaised) return;
            m_installFinishRaised = true;
            installState = 6;
        }
        if (onInstallFinished) onInstallFinished(true);
    });
}

void WJDownloaderModel::_onInstallerHeld(const std::wstring&) {}

void WJDownloaderModel::_onInstallerStaged(const StagedInstaller&) {}

FolderSecurity& WJDownloaderModel::_folderSecurity() {
    return m_folderSecurity != nullptr ? *m_folderSecurity : systemFolderSecurity();
}

int WJDownloaderModel::runInstaller(const std::wstring& file, const std::wstring& arguments) {
    const std::wstring commandLine = quotedCommandLine(file, arguments);
    // What runs elevated is what was checked: the file is checked again, signature and recorded bytes,
    // through a handle that keeps everyone else from writing, renaming or deleting it until the process
    // has started. It runs from a copy made through that handle in a folder that only administrators
    // can write, so that no DLL anyone left beside the cached installer is loaded. A text that could
    // add arguments of its own is refused like a start that failed.
    DWORD startError = ERROR_SUCCESS;
    utility::UniqueHandle process;
    VerifiedInstaller held(stopSignal());
    StagedInstaller staged;
    if (!isSafeCommandText(file) || arguments.find_first_of(L"\r\n") != std::wstring::npos) {
        writeLog(kTag, __LINE__, L"install command refused: %s", commandLine.c_str());
        startError = ERROR_INVALID_PARAMETER;
    } else {
        const SignatureCheck check = openRecordedInstaller(held, file, kAllowedPublishers);
        if (check.verdict == SignatureVerdict::Stopped) return -1;  // the process is ending: not a failure
        if (!check.accepted()) {
            // The open's system error (2 for a missing file), or the check's answer.
            startError = check.trustStatus != 0 ? static_cast<DWORD>(check.trustStatus)
                                                : static_cast<DWORD>(TRUST_E_SUBJECT_NOT_TRUSTED);
        } else if (!staged.stage(held.handle(), utility::ufile::getFileName(file, true), _folderSecurity())) {
            startError = ::GetLastError() != ERROR_SUCCESS ? ::GetLastError() : static_cast<DWORD>(ERROR_ACCESS_DENIED);
        } else {
            _onInstallerStaged(staged);
            _onInstallerHeld(file);
            std::wstring buffer = quotedCommandLine(staged.program(), arguments);
            STARTUPINFOW startup = {};
            startup.cb = sizeof(startup);
            startup.dwFlags = STARTF_USESHOWWINDOW;
            startup.wShowWindow = SW_SHOW;
            PROCESS_INFORMATION info = {};
            // Set first: the installer may post before CreateProcessW has returned here.
            m_ownInstallerRunning = true;
            // Its current folder is the run folder too: a DLL it does not find beside it and in the
            // system's folders is looked for there, not in a folder the user can write.
            if (::CreateProcessW(nullptr, &buffer[0], nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr,
                                 staged.runFolder().c_str(), &startup, &info)) {
                ::CloseHandle(info.hThread);
                process.reset(info.hProcess);
            } else {
                startError = ::GetLastError();
                m_ownInstallerRunning = false;
            }
        }
    }
    held.release();
    if (!process) {
        staged.remove();
        return _reportInstallerNotStarted(commandLine, startError);
    }
    writeLog(kTag, __LINE__, L"install player wait");
    // A shutdown ends the wait as its time-out would; the installer itself goes on, and keeps its copy.
    const HANDLE waits[] = {process.get(), stopEvent()};
    switch (::WaitForMultipleObjects(2, waits, FALSE, m_installerWaitMs)) {
        case WAIT_OBJECT_0:
            staged.remove();
            writeLog(kTag, __LINE__, L"install player complete");
            return 1;
        case WAIT_OBJECT_0 + 1:
        case WAIT_TIMEOUT:
            writeLog(kTag, __LINE__, L"install player timeout");
            return -2;
        case WAIT_FAILED:
            reportInstallFail(events::kReasonRunErrorWaitFailed, true);
            writeLog(kTag, __LINE__, L"install player failed");
            return -3;
        default:
            reportInstallFail(events::kReasonRunErrorOther, true);
            writeLog(kTag, __LINE__, L"install player unknow error");
            return 1;
    }
}

int WJDownloaderModel::_reportInstallerNotStarted(const std::wstring& commandLine, DWORD error) {
    reportInstallFail(events::kReasonRunErrorPrefix + std::to_wstring(static_cast<unsigned long>(error)), true);
    writeLog(kTag, __LINE__, L"install player error : %s", commandLine.c_str());
    return -1;
}

int WJDownloaderModel::_refuseInstallerStart(const std::wstring& file) {
    return _reportInstallerNotStarted(quotedCommandLine(file, L""), ERROR_INVALID_PARAMETER);
}

void WJDownloaderModel::reportInstallTimeout() {
    writeLog("WJDownloaderModel::reportInstallTimeout", __LINE__, L"user close %d", installState);
    if (installState == 2) reportInstallFail(events::kReasonRunErrorTimeout, false);
}
