// Game packages downloaded and installed through the console tool on their own thread, told to the owner.
#include "model/GamePackageInstaller.h"

#include <memory>

#include "model/AddOnTransfers.h"
#include "model/InstallerSignature.h"
#include "model/LaunchRules.h"
#include "model/PublisherSettings.h"
#include "model/WJDownloaderModel.h"
#include "net/QXCurlDownloader.h"
#include "utility/UiTaskDispatcher.h"
#include "utility/log.h"
#include "utility/process.h"
#include "utility/ufile.h"
#include "utility/ustring.h"

namespace {

constexpr char kFn[] = "WJDownloaderMainFrame::_threadDownloadApk";
constexpr DWORD kInstallWaitMs = 120000;

}  // namespace

GamePackageInstaller::GamePackageInstaller(WJDownloaderModel& model) : m_model(model) {}

GamePackageInstaller::~GamePackageInstaller() {
    stop();
    if (UiTaskDispatcher* dispatcher = UiTaskDispatcher::instance()) dispatcher->cancel(this);
}

template <typename F>
void GamePackageInstaller::_post(F f) {
    postUiTask(this, std::move(f));
}

bool GamePackageInstaller::start() {
    if (m_thread.isRunning()) return false;
    m_thread.stop(0);  // releases the task of a finished run
    m_entries = m_model.gameAddOns;
    m_installPath = m_model.getInstallPath();
    m_stop = false;
    ::ResetEvent(m_stopEvent.get());
    std::unique_ptr<Runable> body(
        new MemberFuncRunable<GamePackageInstaller>(this, &GamePackageInstaller::_threadDownloadApk));
    if (!m_thread.start(body.get())) return false;
    body.release();
    return true;
}

void GamePackageInstaller::stop() {
    m_stop = true;
    ::SetEvent(m_stopEvent.get());
    m_http.stop();
    m_thread.stop(5000);
}

void GamePackageInstaller::_report(int64_t written, int64_t total, bool final) {
    if (!final && !m_pace.take(::GetTickCount(), written, total)) return;
    _post([this, written, total] {
        if (events.progress) events.progress(written, total);
    });
}

bool GamePackageInstaller::onProgress(const char*, DWORD, int64_t written, int64_t total) {
    // The complete report follows the download, with the size that arrived.
    if (written < total) _report(written, total, false);
    return !m_stop;
}

bool GamePackageInstaller::_downloadEntry(const GameAddOn& entry, std::wstring& resolution, Package& package) {
    // The name becomes a file of the install folder and the path an argument of the console tool.
    if (!isSafeFileName(entry.name)) {
        writeLog(kFn, __LINE__, L"package name refused: [%s]", entry.name.c_str());
        return false;
    }
    const std::wstring file = packageFilePath(m_installPath, entry.name, entry.xapk);
    if (!isSafeCommandText(file)) {
        writeLog(kFn, __LINE__, L"package path refused: [%s]", file.c_str());
        return false;
    }
    if (!entry.resolution.empty()) {
        if (isSafeConsoleValue(entry.resolution)) {
            resolution = entry.resolution;
        } else {
            writeLog(kFn, __LINE__, L"resolution refused: [%s]", entry.resolution.c_str());
        }
    }
    // Held while the package is downloaded, replaced and renamed: it all stays in the install folder.
    utility::ufile::FolderChain held;
    if (!utility::ufile::holdDriveFolder(held, utility::ufile::getParentFolder(file), false)) {
        writeLog(kFn, __LINE__, L"package path refused: [%s]", file.c_str());
        return false;
    }
    const std::wstring temporary = file + L".tmp";
    const utility::ufile::HeldFolder folder = held.folder();
    const std::wstring name = utility::ufile::getFileName(file, true);
    if (!folder.remove(name + L".tmp")) {
        writeLog("utility::ufile::removeFile", __LINE__, L"removeFile file from [ %s ] error = %d.", temporary.c_str(),
                 static_cast<int>(::GetLastError()));
    }
    writeLog(kFn, __LINE__, L"apkPath:%s", file.c_str());
    m_pace = ProgressPace();
    bool ok = m_http.download2file(entry.downloadUrl, temporary, this, false);
    if (!ok && !m_stop) {
        writeLog(kFn, __LINE__, L"download apk error. try");
        ok = m_http.download2file(entry.downloadUrl, temporary, this, false);
    }
    if (!ok && !m_stop) {
        writeLog(kFn, __LINE__, L"download apk by qxcurl");
        const std::string url =
            utility::wideToMultiByte(entry.downloadUrl.c_str(), static_cast<int>(entry.downloadUrl.size()), CP_ACP);
        ok = QXCurlDownloader::downloadFile(temporary, url, [this](int, double now, double total) {
            _report(static_cast<int64_t>(now), static_cast<int64_t>(total), false);
        }, &m_stop);
    }
    const uint64_t size = downloadedSize(temporary);
    writeLog(kFn, __LINE__, L"apk size:%ld", static_cast<long>(size));
    if (ok) _report(static_cast<int64_t>(size), static_cast<int64_t>(size), true);
    // Anything smaller is no package: it stays a .tmp file and its installation fails in the console tool.
    if (size >= kMinPackageBytes) {
        // Renamed through the folder's handle.
        utility::UniqueHandle downloaded = folder.open(name + L".tmp", DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ,
                                                       FILE_OPEN);
        if (!downloaded || !folder.rename(downloaded.get(), name, true)) {
            writeLog("utility::ufile::moveFile", __LINE__, L"move file from [ %s ] to [ %s ] flag = %d failed! error = %d.",
                     temporary.c_str(), file.c_str(), static_cast<int>(MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED),
                     static_cast<int>(::GetLastError()));
        }
    }
    package.file = file;
    package.packageName = entry.packageName;
    return true;
}

