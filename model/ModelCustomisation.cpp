// After the installation: the emulator customised, the game started, the launch decision, the game shortcut.
#include <windows.h>

#include "model/AddOnRules.h"
#include "model/AddOnTransfers.h"
#include "model/DataIniSettings.h"
#include "model/LaunchRules.h"
#include "model/PictureFiles.h"
#include "model/WJDownloaderModel.h"
#include "net/HttpDownloader.h"
#include "utility/FileHandle.h"
#include "utility/log.h"
#include "utility/shortcut.h"
#include "utility/ufile.h"

namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kAutostartValue[] = L"VIDudu";

// One "setting" key of data.ini, through the data folder's handle, held for the write.
void writeSetting(const std::wstring& dataFolder, const ProfileWrite& write) {
    utility::ufile::FolderChain held;
    if (!utility::ufile::holdDriveFolder(held, dataFolder, false)) return;
    writeDataIniSetting(held.folder(), L"data.ini", write);
}

// The right to set values is also the one needed to delete them. A missing key or value leaves
// nothing to do, so neither is reported.
void deleteAutostartValue() {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    ::RegDeleteValueW(key, kAutostartValue);
    ::RegCloseKey(key);
}

}  // namespace

void WJDownloaderModel::applyCustomisation(const std::wstring& dataFolder) {
    static const char kFn[] = "WJDownloaderModel::applyCustomisation";
    const PresentationSettings settings = presentation;
    const struct {
        const std::wstring& url;
        const wchar_t* file;
    } pictures[] = {{settings.launchH, L"launch_1920.jpg"},
                    {settings.launchV, L"launch_1080.jpg"},
                    {settings.wallpaperUrl, L"wallpaper.jpg"}};
    for (const auto& picture : pictures) {
        if (picture.url.empty() || m_stop) continue;
        if (!downloadPicture(*m_installHttp, picture.url, dataFolder + picture.file, PictureFallback::Curl, {}, &m_stop)) {
            writeLog(kFn, __LINE__, L"picture not downloaded: %s", picture.url.c_str());
        }
    }

    const IconKind icon = shortcutIconKind(settings.shortcutUrl);
    if (icon != IconKind::None && !m_stop) {
        if (!isSafeFileName(settings.shortcutName)) {
            writeLog(kFn, __LINE__, L"shortcut name refused: [%s]", settings.shortcutName.c_str());
        } else {
            const std::wstring iconFile = dataFolder + settings.shortcutName + L".ico";
            const std::wstring target = icon == IconKind::Png ? dataFolder + settings.shortcutName + L".png" : iconFile;
            writeLog(kFn, __LINE__, L"download game icon :%s", settings.shortcutUrl.c_str());
            bool ok = false;
            for (int attempt = 0; attempt < 2 && !ok; ++attempt) {
                ok = downloadPicture(*m_installHttp, settings.shortcutUrl, target, PictureFallback::None);
                if (!ok && ::WaitForSingleObject(stopEvent(), 200) == WAIT_OBJECT_0) break;
            }
            // The .png stays beside the icon made from it.
            if (ok && icon == IconKind::Png) convertPictureToIcon(target, iconFile);
        }
    }

    const CustomisationPlan plan = planCustomisation(settings);
    for (const ProfileWrite& write : plan.writes) writeSetting(dataFolder, write);
    if (plan.deleteRunValue) deleteAutostartValue();
}

void WJDownloaderModel::startGame() {
    // Written before the start so that the emulator finds it. A refused or failed file is only
    // logged, and the game is started all the same.
    if (isMiniGamePackage(package)) _writeMiniGameFile();
    _startPlayerWith(gameStartText(package, gameId));
}

void WJDownloaderModel::_startPlayerWith(const std::wstring& text) {
    if (!isSafeCommandText(text)) {
        writeLog("WJDownloaderModel::startGame", __LINE__, L"launch text refused, quote or line break in: %s",
                 text.c_str());
        // A refused text still opens the player, only without anything to launch.
        runPlayer(L"");
        return;
    }
    runPlayer(text);
}

