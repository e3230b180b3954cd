// The toolkit's leaf controls: label (plain or marked-up text), button, option, edit, progress bar.
#pragma once

#include <windows.h>

#include "ui/Control.h"
#include "ui/Gdi.h"

namespace ui {

class Label : public Control {
public:
    std::wstring className() const override { return L"Label"; }
    void paint(Canvas& canvas) override;
    // Width and height of the text in the label's font (wrapped at wrapWidth pixels when not 0).
    SIZE measureText(int wrapWidth = 0) const;
};

// Click target with normal, hot, pushed and disabled looks; raises "click".
class Button : public Label {
public:
    Button() { m_align = Align::Center; }
    std::wstring className() const override { return L"Button"; }
    void setAttribute(const std::wstring& name, const std::wstring& value) override;
    void paint(Canvas& canvas) override;
    bool acceptsMouse() const override { return m_enabled; }
    void onMouse(MouseEvent event, bool inside) override;
    bool isHot() const { return m_hot; }
    bool isPushed() const { return m_pushed; }

protected:
    virtual void onClick() { notify(L"click"); }
    // The state's look: image and colours (selected ones come from options).
    virtual const ImageSpec& stateImage() const;
    virtual DWORD stateBkColor() const;
    virtual DWORD stateTextColor() const;

    ImageSpec m_normalImage, m_hotImage, m_pushedImage, m_disabledImage;
    DWORD m_hotBkColor = 0, m_pushedBkColor = 0;
    DWORD m_hotTextColor = 0, m_pushedTextColor = 0;
    bool m_hot = false;
    bool m_pushed = false;
};

// A check box, or a radio button when it names a group: raises "selectchanged", then "click".
class Option : public Button {
public:
    std::wstring className() const override { return L"Option"; }
    void setAttribute(const std::wstring& name, const std::wstring& value) override;
    bool isSelected() const { return m_selected; }
    // Changing the selection raises "selectchanged" when asked; in a group the others are cleared.
    void setSelected(bool selected, bool sendNotify = true);
    const std::wstring& group() const { return m_group; }

protected:
    void onClick() override;
    const ImageSpec& stateImage() const override;
    DWORD stateBkColor() const override;
    DWORD stateTextColor() const override;

private:
    std::wstring m_group;
    bool m_selected = false;
    ImageSpec m_selectedImage, m_selectedHotImage;
    DWORD m_selectedTextColor = 0, m_selectedBkColor = 0;
};

// A system edit box placed over the control; raises "setfocus" and "killfocus".
class Edit : public Control {
public:
    ~Edit() override;
    std::wstring className() const override { return m_multiline ? L"RichEdit" : L"Edit"; }
    void setAttribute(const std::wstring& name, const std::wstring& value) override;
    void setText(const std::wstring& text) override;
    std::wstring text() const override;
    void setEnabled(bool enabled) override;
    void setReadOnly(bool readOnly);
    bool acceptsMouse() const override { return true; }
    void setPosition(const RECT& pixels) override;
    void attach(Window* window, Container* parent) override;

    HWND handle() const { return m_edit; }
    // Creates the system control once the window exists.
    void createHandle();
    // Shown exactly when the control is.
    void syncVisibility();
    // WM_CTLCOLOR*: colours of the system control.
    HBRUSH colors(HDC dc);
    void setMultiline(bool multiline) { m_multiline = multiline; }
    bool multiline() const { return m_multiline; }

private:
    HWND m_edit = nullptr;
    bool m_readOnly = false;
    int m_maxChars = 0;
    GdiObject<HBRUSH> m_brush;
    DWORD m_brushColor = 0;
};

class Progress : public Control {
public:
    std::wstring className() const override { return L"Progress"; }
    void setAttribute(const std::wstring& name, const std::wstring& value) override;
    void setValue(int value);
    int value() const { return m_value; }
    void setRange(int minimum, int maximum);
    void paint(Canvas& canvas) override;

private:
    int m_min = 0, m_max = 100, m_value = 0;
    DWORD m_foreColor = 0;
    ImageSpec m_foreImage;
};

}  // namespace ui
