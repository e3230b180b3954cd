// Swaps one function that this program imports for a stand-in while it lives (its import address table).
#include "support/import_patch.h"

#include <windows.h>

#include <cstring>

namespace qxtest {

namespace {

// Redirects calls that the main executable makes through its import address table. findSlot walks
// the import descriptors to the pointer that the loader filled in for a named function, and
// writeSlot overwrites it. The constructor keeps the old pointer and the destructor puts it back;
// other loaded modules have tables of their own and keep calling the real function.
void writeSlot(void** slot, void* value) {
    DWORD old = 0;
    if (!::VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &old)) return;
    *slot = value;
    ::VirtualProtect(slot, sizeof(void*), old, &old);
}

void** findSlot(const char* dll, const char* function) {
    auto* base = reinterpret_cast<unsigned char*>(::GetModuleHandleW(nullptr));
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return nullptr;
    for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); entry->Name != 0;
         ++entry) {
        if (_stricmp(reinterpret_cast<const char*>(base + entry->Name), dll) != 0) continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
        // The two arrays run in parallel: one still holds the names, the loader has filled the
        // other with addresses, so a match in the first gives the slot in the second.
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0) {
                return reinterpret_cast<void**>(&slots->u1.Function);
            }
        }
    }
    return nullptr;
}

}  // namespace

ImportPatch::ImportPatch(const char* dll, const char* function, void* standIn) {
    m_slot = findSlot(dll, function);
    if (m_slot == nullptr) return;
    m_original = *m_slot;
    writeSlot(m_slot, standIn);
    // writeSlot gives no result when the page cannot be made writable; reading the slot back
    // notices it and makes applied() false.
    if (*m_slot != standIn) m_slot = nullptr;
}

ImportPatch::~ImportPatch() {
    if (m_slot != nullptr) writeSlot(m_slot, m_original);
}

}  // namespace qxtest
