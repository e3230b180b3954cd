// Work inside a held folder through its handle, so that a link set on the folder afterwards redirects nothing.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "utility/handle.h"

namespace utility {
namespace ufile {

// What a folder's listing tells of one of its entries.
struct FolderEntry {
    std::wstring name;
    DWORD attributes = 0;
    uint64_t size = 0;
    bool folder() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
    bool link() const { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
};

// One entry of a folder: not empty, not "." or "..", no separator, no stream or drive (":"), no
// wildcard. Anything else could reach outside the folder it is opened in.
bool isEntryName(const std::wstring& name);

// The error a change in a held folder fails with once the folder is not where and what it was when
// held: replaced, or made a link.
// ERROR_REPARSE_POINT_ENCOUNTERED, which the toolchain's headers do not name.
constexpr DWORD kFolderNotHeld = 4395;

// A folder held open (by a FolderChain, or an owner of its own) and its path. Every open, create,
// delete and rename goes relative to the handle and never follows a link in the entry's name, so a
// junction set on the folder after the hold (a user may, on an empty folder: that needs no delete
// sharing) changes nothing. The path only names the folder in logs and in command lines, and tells
// whether the folder is still where it was held. The handle stays its owner's.
class HeldFolder {
public:
    HeldFolder() = default;
    HeldFolder(HANDLE handle, std::wstring path);

    bool valid() const { return m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE; }
    HANDLE handle() const { return m_handle; }
    // Without a trailing separator.
    const std::wstring& path() const { return m_path; }
    std::wstring pathOf(const std::wstring& name) const { return m_path + L"\\" + name; }

    // The held folder is no link and its path still leads to it. Windows resolves a name relative to
    // the handle by the folder itself; Wine's server renames and deletes by the folder's path, so
    // every change waits for this.
    bool intact() const;

    // NtCreateFile of name relative to the folder's handle with FILE_OPEN_REPARSE_POINT, for synchronous
    // use. disposition and options as NtCreateFile takes them (FILE_OPEN, FILE_CREATE, FILE_OPEN_IF,
    // FILE_OVERWRITE_IF; FILE_NON_DIRECTORY_FILE, FILE_DIRECTORY_FILE); security applies to a new entry.
    // An open that can change the folder (writing, deleting, a new entry) first asks intact(). Empty on
    // failure, with the thread's last error set.
    UniqueHandle open(const std::wstring& name, ACCESS_MASK access, ULONG share, ULONG disposition,
                      ULONG options = FILE_NON_DIRECTORY_FILE, PSECURITY_DESCRIPTOR security = nullptr) const;
    // Deletes the file name (the name itself when it is a link or one of several names of a file).
    // True when it is gone or was not there.
    bool remove(const std::wstring& name) const;
    // Renames a file opened in this folder with DELETE access to newName in this folder.
    bool rename(HANDLE file, const std::wstring& newName, bool replace) const;
    // The folder's entries through its handle, "." and ".." left out.
    bool list(std::vector<FolderEntry>& entries) const;
    // Size of the file name, 0 when it is missing or cannot be opened.
    uint64_t fileSize(const std::wstring& name) const;
    bool exists(const std::wstring& name) const;

private:
    HANDLE m_handle = nullptr;
    std::wstring m_path;
};

// Marks a file or empty folder, opened with DELETE access, for deletion when its last handle closes
// (SetFileInformationByHandle); false, with the last error, when the system refuses.
bool markForDeletion(HANDLE file);
// A link, or a file with more than one name: its bytes can be reached through another name.
bool isLinkedHandle(HANDLE file);

}  // namespace ufile
}  // namespace utility
