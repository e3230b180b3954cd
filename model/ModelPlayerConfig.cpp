// The model's player configuration: the fetch, the switch to the QX5 entry, the browser address.
#include <windows.h>

#include "app/ProductProfile.h"
#include "model/PlayerConfigReader.h"
#include "model/WJDownloaderModel.h"
#include "net/HttpDownloader.h"
#include "net/QXCurlDownloader.h"
#include "net/ServiceAddresses.h"
#include "report/QXReporter.h"
#include "utility/FileHandle.h"
#include "utility/log.h"
#include "utility/ufile.h"
#include "utility/usystem.h"
#include "utility/ustring.h"

namespace {

// The override file is data: at most one byte more than a document may have is read, so that a
// huge file is refused by the reader instead of filling memory.
std::string readDocumentFile(const std::wstring& path) {
    utility::FileHandle file;
    if (!file.openRead(path)) return {};
    std::string text;
    char buffer[65536];
    while (text.size() <= kMaxDocumentBytes) {
        DWORD n = file.read(buffer, sizeof(buffer));
        if (n == 0) break;
        text.append(buffer, n);
    }
    return text;
}

}  // namespace

WJDownloaderModel::WJDownloaderModel()
    : m_configHttp(new utility::CHttpDownloader), m_installHttp(new utility::CHttpDownloader) {}

WJDownloaderModel::~WJDownloaderModel() = default;

PlayerConfig WJDownloaderModel::getPlayerConfig() const {
    std::lock_guard<std::mutex> lock(m_configLock);
    return m_playerConfig;
}

void WJDownloaderModel::setPlayerConfig(const PlayerConfig& config) {
    std::lock_guard<std::mutex> lock(m_configLock);
    m_playerConfig = config;
}

PlayerConfig WJDownloaderModel::getQX5Entry() const {
    std::lock_guard<std::mutex> lock(m_configLock);
    return m_qx5Entry;
}

void WJDownloaderModel::getPlayerUrl() {
    if (!getPlayerConfig().downloadUrl.empty()) return;
    // A fetch under way delivers for this call too: the window's thread does not wait for it, and the
    // document is not asked for twice.
    if (m_configThread.isRunning() || m_configStop) return;
    m_configThread.stop(INFINITE);
    m_configThread.start(TaskPtr(new MemberFuncRunable<WJDownloaderModel>(this, &WJDownloaderModel::_threadGetPlayerUrl)));
}

void WJDownloaderModel::waitForPlayerUrl() { m_configThread.stop(INFINITE); }

void WJDownloaderModel::stopPlayerUrlFetch(DWORD timeoutMs) {
    // Asked, not terminated: a thread ended in the middle of a transfer could leave a lock of the
    // heap or of the log taken. The flag ends libcurl within 100 ms and the stop closes WinINet's
    // request; nothing of this fetch is wanted afterwards.
    m_configStop = true;
    m_configHttp->stop();
    m_configThread.requestStop();
    m_configThread.stop(timeoutMs);
}

std::string WJDownloaderModel::_readConfigText() {
    static const char kFn[] = "WJDownloaderModel::_threadGetPlayerUrl";
    if (utility::ufile::isExist(m_configOverrideFile)) {
        writeLog(kFn, __LINE__, L"read tolmiraex from cache");
        return readDocumentFile(m_configOverrideFile);
    }
    const std::wstring url = m_configAddress.empty() ? ProductProfile::instance().getConfigAddress() : m_configAddress;
    std::string text;
    // Neither stack reads more than a document may hold.
    if (m_configHttp->download2mem(text, url, kMaxDocumentBytes)) return text;
    writeLog(kFn, __LINE__, L"error 1");
    // Whatever the second stack leaves, possibly nothing or an error page, goes to the reader; a
    // shutdown ends it, or keeps it from starting.
    text.clear();
    if (m_configStop) return text;
    QXCurlDownloader::downloadMemory(utility::wideToMultiByte(url.c_str(), static_cast<int>(url.size()), CP_ACP),
                                     text, {}, static_cast<uint32_t>(kMaxDocumentBytes), &m_configStop);
    return text;
}

void WJDownloaderModel::_threadGetPlayerUrl() {
    static const char kFn[] = "WJDownloaderModel::_threadGetPlayerUrl";
    writeLog(kFn, __LINE__, L"start get config");
    const std::string text = _readConfigText();
    writeLog(kFn, __LINE__, L"get config end");

    const bool win7 = utility::usystem::isWin7();
    const std::wstring win7Address = serviceUrl(Service::Download, kWin7InstallerPath);
    PlayerConfig config;
    bool parsed = false;
    {
        // Read and replaced under one lock, so that a switch to the QX5 entry on the window's
        // thread is never lost between the two.
        std::lock_guard<std::mutex> lock(m_configLock);
        config = m_playerConfig;
        PlayerConfig qx5Entry = m_qx5Entry;
        parsed = readPlayerConfig(text, ProductProfile::instance().variant(), win7, win7Address, config, qx5Entry);
        fillSpareUrl(config);
        m_playerConfig = config;
        m_qx5Entry = qx5Entry;
    }
    if (!parsed) writeLog(kFn, __LINE__, L"error 2");
    QXReporter::instance().setRuvVersion(config.version);
    writeLog(kFn, __LINE__, L"version:%s url:%s spareurl:%s", config.version.c_str(), config.downloadUrl.c_str(),
             config.spareUrl.c_str());

    if (gameAddOns.empty()) {
        if (launchMode.empty()) {
            _getPackageByOpenID();
        } else {
            _getAppInfoByGameID();
        }
    }
}

void WJDownloaderModel::switchToQX5Entry() {
    installPath.clear();
    _readInstalledVersion();
    _calcInstallPath();
    PlayerConfig config;
    {
        std::lock_guard<std::mutex> lock(m_configLock);
        m_playerConfig = m_qx5Entry;
        config = m_playerConfig;
    }
    QXReporter::instance().setRuvVersion(config.version);
}

std::wstring WJDownloaderModel::getBrowserDownloadUrl() const {
    PlayerConfig config = getPlayerConfig();
    std::wstring fallback = serviceUrl(Service::Resource, std::wstring(servicepath::kInstallerPrefix) + L"9.0.exe");
    return browserDownloadAddress(config.spareUrl, config.downloadUrl, fallback, openId);
}
