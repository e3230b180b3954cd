// The emulator installer's version and addresses as the configuration document gives them.
#pragma once

#include <string>

struct PlayerConfig {
    std::wstring version;         // names the cached installer
    std::wstring displayVersion;  // shown to the user
    std::wstring downloadUrl;
    std::wstring spareUrl;
};
