// File and folder helpers with the shared failure logging; paths are wide strings.
#include "utility/ufile.h"

#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>

#include "utility/log.h"

namespace utility {
namespace ufile {

bool isExist(const std::wstring& path) { return ::PathFileExistsW(path.c_str()) != FALSE; }

bool makeDir(const std::wstring& path) {
    int status = ::SHCreateDirectoryExW(nullptr, path.c_str(), nullptr);
    if (status == ERROR_SUCCESS || status == ERROR_ALREADY_EXISTS) return true;
    writeLog("utility::ufile::makeDir", __LINE__, L"make dir failed! error = %d.", status);
    return false;
}

bool removeFile(const std::wstring& path) {
    if (::DeleteFileW(path.c_str())) return true;
    writeLog("utility::ufile::removeFile", __LINE__, L"removeFile file from [ %s ] error = %d.", path.c_str(),
             static_cast<int>(::GetLastError()));
    return false;
}

std::wstring getFileName(const std::wstring& path, bool keepExtension) {
    size_t sep = path.rfind(L'\\');
    if (sep == std::wstring::npos) sep = path.rfind(L'/');
    if (sep == std::wstring::npos) return {};
    std::wstring name = path.substr(sep + 1);
    if (!keepExtension) {
        size_t dot = name.rfind(L'.');
        if (dot != std::wstring::npos) name.erase(dot);
    }
    return name;
}

std::wstring getExtension(const std::wstring& path) {
    size_t dot = path.rfind(L'.');
    return dot == std::wstring::npos ? std::wstring() : path.substr(dot);
}

std::wstring getParentFolder(const std::wstring& path) {
    if (path.size() < 2) return {};
    std::wstring trimmed = path;
    if (trimmed.back() == L'\\' || trimmed.back() == L'/') trimmed.pop_back();
    size_t sep = trimmed.rfind(L'\\');
    if (sep == std::wstring::npos) sep = trimmed.rfind(L'/');
    if (sep == std::wstring::npos) return {};
    return trimmed.substr(0, sep + 1);
}

std::wstring getModulePath() {
    wchar_t buffer[MAX_PATH + 1] = {};
    DWORD n = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    return std::wstring(buffer, n);
}

std::wstring getModuleFolder() { return getParentFolder(getModulePath()); }

std::wstring getAppDataFolder(bool withTrailingBackslash) {
    wchar_t buffer[MAX_PATH] = {};
    if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buffer))) return {};
    std::wstring folder = buffer;
    if (withTrailingBackslash && !folder.empty() && folder.back() != L'\\') folder += L'\\';
    return folder;
}

}  // namespace ufile
}  // namespace utility
