// Desktop shortcuts: made through the shell-link object (resolved by usystem::resolveShortcutFromFile).
#pragma once

#include <string>

namespace helper {
namespace disk {

// Creates <desktop>\<name>.lnk pointing at target, with its working folder, arguments (when not
// empty) and the first icon of iconPath. The name must be a plain file name: it may come from a
// downloaded document, and a folder part in it would place the shortcut anywhere. Needs COM on the
// calling thread. True when the file was saved.
bool createShortcut(const std::wstring& name, const std::wstring& iconPath, const std::wstring& workingFolder,
                    const std::wstring& target, const std::wstring& arguments);

bool isPlainFileName(const std::wstring& name);

}  // namespace disk
}  // namespace helper
