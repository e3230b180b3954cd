// What the main window shows as numbers and texts: sizes, progress values, titles, as pure functions.
#pragma once

#include <cstdint>
#include <string>

namespace mainframe {

// The download page's size text, e.g. "12M<c b8b8ba> / 450M</c>": below 1 KiB the unit "B" alone,
// below 1 MiB whole KiB, else MiB; the total in MiB. Numbers are printed "%0.0f" from single precision.
std::wstring downloadSizeText(int64_t downloaded, int64_t total);
// The download bar: the percent, but at least 3.
int downloadBarValue(int percent);

// The simulated install progress, one tick a second: shows the value (100 or more shows 99), then
// grows by 5 below 90, else by 1. Starts at 3.
// With oneStep, it always grows by 1 (the progress after a download handed over by another program).
struct SimulatedProgress {
    int percent = 3;
    bool oneStep = false;
    int tick();  // returns the value to show
};

// The game page's status: "正在下载游戏 ..." with " (n/count)" when there is more than one game.
std::wstring gameDownloadStatus(size_t number, size_t count);
// The game page's size text: whole MiB ("M"), or whole KiB ("KB") below 1 MiB, then the grey total in MiB.
std::wstring gameSizeText(int64_t downloaded, int64_t total);
// The game page's bar: 1 and 2 show as 3, at most 99.
int gameBarValue(int percent);
// The game installation's progress, a tick every 500 ms: 3, 4, ... 98; stop becomes true at 98.
struct GameInstallProgress {
    int value = 0;
    int tick(bool& stop);
};

// "青槐模拟器", with a blank and the version when there is one.
std::wstring titleText(const std::wstring& version);

}  // namespace mainframe
