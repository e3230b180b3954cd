// The box shown when the player download failed: retry, leave, or download in the browser.
#pragma once

#include <windows.h>

#include <functional>

#include "ui/DialogWindow.h"

class DownloaderErrorBox : public ui::DialogWindow {
public:
    // Called when the box has closed, with whether retry was chosen.
    using CloseCallback = std::function<void(bool retry)>;

    DownloaderErrorBox() = default;
    // Creates the box owned by the main window on the first call; centres and shows it (again).
    bool open(HWND mainWindow);
    void setCloseCallback(CloseCallback callback) { m_onClose = std::move(callback); }

    std::wstring GetWindowClassName() const override { return L"DownloaderErrorBox"; }
    std::wstring GetSkinFile() const override { return L"downloaderErrorBox.xml"; }
    void Notify(ui::NotifyEvent& event) override;

protected:
    void onClosed() override;

private:
    bool m_retry = false;
    CloseCallback m_onClose;
};
