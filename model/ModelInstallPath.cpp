// The model's install folder: the proposal at start-up and after a variant switch, and its setter.
#include <windows.h>
#include <shlobj.h>

#include "app/ProductProfile.h"
#include "model/WJDownloaderModel.h"
#include "utility/RegKey.h"
#include "utility/disk.h"
#include "utility/log.h"
#include "utility/ufile.h"
#include "utility/usystem.h"

namespace {

std::wstring readInstallDir(const ProductProfile& profile) {
    utility::RegKey key;
    if (key.RegCreate(HKEY_CURRENT_USER, profile.getRegistryKey()) != ERROR_SUCCESS) return {};
    // The installer writes the folder as wide text; any folder name it holds must come back whole.
    std::wstring folder;
    if (key.RegReadText("InstallDir", folder) != ERROR_SUCCESS) return {};
    return folder;
}

std::wstring desktopFolder() {
    wchar_t buffer[MAX_PATH] = {};
    if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, buffer))) return {};
    return buffer;
}

// The folder holding target, with its final separator; one trailing separator of target is ignored.
std::wstring parentFolder(std::wstring target) {
    if (!target.empty() && (target.back() == L'\\' || target.back() == L'/')) target.pop_back();
    size_t separator = target.find_last_of(L"\\/");
    return separator == std::wstring::npos ? std::wstring() : target.substr(0, separator + 1);
}

// Folders read from places the user can write (the remembered file, the registry, the desktop
// shortcut) decide where this elevated process writes and deletes: each must pass the rules of a
// typed folder before anything looks at it, else it counts as absent.
std::wstring validFolder(const std::wstring& folder) {
    if (folder.empty() || helper::disk::isValidPath(folder)) return folder;
    writeLog("WJDownloaderModel::_calcInstallPath", __LINE__, L"refused invalid path: %s", folder.c_str());
    return {};
}

// The drive for a fresh installation. When no drive passes the checks (a system that refuses the
// device queries), the system drive, rather than a relative folder that would land wherever the
// elevated process happens to run.
std::wstring defaultInstallDrive(bool& ssd) {
    const std::wstring best = helper::disk::getBestDrive(ssd);
    if (!best.empty()) return best;
    wchar_t windows[MAX_PATH] = {};
    const UINT length = ::GetWindowsDirectoryW(windows, MAX_PATH);
    if (length >= 3 && length < MAX_PATH && windows[1] == L':') return std::wstring(windows, 2) + L"\\";
    return L"C:\\";
}

}  // namespace

void WJDownloaderModel::_calcInstallPath() {
    static const char kFn[] = "WJDownloaderModel::_calcInstallPath";
    const ProductProfile& profile = ProductProfile::instance();

    // A remembered folder is where an unfinished download left its part files: it is taken as it
    // is. Folders of earlier installations count only while the emulator is still in them.
    bool remembered = false;
    if (installPath.empty()) {
        installPath = validFolder(profile.loadRememberedPath());
        remembered = true;
        if (installPath.empty()) {
            remembered = false;
            installPath = validFolder(readInstallDir(profile));
        }
    }
    writeLog(kFn, __LINE__, L"read from reg: path is %s", installPath.c_str());
    if (!remembered && !installPath.empty() && !utility::ufile::isExist(installPath + L"\\ruvarevo.exe")) {
        writeLog(kFn, __LINE__, L"%s is not exist player", installPath.c_str());
        installPath.clear();
    }

    if (installPath.empty()) {
        std::wstring desktop = desktopFolder();
        if (!desktop.empty()) {
            std::wstring target;
            utility::usystem::resolveShortcutFromFile(desktop + L"\\" + profile.getShortcutName(), target);
            if (!target.empty() && utility::ufile::isExist(target)) installPath = validFolder(parentFolder(target));
            writeLog(kFn, __LINE__, L"read player path from shortcut %s", installPath.c_str());
        }
    }

    detectedInstallPath = installPath;
    if (!installPath.empty()) {
        if (utility::ufile::isExist(installPath + L"\\vms\\")) hasExistingData = true;
        recommendedPath = helper::disk::getBestDrive(recommendedIsSSD);
    } else {
        installPath = defaultInstallDrive(recommendedIsSSD) + profile.getDefaultSubFolder();
        writeLog(kFn, __LINE__, L"get install path from MaxFreeSpace: %s", installPath.c_str());
        recommendedPath = installPath;
    }
}

void WJDownloaderModel::setInstallPath(const std::wstring& path) {
    installPath = path;
    hasExistingData = utility::ufile::isExist(installPath + L"\\vms\\");
}

std::wstring WJDownloaderModel::getInstallPath() const { return installPath; }
