// Where the process takes its DLLs from: the system folder, before anything else is loaded.
#include "app/DllSearchPath.h"

#include <windows.h>
#include <delayimp.h>

#include <string>

#include "utility/SystemLibrary.h"

namespace {

// Called by the delay-load helper before it loads a DLL of the delay-import table: the DLL comes
// from the system folder by its full path, even where SetDefaultDllDirectories is missing.
FARPROC WINAPI beforeDelayLoad(unsigned notification, PDelayLoadInfo info) {
    if (notification != dliNotePreLoadLibrary || info == nullptr || info->szDll == nullptr) return nullptr;
    // Common Controls 6 is the side-by-side assembly that the manifest names: the loader takes it
    // from the system's assembly store before any folder is searched, and a full path to the
    // system folder would give the old version 5 instead.
    if (::lstrcmpiA(info->szDll, "comctl32.dll") == 0) return nullptr;
    std::wstring name;
    for (const char* c = info->szDll; *c != '\0'; ++c) name += static_cast<wchar_t>(static_cast<unsigned char>(*c));
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(utility::loadSystemLibrary(name.c_str())));
}

}  // namespace

// The delay-load helper of mingw-w64's runtime calls this hook; defining it here replaces the
// runtime's empty one.
PfnDliHook __pfnDliNotifyHook2 = beforeDelayLoad;

// The zeroed entry that ends the delay-import table: the linker sorts this section right after the
// descriptors of the delay-import libraries (.text$2), and cmake/pe-delay-directory.py points the
// header's delay-import directory at them.
// Aligned as the descriptors are, so that no padding comes between.
extern "C" __attribute__((section(".text$2z"), used, aligned(4))) const IMAGE_DELAYLOAD_DESCRIPTOR
    qx_delay_import_table_end = {};

void restrictDllSearchPath() {
    // Looked up at run time: Windows 7 without update KB2533623 does not have it.
    auto setDefaultDllDirectories = reinterpret_cast<decltype(&::SetDefaultDllDirectories)>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
    if (setDefaultDllDirectories != nullptr && setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) return;
    ::SetDllDirectoryW(L"");
}

void loadDelayedLibraries() {
    // The executable's own image, as the loader mapped it.
    const BYTE* base = reinterpret_cast<const BYTE*>(::GetModuleHandleW(nullptr));
    const auto* headers =
        reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& table = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT];
    if (table.VirtualAddress == 0 || table.Size == 0) return;  // a build without delay imports
    // All at once, right at the start, so that no later call goes through the loading thunk: the
    // 64-bit one of this toolchain does not keep floating-point arguments across the load.
    // Stopping at our own end entry also references it, which keeps it through the linker's
    // garbage collection of unreferenced sections.
    for (const auto* entry = reinterpret_cast<const IMAGE_DELAYLOAD_DESCRIPTOR*>(base + table.VirtualAddress);
         entry != &qx_delay_import_table_end && entry->DllNameRVA != 0; ++entry) {
        __HrLoadAllImportsForDll(reinterpret_cast<const char*>(base + entry->DllNameRVA));
    }
}
