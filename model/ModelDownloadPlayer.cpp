// The player download: cached installer, four segmented transfers, signature check, notifications.
#include <windows.h>
#include <wininet.h>

#include <memory>
#include <utility>

#include "app/ProductProfile.h"
#include "model/InstallerRecordStore.h"
#include "model/PublisherSettings.h"
#include "model/WJDownloaderModel.h"
#include "net/QXMulCurlDownloader.h"
#include "net/QXMulHttpDownloader.h"
#include "report/EventCatalogue.h"
#include "report/QXReporter.h"
#include "utility/log.h"
#include "utility/ufile.h"

namespace {

// Ticks of the configuration wait over the whole process: a second start does not wait again.
int g_waitTicks = 0;
// The last percent logged by each kind of transfer, and the folder last remembered; all are touched
// only by the progress reports, which run on the user-interface thread.
int g_lastWinInetPercent = -1;
int g_lastCurlPercent = -1;
std::wstring g_lastRememberedFolder;

// A downloaded installer that failed its check carries this code, with the check's status beside it;
// an install folder that could not be held (a link on its way, or not made) the next one.
constexpr int32_t kCodeSignatureRejected = -300;
constexpr int32_t kCodeFolderRefused = -301;

std::wstring reasonText(int32_t code, int32_t system) { return std::to_wstring(code) + L"_" + std::to_wstring(system); }

}  // namespace

std::wstring WJDownloaderModel::getInstallerFilePath() const {
    return ProductProfile::instance().getInstallerPath(getInstallPath(), getPlayerConfig().version);
}

void WJDownloaderModel::startDownloadPlayerEx() {
    static const char kFn[] = "WJDownloaderModel::startDownloadPlayerEx";
    installState = 1;
    if (getPlayerConfig().downloadUrl.empty()) {
        writeLog(kFn, __LINE__, L"start downloader. bug getting player url");
        if (m_waitTimer.running()) return;
        m_waitTimer.start(1000, TaskPtr(new MemberFuncRunable<WJDownloaderModel>(this, &WJDownloaderModel::_onWaitTimerTick)));
        return;
    }
    QXReporter::instance().report(events::kStartInstallClickSuccess);
    realDownloadPlayer();
}

void WJDownloaderModel::_onWaitTimerTick() {
    ++g_waitTicks;
    if (g_waitTicks < 2 && getPlayerConfig().downloadUrl.empty()) return;
    m_waitTimer.stop();  // released once this tick returns
    stopPlayerUrlFetch(5000);
    PlayerConfig config = getPlayerConfig();
    if (config.downloadUrl.empty() || config.spareUrl.empty()) {
        config.downloadUrl = config.spareUrl = ProductProfile::instance().getInstallerAddress();
        setPlayerConfig(config);
    }
    realDownloadPlayer();
}

void WJDownloaderModel::realDownloadPlayer() {
    static const char kFn[] = "WJDownloaderModel::realDownloadPlayer";
    const std::wstring path = getInstallerFilePath();
    if (!utility::ufile::isExist(path)) {
        writeLog(kFn, __LINE__, L"no cache");
    } else {
        writeLog(kFn, __LINE__, L"installer has downloaded");
        if (checkFileSign(path)) {
            writeLog(kFn, __LINE__, L"file sign ok");
            if (onPlayerDownloaded) onPlayerDownloaded();
            return;
        }
        utility::ufile::removeDriveFile(path);
    }
    if (m_stop) return;  // shutting down: nothing new starts
    m_downloadThread.stop(INFINITE);
    m_downloadThread.start(TaskPtr(new MemberFuncRunable<WJDownloaderModel>(this, &WJDownloaderModel::_threadDownloadPlayer)));
}

