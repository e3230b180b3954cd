// The process-wide download-and-install model: launch parameters and the state later steps share.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/GameAddOn.h"
#include "model/PlayerConfig.h"
#include "model/PresentationSettings.h"
#include "net/SegmentedDownload.h"
#include "utility/WorkerThread.h"
#include "utility/handle.h"

namespace utility {
class CHttpDownloader;
}

class WJDownloaderModel : public qxseg::SegmentCountCache {
public:
    static WJDownloaderModel& instance();

    WJDownloaderModel();
    ~WJDownloaderModel() override;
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

    // Install folder. installPath ends with a backslash when the rules set it; the other four
    // change only in the proposal (hasExistingData also on every setInstallPath).
    std::wstring installPath;
    std::wstring detectedInstallPath;  // found from an earlier run or installation; empty when none
    std::wstring recommendedPath;      // best drive's root, or the whole proposal when nothing was found
    bool recommendedIsSSD = false;
    bool hasExistingData = false;  // installPath holds an emulator with its data ("vms")
    void setInstallPath(const std::wstring& path);
    std::wstring getInstallPath() const;

    int installState = 0;  // 0 idle, 1 downloading, 2 installing, 3 installer ok, 5 installer error, 6 done

    // Player configuration. Several threads read it, so the record is only ever read and
    // replaced whole: a reader never sees a download address without its spare.
    PlayerConfig getPlayerConfig() const;
    void setPlayerConfig(const PlayerConfig& config);
    PlayerConfig getQX5Entry() const;
    // Starts the configuration fetch on the configuration thread unless a download address is
    // known; a previous fetch is waited for first.
    void getPlayerUrl();
    // Waits for a running configuration fetch to end.
    void waitForPlayerUrl();
    // The user took QXPlayer5 (the profile's variant is already 4): new install folder proposal,
    // and the configuration of the QX5 entry.
    void switchToQX5Entry();
    // Where the installer can be downloaded in a browser.
    std::wstring getBrowserDownloadUrl() const;
    // The local configuration document that replaces the server's when it exists.
    void setConfigOverrideFile(const std::wstring& path) { m_configOverrideFile = path; }
    // Where the configuration is fetched from instead of the profile's address (tests).
    void setConfigAddress(const std::wstring& url) { m_configAddress = url; }

    // Per-openid presentation settings, filled on the configuration thread.
    PresentationSettings presentation;

    // Single-instance test: true when another copy runs (it was asked to come forward).
    bool popupExistPwnd();
    // The installer failed: the cached installer is deleted at exit.
    void setDeletePackageByExist();
    // The installer reported success.
    void onInstallSucceeded();

    // Failure reports that carry the uploaded log's name ("fail_url"); the upload runs first
    // when asked, on a thread of its own, and the reporter is flushed after each.
    void reportInstallFail(const std::wstring& reason, bool uploadLog);
    void reportDownloadFail(const std::wstring& reason);
    void reportExit(const std::wstring& reason);

    // The segment count remembered for the configured version in the install folder ("th_count_"
    // file); -1 when none. The count read first is kept for the rest of the process.
    int getThreadCount() override;
    void setThreadCount(int count) override;

    // Set at shutdown and by fatal installer errors, never cleared; the transfers read it to end early.
    const std::atomic<bool>& stopFlag() const { return m_stop; }
    void setStopFlag() { m_stop = true; }

    // Set by the install step and the installer-failure handling: the cached installer goes at exit.
    bool deletePackageMark = false;
    // Set by the quit box when the user left during the download: the log is uploaded at exit.
    bool quitWhileDownloading = false;

private:
    void _readInstalledVersion();
    void _readCommandLine(const wchar_t* commandLine);
    // Proposes the install folder: remembered, installed, behind the desktop shortcut, best drive.
    void _calcInstallPath();
    void _readMachineId();
    void _threadGetPlayerUrl();
    // Reads the configuration document's text: the local override file, else the network.
    std::string _readConfigText();
    // Steps built by later parts of the installer: each leaves its field as it is until then.
    void _getPackageByOpenID();
    void _getAppInfoByGameID();
    void _startReporter();
    void _stopBackgroundWork();
    void _uploadLogForQuit();

    mutable std::mutex m_configLock;
    PlayerConfig m_playerConfig;
    PlayerConfig m_qx5Entry;
    // The client outlives the thread that uses it: members are destroyed in reverse order.
    std::unique_ptr<utility::CHttpDownloader> m_configHttp;  // WinINet client of the configuration fetch
    WorkerThread m_configThread;
    std::wstring m_configOverrideFile = L"C:\\tolmiraex";
    std::wstring m_configAddress;

    bool m_backgroundStopped = false;
    std::atomic<bool> m_stop{false};
    std::mutex m_threadCountLock;
    qxseg::ThreadCountFile m_threadCountFile{L"", L""};
    utility::UniqueHandle m_instanceMutex;
};
