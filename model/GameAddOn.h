// One game or app offered with the emulator, installed after it.
#pragma once

#include <string>

struct GameAddOn {
    std::wstring downloadUrl;
    std::wstring packageName;
    std::wstring name = L"app";  // also the install file name
    std::wstring pictureUrl;
    std::wstring resolution;
    std::wstring extra;  // carried in launch texts after "apk="; no document fills it
    std::wstring gameId;
    bool fromAppStore = false;
    bool xapk = false;
};
