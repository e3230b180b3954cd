// The message box's buttons, built from a button description: the skin's primary or secondary face.
#pragma once

#include <functional>

#include "ui/Controls.h"
#include "ui/IMessageBox.h"

namespace msg {

class CSelectionUI : public ui::Button {
public:
    explicit CSelectionUI(const ButtonInfo& info);
    std::wstring className() const override { return L"SelectionUI"; }
    const ButtonInfo& info() const { return m_info; }
    // Width for its text (with the text padding), at least the skin button's 88; needs the window's fonts.
    void fitToText();

private:
    ButtonInfo m_info;
};

// The second kind: the same look and behaviour.
class CSelectionUIRemote : public CSelectionUI {
public:
    using CSelectionUI::CSelectionUI;
    std::wstring className() const override { return L"SelectionUIRemote"; }
};

}  // namespace msg
