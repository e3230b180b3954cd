// A top-level window of the toolkit, built from an XML layout of the skin: painting, mouse and
// focus handling, caption dragging, layered drawing for shadows, tooltips and notify events.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ui/Canvas.h"
#include "ui/Gdi.h"

namespace ui {

class Container;
class Control;
class Edit;
struct XmlNode;

struct NotifyEvent {
    std::wstring type;  // "click", "selectchanged", "setfocus", "killfocus"
    std::wstring name;  // the sender's name
    Control* sender = nullptr;
};

struct FontSpec {
    std::wstring face;
    int size = 12;  // pixels
    bool bold = false;
    bool underline = false;
    bool italic = false;
};

class Window {
public:
    Window();
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Builds the layout (skin file, or the given XML text when not empty) and creates the window
    // at the layout's size, scaled. False, logged, when the layout cannot be read or built.
    bool create(HWND owner, const std::wstring& title, DWORD style, DWORD exStyle,
                const std::wstring& layoutText = std::wstring());
    HWND hwnd() const { return m_hwnd; }
    static Window* fromHandle(HWND window);

    // Hooks, in the toolkit's naming.
    virtual std::wstring GetWindowClassName() const = 0;
    virtual UINT GetClassStyle() const { return CS_DBLCLKS; }
    virtual std::wstring GetSkinFile() const { return std::wstring(); }
    // After the layout is built, before the window is made.
    virtual void OnLayoutBuilt() {}
    // After the layout is built and the window exists.
    virtual void InitWindow() {}
    // Every notify event; the default runs the handler registered for its type and control name.
    virtual void Notify(NotifyEvent& event);
    // Before the toolkit's own handling; set handled to stop it.
    virtual LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled);
    // Messages of the loop meant for this window or its children; true consumes the message.
    virtual bool MessageFilter(const MSG& message);
    // After a WM_PAINT has put the frame on the screen (not for layered windows, which draw outside WM_PAINT).
    virtual void OnPainted() {}
    // After the last message (WM_NCDESTROY); the window handle is gone. A window may delete itself here.
    virtual void OnFinalMessage(HWND window) { (void)window; }

    // Handlers by event type and control name, kept in the order registered.
    void onNotify(const std::wstring& type, const std::wstring& name, std::function<void(NotifyEvent&)> handler);

    Control* root() const;
    Control* findControl(const std::wstring& name) const;
    template <typename T>
    T* find(const std::wstring& name) const {
        return dynamic_cast<T*>(findControl(name));
    }

    void show(bool visible = true, bool activate = true);
    void centerOver(HWND owner);
    // Posts WM_CLOSE, so that a handler may close the window it runs in.
    void close(WPARAM code = 0);
    // Moves and sizes the window in pixels.
    void setBounds(int x, int y, int width, int height);

    // Layout-unit size from the layout's "size".
    SIZE layoutSize() const { return m_size; }
    void addFont(int id, const FontSpec& font, bool isDefault = false);
    // The font for a control's index, moved by the interface scale's offset; the default font
    // for -1 or an index the window does not have.
    HFONT font(int index, bool bold);

    void sendNotify(Control* sender, const wchar_t* type);
    void invalidate();
    void relayout();
    // Clears the other options of the group.
    void clearGroup(const std::wstring& group, Control* keep);

    // The tooltip window, made with the window, or later by the window itself (see createToolTipLater); true
    // when it exists.
    bool createToolTip();
    HWND toolTipWindow() const { return m_toolTip; }

    // The last painted frame (tests read pixels from it).
    const Canvas& canvas() const { return m_canvas; }
    // A window that seldom draws (a layered shadow) can leave its pictures to be decoded again for each
    // frame instead of keeping them between frames.
    void keepPictures(bool keep) { m_keepPictures = keep; }
    // Before create: the tooltip window is not made with the window; the window calls createToolTip when it
    // is ready (it is made at once when the pointer rests on a control with a tip before).
    void createToolTipLater() { m_toolTipLater = true; }
    // Paints now instead of on the next WM_PAINT.
    void paintNow();

private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    bool build(const std::wstring& layoutText);
    void applyWindowAttribute(const std::wstring& name, const std::wstring& value);
    void readWindowElement(const XmlNode& node);
    std::unique_ptr<Control> buildControl(const XmlNode& node);
    void collectEdits(Control* control);
    void layoutNow();
    void render();
    void onMouseMove(POINT point);
    bool ensureToolTip(POINT point);
    void updateToolTip(Control* control, POINT point);
    void presentLayered();
    static void releasePictures(Control* control);
    bool inCaption(POINT point) const;
    Edit* editFor(HWND child) const;

    HWND m_hwnd = nullptr;
    std::unique_ptr<Control> m_root;
    std::vector<Edit*> m_edits;
    std::multimap<std::pair<std::wstring, std::wstring>, std::function<void(NotifyEvent&)>> m_handlers;
    std::map<int, FontSpec> m_fontSpecs;
    int m_defaultFont = -1;
    std::map<std::pair<int, bool>, GdiObject<HFONT>> m_fonts;
    std::map<std::wstring, std::wstring> m_defaults;  // class name -> attribute text
    Canvas m_canvas;
    SIZE m_size = {400, 300};
    SIZE m_minSize = {};
    RECT m_caption = {};
    SIZE m_roundCorner = {};
    bool m_layered = false;
    bool m_keepPictures = true;
    bool m_toolTipLater = false;
    bool m_needLayout = true;
    bool m_renderPosted = false;
    bool m_dirty = true;  // something changed since the last frame was drawn
    Control* m_hot = nullptr;
    Control* m_pressed = nullptr;
    bool m_tracking = false;
    HWND m_toolTip = nullptr;
    Control* m_toolTipOwner = nullptr;
};

}  // namespace ui
