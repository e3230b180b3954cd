// Owning wrapper of one registry key; names and values are ANSI text, and wide where a reader needs it.
#include "utility/RegKey.h"

#include "utility/log.h"
#include "utility/ustring.h"

namespace utility {

namespace {
// Log lines take wide text, while key and value names are held in the ANSI code page, so a name
// passes through here before it is logged.
std::wstring wide(const std::string& ansi) {
    return multiByteToWide(ansi.c_str(), static_cast<int>(ansi.size()), CP_ACP);
}
}  // namespace

// Nulling the handle makes a repeated call harmless: the destructor can run after an explicit
// close without closing the same handle twice.
void RegKey::close() {
    if (m_hKey != nullptr) {
        ::RegCloseKey(m_hKey);
        m_hKey = nullptr;
    }
}

// The key held before is dropped first, so a failed open leaves the object closed rather than
// still on the old key. The caller's mask decides what works afterwards: RegWrite, for one, needs
// KEY_SET_VALUE in it.
LONG RegKey::RegRegOpen(HKEY root, const std::string& keyPath, REGSAM access) {
    close();
    LONG status = ::RegOpenKeyExA(root, keyPath.c_str(), 0, access, &m_hKey);
    if (status != ERROR_SUCCESS) {
        m_hKey = nullptr;
        writeLog("utility::RegKey::RegRegOpen", __LINE__, L"open reg = %s, lastError = %d",
                 wide(keyPath).c_str(), static_cast<int>(::GetLastError()));
    }
    return status;
}

LONG RegKey::RegCreate(HKEY root, const std::string& keyPath, REGSAM extraAccess) {
    close();
    DWORD disposition = 0;
    // A non-volatile key survives a restart. extraAccess can only add to the three fixed rights,
    // for example KEY_WOW64_64KEY to choose the 64-bit view.
    LONG status = ::RegCreateKeyExA(root, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                    KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE | extraAccess, nullptr,
                                    &m_hKey, &disposition);
    if (status != ERROR_SUCCESS) {
        m_hKey = nullptr;
        writeLog("utility::RegKey::RegCreate", __LINE__, L"create reg  lastError = %d",
                 static_cast<int>(::GetLastError()));
    }
    return status;
}

LONG RegKey::RegRead(const std::string& valueName, std::string& text) {
    if (m_hKey == nullptr) {
        writeLog("utility::RegKey::RegRead", __LINE__, L"m_hKey is null, query reg = %s", wide(valueName).c_str());
        return -1;
    }
    char buffer[1024 + 1] = {};
    // The size is in bytes and includes a stored ending zero, so 1023 bytes of text plus the zero
    // just fit. A longer value fails with ERROR_MORE_DATA, and text keeps its former content.
    DWORD size = 1024;
    DWORD type = 0;
    LONG status = ::RegQueryValueExA(m_hKey, valueName.c_str(), nullptr, &type,
                                     reinterpret_cast<BYTE*>(buffer), &size);
    if (status != ERROR_SUCCESS) {
        writeLog("utility::RegKey::RegRead", __LINE__, L"read reg lastError = %d", static_cast<int>(::GetLastError()));
        return status;
    }
    text.assign(buffer);  // the buffer keeps a zero after the 1024 bytes, so this always ends
    return status;
}

LONG RegKey::RegReadText(const std::string& valueName, std::wstring& text) {
    if (m_hKey == nullptr) {
        writeLog("utility::RegKey::RegRead", __LINE__, L"m_hKey is null, query reg = %s", wide(valueName).c_str());
        return -1;
    }
    wchar_t buffer[1024 + 1] = {};
    DWORD size = 1024 * sizeof(wchar_t);
    DWORD type = 0;
    LONG status = ::RegQueryValueExW(m_hKey, wide(valueName).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer),
                                     &size);
    if (status != ERROR_SUCCESS) {
        writeLog("utility::RegKey::RegRead", __LINE__, L"read reg lastError = %d", static_cast<int>(::GetLastError()));
        return status;
    }
    text.assign(buffer);  // the buffer keeps a zero after the 1024 characters, so this always ends
    return status;
}

LONG RegKey::RegWrite(const std::string& valueName, const std::string& text) {
    if (m_hKey == nullptr) {
        writeLog("utility::RegKey::RegWrite", __LINE__, L"m_hKey is null, query reg = %s", wide(valueName).c_str());
        return -1;
    }
    // The size covers the ending zero, as REG_SZ expects: "abc" is written as 4 bytes, and an
    // empty text as a single zero byte.
    LONG status = ::RegSetValueExA(m_hKey, valueName.c_str(), 0, REG_SZ,
                                   reinterpret_cast<const BYTE*>(text.c_str()),
                                   static_cast<DWORD>(text.size() + 1));
    if (status != ERROR_SUCCESS) {
        writeLog("utility::RegKey::RegWrite", __LINE__, L"write reg 1 lastError = %d",
                 static_cast<int>(::GetLastError()));
    }
    return status;
}

}  // namespace utility

