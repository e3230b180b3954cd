// File and folder helpers with the shared failure logging; paths are wide strings.
#include "utility/ufile.h"

#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>

#include "utility/handle.h"
#include "utility/log.h"

namespace utility {
namespace ufile {

namespace {

// Owns a FindFirstFile search so that every way out of the enumeration ends it.
class FindHandle {
public:
    explicit FindHandle(HANDLE h) : m_h(h) {}
    ~FindHandle() {
        if (valid()) ::FindClose(m_h);
    }
    FindHandle(const FindHandle&) = delete;
    FindHandle& operator=(const FindHandle&) = delete;
    bool valid() const { return m_h != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return m_h; }

private:
    HANDLE m_h;
};

}  // namespace

bool isExist(const std::wstring& path) { return ::PathFileExistsW(path.c_str()) != FALSE; }

bool makeDir(const std::wstring& path) {
    int status = ::SHCreateDirectoryExW(nullptr, path.c_str(), nullptr);
    if (status == ERROR_SUCCESS || status == ERROR_ALREADY_EXISTS) return true;
    writeLog("utility::ufile::makeDir", __LINE__, L"make dir failed! error = %d.", status);
    return false;
}

bool moveFile(const std::wstring& from, const std::wstring& to, unsigned long flags) {
    if (::MoveFileExW(from.c_str(), to.c_str(), flags)) return true;
    writeLog("utility::ufile::moveFile", __LINE__, L"move file from [ %s ] to [ %s ] flag = %d failed! error = %d.",
             from.c_str(), to.c_str(), static_cast<int>(flags), static_cast<int>(::GetLastError()));
    return false;
}

bool removeFile(const std::wstring& path) {
    if (::DeleteFileW(path.c_str())) return true;
    writeLog("utility::ufile::removeFile", __LINE__, L"removeFile file from [ %s ] error = %d.", path.c_str(),
             static_cast<int>(::GetLastError()));
    return false;
}

bool removeDir(const std::wstring& folder) {
    WIN32_FIND_DATAW entry;
    {
        FindHandle find(::FindFirstFileW((folder + L"\\*.*").c_str(), &entry));
        if (find.valid()) {
            do {
                std::wstring name = entry.cFileName;
                if (name == L"." || name == L"..") continue;
                std::wstring full = folder + L"\\" + name;
                bool isFolder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
                bool isLink = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
                if (isFolder && !isLink) {
                    removeDir(full);
                    continue;
                }
                // A linked folder (junction) goes as the link alone: its target is someone else's tree.
                BOOL removed = isFolder ? ::RemoveDirectoryW(full.c_str()) : ::DeleteFileW(full.c_str());
                if (!removed) {
                    writeLog("utility::ufile::removeDir", __LINE__, L"DeleteFile fileName = %s error = %d",
                             full.c_str(), static_cast<int>(::GetLastError()));
                }
            } while (::FindNextFileW(find.get(), &entry));
        }
    }
    if (::RemoveDirectoryW(folder.c_str())) return true;
    writeLog("utility::ufile::removeDir", __LINE__, L"RemoveDirectory error = %d",
             static_cast<int>(::GetLastError()));
    return false;
}

bool getFileSize(const std::wstring& path, uint64_t& size) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    utility::UniqueHandle owner(file);
    LARGE_INTEGER length;
    if (!::GetFileSizeEx(file, &length)) return false;
    size = static_cast<uint64_t>(length.QuadPart);
    return true;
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
