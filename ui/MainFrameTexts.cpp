// What the main window shows as numbers and texts: sizes, progress values, titles, as pure functions.
#include "ui/MainFrameTexts.h"

#include <cwchar>

namespace mainframe {

namespace {

// Turns byte counts, percents and a version into display text, and steps two progress counters.
// Both size texts join an amount to the grey total, whose colour tag opens in this constant and is
// closed by the caller's "M</c>". Only the two progress structs keep state, and it moves on with
// each tick.
constexpr wchar_t kGreyTotal[] = L"<c b8b8ba> / ";

std::wstring whole(float value) {
    wchar_t text[64] = {};
    std::swprintf(text, 64, L"%0.0f", static_cast<double>(value));
    return text;
}

}  // namespace

std::wstring downloadSizeText(int64_t downloaded, int64_t total) {
    const std::wstring totalText = whole(static_cast<float>(total) / 1048576.0f);
    std::wstring done;
    if (downloaded < 1024) {
        done = L"B";
    } else if (downloaded < 1048576) {
        // Rounds where gameSizeText truncates: 1048575 bytes give "1024KB" here and "1023KB"
        // there.
        done = whole(static_cast<float>(downloaded) / 1024.0f) + L"KB";
    } else {
        done = whole(static_cast<float>(downloaded) / 1048576.0f) + L"M";
    }
    return done + kGreyTotal + totalText + L"M</c>";
}

int downloadBarValue(int percent) { return percent < 3 ? 3 : percent; }

int SimulatedProgress::tick() {
    // Capped before it is shown, so the value rests at 99: 3, 8, ... 88, 93, 94, ... 99, 99.
    if (percent >= 100) percent = 99;
    const int shown = percent;
    percent += !oneStep && percent < 90 ? 5 : 1;
    return shown;
}

std::wstring gameDownloadStatus(size_t number, size_t count) {
    std::wstring text = L"正在下载游戏 ...";
    if (count > 1) text += L" (" + std::to_wstring(number) + L"/" + std::to_wstring(count) + L")";
    return text;
}

std::wstring gameSizeText(int64_t downloaded, int64_t total) {
    const std::wstring done = downloaded < 1048576 ? std::to_wstring(downloaded / 1024) + L"KB"
                                                   : std::to_wstring(downloaded / 1048576) + L"M";
    return done + kGreyTotal + std::to_wstring(total / 1048576) + L"M</c>";
}

int gameBarValue(int percent) {
    // Zero stays zero, so an unstarted download shows an empty bar, unlike in downloadBarValue.
    if (percent == 1 || percent == 2) return 3;
    return percent > 99 ? 99 : percent;
}

int GameInstallProgress::tick(bool& stop) {
    stop = false;
    const int old = value++;
    // The first tick jumps from 0 to 3, the next gives 4.
    if (old == 0 || old == 1) {
        value = 3;
    } else if (value >= 98) {
        // Pinned, so later ticks repeat 98 and stop.
        value = 98;
        stop = true;
    }
    return value;
}

std::wstring titleText(const std::wstring& version) {
    return version.empty() ? std::wstring(L"青槐模拟器") : L"青槐模拟器 " + version;
}

}  // namespace mainframe
