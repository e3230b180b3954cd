// Start-up and exit of the model: launch parameters in, background work and leftovers out.
#include <windows.h>

#include "app/ConfigImp.h"
#include "app/LaunchParams.h"
#include "app/ProductProfile.h"
#include "model/LaunchRules.h"
#include "model/WJDownloaderModel.h"
#include "net/LogUpload.h"
#include "report/EventCatalogue.h"
#include "report/QXReporter.h"
#include "net/HttpDownloader.h"
#include "utility/RegKey.h"
#include "utility/log.h"
#include "utility/ufile.h"

WJDownloaderModel& WJDownloaderModel::instance() {
    static WJDownloaderModel model;
    return model;
}

void WJDownloaderModel::init(const wchar_t* commandLine) {
    initFrom(utility::ufile::getModulePath(), commandLine);
}

void WJDownloaderModel::initFrom(const std::wstring& modulePath, const wchar_t* commandLine) {
    static const char kFn[] = "WJDownloaderModel::init";
    ProductProfile& profile = ProductProfile::instance();

    exeFileName = exeFileNameFromPath(modulePath.substr(0, MAX_PATH));
    writeLog(kFn, __LINE__, L"WJDownloaderModel::exe filename= %s", exeFileName.c_str());

    ExeNamePieces pieces = splitExeFileName(exeFileName);
    if (pieces.present) {
        writeLog(kFn, __LINE__, L"type: %s, package:%s, openID:%s gameID %s", pieces.type.c_str(),
                 pieces.package.c_str(), pieces.openId.c_str(), pieces.gameId.c_str());
    }
    LaunchParams params = decideLaunchParams(pieces, profile.variant());
    package = params.package;
    openId = params.openId;
    gameId = params.gameId;
    launchMode = params.launchMode;
    profile.setVariant(params.variant);
    writeLog(kFn, __LINE__, L"openid is %s, package is %s", openId.c_str(), package.c_str());

    _readInstalledVersion();
    _calcInstallPath();
    _readCommandLine(commandLine);
    _readMachineId();
    _startReporter();
}

void WJDownloaderModel::_readInstalledVersion() {
    // Read again after a variant switch: the previous variant's version must not outlive a key
    // that has none.
    installedVersion.clear();
    utility::RegKey key;
    if (key.RegCreate(HKEY_CURRENT_USER, ProductProfile::instance().getRegistryKey()) != ERROR_SUCCESS) return;
    if (key.RegReadText("Version", installedVersion) != ERROR_SUCCESS) installedVersion.clear();
}

void WJDownloaderModel::_readCommandLine(const wchar_t* commandLine) {
    std::map<std::wstring, std::wstring> keys = parseLaunchCommandLine(commandLine);
    if (keys.empty()) return;
    std::wstring name = keys[L"name"], packageName = keys[L"package"], apkUrl = keys[L"apkurl"];
    if (!packageName.empty() && !isPackageName(packageName)) {
        writeLog("WJDownloaderModel::init", __LINE__, L"cmdline package refused: %s", packageName.c_str());
        packageName.clear();
    }
    if (!apkUrl.empty()) {
        GameAddOn addOn;
        addOn.downloadUrl = apkUrl;
        addOn.name = name;
        addOn.packageName = packageName;
        gameAddOns.push_back(addOn);
    }
    writeLog("WJDownloaderModel::init", __LINE__, L"cmdline is %s, %s, %s", name.c_str(), packageName.c_str(),
             apkUrl.c_str());
}

void WJDownloaderModel::_readMachineId() { machineId = ConfigImp::getPCIDNew(); }

void WJDownloaderModel::_startReporter() { QXReporter::instance().init(openId, machineId); }

void WJDownloaderModel::_stopBackgroundWork() {
    // Running libcurl transfers end on the flag within 100 ms; WinINet requests are closed from here;
    // the other threads' waits end on the flag's event.
    setStopFlag();
    m_waitTimer.stop();
    m_instanceMutex.reset();
    m_installHttp->stop();
    stopPlayerUrlFetch(1000);
    m_downloadThread.stop(1000);
    m_installThread.stop(1000);
    m_checkThread.stop(1000);
    // Notifications still queued for the window are dropped, not run.
    if (UiTaskDispatcher* dispatcher = UiTaskDispatcher::instance()) dispatcher->cancel(this);
}

void WJDownloaderModel::_uploadLogForQuit() {
    // On this thread: the process is about to end and must not leave the upload behind. The model's
    // stop flag is already set, so the upload gets a flag of its own that a deadline sets: a stalled
    // server must not keep the process from ending.
    std::atomic<bool> late{false};
    WorkerThread deadline;
    const DWORD budget = m_quitUploadMs;
    deadline.start(makeRunable([&late, &deadline, budget] {
        if (::WaitForSingleObject(deadline.wakeEvent(), budget) == WAIT_TIMEOUT) late = true;
    }));
    uploadLogFile(false, [this](bool, const std::wstring&) { reportExit(events::kReasonDownloading); }, &late);
    deadline.requestStop();
    deadline.stop(INFINITE);
}

void WJDownloaderModel::clear() {
    static const char kFn[] = "WJDownloaderModel::clear";
    if (!m_backgroundStopped) {
        m_backgroundStopped = true;
        _stopBackgroundWork();
    }
    if (deletePackageMark) {
        std::wstring path = ProductProfile::instance().getInstallerPath(installPath, getPlayerConfig().version);
        writeLog(kFn, __LINE__, L"need delete file:%s", path.c_str());
        if (utility::ufile::isExist(path)) {
            writeLog(kFn, __LINE__, L"delete file");
            utility::ufile::removeDriveFile(path);
            writeLog(kFn, __LINE__, L"delete file end");
        }
    }
    writeLog(kFn, __LINE__, L"clear end");
    if (quitWhileDownloading) _uploadLogForQuit();
}
