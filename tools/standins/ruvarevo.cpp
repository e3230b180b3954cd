// Stand-in for the emulator "ruvarevo.exe": records who started it and how, then stays up until told.
#include <windows.h>

#include "tools/standins/standin.h"
#include "utility/handle.h"

namespace {

std::wstring userName() {
    wchar_t name[256] = {};
    DWORD size = 256;
    return ::GetUserNameW(name, &size) ? name : L"";
}

// Elevation of this process's token: 1 elevated, 0 not, -1 unknown; and the elevation type.
void tokenElevation(long long& elevated, long long& type) {
    elevated = -1;
    type = -1;
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return;
    utility::UniqueHandle token(raw);
    TOKEN_ELEVATION elevation = {};
    DWORD size = 0;
    if (::GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation), &size)) {
        elevated = elevation.TokenIsElevated ? 1 : 0;
    }
    TOKEN_ELEVATION_TYPE elevationType = TokenElevationTypeDefault;
    if (::GetTokenInformation(token.get(), TokenElevationType, &elevationType, sizeof(elevationType), &size)) {
        type = elevationType;
    }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    long long elevated = -1, type = -1;
    tokenElevation(elevated, type);
    standin::Record start("start");
    start.text("cmdline", ::GetCommandLineW())
        .texts("args", standin::programArguments())
        .text("user", userName())
        .number("elevated", elevated)
        .number("elevation_type", type);
    return standin::runResident(start);
}
