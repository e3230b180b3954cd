// The generic message box: title, message, buttons, the "不再提示" option and a link area, on the
// layout its creator names; modeless, its outcome delivered through the callables it was given.
#pragma once

#include <functional>
#include <string>

#include "ui/DialogWindow.h"
#include "ui/IMessageBox.h"

namespace msg {

class CSelectionUI;

class MessageBoxWindow : public ui::DialogWindow, public IMessageBox {
public:
    // "common/xml_messagebox_noicon.xml" or "common/xml_messageboxex.xml".
    explicit MessageBoxWindow(std::wstring layout);

    // Creates the window owned by owner (disabled while the box is up). registeredText, when not
    // empty, is removed from the open-box registry when the box ends.
    bool open(HWND owner, const std::wstring& registeredText);

    std::wstring GetWindowClassName() const override { return L"MessageBoxWindow"; }
    std::wstring GetSkinFile() const override { return m_layout; }
    void Notify(ui::NotifyEvent& event) override;

    void setIcon(const std::wstring& imagePath) override;
    void setTitle(const std::wstring& text) override;
    void setMessage(const std::wstring& text) override;
    void setMessage(const std::wstring& text, int lines) override;
    void setCloseAction(std::function<void()> action) override;
    void addButton(const ButtonInfo& button) override;
    void addRemoteButton(const ButtonInfo& button) override;
    void setNoMorePrompt(std::function<void(bool)> callback) override;
    void setLink(int x, int y, int width, int height, std::function<void()> callback) override;

protected:
    void onClosed() override;

private:
    void insertButton(CSelectionUI* button);
    void applyHeights(int windowUnits, int panelUnits);
    void onCloseButton();
    void onLink();
    void onButton(const CSelectionUI& button);
    void reportNoMorePrompt();

    std::wstring m_layout;
    std::wstring m_registeredText;
    std::function<void()> m_closeAction;
    std::function<void(bool)> m_noMorePrompt;
    std::function<void()> m_link;
};

}  // namespace msg
