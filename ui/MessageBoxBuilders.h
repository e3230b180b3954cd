// The five ways the other windows show a message box: one message opens one box at a time, centred
// over its owner and shown activated. Each returns the box, or null when the same message is already
// up (or the box cannot be made).
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "ui/IMessageBox.h"

namespace msg {

constexpr wchar_t kLayoutNoIcon[] = L"common/xml_messagebox_noicon.xml";
constexpr wchar_t kLayoutEx[] = L"common/xml_messageboxex.xml";

// One button (by default "确定", primary, no action); the box grows with the message.
IMessageBox* showMessageBox(HWND owner, const std::wstring& message, const std::wstring& title,
                            const ButtonInfo& button = ButtonInfo::confirm());
// Two buttons in the given order.
IMessageBox* showTwoButtonBox(HWND owner, const std::wstring& message, const std::wstring& title,
                              const ButtonInfo& first, const ButtonInfo& second);
// Two buttons and an action for the title bar's close button.
IMessageBox* showTwoButtonBoxWithClose(HWND owner, const std::wstring& message, const std::wstring& title,
                                       std::function<void()> closeAction, const ButtonInfo& first,
                                       const ButtonInfo& second);
// The layout with a link area: one button; the creator adds the link.
IMessageBox* showLinkBox(HWND owner, const std::wstring& message, const std::wstring& title, const ButtonInfo& button);
// The layout with a link area: two buttons; the creator adds a link or a close action.
IMessageBox* showTwoButtonLinkBox(HWND owner, const std::wstring& message, const std::wstring& title,
                                  const ButtonInfo& first, const ButtonInfo& second);

}  // namespace msg
