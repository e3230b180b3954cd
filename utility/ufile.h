// File and folder helpers with the shared failure logging; paths are wide strings.
#pragma once

#include <cstdint>
#include <string>

namespace utility {
namespace ufile {

bool isExist(const std::wstring& path);
// Creates the folder and its missing parents; an existing folder is success.
bool makeDir(const std::wstring& path);
// MoveFileEx with the caller's flags (MOVEFILE_REPLACE_EXISTING, ...).
bool moveFile(const std::wstring& from, const std::wstring& to, unsigned long flags);
bool removeFile(const std::wstring& path);
// Deletes the whole tree; true only when the folder itself is gone. Entries that cannot be
// deleted are logged and skipped, so everything else still goes.
bool removeDir(const std::wstring& folder);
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
