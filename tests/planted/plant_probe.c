/* Imports a DLL the ordinary way, as a program that does not guard against planting: the control
   that shows a planted DLL would be loaded from the program's folder in the test's setting. */
#include <windows.h>
#include <iphlpapi.h>

int main(void) {
    ULONG size = 0;
    GetAdaptersInfo(NULL, &size);
    return 0;
}
