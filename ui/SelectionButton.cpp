// The message box's buttons, built from a button description: the skin's primary or secondary face.
#include "ui/SelectionButton.h"

#include <algorithm>
#include <cmath>

#include "ui/LanguageTable.h"
#include "ui/Toolkit.h"

namespace msg {

namespace {

constexpr int kMinimumWidth = 88;
constexpr int kTextPadding = 20;

}  // namespace

ButtonInfo ButtonInfo::confirm() {
    ButtonInfo info;
    info.text = ui::TextMap::instance().text(L"confirm");
    info.primary = true;
    return info;
}

CSelectionUI::CSelectionUI(const ButtonInfo& info) : m_info(info) {
    const std::wstring face = info.primary ? L"common9\\btn_sure_" : L"common9\\btn_cancel_";
    setAttribute(L"height", L"32");
    setAttribute(L"valign", L"center");
    setAttribute(L"textpadding", L"20,0,20,0");
    setAttribute(L"padding", L"10,0,10,0");
    setAttribute(L"textcolor", L"#FFFFFFFF");
    setAttribute(L"font", L"0");
    setAttribute(L"normalimage", L"file='" + face + L"normal.png' corner='6,6,6,6'");
    setAttribute(L"hotimage", L"file='" + face + L"hover.png' corner='6,6,6,6'");
    setAttribute(L"pushedimage", L"file='" + face + L"pushed.png' corner='6,6,6,6'");
    setText(info.text);
    setFixedWidth(kMinimumWidth);
}

void CSelectionUI::fitToText() {
    // Measured in pixels of the current scale, kept in layout units.
    const int pixels = measureText().cx;
    const int units = static_cast<int>(std::ceil(pixels / ui::Toolkit::scale()));
    setFixedWidth(std::max(kMinimumWidth, units + 2 * kTextPadding));
}

}  // namespace msg
