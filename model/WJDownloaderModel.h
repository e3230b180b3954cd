// The process-wide download-and-install model: launch parameters and the state later steps share.
#pragma once

#include <string>
#include <vector>

#include "model/GameAddOn.h"
#include "model/PlayerConfig.h"
#include "utility/handle.h"

class WJDownloaderModel {
public:
    static WJDownloaderModel& instance();

    WJDownloaderModel() = default;
    WJDownloaderModel(const WJDownloaderModel&) = delete;
    WJDownloaderModel& operator=(const WJDownloaderModel&) = delete;

    // Reads the launch parameters from this executable's name and the raw command line.
    void init(const wchar_t* commandLine);
    // The same from a given module path, so that names can be tried without renaming a binary.
    void initFrom(const std::wstring& modulePath, const wchar_t* commandLine);
    // Stops background work (first call only), deletes a marked installer, uploads the log
    // when the user quit during the download.
    void clear();

    // Launch-parameter record: written once by init, then read without locks.
    std::wstring exeFileName;
    std::wstring package;
    std::wstring openId;
    std::wstring gameId;
    std::wstring launchMode;
    std::wstring installedVersion;
    std::wstring machineId;
    std::vector<GameAddOn> gameAddOns;

    std::wstring installPath;
    int installState = 0;  // 0 idle, 1 downloading, 2 installing, 3 installer ok, 5 installer error, 6 done
    PlayerConfig playerConfig;

    // Single-instance test: true when another copy runs (it was asked to come forward).
    bool popupExistPwnd();
    // The installer failed: the cached installer is deleted at exit.
    void setDeletePackageByExist();
    // The installer reported success.
    void onInstallSucceeded();

    // Set by the install step and the installer-failure handling: the cached installer goes at exit.
    bool deletePackageMark = false;
    // Set by the quit box when the user left during the download: the log is uploaded at exit.
    bool quitWhileDownloading = false;

private:
    void _readInstalledVersion();
    void _readCommandLine(const wchar_t* commandLine);
    // Steps built by later parts of the installer: each leaves its field as it is until then.
    void _calcInstallPath();
    void _readMachineId();
    void _startReporter();
    void _stopBackgroundWork();
    void _uploadLogForQuit();

    bool m_backgroundStopped = false;
    utility::UniqueHandle m_instanceMutex;
};
