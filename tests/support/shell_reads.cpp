// What the shell and the file system read back of what the product left: shortcuts and paths.
#include "support/shell_reads.h"

#include <windows.h>
#include <shlobj.h>

#include "utility/handle.h"
#include "utility/ustring.h"

namespace qxtest {

ShortcutRead readShortcut(const std::wstring& link) {
    ShortcutRead read;
    utility::ComApartment com;
    utility::ComRef<IShellLinkW> shellLink;
    utility::ComRef<IPersistFile> file;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, shellLink.outVoid())) ||
        FAILED(shellLink->QueryInterface(IID_IPersistFile, file.outVoid())) || FAILED(file->Load(link.c_str(), STGM_READ))) {
        return read;
    }
    read.loaded = true;
    wchar_t text[MAX_PATH * 2] = {};
    shellLink->GetPath(text, MAX_PATH * 2, nullptr, SLGP_RAWPATH);
    read.path = text;
    shellLink->GetArguments(text, MAX_PATH * 2);
    read.arguments = text;
    shellLink->GetWorkingDirectory(text, MAX_PATH * 2);
    read.folder = text;
    int index = -1;
    shellLink->GetIconLocation(text, MAX_PATH * 2, &index);
    read.icon = text;
    return read;
}

std::wstring samePath(const std::wstring& path) {
    std::wstring full(32768, L'\0');
    const DWORD n = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
    full = n > 0 && n < full.size() ? full.substr(0, n) : path;
    std::wstring text;
    for (wchar_t c : utility::toLower(full)) {
        if (c != L'\\' || text.empty() || text.back() != L'\\') text += c;
    }
    if (!text.empty() && text.back() == L'\\') text.pop_back();
    return text;
}

std::wstring longPath(const std::wstring& path) {
    std::wstring buffer(32768, L'\0');
    const DWORD n = ::GetLongPathNameW(path.c_str(), &buffer[0], static_cast<DWORD>(buffer.size()));
    return n > 0 && n < buffer.size() ? buffer.substr(0, n) : L"<" + path + L" not found>";
}

}  // namespace qxtest
