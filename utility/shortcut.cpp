// Desktop shortcuts: made through the shell-link object, resolved by Windows Installer or from the file.
#include "utility/shortcut.h"

#include <windows.h>
#include <msi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "utility/FileHandle.h"
#include "utility/SystemLibrary.h"
#include "utility/handle.h"
#include "utility/log.h"
#include "utility/usystem.h"
#include "utility/ustring.h"

namespace {

// Frees a shell item id list.
class ItemIdList {
public:
    ItemIdList() = default;
    ~ItemIdList() { ::CoTaskMemFree(m_p); }
    ItemIdList(const ItemIdList&) = delete;
    ItemIdList& operator=(const ItemIdList&) = delete;
    LPITEMIDLIST* out() { return &m_p; }
    LPCITEMIDLIST get() const { return m_p; }

private:
    LPITEMIDLIST m_p = nullptr;
};

// Real link files are a few kilobytes; anything read past this would only be padding or an attack.
constexpr DWORD kMaxLinkFileBytes = 1 << 20;

// Reads four bytes, lowest first, so 4C 00 00 00 gives 76. False leaves value untouched when fewer
// than four bytes remain at that offset. The subtraction comes after the check on at, so it cannot
// wrap below zero.
bool readUInt32(const std::string& bytes, size_t at, uint32_t& value) {
    if (at > bytes.size() || bytes.size() - at < 4) return false;
    value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return true;
}

// The two-byte counterpart of readUInt32, with the same byte order and the same bounds rule.
bool readUInt16(const std::string& bytes, size_t at, uint16_t& value) {
    if (at > bytes.size() || bytes.size() - at < 2) return false;
    value = static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                  static_cast<unsigned char>(bytes[at + 1]) << 8);
    return true;
}

// Asks Windows Installer about an advertised shortcut. False when it is not one (or the system
// has no Windows Installer); otherwise status is the answer.
bool resolveAdvertised(const std::wstring& path, std::wstring& target, LONG& status) {
    using GetShortcutTarget = UINT(WINAPI*)(LPCWSTR, LPWSTR, LPWSTR, LPWSTR);
    using GetComponentPath = INSTALLSTATE(WINAPI*)(LPCWSTR, LPCWSTR, LPWSTR, LPDWORD);
    utility::SystemLibrary msi(L"msi.dll");
    auto getShortcutTarget = msi.find<GetShortcutTarget>("MsiGetShortcutTargetW");
    auto getComponentPath = msi.find<GetComponentPath>("MsiGetComponentPathW");
    // Both functions are needed for an answer, so lacking either one counts as "not advertised"
    // and the caller goes on to read the file itself.
    if (getShortcutTarget == nullptr || getComponentPath == nullptr) return false;
    // 39 characters hold a GUID in text form, 38 with its braces, plus the terminator.
    wchar_t product[39] = {}, feature[MAX_FEATURE_CHARS + 1] = {}, component[39] = {};
    if (getShortcutTarget(path.c_str(), product, feature, component) != ERROR_SUCCESS) return false;
    wchar_t location[1040] = {};
    // Counted in characters, not bytes, and must match the size of location.
    DWORD length = 1040;
    // Any state but locally installed still returns true: the shortcut is advertised, so the
    // caller must report the error and not fall back to parsing the file. target is not written in
    // that case.
    if (getComponentPath(product, component, location, &length) != INSTALLSTATE_LOCAL) {
        status = ERROR_INVALID_PARAMETER;
        return true;
    }
    target = location;
    status = 0;
    return true;
}

}  // namespace

namespace helper {
namespace disk {

// Accepts one path component only: "Game 1.2" passes, "..\x" fails on its backslash and "a:b" on
// its colon. Control characters are tested first, which also keeps an embedded null from matching
// the terminator of the wcschr list.
bool isPlainFileName(const std::wstring& name) {
    if (name.empty() || name == L"." || name == L"..") return false;
    for (wchar_t c : name) {
        if (c < L' ' || wcschr(L"\\/:*?\"<>|", c) != nullptr) return false;
    }
    return true;
}

bool createShortcut(const std::wstring& name, const std::wstring& iconPath, const std::wstring& workingFolder,
                    const std::wstring& target, const std::wstring& arguments) {
    static const char kFn[] = "helper::disk::createShortcut";
    // Checked before anything else is done, because the name is later joined to the desktop folder
    // as it stands.
    if (!isPlainFileName(name)) {
        writeLog(kFn, __LINE__, L"create shortcut refused, not a plain file name: [%s]", name.c_str());
        return false;
    }
    ItemIdList desktop;
    if (FAILED(::SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOPDIRECTORY, desktop.out()))) {
        writeLog(kFn, __LINE__, L"install 1 of create shortcut failed!");
        return false;
    }
    // SHGetPathFromIDListW takes no buffer size and expects room for MAX_PATH characters.
    wchar_t folder[MAX_PATH] = {};
    if (!::SHGetPathFromIDListW(desktop.get(), folder)) {
        writeLog(kFn, __LINE__, L"install 2 of create shortcut failed!");
        return false;
    }
    utility::ComRef<IShellLinkW> link;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.outVoid()))) {
        writeLog(kFn, __LINE__, L"install 3 of create shortcut failed!");
        return false;
    }
    // The same shell-link object seen through its file interface: the properties are set through
    // link, and Save then writes them out.
    utility::ComRef<IPersistFile> file;
    if (FAILED(link->QueryInterface(IID_IPersistFile, file.outVoid()))) {
        writeLog(kFn, __LINE__, L"install 4 of create shortcut failed!");
        return false;
    }
    link->SetWorkingDirectory(workingFolder.c_str());
    link->SetPath(target.c_str());
    if (!arguments.empty()) link->SetArguments(arguments.c_str());
    link->SetIconLocation(iconPath.c_str(), 0);
    std::wstring linkPath = std::wstring(folder) + L"\\" + name + L".lnk";
    return SUCCEEDED(file->Save(linkPath.c_str(), TRUE));
}

}  // namespace disk
}  // namespace helper

