// A DLL loaded at run time from the system folder only, freed when the owner goes.
#pragma once

#include <windows.h>

namespace utility {

// The downloader runs elevated from wherever the browser saved it, so a DLL is never looked up by
// bare name: a file of that name next to the executable would be loaded instead.
class SystemLibrary {
public:
    explicit SystemLibrary(const wchar_t* fileName) {
        wchar_t path[MAX_PATH] = {};
        UINT n = ::GetSystemDirectoryW(path, MAX_PATH);
        if (n == 0 || n >= MAX_PATH || n + 1 + lstrlenW(fileName) >= MAX_PATH) return;
        lstrcatW(path, L"\\");
        lstrcatW(path, fileName);
        m_module = ::LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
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
