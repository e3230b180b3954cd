/* Imports a DLL the ordinary way, as a program that does not guard against planting: the control
   that shows a planted DLL would be loaded from the program's folder in the test's setting. */
#include <windows.h>
#include <iphlpapi.h>

int main(void) {
    /* Its address, not a call: being imported is what loads the DLL. The planted stand-in's exports
       take no arguments, which a 32-bit caller of a stdcall function would find in its stack. */
    DWORD(WINAPI * volatile imported)(PIP_ADAPTER_INFO, PULONG) = GetAdaptersInfo;
    return imported == NULL;
}
