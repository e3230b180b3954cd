// Owning wrapper of one registry key; names and values are ANSI text, and wide where a reader needs it.
#pragma once

#include <windows.h>

#include <string>

namespace utility {

class RegKey {
public:
    RegKey() = default;
    ~RegKey() { close(); }
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;

    LONG RegRegOpen(HKEY root, const std::string& keyPath, REGSAM access);
    // Creates or opens with read, create-sub-key and set-value access.
    LONG RegCreate(HKEY root, const std::string& keyPath, REGSAM extraAccess = 0);
    // Reads a string value (at most 1024 bytes); on success the text up to its first zero byte.
    LONG RegRead(const std::string& valueName, std::string& text);
    // The same as wide text (at most 1024 wide characters), for values that other programs write as such:
    // an ANSI read would turn what the code page lacks into "?".
    LONG RegReadText(const std::string& valueName, std::wstring& text);
    LONG RegWrite(const std::string& valueName, const std::string& text);
    void close();
    bool isOpen() const { return m_hKey != nullptr; }

private:
    HKEY m_hKey = nullptr;
};

}  // namespace utility
