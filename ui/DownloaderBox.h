// The quit confirmation over the main window: leave (with the "user_cancel" report and the end of
// the message loop) or stay; while downloading it also offers the browser download.
#pragma once

#include <windows.h>

#include "ui/DialogWindow.h"

class DownloaderBox : public ui::DialogWindow {
public:
    // Replaces a box that is still open with a new one for the phase (the model's install state),
    // owned by the main window, centred and shown. Null when it cannot be made.
    static DownloaderBox* show(HWND mainWindow, HWND shadowWindow, int phase);
    // The box that is open now, or null.
    static DownloaderBox* current();

    std::wstring GetWindowClassName() const override { return L"DownloaderBox"; }
    std::wstring GetSkinFile() const override { return L"downloaderbox.xml"; }
    int phase() const { return m_phase; }

protected:
    void onClosed() override;

private:
    DownloaderBox(HWND shadowWindow, int phase);
    void setUpForPhase();
    void leave();
    void stay();

    HWND m_shadow;
    int m_phase;
};
