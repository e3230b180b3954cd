// File and folder helpers with the shared failure logging; paths are wide strings.
#pragma once

#include <string>

namespace utility {
namespace ufile {

bool isExist(const std::wstring& path);
// Creates the folder and its missing parents; an existing folder is success.
bool makeDir(const std::wstring& path);
bool removeFile(const std::wstring& path);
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
