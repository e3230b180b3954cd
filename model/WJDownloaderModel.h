// The process-wide download-and-install model: launch parameters and the state later steps share.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/AddOnRules.h"
#include "model/GameAddOn.h"
#include "model/PlayerConfig.h"
#include "model/PresentationSettings.h"
#include "net/SegmentedDownload.h"
#include "utility/UiTaskDispatcher.h"
#include "utility/WorkerThread.h"
#include "utility/StopSignal.h"
#include "utility/handle.h"
#include "utility/ufile.h"

namespace utility {
class CHttpDownloader;
}
class FolderSecurity;
class StagedInstaller;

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
    // Asks a running configuration fetch (its add-on documents and pictures too) to stop and waits for
    // it; the fetch does not start again in this process.
    void stopPlayerUrlFetch(DWORD timeoutMs);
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
    // The installer reported success (user-interface thread). After the wait for it gave up, this starts
    // the customisation, which then finishes the install.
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

    // Notification slots, filled once by the main window before the first worker starts. Each is
    // invoked on the user-interface thread only: workers post a task under the model's key that
    // carries the arguments by value; an empty slot is not called.
    std::function<void(int percent, int downloaded, int total)> onPlayerProgress;
    std::function<void()> onPlayerDownloaded;
    std::function<void()> onPlayerDownloadFailed;
    std::function<void(bool success)> onInstallFinished;
    std::function<void(std::wstring background, std::wstring icon, std::wstring name)> onGameArt;
    std::function<void(bool running)> onPlayerRunningChecked;
    std::function<void()> onNoNetwork;
    std::function<void(int code)> onInstallError;

    // The player download: the cached installer when its signature holds, else the four transfers
    // on the download thread. The first waits up to two seconds for the configuration.
    void startDownloadPlayerEx();
    void realDownloadPlayer();
    // The installer's Authenticode signature holds and names one of the allowed publishers.
    bool checkFileSign(const std::wstring& path);
    // The alternative installer file (installer path + ".curl") is there and at least 4 MiB.
    bool isInstallPackageIsRight();
    std::wstring getInstallerFilePath() const;
    // Waits for a running download thread to end.
    void waitForPlayerDownload() { m_downloadThread.stop(INFINITE); }

    // The install step: runs the verified installer silently on the install thread, waits for it and
    // tells the window through onInstallFinished or onInstallError.
    void startInstall();
    // Runs the installer (held open from its check until the process has started) and waits:
    // 1 finished, -1 not started, -2 still running after the wait, -3 the wait failed.
    int runInstaller(const std::wstring& file, const std::wstring& arguments);
    // The window is closing while the installer may still run.
    void reportInstallTimeout();
    // Whether the installer's messages are this run's: its installer was started by this process and its
    // end has not yet reached the user-interface thread. A killed earlier run leaves its installer
    // behind, and that one finds this run's window by the same class name.
    bool ownInstallerRunning() const { return m_ownInstallerRunning; }
    // The post-install customisation into the emulator's data folder (nothing when none was received).
    void applyCustomisation(const std::wstring& dataFolder);
    // The wait for the installer process (ten minutes; tests shorten it).
    void setInstallerWaitMs(DWORD ms) { m_installerWaitMs = ms; }
    // How the staging folder's security is read and set (the system's calls unless a test gives its own).
    void setFolderSecurity(FolderSecurity* security) { m_folderSecurity = security; }
    void waitForInstall() { m_installThread.stop(INFINITE); }
    bool installStarted = false;
    bool installTimedOut = false;

    // Game add-ons. The emulator started on the campaign's game or mini-game (a mini-game's data file is
    // written first); a launch text that could add arguments is not passed on: the emulator then starts plainly.
    void startGame();
    // The decision once the installation has ended (the window calls it from onInstallFinished), with the
    // start and the game shortcut it asks for; the window acts on the outcome.
    AfterInstall launchAfterInstall(bool succeeded);
    // The game's desktop shortcut, when its icon is in the data folder; its name goes into "data.ini".
    void createApkShortCut();
    // Where the window's pictures are kept: %APPDATA%\qxdownloader.
    static std::wstring artFolder();

    // The emulator in the install folder, started as the desktop user where possible.
    void runPlayer(const std::wstring& arguments);
    // 0 when started with the desktop shell's token, -1 otherwise (the caller falls back to the shell).
    int runAsDesktopUser(const std::wstring& program, const std::wstring& arguments);
    // Stops every running emulator process before an installation.
    void killRunningPlayers();
    // Stops a running emulator on the user's request.
    void killMainExe();
    // The start-up check on the check thread: connection, then the configuration fetch and whether an
    // emulator runs. A check still running is waited for first.
    void startCheckMainExe();
    void waitForCheckMainExe() { m_checkThread.stop(INFINITE); }
    // Where the desktop shell's program is (the Windows folder's explorer.exe unless set; Wine keeps its
    // shell in the system folder). Process-wide: the browser is started as the same user.
    void setDesktopShellPath(const std::wstring& path);
    // The connection test of the start-up check (InternetGetConnectedState unless a test sets another).
    void setConnectionTest(std::function<bool()> test) { m_connectionTest = std::move(test); }

    // Set at shutdown and by fatal installer errors, never cleared; the transfers read it to end early.
    const std::atomic<bool>& stopFlag() const { return m_stop; }
    void setStopFlag() {
        m_stop = true;
        m_configStop = true;
        ::SetEvent(m_stopEvent.get());
    }
    // Signalled with the stop flag: waits of the model's threads end on it.
    HANDLE stopEvent() const { return m_stopEvent.get(); }
    // Both, for the slow steps of the model's threads (the signature check, the hash).
    StopSignal stopSignal() const { return {&m_stop, m_stopEvent.get()}; }

    // Set by the install step and the installer-failure handling: the cached installer goes at exit.
    bool deletePackageMark = false;
    // Set by the quit box when the user left during the download: the log is uploaded at exit.
    bool quitWhileDownloading = false;
    // How long that upload may take before its transfers are ended (tests shorten it). With the reporter's
    // last batch and the background jobs after it, the exit stays within five seconds.
    void setQuitUploadTime(DWORD ms) { m_quitUploadMs = ms; }

