// A DLL loaded at run time from the system folder only, freed when the owner goes.
#pragma once

#include <windows.h>

namespace utility {

// The downloader runs elevated from wherever the browser saved it, so a DLL is never looked up by
// bare name: a file of that name next to the executable would be loaded instead. Loads the DLL of
// that file name (no folder) from the system folder by its full path; the DLLs it needs in turn are
// looked for there first too. Null when it cannot be loaded.
inline HMODULE loadSystemLibrary(const wchar_t* fileName) {
    wchar_t path[MAX_PATH] = {};
    UINT n = ::GetSystemDirectoryW(path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH || n + 1 + lstrlenW(fileName) >= MAX_PATH) return nullptr;
    for (const wchar_t* c = fileName; *c != L'\0'; ++c) {
        if (*c == L'\\' || *c == L'/' || *c == L':') return nullptr;
    }
    lstrcatW(path, L"\\");
    lstrcatW(path, fileName);
    return ::LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

class SystemLibrary {
public:
    explicit SystemLibrary(const wchar_t* fileName) : m_module(loadSystemLibrary(fileName)) {}
    ~SystemLibrary() {
        if (m_module != nullptr) ::FreeLibrary(m_module);
    }
    SystemLibrary(const SystemLibrary&) = delete;
    SystemLibrary& operator=(const SystemLibrary&) = delete;

    bool loaded() const { return m_module != nullptr; }
    // The named export as the caller's function type; null when the library or the export is missing.
    template <typename Function>
    Function find(const char* name) const {
        if (m_module == nullptr) return nullptr;
        return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(m_module, name)));
    }

private:
    HMODULE m_module = nullptr;
};

}  // namespace utility
