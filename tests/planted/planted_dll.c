/* A DLL planted next to a program under the name of a system DLL: it leaves a marker when loaded. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        /* "<its own path>.loaded", beside it */
        wchar_t path[MAX_PATH + 8];
        DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
        if (n > 0 && n < MAX_PATH) {
            lstrcpyW(path + n, L".loaded");
            HANDLE marker = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
            if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
        }
    }
    return TRUE;
}

/* Every export of the DLL it stands in for leads here (see make-planted-def.cmake), so that a
   program importing any of them starts; the test ends before anything calls one. */
DWORD WINAPI qx_planted_stub(void) { return ERROR_CALL_NOT_IMPLEMENTED; }
