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

// Opens a folder without following a link in its last part and without sharing deletion: while
// the handle lives, the folder cannot be renamed or deleted, so its path keeps naming what was
// checked here. Empty, logged, when the folder cannot be opened, is no folder or is a link (the
// path's own attributes are asked besides the handle's: Wine shows a host link only there).
UniqueHandle holdFolder(const std::wstring& folder, const char* function) {
    // Backup semantics are required to open a folder at all, and the reparse-point flag opens a
    // link itself instead of its target. Leaving out FILE_SHARE_DELETE is what blocks renaming and
    // deleting while the handle is open.
    UniqueHandle held(::CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!held) {
        writeLog(function, __LINE__, L"open folder %s error = %d", folder.c_str(), static_cast<int>(::GetLastError()));
        return {};
    }
    BY_HANDLE_FILE_INFORMATION info = {};
    // The open above also succeeds for an ordinary file, so the folder attribute has to be checked
    // separately.
    if (!::GetFileInformationByHandle(held.get(), &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        writeLog(function, __LINE__, L"%s is no folder", folder.c_str());
        return {};
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || isLink(folder)) {
        writeLog(function, __LINE__, L"%s is a link: not followed", folder.c_str());
        return {};
    }
    return held;
}

// Makes "C:\a\" and "C:\a" compare alike; a drive root "C:\" becomes "C:".
std::wstring withoutTrailingSeparator(std::wstring path) {
    while (!path.empty() && path.back() == L'\\') path.pop_back();
    return path;
}

}  // namespace

// True for files and folders alike.
bool isExist(const std::wstring& path) { return ::PathFileExistsW(path.c_str()) != FALSE; }

bool isLink(const std::wstring& path) {
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would
    // look like a link.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool makeDir(const std::wstring& path) {
    // The function returns its error code directly, so GetLastError is not consulted.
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

namespace {

// The attributes of a folder just held through handle: a folder, and no link (the path's own
// attributes are asked besides the handle's: Wine shows a host link only there). Logged when not.
bool heldFolderIsPlain(HANDLE handle, const std::wstring& folder, const char* function) {
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!::GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        writeLog(function, __LINE__, L"%s is no folder", folder.c_str());
        return false;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || isLink(folder)) {
        writeLog(function, __LINE__, L"%s is a link: not followed", folder.c_str());
        return false;
    }
    return true;
}

// Deletes everything in the held folder (opened with DELETE access), then marks the folder itself;
// it goes when its handle is closed. Links inside are left where they are.
bool removeHeldTree(const HeldFolder& folder, const char* kFn) {
    std::vector<FolderEntry> entries;
    folder.list(entries);
    for (const FolderEntry& entry : entries) {
        const std::wstring full = folder.pathOf(entry.name);
        if (entry.link()) {
            // Someone else's: neither what it points to nor the link itself is ours to delete.
            writeLog(kFn, __LINE__, L"%s is a link: not followed", full.c_str());
            continue;
        }
        if (entry.folder()) {
            removeDirIn(folder, entry.name);
            continue;
        }
        if (!folder.remove(entry.name)) {
            writeLog(kFn, __LINE__, L"DeleteFile fileName = %s error = %d", full.c_str(), static_cast<int>(::GetLastError()));
        }
    }
    if (folder.intact() && markForDeletion(folder.handle())) return true;
    writeLog(kFn, __LINE__, L"RemoveDirectory error = %d", static_cast<int>(::GetLastError()));
    return false;
}

constexpr ACCESS_MASK kRemovalAccess = DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES;

}  // namespace

bool removeDir(const std::wstring& folder) {
    static const char kFn[] = "utility::ufile::removeDir";
    // Held from here on: a link swapped in for it, or set on it, cannot redirect what goes.
    UniqueHandle held(::CreateFileW(folder.c_str(), kRemovalAccess | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr));
    if (!held) {
        writeLog(kFn, __LINE__, L"open folder %s error = %d", folder.c_str(), static_cast<int>(::GetLastError()));
        writeLog(kFn, __LINE__, L"RemoveDirectory error = %d", static_cast<int>(::GetLastError()));
        return false;
    }
    if (!heldFolderIsPlain(held.get(), folder, kFn)) return false;
    const bool marked = removeHeldTree(HeldFolder(held.get(), withoutTrailingSeparator(folder)), kFn);
    held.reset();  // the folder goes with its last handle
    return marked && !isExist(folder);
}

bool removeDirIn(const HeldFolder& parent, const std::wstring& name) {
    static const char kFn[] = "utility::ufile::removeDir";
    const std::wstring full = parent.pathOf(name);
    UniqueHandle held = parent.open(name, kRemovalAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, FILE_DIRECTORY_FILE);
    if (!held) {
        writeLog(kFn, __LINE__, L"open folder %s error = %d", full.c_str(), static_cast<int>(::GetLastError()));
        return false;
    }
    if (!heldFolderIsPlain(held.get(), full, kFn)) return false;
    const bool marked = removeHeldTree(HeldFolder(held.get(), full), kFn);
    held.reset();
    return marked && !parent.exists(name);
}

