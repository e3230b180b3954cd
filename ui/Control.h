// The controls of the toolkit's windows: the base control and its containers (stack, vertical,
// horizontal and tab layouts). Geometry is kept in layout units and scaled when laid out.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "ui/Canvas.h"

namespace ui {

class Container;
class Window;

// An image attribute: "file.png" or "file='file.png' corner='l,t,r,b' dest='l,t,r,b'".
struct ImageSpec {
    std::wstring file;
    RECT corners = {};
    RECT dest = {};  // layout units inside the control; empty: the whole control
    bool hasDest = false;
    bool empty() const { return file.empty(); }
};
ImageSpec parseImageSpec(const std::wstring& text);
// "l,t,r,b" (missing numbers are 0).
RECT parseRect(const std::wstring& text);
bool parseBool(const std::wstring& text);

class Control {
public:
    Control();
    virtual ~Control();
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    virtual std::wstring className() const { return L"Control"; }
    virtual Container* asContainer() { return nullptr; }

    // Applies one layout attribute; names the control does not know are ignored.
    virtual void setAttribute(const std::wstring& name, const std::wstring& value);

    const std::wstring& name() const { return m_name; }
    void setName(const std::wstring& name) { m_name = name; }
    Window* window() const { return m_window; }
    Container* parent() const { return m_parent; }

    // Text: a value starting with "@" is a language-table id and shows that id's text.
    virtual void setText(const std::wstring& text);
    virtual std::wstring text() const { return m_text; }
    void setToolTip(const std::wstring& text);
    const std::wstring& toolTip() const { return m_toolTip; }
    void setTextColor(DWORD argb);
    DWORD textColor() const { return m_textColor; }
    // How the control lays out and draws its text, in the given colour.
    TextStyle textStyle(DWORD color) const;

    void setVisible(bool visible);
    bool isVisible() const { return m_visible; }
    // Visible itself, inside visible parents, and the selected page of any tab layout above it.
    bool isShown() const;
    virtual void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }

    // Layout units.
    void setFixedWidth(int units);
    void setFixedHeight(int units);
    int fixedWidth() const { return m_fixedWidth; }
    int fixedHeight() const { return m_fixedHeight; }
    void setFloat(bool isFloat);
    bool isFloat() const { return m_float; }
    // Position inside the parent for floating controls (left, top, right, bottom).
    void setFloatPos(const RECT& units);
    const RECT& floatPos() const { return m_floatPos; }
    const RECT& padding() const { return m_padding; }
    const RECT& textPadding() const { return m_textPadding; }
    Align align() const { return m_align; }

    void setBkColor(DWORD argb);
    DWORD bkColor() const { return m_bkColor; }
    void setBkImage(const std::wstring& described);
    const std::wstring& bkImage() const { return m_bkImageText; }
    void setFont(int index);
    int font() const { return m_font; }

    // Pixels in the window's client area, as last laid out.
    const RECT& rect() const { return m_rect; }
    virtual void setPosition(const RECT& pixels);

    virtual void paint(Canvas& canvas);
    // The deepest shown control at the point that takes the mouse, or null.
    virtual Control* findAt(POINT point);
    // Takes mouse input: such controls are not part of a window's caption.
    virtual bool acceptsMouse() const { return false; }
    bool handCursor() const { return m_handCursor; }

    enum class MouseEvent { Enter, Leave, Down, Up, DoubleClick };
    // Up carries whether the pointer is still over the control.
    virtual void onMouse(MouseEvent event, bool inside);

    virtual void attach(Window* window, Container* parent);
    void invalidate();
    void relayout();

    // Drops the pictures this control holds; its next frame takes them from the toolkit again.
    void releasePictures() { m_pictures.clear(); }
    size_t heldPictures() const { return m_pictures.size(); }

protected:
    void paintImage(Canvas& canvas, const ImageSpec& described);
    // The picture of an image attribute, held by this control while it draws it (width and height: the size it
    // is drawn at, 0 when it is drawn in pieces). A picture without corners drawn smaller than it is (a campaign's
    // large background) is held as the copy fitted to that size, which draws the same pixels.
    std::shared_ptr<Image> picture(const ImageSpec& described, int width, int height);
    void paintTextIn(Canvas& canvas, const RECT& area, DWORD color);
    void notify(const wchar_t* type);

    std::wstring m_name;
    std::wstring m_text;
    std::wstring m_toolTip;
    Window* m_window = nullptr;
    Container* m_parent = nullptr;
    bool m_visible = true;
    bool m_enabled = true;
    bool m_float = false;
    bool m_handCursor = false;
    bool m_markup = false;
    bool m_multiline = false;
    int m_fixedWidth = 0;
    int m_fixedHeight = 0;
    RECT m_floatPos = {};
    RECT m_padding = {};
    RECT m_textPadding = {};
    RECT m_rect = {};
    DWORD m_bkColor = 0;
    DWORD m_borderColor = 0;
    int m_borderSize = 0;
    DWORD m_textColor = 0xFF000000;
    DWORD m_disabledTextColor = 0xFF808080;
    Align m_align = Align::Near;
    Align m_valign = Align::Center;
    int m_font = -1;
    std::wstring m_bkImageText;
    ImageSpec m_bkImage;

private:
    struct HeldPicture {
        std::wstring file;
        int width;   // the fitted copy's size; 0: the picture itself
        int height;
        std::shared_ptr<Image> image;
    };
    std::vector<HeldPicture> m_pictures;
};

class Container : public Control {
public:
    enum class Kind { Stack, Vertical, Horizontal, Tab };
    explicit Container(Kind kind) : m_kind(kind) {}

    std::wstring className() const override;
    Container* asContainer() override { return this; }
    void setAttribute(const std::wstring& name, const std::wstring& value) override;

    void add(std::unique_ptr<Control> child);
    void insert(size_t index, std::unique_ptr<Control> child);
    size_t count() const { return m_children.size(); }
    Control* child(size_t index) const { return index < m_children.size() ? m_children[index].get() : nullptr; }
    int indexOf(const Control* child) const;
    Control* find(const std::wstring& name);

    // Tab layouts show one page at a time.
    bool selectItem(int index);
    int currentIndex() const { return m_current; }
    bool childShown(const Control* child) const;

    void setPosition(const RECT& pixels) override;
    void paint(Canvas& canvas) override;
    Control* findAt(POINT point) override;
    void attach(Window* window, Container* parent) override;

private:
    void layoutFlow(const RECT& inner, bool vertical);

    Kind m_kind;
    std::vector<std::unique_ptr<Control>> m_children;
    RECT m_inset = {};
    int m_childPadding = 0;
    int m_current = 0;
};

}  // namespace ui