namespace utility {
namespace usystem {

// Walks the link file by offsets: fixed header, optional id list, then the link-info block with
// the offset of the path. basePath is written only when the result is Ok.
ShellLinkStatus parseShellLinkBasePath(const std::string& bytes, std::string& basePath) {
    const uint32_t kHeaderSize = 76;
    const uint32_t kHasTargetIdList = 0x1, kHasLinkInfo = 0x2;
    uint32_t headerSize = 0, flags = 0;
    if (!readUInt32(bytes, 0, headerSize) || headerSize != kHeaderSize) return ShellLinkStatus::Malformed;
    if (!readUInt32(bytes, 20, flags)) return ShellLinkStatus::Malformed;
    size_t at = kHeaderSize;
    if (flags & kHasTargetIdList) {
        uint16_t idListSize = 0;
        if (!readUInt16(bytes, at, idListSize)) return ShellLinkStatus::Malformed;
        // The size field does not count its own two bytes: an id list of 100 bytes moves at from
        // 76 to 178.
        at += 2 + idListSize;
    }
    // Without a link-info block the bytes here belong to something else and hold no path.
    if (!(flags & kHasLinkInfo)) return ShellLinkStatus::Malformed;
    const size_t linkInfo = at;
    uint32_t baseOffset = 0;
    // The offset counts from the start of the link-info block, not of the file, and zero means
    // there is no local path.
    if (!readUInt32(bytes, linkInfo + 16, baseOffset) || baseOffset == 0) return ShellLinkStatus::Malformed;
    // The read above succeeded, so linkInfo lies inside bytes and the subtraction cannot wrap.
    if (baseOffset > bytes.size() - linkInfo) return ShellLinkStatus::Malformed;
    size_t start = linkInfo + baseOffset;
    size_t end = bytes.find('\0', start);
    size_t available = (end == std::string::npos ? bytes.size() : end) - start;
    // Tested before the missing terminator, so an overlong run of bytes is reported as too long
    // whether or not it ends in a null.
    if (available > kMaxLinkBasePath) return ShellLinkStatus::PathTooLong;
    if (end == std::string::npos) return ShellLinkStatus::Malformed;
    basePath = bytes.substr(start, end - start);
    return ShellLinkStatus::Ok;
}

// Returns 0 with target filled, or an error code. Windows Installer is asked first; only when it
// says the shortcut is not advertised are the file's own bytes parsed. The name needs at least one
// character before ".lnk", in any letter case, else the result is E_FAIL.
LONG resolveShortcutFromFile(const std::wstring& path, std::wstring& target) {
    if (path.size() < 5 || toLower(path.substr(path.size() - 4)) != L".lnk") return E_FAIL;

    LONG status = ERROR_INVALID_PARAMETER;
    if (resolveAdvertised(path, target, status)) return status;

    FileHandle file;
    if (!file.openRead(path)) return ERROR_INVALID_PARAMETER;
    std::string bytes(std::min(file.size(), kMaxLinkFileBytes), '\0');
    DWORD done = 0;
    // A read may deliver less than was asked for, so reading goes on until the buffer is full or a
    // read returns nothing.
    while (done < bytes.size()) {
        DWORD n = file.read(&bytes[done], static_cast<DWORD>(bytes.size()) - done);
        if (n == 0) break;
        done += n;
    }
    // Cuts off the zero bytes that were never filled; otherwise the parser could take them for the
    // terminator of a path.
    bytes.resize(done);

    std::string basePath;
    switch (parseShellLinkBasePath(bytes, basePath)) {
        case ShellLinkStatus::Ok:
            // The base path is stored in the system's ANSI code page, hence CP_ACP and not UTF-8.
            target = multiByteToWide(basePath.c_str(), static_cast<int>(basePath.size()), CP_ACP);
            return 0;
        case ShellLinkStatus::PathTooLong:
            writeLog("utility::usystem::resolveShortcutFromFile", __LINE__,
                     L"resolveShortcutFromFile buffer is too small");
            return ERROR_INVALID_PARAMETER;
        case ShellLinkStatus::Malformed:
            break;
    }
    return ERROR_INVALID_PARAMETER;
}

}  // namespace usystem
}  // namespace utility
