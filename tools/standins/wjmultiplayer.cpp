// Stand-in for the multi-instance manager "wjmultiplayer.exe": records its start, then stays up until told.
#include <windows.h>

#include "tools/standins/standin.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    standin::Record start("start");
    start.text("cmdline", ::GetCommandLineW()).texts("args", standin::programArguments());
    return standin::runResident(start);
}