private:
    void _readInstalledVersion();
    void _readCommandLine(const wchar_t* commandLine);
    // Proposes the install folder: remembered, installed, behind the desktop shortcut, best drive.
    void _calcInstallPath();
    void _readMachineId();
    void _threadGetPlayerUrl();
    // Reads the configuration document's text: the local override file, else the network.
    std::string _readConfigText();
    // The game add-ons' documents, read on the configuration thread after the configuration.
    void _getPackageByOpenID();
    void _getAppInfoByGameID();
    void _getWXAppidInfo();
    void _initAppInfoForCN(const std::string& text);
    // Downloads a picture for the window to <art folder>\<openId><suffix>; the file, or empty when it failed.
    std::wstring _downloadArt(const std::wstring& url, const wchar_t* suffix);
    void _postGameArt(const std::wstring& background, const std::wstring& icon, const std::wstring& name);
    // Starts the emulator with the text, or plainly when the text could add arguments of its own.
    void _startPlayerWith(const std::wstring& text);
    void _writeMiniGameFile();
    void _startReporter();
    void _stopBackgroundWork();
    void _uploadLogForQuit();
    void _onWaitTimerTick();
    void _threadInstallPlayer();
    // The post-install customisation into the data folder, then onInstallFinished on the user-interface
    // thread; processEnded: the install step's own finish (state 6), raised only if nothing finished first.
    void _customiseAndFinish(bool processEnded);
    // On the user-interface thread, once both the wait gave up and the installer succeeded: the
    // customisation on the install thread, at most once per run.
    void _startCustomisationAfterSuccess();
    // A start that did not happen: reported as "runerror_<error>" after the log upload; returns -1.
    int _reportInstallerNotStarted(const std::wstring& commandLine, DWORD error);
    int _refuseInstallerStart(const std::wstring& file);
    void _threadCheckMainExe();
    // Called while the checked installer is held, just before it is started (a seam for tests).
    virtual void _onInstallerHeld(const std::wstring& file);
    // Called once the installer's copy is staged and held, before it is started (a seam for tests).
    virtual void _onInstallerStaged(const StagedInstaller& staged);
    FolderSecurity& _folderSecurity();
    // Called after a download was joined, while the joined file is held, before it is checked and
    // recorded (a seam for tests).
    virtual void _onInstallerJoined(const std::wstring& file);
    void _threadDownloadPlayer();
    // joined: on success, the installer as the join left it, held (see runSegmented).
    bool _downloadByHttpMultiThread(const std::wstring& url, bool cache, int32_t& errorCode, int32_t& systemError,
                                    utility::UniqueHandle& joined);
    bool _downloadByCurlMultiThread(const std::wstring& url, int32_t& errorCode, int32_t& systemError,
                                    utility::UniqueHandle& joined);
    // The progress callable of both transfers: logged on change, raised, and the folder remembered.
    qxseg::ProgressFunc _progressReporter(const char* tag, const wchar_t* format, int& lastLogged);
    qxseg::SegmentedSettings _transferSettings();
    // Runs f on the user-interface thread under the model's key; false (and f dropped) when it
    // cannot be queued.
    template <typename F>
    bool _postToUi(F f) {
        return postUiTask(this, std::move(f));
    }

    mutable std::mutex m_configLock;
    PlayerConfig m_playerConfig;
    PlayerConfig m_qx5Entry;
    // The client outlives the thread that uses it: members are destroyed in reverse order.
    std::unique_ptr<utility::CHttpDownloader> m_configHttp;  // WinINet client of the configuration fetch
    std::unique_ptr<utility::CHttpDownloader> m_installHttp;  // WinINet client of the customisation's pictures
    WorkerThread m_configThread;
    std::wstring m_configOverrideFile = L"C:\\tolmiraex";
    std::wstring m_configAddress;

    WorkerThread m_downloadThread;
    // The install folder as the download thread holds it for its run; its transfers work through it.
    utility::ufile::HeldFolder m_downloadFolder;
    UiTimer m_waitTimer;
    WorkerThread m_installThread;
    DWORD m_installerWaitMs = 600000;
    FolderSecurity* m_folderSecurity = nullptr;
    // Per install run, read and written on the user-interface thread only: the install step's time-out
    // task has run, the installer's success message has arrived, the finish is under way or done.
    bool m_installWaitGaveUp = false;
    bool m_installerSucceeded = false;
    bool m_installFinishRaised = false;
    std::atomic<bool> m_ownInstallerRunning{false};  // set on the install thread, cleared on the window thread
    WorkerThread m_checkThread;
    std::function<bool()> m_connectionTest;

    bool m_backgroundStopped = false;
    std::atomic<bool> m_stop{false};
    // Ends the configuration thread's transfers: set with m_stop, and when the wait for the
    // configuration gives up on it.
    std::atomic<bool> m_configStop{false};
    DWORD m_quitUploadMs = 2500;
    utility::UniqueHandle m_stopEvent{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::mutex m_threadCountLock;
    qxseg::ThreadCountFile m_threadCountFile{L"", L""};
    utility::UniqueHandle m_instanceMutex;
};
