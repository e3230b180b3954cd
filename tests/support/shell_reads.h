// What the shell and the file system read back of what the product left: shortcuts and paths.
#pragma once

#include <string>

namespace qxtest {

// A shortcut as IShellLinkW reads it. Wine keeps a link's target in the ANSI code page only (Windows
// adds a wide copy), so a target beyond that code page comes back changed; the arguments, the working
// folder and the icon are kept as wide text.
struct ShortcutRead {
    bool loaded = false;
    std::wstring path, arguments, folder, icon;
};
ShortcutRead readShortcut(const std::wstring& link);

// A path as the system resolves it (a name's final dots dropped), lower case, one backslash between
// names and none at the end: two paths of one file compare equal.
std::wstring samePath(const std::wstring& path);
// The whole path of an existing file, short names made long; "<path not found>" otherwise.
std::wstring longPath(const std::wstring& path);

}  // namespace qxtest
