// The arithmetic and tables of the dialog windows: message box heights, icons, the quit box's
// phases and cancel reasons, the 32-bit window's animation. Pure functions, in layout units.
#include "ui/DialogRules.h"

#include "report/EventCatalogue.h"

namespace ui {

// Works out the sizes, texts and timing that the dialog windows apply, without touching a window.
// Message box heights come either from a measured width, through extraMessageLines and then
// heightsForMeasuredLines, or from a known line count through heightsForLineCount. The install
// phase selects the quit box's look and its report values separately. To32Animation is the one
// part with state, moved on by its ticks.
SIZE dialogWindowSize(SIZE layoutSize, bool windows11) {
    if (!windows11) return layoutSize;
    return {layoutSize.cx - kBoxShadowMargins.left - kBoxShadowMargins.right,
            layoutSize.cy - kBoxShadowMargins.top - kBoxShadowMargins.bottom};
}

int extraMessageLines(int measuredWidth, int labelWidth) {
    if (labelWidth <= 0 || measuredWidth <= 0) return 0;
    // A message 700 wide in a label of 340 gives 2.
    return measuredWidth / labelWidth;
}

MessageBoxHeights heightsForMeasuredLines(int windowHeight, int lines) {
    if (lines < 1) return {windowHeight, kMessagePanelHeight};
    return {windowHeight + kMessageLineHeight * lines, kMessagePanelHeight + kMessageLineHeight * lines};
}

bool heightsForLineCount(int lines, bool windows11, MessageBoxHeights& heights) {
    if (lines <= 1) return false;
    // Three lines give 40 extra: the window becomes 260, or 224 on Windows 11, and the panel 224.
    const int extra = kMessageLineHeight * (lines - 1);
    heights.window = (windows11 ? kMessagePanelHeight : kMessageBoxHeight) + extra;
    heights.panel = kMessagePanelHeight + extra;
    return true;
}

std::wstring messageBoxIcon(int kind) {
    if (kind >= 0 && kind <= 2) return L"common/msg_noice48.png";
    if (kind == 3) return L"common/msg_ok48.png";
    return std::wstring();
}

QuitBoxLook quitBoxLook(int phase) {
    QuitBoxLook look;
    if (phase == 1) {
        look.downloading = true;
        look.leaveText = L"退出";
        look.stayText = L"继续下载";
        look.size = {436, 240};
        look.panelHeight = 204;
    }
    return look;
}

// Phases other than 1 and 3 count as not downloaded.
CancelReason quitBoxCancelReason(int phase) {
    if (phase == 1) return {events::kCancelDownloading, events::kTimingDownloading};
    if (phase == 3) return {events::kCancelInstalled, events::kTimingDone};
    return {events::kCancelNormal, events::kTimingNotDownloaded};
}

bool To32Animation::tick(bool configurationKnown) {
    // The frame starts at 0, so the first tick shows 1; after 12 it returns to 1.
    m_frame = m_frame + 1 > kFrames ? 1 : m_frame + 1;
    m_elapsedMs += kTickMs;
    ++m_ticks;
    // In steps of 60 ms, the earliest close is tick 34 (2040 ms) and the latest tick 134 (8040
    // ms).
    return (m_elapsedMs > 2000 && configurationKnown) || m_elapsedMs >= 8001;
}

std::wstring To32Animation::frameImage(int frame) {
    wchar_t name[32] = {};
    // The count of 31 leaves the last zero in place, since _snwprintf does not terminate a full
    // buffer.
    _snwprintf(name, 31, L"loading\\%d.png", frame);
    return name;
}

}  // namespace ui