void WJDownloaderModel::_threadDownloadPlayer() {
    static const char kFn[] = "WJDownloaderModel::_threadDownloadPlayer";
    writeLog(kFn, __LINE__, L"_threadDownloadPlayer by ie");
    // Held for the whole run: the folder the parts and the installer go to stays the one checked.
    utility::ufile::FolderChain folder;
    if (!utility::ufile::holdDriveFolder(folder, getInstallPath(), true)) {
        if (m_stop) return;
        const std::wstring reason = reasonText(kCodeFolderRefused, static_cast<int32_t>(::GetLastError()));
        _postToUi([this, reason] {
            if (onPlayerDownloadFailed) onPlayerDownloadFailed();
            reportDownloadFail(reason);
        });
        writeLog(kFn, __LINE__, L"download finished, success = %d, ", 0);
        return;
    }
    DWORD connection = 0;
    if (!::InternetGetConnectedState(&connection, 0)) ::WaitForSingleObject(stopEvent(), 1000);

    const std::wstring path = getInstallerFilePath();
    const PlayerConfig config = getPlayerConfig();
    const bool cache = !config.version.empty();
    m_downloadFolder = folder.folder();
    // Each attempt has codes of its own; 9999 marks a pair that no step wrote.
    int32_t code = 9999, system = 0;
    utility::UniqueHandle joined;
    bool ok = _downloadByHttpMultiThread(config.downloadUrl, cache, code, system, joined);
    if (!ok && !m_stop) {
        writeLog(kFn, __LINE__, L"download by spare");
        code = 9999, system = 0;
        ok = _downloadByHttpMultiThread(config.spareUrl, cache, code, system, joined);
    }
    if (!ok && !m_stop) {
        writeLog(kFn, __LINE__, L"download by curl");
        code = 9999, system = 0;
        ok = _downloadByCurlMultiThread(config.downloadUrl, code, system, joined);
    }
    // A shutdown ends the chain here too: nothing more is asked of any server once it began.
    if (!ok && !m_stop) {
        writeLog(kFn, __LINE__, L"download by curl spare");
        code = 9999, system = 0;
        ok = _downloadByCurlMultiThread(config.spareUrl, code, system, joined);
    }
    if (ok) {
        // Verified and recorded where only administrators write, through the handle the join wrote the
        // file with: what is recorded, and later run, is what was downloaded, whatever anyone tried on
        // the folder meanwhile. A later run uses it from the folder only when its bytes are still these.
        _onInstallerJoined(path);
        const SignatureCheck check =
            recordDownloadedInstaller(std::move(joined), path, kAllowedPublishers, stopSignal());
        if (check.verdict == SignatureVerdict::Stopped) {  // unrecorded: the next run discards it
            m_downloadFolder = {};
            return;
        }
        if (!check.accepted()) {
            m_downloadFolder.remove(utility::ufile::getFileName(path, true));
            ok = false;
            code = kCodeSignatureRejected;
            system = check.trustStatus;
        }
    }
    m_downloadFolder = {};
    if (m_stop) return;

    if (ok) {
        _postToUi([this] {
            if (onPlayerDownloaded) onPlayerDownloaded();
        });
    } else {
        const std::wstring reason = reasonText(code, system);
        _postToUi([this, reason] {
            if (onPlayerDownloadFailed) onPlayerDownloadFailed();
            reportDownloadFail(reason);
        });
    }
    writeLog(kFn, __LINE__, L"download finished, success = %d, ", ok ? 1 : 0);
}

qxseg::SegmentedSettings WJDownloaderModel::_transferSettings() {
    qxseg::SegmentedSettings settings;
    settings.countCache = this;
    settings.stopFlag = &m_stop;
    if (m_downloadFolder.valid()) settings.folder = &m_downloadFolder;
    return settings;
}

qxseg::ProgressFunc WJDownloaderModel::_progressReporter(const char* tag, const wchar_t* format, int& lastLogged) {
    return [this, tag, format, &lastLogged](int percent, uint32_t total, uint32_t downloaded) {
        if (percent != lastLogged) {
            writeLog(tag, __LINE__, format, percent);
            lastLogged = percent;
        }
        if (onPlayerProgress) onPlayerProgress(percent, static_cast<int>(downloaded), static_cast<int>(total));
        // A restarted installer proposes this folder again and finds its part files there.
        const std::wstring folder = getInstallPath();
        if (folder != g_lastRememberedFolder) {
            ProductProfile::instance().saveRememberedPath(folder);
            g_lastRememberedFolder = folder;
        }
    };
}

bool WJDownloaderModel::_downloadByHttpMultiThread(const std::wstring& url, bool cache, int32_t& errorCode,
                                                   int32_t& systemError, utility::UniqueHandle& joined) {
    const std::wstring path = getInstallerFilePath();
    QXMulHttpDownloader downloader(_transferSettings());
    downloader.setProgress(_progressReporter("WJDownloaderModel::_downloadByHttpMultiThread", L"wininet progress %d",
                                             g_lastWinInetPercent));
    const bool ok = downloader.downloadFile(url, path, cache, errorCode, systemError);
    joined = downloader.takeJoinedFile();
    return ok;
}

bool WJDownloaderModel::_downloadByCurlMultiThread(const std::wstring& url, int32_t& errorCode, int32_t& systemError,
                                                   utility::UniqueHandle& joined) {
    const std::wstring path = getInstallerFilePath();
    QXMulCurlDownloader downloader(_transferSettings());
    downloader.setProgress(
        _progressReporter("WJDownloaderModel::_downloadByCurlMultiThread", L"curl progress %d", g_lastCurlPercent));
    const bool ok = downloader.downloadFile(url, path, errorCode, systemError);
    joined = downloader.takeJoinedFile();
    return ok;
}

void WJDownloaderModel::_onInstallerJoined(const std::wstring&) {}

bool WJDownloaderModel::checkFileSign(const std::wstring& path) {
    // Anyone can write to the install folder: a file there counts only as the very one recorded.
    VerifiedInstaller held;
    return openRecordedInstaller(held, path, kAllowedPublishers).accepted();
}

bool WJDownloaderModel::isInstallPackageIsRight() {
    static const char kFn[] = "WJDownloaderModel::isInstallPackageIsRight";
    const std::wstring path = getInstallerFilePath() + L".curl";
    if (!utility::ufile::isExist(path)) {
        writeLog(kFn, __LINE__, L"not exist");
        return false;
    }
    uint64_t size = 0;
    if (utility::ufile::getFileSize(path, size) && size <= 4194303) {
        writeLog(kFn, __LINE__, L"tool small");
        return false;
    }
    return true;
}
