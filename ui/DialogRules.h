// The arithmetic and tables of the dialog windows: message box heights, icons, the quit box's
// phases and cancel reasons, the 32-bit window's animation. Pure functions, in layout units.
#pragma once

#include <windows.h>

#include <string>

namespace ui {

// The drawn shadow around the boxes' content panel (layout "inset" of their root).
constexpr RECT kBoxShadowMargins = {18, 14, 18, 22};
// Content panel of a message box and the width its message label gets without an icon.
constexpr int kMessagePanelHeight = 184;
constexpr int kMessageBoxHeight = 220;
constexpr int kMessageLabelWidth = 340;
constexpr int kMessageLineHeight = 20;

// A window's size: the layout's size, or on Windows 11 (no drawn shadow) only its content panel.
SIZE dialogWindowSize(SIZE layoutSize, bool windows11);

// Heights of a message box after its message was placed: the whole window and "rootLayout".
struct MessageBoxHeights {
    int window = 0;
    int panel = 0;
};

// Lines the measured message needs beyond the first: measured width / label width, both in the same
// (scaled) pixels, integer division; 0 for a label without width.
int extraMessageLines(int measuredWidth, int labelWidth);
// Height by measuring: with lines >= 1 the window grows by 20 x lines and the panel becomes 184 + 20 x lines;
// otherwise both stay (window as given, panel 184).
MessageBoxHeights heightsForMeasuredLines(int windowHeight, int lines);
// Height by line count: false (nothing changes) for lines <= 1; otherwise the window is
// 220 + 20 x (lines - 1), or 184 + 20 x (lines - 1) on Windows 11, and the panel 184 + 20 x (lines - 1).
bool heightsForLineCount(int lines, bool windows11, MessageBoxHeights& heights);

// Image of the box builders' icon kinds: 0, 1, 2 the notice, 3 the success mark, others none (empty).
std::wstring messageBoxIcon(int kind);

// The quit box (phase = the model's install state).
struct QuitBoxLook {
    bool downloading = false;  // the message with the browser link instead of the plain one
    const wchar_t* leaveText = L"确定";
    const wchar_t* stayText = L"取消";
    SIZE size = {436, 220};  // layout units with the drawn shadow
    int panelHeight = 184;
};
QuitBoxLook quitBoxLook(int phase);

// "cancel_reason" and "timing" of the "user_cancel" report when the user leaves from the quit box.
struct CancelReason {
    const wchar_t* reason;
    const wchar_t* timing;
};
CancelReason quitBoxCancelReason(int phase);

// The 32-bit window's animation: one tick every 60 ms, the first at once.
class To32Animation {
public:
    static constexpr int kTickMs = 60;
    static constexpr int kFrames = 12;

    // Next frame (1 to 12, cyclically) and 60 ms more; true when the window closes now: more than
    // 2000 ms with the configuration known, and in any case from 8001 ms.
    bool tick(bool configurationKnown);
    int frame() const { return m_frame; }
    int elapsedMs() const { return m_elapsedMs; }
    int ticks() const { return m_ticks; }
    // "loading\<frame>.png"
    static std::wstring frameImage(int frame);

private:
    int m_frame = 0;
    int m_elapsedMs = 0;
    int m_ticks = 0;
};

}  // namespace ui