void WJDownloaderModel::_writeMiniGameFile() {
    static const char kFn[] = "WJDownloaderModel::startGame";
    const std::wstring text = miniGameDataText(package, presentation.miniGameName, presentation.miniGameIcon);
    const std::wstring folder = getInstallPath() + L"data\\";
    const std::wstring file = folder + package + L".txt";
    if (!isSafeFileName(package + L".txt")) {
        writeLog(kFn, __LINE__, L"mini-game file name refused: [%s]", package.c_str());
        return;
    }
    // Cut short, the emulator would read another package, name or address than the one meant.
    if (!fitsMiniGameBuffer(text) || !fitsMiniGameBuffer(file)) {
        writeLog(kFn, __LINE__, L"mini-game data refused, longer than %d characters: %s",
                 static_cast<int>(kMiniGameBufferChars - 1), file.c_str());
        return;
    }
    utility::ufile::FolderChain held;
    if (!utility::ufile::holdDriveFolder(held, folder, true)) return;
    utility::FileHandle out;
    if (!out.createIn(held.folder(), package + L".txt") ||
        !out.write(text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)))) {
        writeLog(kFn, __LINE__, L"mini-game file not written: %s %d", file.c_str(), static_cast<int>(::GetLastError()));
    }
}

// Runs the step planAfterInstall chose and tells the caller what is left to do. Both Started cases
// also create the shortcut, after the player was launched; FinishPage starts the game without one.
// DownloadPackages starts nothing and leaves the switch for the last return.
AfterInstall WJDownloaderModel::launchAfterInstall(bool succeeded) {
    if (m_stop) return AfterInstall::Nothing;
    const LaunchPlan plan = planAfterInstall(gameId, launchMode, package, gameAddOns, succeeded);
    switch (plan.step) {
        case LaunchStep::StartGame:
            startGame();
            createApkShortCut();
            return AfterInstall::Started;
        case LaunchStep::StartText:
            _startPlayerWith(plan.text);
            createApkShortCut();
            return AfterInstall::Started;
        case LaunchStep::FinishPage:
            startGame();
            return AfterInstall::FinishPage;
        case LaunchStep::NoteDone:
            return AfterInstall::Done;
        case LaunchStep::DownloadPackages:
            break;
    }
    return AfterInstall::DownloadPackages;
}

void WJDownloaderModel::createApkShortCut() {
    static const char kFn[] = "WJDownloaderModel::createApkShortCut";
    utility::ComApartment com;
    const PresentationSettings settings = presentation;
    const std::wstring folder = getInstallPath();
    if (settings.shortcutName.empty()) return;
    if (!isSafeFileName(settings.shortcutName)) {
        writeLog(kFn, __LINE__, L"shortcut name refused: [%s]", settings.shortcutName.c_str());
        return;
    }
    const std::wstring icon = folder + L"\\data\\" + settings.shortcutName + L".ico";
    if (!utility::ufile::isExist(icon)) return;
    if (!isSafeCommandText(settings.runApp)) {
        writeLog(kFn, __LINE__, L"shortcut refused, quote or line break in: %s", settings.runApp.c_str());
        return;
    }
    writeLog(kFn, __LINE__, L"start create shortcut");
    if (!helper::disk::createShortcut(settings.shortcutName, icon, folder, folder + L"\\ruvarevo.exe",
                                      L"package=" + settings.runApp)) {
        writeLog(kFn, __LINE__, L"create shortcut failed: %s", settings.shortcutName.c_str());
        return;
    }
    std::wstring base = folder;
    while (!base.empty() && base.back() == L'\\') base.pop_back();
    writeSetting(base + L"\\data\\", {L"shortcut", settings.shortcutName, true});
}
