// The drop shadow behind the main window: a layered pop-up without owner that is never activated;
// the main window places it.
#pragma once

#include <windows.h>

#include <functional>

#include "ui/Window.h"

class QXShadowBgFrame : public ui::Window {
public:
    QXShadowBgFrame() = default;
    // Creates the window (hidden). False when it cannot be made; the caller then deletes the object.
    bool create();
    // Shows it without taking the activation.
    void showShadow() { show(true, false); }
    void setCloseCallback(std::function<void()> callback) { m_onClose = std::move(callback); }

    std::wstring GetWindowClassName() const override { return L"qxshadowwindow_install"; }
    std::wstring GetSkinFile() const override { return L"xml_shadowframe.xml"; }
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;
    void OnSize(int width, int height);
    // Runs the close callback and deletes the object.
    void OnFinalMessage(HWND window) override;

private:
    std::function<void()> m_onClose;
};
