// The five ways the other windows show a message box: one message opens one box at a time, centred
// over its owner and shown activated. Each returns the box, or null when the same message is already
// up (or the box cannot be made).
#include "ui/MessageBoxBuilders.h"

#include "ui/DialogRules.h"
#include "ui/MessageBoxWindow.h"
#include "ui/OpenBoxRegistry.h"
#include "utility/log.h"

namespace msg {

namespace {

constexpr int kNoIcon = -1;

MessageBoxWindow* buildBox(HWND owner, const wchar_t* layout, int iconKind, const std::wstring& message,
                           const std::wstring& title, const std::function<void(MessageBoxWindow&)>& fill) {
    if (!OpenBoxRegistry::add(message)) return nullptr;  // that message is up already
    auto* box = new MessageBoxWindow(layout);
    if (!box->open(owner, message)) {
        writeLog("msg::buildBox", __LINE__, L"message box %s not created", layout);
        OpenBoxRegistry::remove(message);
        delete box;  // no window was made, so nothing else deletes it
        return nullptr;
    }
    box->setIcon(ui::messageBoxIcon(iconKind));
    box->setTitle(title);
    box->setMessage(message);
    fill(*box);
    box->centerOver(owner);
    box->show(true, true);
    return box;
}

}  // namespace

IMessageBox* showMessageBox(HWND owner, const std::wstring& message, const std::wstring& title,
                            const ButtonInfo& button) {
    return buildBox(owner, kLayoutNoIcon, 0, message, title, [&](MessageBoxWindow& box) { box.addButton(button); });
}

IMessageBox* showTwoButtonBox(HWND owner, const std::wstring& message, const std::wstring& title,
                              const ButtonInfo& first, const ButtonInfo& second) {
    return buildBox(owner, kLayoutNoIcon, 0, message, title, [&](MessageBoxWindow& box) {
        box.addButton(first);
        box.addButton(second);
    });
}

IMessageBox* showTwoButtonBoxWithClose(HWND owner, const std::wstring& message, const std::wstring& title,
                                       std::function<void()> closeAction, const ButtonInfo& first,
                                       const ButtonInfo& second) {
    return buildBox(owner, kLayoutNoIcon, 2, message, title, [&](MessageBoxWindow& box) {
        box.setCloseAction(std::move(closeAction));
        box.addButton(first);
        box.addButton(second);
    });
}

IMessageBox* showLinkBox(HWND owner, const std::wstring& message, const std::wstring& title, const ButtonInfo& button) {
    return buildBox(owner, kLayoutEx, kNoIcon, message, title, [&](MessageBoxWindow& box) { box.addButton(button); });
}

IMessageBox* showTwoButtonLinkBox(HWND owner, const std::wstring& message, const std::wstring& title,
                                  const ButtonInfo& first, const ButtonInfo& second) {
    return buildBox(owner, kLayoutEx, kNoIcon, message, title, [&](MessageBoxWindow& box) {
        box.addButton(first);
        box.addButton(second);
    });
}

}  // namespace msg