bool GamePackageInstaller::_runConsole(const std::wstring& arguments, DWORD waitMs) {
    const std::wstring program = m_installPath + L"\\wjconsole.exe";
    // It runs elevated from a folder anyone can write to: held and checked like the installer until it
    // has started, and a tool that fails the check is not started at all.
    VerifiedInstaller held;
    if (!held.open(program, kAllowedPublishers).accepted()) {
        writeLog(kFn, __LINE__, L"console tool refused: %s", program.c_str());
        return false;
    }
    utility::UniqueHandle process = utility::process::create(program, arguments, false);
    held.release();
    if (!process) return false;
    const HANDLE waits[] = {process.get(), m_stopEvent.get()};
    if (::WaitForMultipleObjects(2, waits, FALSE, waitMs) != WAIT_OBJECT_0) {
        writeLog(kFn, __LINE__, L"console tool did not end: %s", arguments.c_str());
        return false;
    }
    DWORD exitCode = 1;
    ::GetExitCodeProcess(process.get(), &exitCode);
    writeLog(kFn, __LINE__, L"console tool exit %d: %s", static_cast<int>(exitCode), arguments.c_str());
    return exitCode == 0;
}

void GamePackageInstaller::_threadDownloadApk() {
    std::vector<Package> packages;
    std::wstring resolution;
    const size_t count = m_entries.size();
    for (size_t i = 0; i < count && !m_stop; ++i) {
        const GameAddOn& entry = m_entries[i];
        _post([this, i, count, name = entry.name] {
            if (events.entryStarted) events.entryStarted(i + 1, count, name);
        });
        Package package;
        if (_downloadEntry(entry, resolution, package)) packages.push_back(package);
    }
    if (m_stop) return;
    if (!resolution.empty()) {
        writeLog(kFn, __LINE__, L"setup resolution %s", resolution.c_str());
        _runConsole(resolutionArguments(resolution), INFINITE);
    }
    _post([this] {
        if (events.installBegins) events.installBegins();
    });
    if (::WaitForSingleObject(m_stopEvent.get(), 500) == WAIT_OBJECT_0) return;
    std::wstring lastPackage;
    for (const Package& package : packages) {
        if (m_stop) return;
        _runConsole(installPackageArguments(package.file), kInstallWaitMs);
        lastPackage = package.packageName;
    }
    m_model.createApkShortCut();
    if (m_stop) return;
    _post([this, lastPackage] {
        // The model refuses a package that could add arguments of its own.
        m_model.runPlayer(L"package=" + lastPackage);
        if (events.finished) events.finished(lastPackage);
    });
}
