// The generic message box: title, message, buttons, the "不再提示" option and a link area, on the
// layout its creator names; modeless, its outcome delivered through the callables it was given.
#include "ui/MessageBoxWindow.h"

#include "ui/Controls.h"
#include "ui/DialogRules.h"
#include "ui/OpenBoxRegistry.h"
#include "ui/SelectionButton.h"
#include "ui/Toolkit.h"

namespace msg {

MessageBoxWindow::MessageBoxWindow(std::wstring layout) : m_layout(std::move(layout)) {}

bool MessageBoxWindow::open(HWND owner, const std::wstring& registeredText) {
    if (!createDialog(owner, L"", WS_POPUP | WS_BORDER | WS_SYSMENU, WS_EX_TOOLWINDOW)) return false;
    m_registeredText = registeredText;
    return true;
}

void MessageBoxWindow::setIcon(const std::wstring& imagePath) {
    ui::Control* icon = findControl(L"msgiconimage");
    if (icon == nullptr) return;
    if (imagePath.empty()) {
        icon->setVisible(false);
        if (ui::Control* label = findControl(L"descriptlabel")) label->setFixedWidth(ui::kMessageLabelWidth);
        return;
    }
    // The layouts keep the icon hidden: it is set, not shown.
    icon->setBkImage(imagePath);
}

void MessageBoxWindow::setTitle(const std::wstring& text) {
    if (ui::Control* title = findControl(L"titlelabel")) title->setText(text);
    if (hwnd() != nullptr) ::SetWindowTextW(hwnd(), text.c_str());
}

void MessageBoxWindow::setMessage(const std::wstring& text) {
    auto* label = find<ui::Label>(L"descriptlabel");
    if (label == nullptr) return;
    label->setText(text);
    const int lines = ui::extraMessageLines(label->measureText().cx, ui::Toolkit::scaled(ui::kMessageLabelWidth));
    // From the layout's height each time, so that a second message does not add to the first.
    const int base = ui::dialogWindowSize(layoutSize(), windows11Form()).cy;
    ui::MessageBoxHeights heights = ui::heightsForMeasuredLines(base, lines);
    applyHeights(heights.window, heights.panel);
}

void MessageBoxWindow::setMessage(const std::wstring& text, int lines) {
    if (ui::Control* label = findControl(L"descriptlabel")) label->setText(text);
    ui::MessageBoxHeights heights;
    if (ui::heightsForLineCount(lines, windows11Form(), heights)) applyHeights(heights.window, heights.panel);
}

void MessageBoxWindow::applyHeights(int windowUnits, int panelUnits) {
    setWindowHeight(ui::Toolkit::scaled(windowUnits));
    if (ui::Control* panel = findControl(L"rootLayout")) panel->setFixedHeight(panelUnits);
}

void MessageBoxWindow::setCloseAction(std::function<void()> action) { m_closeAction = std::move(action); }

void MessageBoxWindow::addButton(const ButtonInfo& button) { insertButton(new CSelectionUI(button)); }

void MessageBoxWindow::addRemoteButton(const ButtonInfo& button) { insertButton(new CSelectionUIRemote(button)); }

// Before the row's last spacer, so that the two spacers keep the buttons centred.
void MessageBoxWindow::insertButton(CSelectionUI* button) {
    std::unique_ptr<CSelectionUI> owned(button);
    ui::Control* bar = findControl(L"bottombar");
    ui::Container* row = bar != nullptr ? bar->asContainer() : nullptr;
    if (row == nullptr) return;
    const size_t at = row->count() > 0 ? row->count() - 1 : 0;
    row->insert(at, std::move(owned));
    button->fitToText();
}

void MessageBoxWindow::setNoMorePrompt(std::function<void(bool)> callback) {
    if (ui::Control* option = findControl(L"noMorePromptOpt")) option->setVisible(true);
    m_noMorePrompt = std::move(callback);
}

void MessageBoxWindow::setLink(int x, int y, int width, int height, std::function<void()> callback) {
    ui::Control* link = findControl(L"linkBtn");
    if (link == nullptr) return;
    link->setFloatPos({x, y, x + width, y + height});
    link->setVisible(true);
    m_link = std::move(callback);
}

void MessageBoxWindow::Notify(ui::NotifyEvent& event) {
    if (event.type == L"click") {
        if (event.name == L"closebtn") {
            onCloseButton();
            return;
        }
        if (event.name == L"linkBtn") {
            onLink();
            return;
        }
        if (auto* button = dynamic_cast<CSelectionUI*>(event.sender)) {
            onButton(*button);
            return;
        }
    }
    ui::DialogWindow::Notify(event);
}

void MessageBoxWindow::reportNoMorePrompt() {
    auto* option = find<ui::Option>(L"noMorePromptOpt");
    if (option != nullptr && option->isVisible() && m_noMorePrompt) m_noMorePrompt(option->isSelected());
}

void MessageBoxWindow::onCloseButton() {
    std::weak_ptr<void> alive = aliveToken();
    releaseOwner();
    reportNoMorePrompt();
    if (m_closeAction) {
        std::function<void()> action = m_closeAction;
        action();
    }
    if (!alive.expired()) close();
}

// The owner is usable while the link's callable runs (it may bring the owner forward or close it);
// a box that is still up afterwards keeps it disabled again.
void MessageBoxWindow::onLink() {
    std::weak_ptr<void> alive = aliveToken();
    const bool locked = ownerLocked();
    releaseOwner();
    if (m_link) {
        std::function<void()> callback = m_link;
        callback();
    }
    if (!alive.expired() && locked && hwnd() != nullptr && ::IsWindow(owner())) lockOwner();
}

void MessageBoxWindow::onButton(const CSelectionUI& button) {
    std::weak_ptr<void> alive = aliveToken();
    std::function<void()> action = button.info().action;  // the button goes with the box
    releaseOwner();
    show(false);
    reportNoMorePrompt();
    if (action) action();
    if (!alive.expired()) close();
}

void MessageBoxWindow::onClosed() {
    if (!m_registeredText.empty()) OpenBoxRegistry::remove(m_registeredText);
}

}  // namespace msg
