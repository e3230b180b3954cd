// File and folder helpers with the shared failure logging; paths are wide strings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "utility/HeldFolder.h"
#include "utility/handle.h"

namespace utility {
namespace ufile {

bool isExist(const std::wstring& path);
// True when path itself is a junction, a symbolic link or another reparse point; what it points
// to is not looked at.
bool isLink(const std::wstring& path);
// Creates the folder and its missing parents; an existing folder is success. It goes through any
// link on the way: folders below the user's own (application data, the install folder's parents)
// are made with FolderChain instead.
bool makeDir(const std::wstring& path);
// MoveFileEx with the caller's flags (MOVEFILE_REPLACE_EXISTING, ...).
bool moveFile(const std::wstring& from, const std::wstring& to, unsigned long flags);
bool removeFile(const std::wstring& path);
// Deletes the whole tree; true only when the folder itself is gone. Entries that cannot be
// deleted are logged and skipped, so everything else still goes. A link is never followed: one at
// the top refuses the whole call, one below is left in place; both are logged. The folder is held
// from its first look to its removal, and everything below goes relative to held handles.
bool removeDir(const std::wstring& folder);
// removeDir of the folder name inside a held folder.
bool removeDirIn(const HeldFolder& parent, const std::wstring& name);

// Holds folders open, each checked not to be a link once held: until released, none of them can
// be renamed, deleted or replaced by a link. This process runs elevated in folders that the user
// owns, so what it creates, fills or deletes there must stay where it was checked.
class FolderChain {
public:
    // Holds every folder below base down to path (base itself is the caller's and trusted),
    // creating missing ones one at a time when asked. False, logged, when one of them is a link or
    // cannot be created or opened, or when path is not below base; what was held stays held.
    bool hold(const std::wstring& base, const std::wstring& path, bool createMissing);
    void release() {
        m_held.clear();
        m_path.clear();
    }
    // The innermost folder held, for work inside it; invalid when nothing is held.
    HeldFolder folder() const;

private:
    std::vector<UniqueHandle> m_held;
    std::wstring m_path;
};
// Holds a folder of a drive (the install folder and what is below it) from the drive's root down.
// False, logged, for a path that is not below a drive letter's root or cannot be held.
bool holdDriveFolder(FolderChain& chain, const std::wstring& folder, bool createMissing);
// Deletes a file while the folders of its drive down to it are held, so that a link put in place of
// one of them cannot send the delete elsewhere; nothing is deleted when they cannot be held.
bool removeDriveFile(const std::wstring& path);
// Size of an existing file that can be opened for reading.
bool getFileSize(const std::wstring& path, uint64_t& size);
// Text after the last backslash (else slash); without extension, from the last full stop on is cut.
std::wstring getFileName(const std::wstring& path, bool keepExtension);
std::wstring getExtension(const std::wstring& path);
// Parent with its trailing separator; one trailing separator of the path is ignored.
std::wstring getParentFolder(const std::wstring& path);
std::wstring getModulePath();
std::wstring getModuleFolder();
std::wstring getAppDataFolder(bool withTrailingBackslash);

}  // namespace ufile
}  // namespace utility
