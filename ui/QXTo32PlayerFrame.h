// The window that announces the switch to the 32-bit-capable build: a loading animation of 60 ms
// frames that closes by itself once the configuration is known (about 2 s) or after about 8 s.
#pragma once

#include <windows.h>

#include <functional>

#include "ui/DialogRules.h"
#include "ui/DialogWindow.h"
#include "utility/UiTaskDispatcher.h"

class QXTo32PlayerFrame : public ui::DialogWindow {
public:
    QXTo32PlayerFrame() = default;
    // Creates the window owned by the main window on the first call (the animation starts then);
    // centres and shows it (again).
    bool open(HWND mainWindow);
    // Called when the window has closed.
    void setCloseCallback(std::function<void()> callback) { m_onClose = std::move(callback); }
    const ui::To32Animation& animation() const { return m_animation; }

    std::wstring GetWindowClassName() const override { return L"QXTo32PlayerFrame"; }
    std::wstring GetSkinFile() const override { return L"xml_to32player.xml"; }
    void InitWindow() override;
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;

protected:
    void onClosed() override;

private:
    void tick();

    ui::To32Animation m_animation;
    UiTimer m_timer;
    std::function<void()> m_onClose;
};