bool FolderChain::hold(const std::wstring& base, const std::wstring& path, bool createMissing) {
    static const char kFn[] = "utility::ufile::FolderChain::hold";
    const std::wstring root = withoutTrailingSeparator(base), target = withoutTrailingSeparator(path);
    const int rootLength = static_cast<int>(root.size());
    if (root.empty() || target.size() <= root.size() || target[root.size()] != L'\\' ||
        ::CompareStringOrdinal(target.c_str(), rootLength, root.c_str(), rootLength, TRUE) != CSTR_EQUAL) {
        writeLog(kFn, __LINE__, L"%s is not below %s", path.c_str(), base.c_str());
        return false;
    }
    for (size_t end = root.size(); end != std::wstring::npos;) {
        size_t start = end + 1;
        end = target.find(L'\\', start);
        const std::wstring part = target.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        if (!isEntryName(part)) {
            writeLog(kFn, __LINE__, L"%s is not below %s", path.c_str(), base.c_str());
            return false;
        }
        const std::wstring folder = target.substr(0, end);
        UniqueHandle held;
        if (m_held.empty()) {
            // Right below the caller's base, which is trusted: by its path.
            if (createMissing && !::CreateDirectoryW(folder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
                writeLog(kFn, __LINE__, L"make dir failed! error = %d.", static_cast<int>(::GetLastError()));
                return false;
            }
            held = holdFolder(folder, kFn);
            if (!held) return false;
        } else {
            // Opened, or made, inside the parent through its handle: it is where the parent was checked.
            const HeldFolder parent(m_held.back().get(), m_path);
            const ACCESS_MASK access = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES;
            const ULONG share = FILE_SHARE_READ | FILE_SHARE_WRITE;
            // A name's trailing dots are dropped when the folder is made by its Win32 path, and such a path
            // still leads to it: the name without them is the folder's when the name itself is not there.
            // (Trailing spaces stay in the names of the folders inside a path.)
            const std::wstring made = part.substr(0, part.find_last_not_of(L'.') + 1);
            held = parent.open(part, access, share, FILE_OPEN, 0);
            DWORD openError = ::GetLastError();
            if (!held && openError == ERROR_FILE_NOT_FOUND && made != part && !made.empty()) {
                held = parent.open(made, access, share, FILE_OPEN, 0);
                openError = ::GetLastError();
            }
            if (!held && createMissing && openError == ERROR_FILE_NOT_FOUND && !made.empty()) {
                held = parent.open(made, access, share, FILE_OPEN_IF, FILE_DIRECTORY_FILE);
                if (!held) {
                    writeLog(kFn, __LINE__, L"make dir failed! error = %d.", static_cast<int>(::GetLastError()));
                    return false;
                }
            }
            if (!held) {
                writeLog(kFn, __LINE__, L"open folder %s error = %d", folder.c_str(), static_cast<int>(openError));
                return false;
            }
            if (!heldFolderIsPlain(held.get(), folder, kFn)) return false;
        }
        m_held.push_back(std::move(held));
        m_path = folder;
    }
    return true;
}

HeldFolder FolderChain::folder() const {
    if (m_held.empty()) return {};
    return HeldFolder(m_held.back().get(), m_path);
}

bool holdDriveFolder(FolderChain& chain, const std::wstring& folder, bool createMissing) {
    if (folder.size() < 4 || folder[1] != L':' || folder[2] != L'\\') {
        writeLog("utility::ufile::holdDriveFolder", __LINE__, L"%s is not below a drive", folder.c_str());
        return false;
    }
    return chain.hold(folder.substr(0, 3), folder, createMissing);
}

bool removeDriveFile(const std::wstring& path) {
    FolderChain chain;
    if (!holdDriveFolder(chain, getParentFolder(path), false)) return false;
    if (chain.folder().remove(getFileName(path, true))) return true;
    writeLog("utility::ufile::removeFile", __LINE__, L"removeFile file from [ %s ] error = %d.", path.c_str(),
             static_cast<int>(::GetLastError()));
    return false;
}

// Sharing is for reading only, so the call fails while another program has the file open for
// writing. size is set only on success.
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

// A path without any separator gives an empty string, not the path itself. Without extension only
// the last one goes: "C:\a\b.tar.gz" gives "b.tar".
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

// The full stop is part of the result; without one the result is empty.
std::wstring getExtension(const std::wstring& path) {
    size_t dot = path.rfind(L'.');
    return dot == std::wstring::npos ? std::wstring() : path.substr(dot);
}

// "C:\a\b" and "C:\a\b\" both give "C:\a\". A drive root gives an empty string, because nothing is
// left to split once its separator is dropped.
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
    // n is the length without the terminator and 0 on failure, which makes the result empty.
    return std::wstring(buffer, n);
}

// Ends in a separator, as getParentFolder leaves it, so a file name can be appended directly.
std::wstring getModuleFolder() { return getParentFolder(getModulePath()); }

std::wstring getAppDataFolder(bool withTrailingBackslash) {
    wchar_t buffer[MAX_PATH] = {};
    // Failure is not logged; callers see it as an empty string.
    if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buffer))) return {};
    std::wstring folder = buffer;
    if (withTrailingBackslash && !folder.empty() && folder.back() != L'\\') folder += L'\\';
    return folder;
}

}  // namespace ufile
}  // namespace utility
