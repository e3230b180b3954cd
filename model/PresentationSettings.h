// Per-openid presentation settings: how the installed emulator looks and starts for a campaign.
#pragma once

#include <string>

// The root flag has three states: no document said anything, or it said true or false.
enum class RootSetting { Unset, Enabled, Disabled };

struct PresentationSettings {
    std::wstring launchH;       // landscape loading picture address
    std::wstring launchV;       // portrait loading picture address
    std::wstring title;         // start-up title
    std::wstring runApp;        // package to run after installation
    std::wstring qqLink;        // customer-service link
    std::wstring shortcutName;
    std::wstring shortcutUrl;   // shortcut icon address
    std::wstring heapSize;      // emulator heap size
    // Filled only by the campaign, game and mini-game readers.
    std::wstring gamePictureUrl;  // picture shown by the window
    std::wstring installBgUrl;    // background shown by the window
    std::wstring wallpaperUrl;    // the emulator's wallpaper
    std::wstring miniGameName;
    std::wstring miniGameIcon;    // address of the mini-game's icon
    bool adShown = true;
    bool cleanMode = false;
    bool runAppStore = true;
    RootSetting root = RootSetting::Unset;
};
