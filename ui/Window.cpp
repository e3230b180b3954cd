// A top-level window of the toolkit, built from an XML layout of the skin: painting, mouse and
// focus handling, caption dragging, layered drawing for shadows, tooltips and notify events.
#include "ui/Window.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <cwchar>
#include <functional>

#include "ui/Control.h"
#include "ui/Controls.h"
#include "ui/Toolkit.h"
#include "ui/Xml.h"
#include "utility/log.h"
#include "utility/ustring.h"

namespace ui {

namespace {

// This property links a window handle to its Window object. GWLP_USERDATA holds the same pointer
// for windowProc, but another program's or class's window may keep anything there, so fromHandle
// asks for the named property instead and gets null for a window without it.
const wchar_t kWindowProperty[] = L"QXUI.Window";
// Layered windows are drawn outside WM_PAINT: changes post this once until drawn.
const UINT kMsgRender = WM_APP + 0x351;

// Visits a control before its children, depth first, and accepts null, so callers can pass the
// root without testing it.
void forEachControl(Control* control, const std::function<void(Control*)>& visit) {
    if (control == nullptr) return;
    visit(control);
    if (Container* container = control->asContainer()) {
        for (size_t i = 0; i < container->count(); ++i) forEachControl(container->child(i), visit);
    }
}

// Returns null for an unknown name, which buildControl takes as its cue to substitute a plain
// container. RichEdit is the same Edit class as Edit, switched to multiline, and this also decides
// whether Enter leaves the field in MessageFilter.
std::unique_ptr<Control> builtinControl(const std::wstring& className) {
    if (className == L"Control") return std::make_unique<Control>();
    if (className == L"Container") return std::make_unique<Container>(Container::Kind::Stack);
    if (className == L"VerticalLayout") return std::make_unique<Container>(Container::Kind::Vertical);
    if (className == L"HorizontalLayout") return std::make_unique<Container>(Container::Kind::Horizontal);
    if (className == L"TabLayout") return std::make_unique<Container>(Container::Kind::Tab);
    if (className == L"Label" || className == L"Text") return std::make_unique<Label>();
    if (className == L"Button") return std::make_unique<Button>();
    if (className == L"Option" || className == L"CheckBox") return std::make_unique<Option>();
    if (className == L"Progress") return std::make_unique<Progress>();
    if (className == L"Edit" || className == L"RichEdit") {
        auto edit = std::make_unique<Edit>();
        edit->setMultiline(className == L"RichEdit");
        return edit;
    }
    return nullptr;
}

}  // namespace

Window::Window() = default;

// With the property and user data removed first, windowProc finds no object for the messages
// DestroyWindow sends and passes them to the system. OnFinalMessage therefore does not run on this
// path; it runs only when the window is destroyed while its object still lives.
Window::~Window() {
    if (m_hwnd != nullptr) {
        // The window outlives its object here: it must not call back into what is being destroyed.
        HWND window = m_hwnd;
        ::RemovePropW(window, kWindowProperty);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        m_hwnd = nullptr;
        ::DestroyWindow(window);
    }
}

Window* Window::fromHandle(HWND window) {
    return window != nullptr ? static_cast<Window*>(::GetPropW(window, kWindowProperty)) : nullptr;
}

// Builds the control tree first, then the window, then joins the two. OnLayoutBuilt runs while the
// controls exist but no handle does; InitWindow runs last, when the controls are attached, the
// edits collected and the layout done. A second call while the window exists returns false.
bool Window::create(HWND owner, const std::wstring& title, DWORD style, DWORD exStyle, const std::wstring& layoutText) {
    if (m_hwnd != nullptr || !build(layoutText)) return false;
    OnLayoutBuilt();
    const std::wstring className = GetWindowClassName();
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.style = GetClassStyle();
    wc.lpfnWndProc = windowProc;
    wc.hInstance = Toolkit::instance();
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = className.c_str();
    // Several windows may share a class name, so finding the class already registered is not an
    // error. The style of the first registration then stays in force for the later windows.
    if (!::RegisterClassExW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        writeLog("Window::create", __LINE__, L"register class %s failed. error = %lu", className.c_str(),
                 ::GetLastError());
        return false;
    }
    // The layered flag comes from the layout's attributes, so build must have run before the
    // extended style is settled.
    if (m_layered) exStyle |= WS_EX_LAYERED;
    style |= WS_CLIPCHILDREN;  // edit boxes are child windows: painting the skin must not cover them
    // The object travels as the creation parameter: windowProc picks it up in WM_NCCREATE and sets
    // m_hwnd, so messages sent before this call returns already reach the object.
    HWND window = ::CreateWindowExW(exStyle, className.c_str(), title.c_str(), style, 0, 0,
                                    Toolkit::scaled(m_size.cx), Toolkit::scaled(m_size.cy), owner, nullptr,
                                    Toolkit::instance(), this);
    if (window == nullptr) {
        writeLog("Window::create", __LINE__, L"create window %s failed. error = %lu", className.c_str(),
                 ::GetLastError());
        return false;
    }
    m_root->attach(this, nullptr);
    collectEdits(m_root.get());
    if (!m_toolTipLater) createToolTip();
    layoutNow();
    InitWindow();
    return true;
}

// Text given by the caller takes precedence; the skin file is read only when that text is empty.
// The root element must be named Window. A layout with no control still succeeds and gets an empty
// stack container, so a built window has a root.
bool Window::build(const std::wstring& layoutText) {
    std::wstring text = layoutText;
    if (text.empty()) {
        std::string bytes;
        if (!Toolkit::readFile(GetSkinFile(), bytes)) {
            writeLog("Window::build", __LINE__, L"layout %s missing", GetSkinFile().c_str());
            return false;
        }
        text = utility::fromUtf8(bytes);
    }
    XmlNode document;
    size_t errorAt = 0;
    if (!parseXml(text, document, &errorAt) || document.name != L"Window") {
        writeLog("Window::build", __LINE__, L"layout %s unreadable at %d", GetSkinFile().c_str(),
                 static_cast<int>(errorAt));
        return false;
    }
    for (const auto& attribute : document.attributes) applyWindowAttribute(attribute.first, attribute.second);
    readWindowElement(document);
    if (!m_root) m_root = std::make_unique<Container>(Container::Kind::Stack);
    return true;
}

// Pairs are parsed as a rectangle and only the first two numbers are used: size="600,400" gives
// left 600 and top 400, hence a width of 600 and a height of 400. Values are kept unscaled and
// pass through Toolkit::scaled where they are used. Unknown attributes are ignored.
void Window::applyWindowAttribute(const std::wstring& name, const std::wstring& value) {
    RECT r = parseRect(value);
    if (name == L"size") m_size = {r.left, r.top};
    else if (name == L"mininfo") m_minSize = {r.left, r.top};
    else if (name == L"caption") m_caption = r;
    else if (name == L"roundcorner") m_roundCorner = {r.left, r.top};
    else if (name == L"layered") m_layered = parseBool(value);
}

// Window-level elements: fonts, class defaults, included files, and the one root control.
void Window::readWindowElement(const XmlNode& node) {
    // Document order matters: a Default works only for controls built after it, because
    // buildControl reads m_defaults at once. The first element that is not Font, Default or
    // Include becomes the root, and later ones of that sort are ignored.
    for (const XmlNode& child : node.children) {
        if (child.name == L"Font") {
            FontSpec font;
            font.face = child.attributeOr(L"name", L"");
            font.size = std::wcstol(child.attributeOr(L"size", L"12").c_str(), nullptr, 10);
            font.bold = parseBool(child.attributeOr(L"bold", L""));
            font.underline = parseBool(child.attributeOr(L"underline", L""));
            font.italic = parseBool(child.attributeOr(L"italic", L""));
            addFont(std::wcstol(child.attributeOr(L"id", L"0").c_str(), nullptr, 10), font,
                    parseBool(child.attributeOr(L"default", L"")));
        } else if (child.name == L"Default") {
            m_defaults[child.attributeOr(L"name", L"")] = child.attributeOr(L"value", L"");
        } else if (child.name == L"Include") {
            std::string bytes;
            XmlNode included;
            std::wstring source = child.attributeOr(L"source", L"");
            if (Toolkit::readFile(source, bytes) && parseXml(utility::fromUtf8(bytes), included)) {
                // The children of the included file's top element are handled as if they stood
                // here, whatever that element is called, so an include can supply fonts, defaults
                // or even the root control.
                readWindowElement(included);
            } else {
                writeLog("Window::readWindowElement", __LINE__, L"include %s unreadable", source.c_str());
            }
        } else if (!m_root) {
            m_root = buildControl(child);
        }
    }
}

std::unique_ptr<Control> Window::buildControl(const XmlNode& node) {
    // Custom controls are asked for first, so one of them can take over a built-in name.
    std::unique_ptr<Control> control(Toolkit::createCustomControl(node.name));
    if (!control) control = builtinControl(node.name);
    if (!control) {
        writeLog("Window::buildControl", __LINE__, L"unknown control %s", node.name.c_str());
        // An unknown element becomes a container rather than nothing, so its children are still
        // built and its attributes still offered.
        control = std::make_unique<Container>(Container::Kind::Stack);
    }
    auto defaults = m_defaults.find(node.name);
    XmlNode defaultNode;
    // The default's value is a list of attributes, wrapped in a dummy element so the XML parser
    // can split it: height="30" is parsed as <d height="30"/>. These are set before the element's
    // own attributes, which therefore win when both name the same one.
    if (defaults != m_defaults.end() && parseXml(L"<d " + defaults->second + L"/>", defaultNode)) {
        for (const auto& attribute : defaultNode.attributes) control->setAttribute(attribute.first, attribute.second);
    }
    for (const auto& attribute : node.attributes) control->setAttribute(attribute.first, attribute.second);
    Container* container = control->asContainer();
    for (const XmlNode& child : node.children) {
        // Children of an element that is not a container are dropped without a log entry.
        if (container != nullptr) container->add(buildControl(child));
    }
    return control;
}

// The list holds plain pointers into the control tree, which owns the edits. It is a snapshot: an
// edit added to the tree afterwards is unknown to editFor and layoutNow until this runs again.
void Window::collectEdits(Control* control) {
    m_edits.clear();
    forEachControl(control, [this](Control* c) {
        if (Edit* edit = dynamic_cast<Edit*>(c)) m_edits.push_back(edit);
    });
}

Edit* Window::editFor(HWND child) const {
    for (Edit* edit : m_edits) {
        // The null test keeps an edit that has no native window yet from matching a null handle,
        // as in a WM_COMMAND sent by a menu, whose lParam is 0.
        if (edit->handle() == child && child != nullptr) return edit;
    }
    return nullptr;
}

Control* Window::root() const { return m_root.get(); }

Control* Window::findControl(const std::wstring& name) const {
    if (!m_root) return nullptr;
    if (m_root->name() == name) return m_root.get();
    Container* container = m_root->asContainer();
    return container != nullptr ? container->find(name) : nullptr;
}

void Window::onNotify(const std::wstring& type, const std::wstring& name, std::function<void(NotifyEvent&)> handler) {
    m_handlers.emplace(std::make_pair(type, name), std::move(handler));
}

// A handler runs only when both the type and the control's name match exactly; there is no
// wildcard.
void Window::Notify(NotifyEvent& event) {
    auto range = m_handlers.equal_range(std::make_pair(event.type, event.name));
    for (auto it = range.first; it != range.second; ++it) it->second(event);
}

void Window::sendNotify(Control* sender, const wchar_t* type) {
    NotifyEvent event;
    event.type = type;
    event.name = sender != nullptr ? sender->name() : std::wstring();
    event.sender = sender;
    Notify(event);
}

// The default leaves handled false, so windowProc goes on to handle(). An override that sets it to
// true ends the processing there, and its return value becomes the answer to the message.
LRESULT Window::HandleMessage(UINT, WPARAM, LPARAM, bool& handled) {
    handled = false;
    return 0;
}

// Keys typed in a field carry the edit's own handle and so do not pass through windowProc; they
// have to be caught here. Moving the focus to the window makes the edit send EN_KILLFOCUS, which
// handle() turns into the "killfocus" notification. Enter in a multiline edit is let through as a
// line break.
bool Window::MessageFilter(const MSG& message) {
    if (message.message != WM_KEYDOWN) return false;
    Edit* edit = editFor(message.hwnd);
    if (edit == nullptr) return false;
    // Tab and Enter leave the field, which accepts it as losing the focus does; Escape is dropped.
    if (message.wParam == VK_TAB || (message.wParam == VK_RETURN && !edit->multiline())) {
        ::SetFocus(m_hwnd);
        return true;
    }
    return message.wParam == VK_ESCAPE;
}

void Window::show(bool visible, bool activate) {
    if (m_hwnd == nullptr) return;
    // The render message skips hidden windows, so a layered window must be drawn here before it
    // appears; an ordinary one gets its WM_PAINT from the system.
    if (visible && m_layered) paintNow();
    ::ShowWindow(m_hwnd, !visible ? SW_HIDE : activate ? SW_SHOW : SW_SHOWNOACTIVATE);
    // Wine keeps no picture given to a hidden layered window: the same one is given again once shown.
    if (visible && m_layered) presentLayered();
}

void Window::centerOver(HWND owner) {
    if (m_hwnd == nullptr) return;
    RECT area = {};
    // Without an owner, or when its rectangle cannot be read, the work area of the primary screen
    // is used. A 600 x 400 window in a 1920 x 1040 area at 0,0 lands at 660,320.
    if (owner == nullptr || !::GetWindowRect(owner, &area)) {
        ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    }
    RECT own = {};
    ::GetWindowRect(m_hwnd, &own);
    int width = own.right - own.left, height = own.bottom - own.top;
    ::SetWindowPos(m_hwnd, nullptr, area.left + (area.right - area.left - width) / 2,
                   area.top + (area.bottom - area.top - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Window::close(WPARAM code) {
    // The close is posted, not carried out here, so a control's click handler can call this and
    // still return through the control. The code arrives as the wParam of WM_CLOSE.
    if (m_hwnd != nullptr) ::PostMessageW(m_hwnd, WM_CLOSE, code, 0);
}

void Window::setBounds(int x, int y, int width, int height) {
    if (m_hwnd != nullptr) ::SetWindowPos(m_hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void Window::addFont(int id, const FontSpec& font, bool isDefault) {
    m_fontSpecs[id] = font;
    if (isDefault) m_defaultFont = id;
    // Cached handles made from the old description must go, both normal and bold. Entries under -1
    // stand for the default font, which this call may have replaced, so they are dropped as well.
    for (auto it = m_fonts.begin(); it != m_fonts.end();) {
        it = it->first.first == id || it->first.first == -1 ? m_fonts.erase(it) : std::next(it);
    }
}

// With scaling on, a non-negative index is shifted by the toolkit's offset: with an offset of 100,
// index 3 would look up font 103. If that id has no description, the default font is used and
// cached under -1, so all unknown ids share one handle. The cache owns the handle; callers must
// not delete it.
HFONT Window::font(int index, bool bold) {
    int id = index >= 0 && Toolkit::scaling() ? index + Toolkit::fontOffset() : index;
    auto described = m_fontSpecs.find(id);
    if (described == m_fontSpecs.end()) {
        id = -1;
        described = m_fontSpecs.find(m_defaultFont);
    }
    auto key = std::make_pair(id, bold);
    auto cached = m_fonts.find(key);
    if (cached != m_fonts.end()) return cached->second.get();
    FontSpec fs = described != m_fontSpecs.end() ? described->second : FontSpec{L"微软雅黑", 12, false, false, false};
    LOGFONTW lf = {};
    // A negative height asks for the size of the characters themselves rather than of the whole
    // line cell.
    lf.lfHeight = -fs.size;
    lf.lfWeight = fs.bold || bold ? FW_BOLD : FW_NORMAL;
    lf.lfItalic = fs.italic;
    lf.lfUnderline = fs.underline;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfQuality = ANTIALIASED_QUALITY;
    // The structure was zeroed and one character is left free, so a name that is too long is cut
    // and still ends in a null.
    wcsncpy(lf.lfFaceName, fs.face.c_str(), LF_FACESIZE - 1);
    HFONT created = ::CreateFontIndirectW(&lf);
    m_fonts[key].reset(created);
    return created;
}

void Window::invalidate() {
    if (m_hwnd == nullptr) return;
    m_dirty = true;
    if (!m_layered) {
        ::InvalidateRect(m_hwnd, nullptr, FALSE);
    } else if (!m_renderPosted) {
        // The flag is set only if the post succeeded; after a failed post the next change tries
        // again. While it is set, further changes share the one pending frame.
        m_renderPosted = ::PostMessageW(m_hwnd, kMsgRender, 0, 0) != FALSE;
    }
}

// Only marks the layout as stale; render does the work before the next frame, so several changes
// in a row cost one layout.
void Window::relayout() {
    m_needLayout = true;
    invalidate();
}

// Gives options their radio behaviour: every selected option of the group but the one to keep is
// cleared, wherever in the window it sits.
void Window::clearGroup(const std::wstring& group, Control* keep) {
    forEachControl(m_root.get(), [&](Control* c) {
        Option* option = dynamic_cast<Option*>(c);
        if (option != nullptr && option != keep && option->group() == group && option->isSelected()) {
            option->setSelected(false);
        }
    });
}

void Window::layoutNow() {
    m_needLayout = false;
    if (m_hwnd == nullptr || !m_root) return;
    RECT client = {};
    ::GetClientRect(m_hwnd, &client);
    m_root->setPosition(client);
    // Edits have native child windows, which do not follow the drawn controls by themselves and
    // must be brought in line after each layout.
    for (Edit* edit : m_edits) edit->syncVisibility();
}

void Window::render() {
    if (m_hwnd == nullptr || !m_root) return;
    if (m_needLayout) layoutNow();
    RECT client = {};
    ::GetClientRect(m_hwnd, &client);
    // A failed resize leaves m_dirty set, so the changes still count as undrawn.
    if (!m_canvas.resize(client.right, client.bottom)) return;
    // Cleared before painting, so a control that invalidates while it paints marks the window for
    // another frame instead of having its change lost.
    m_dirty = false;
    m_canvas.clear();
    m_root->paint(m_canvas);
    if (!m_keepPictures) releasePictures(m_root.get());
    // What was read for this frame is decoded again when a later one needs more.
    Toolkit::endFrame();
    if (m_layered) presentLayered();
}

void Window::presentLayered() {
    // An empty canvas or one a single pixel wide is not presented, so calling this before the
    // first frame does nothing.
    if (m_hwnd == nullptr || !m_layered || m_canvas.dc() == nullptr || m_canvas.width() <= 1) return;
    RECT placed = {};
    ::GetWindowRect(m_hwnd, &placed);
    // The window's present position is passed back unchanged, while the size is taken from the
    // canvas. AC_SRC_ALPHA expects colours already multiplied by their alpha.
    POINT origin = {placed.left, placed.top}, source = {0, 0};
    SIZE size = {m_canvas.width(), m_canvas.height()};
    BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    WindowDC screen(nullptr);
    if (!::UpdateLayeredWindow(m_hwnd, screen.get(), &origin, &size, m_canvas.dc(), &source, 0, &blend, ULW_ALPHA)) {
        writeLog("Window::render", __LINE__, L"layered window %s not drawn. error = %lu", GetWindowClassName().c_str(),
                 ::GetLastError());
    }
}

void Window::releasePictures(Control* control) {
    forEachControl(control, [](Control* c) { c->releasePictures(); });
}

// Draws at once instead of waiting for a message. Validating the window afterwards cancels the
// pending WM_PAINT, and OnPainted is not called on this path.
void Window::paintNow() {
    render();
    if (!m_layered && m_hwnd != nullptr) {
        WindowDC dc(m_hwnd);
        ::BitBlt(dc.get(), 0, 0, m_canvas.width(), m_canvas.height(), m_canvas.dc(), 0, 0, SRCCOPY);
        ::ValidateRect(m_hwnd, nullptr);
    }
}

bool Window::inCaption(POINT point) const {
    RECT client = {};
    ::GetClientRect(m_hwnd, &client);
    // The right value is a distance from the right edge, not a coordinate. Unscaled, a caption of
    // 0,0,40,30 in a window 400 wide covers x 0 to 359 and y 0 to 29. A bottom of 0 means no
    // caption, a negative one a caption down to the window's lower edge.
    RECT caption = Toolkit::scaled(m_caption);
    if (m_caption.bottom == 0) return false;
    RECT area = {client.left + caption.left, client.top + caption.top, client.right - caption.right,
                 m_caption.bottom < 0 ? client.bottom : client.top + caption.bottom};
    return ::PtInRect(&area, point) != FALSE;
}

bool Window::createToolTip() {
    if (m_toolTip != nullptr || m_hwnd == nullptr) return m_toolTip != nullptr;
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&controls);
    m_toolTip = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                                  0, 0, 0, 0, m_hwnd, nullptr, Toolkit::instance(), nullptr);
    if (m_toolTip == nullptr) return false;
    TOOLINFOW tool = {};
    // The version 2 size is accepted by the older common controls too, which reject the longer
    // structure.
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    tool.uFlags = TTF_SUBCLASS;
    tool.hwnd = m_hwnd;
    // One tool spans the whole client area; the drawn controls have no windows of their own to
    // attach tips to. updateToolTip swaps its text as the pointer moves, and every message about
    // it must use this same id. It starts inactive because its text is empty.
    tool.uId = 1;
    tool.lpszText = const_cast<wchar_t*>(L"");
    ::GetClientRect(m_hwnd, &tool.rect);
    ::SendMessageW(m_toolTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    ::SendMessageW(m_toolTip, TTM_ACTIVATE, FALSE, 0);
    return true;
}

// A tooltip window made while the pointer rests on a control: the move that brought it there came before
// the tool existed, so the tip learns of it as of the later ones, which it takes from the window itself.
bool Window::ensureToolTip(POINT point) {
    if (m_toolTip != nullptr) return true;
    if (!createToolTip()) return false;
    MSG move = {m_hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(point.x, point.y), static_cast<DWORD>(::GetMessageTime()), {}};
    ::GetCursorPos(&move.pt);
    ::SendMessageW(m_toolTip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&move));
    return true;
}

void Window::updateToolTip(Control* control, POINT point) {
    // Text is read only when the control under the pointer changes, so new tip text on the same
    // control shows after the pointer has left and come back.
    if (control == m_toolTipOwner) return;
    std::wstring text = control != nullptr ? control->toolTip() : std::wstring();
    // The tooltip window is made only once there is text to show. The control is remembered even
    // if that fails, so it is not tried again on every move.
    if (m_toolTip == nullptr && (text.empty() || !ensureToolTip(point))) {
        m_toolTipOwner = control;
        return;
    }
    m_toolTipOwner = control;
    TOOLINFOW tool = {};
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    tool.hwnd = m_hwnd;
    tool.uId = 1;
    tool.lpszText = const_cast<wchar_t*>(text.c_str());
    ::SendMessageW(m_toolTip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
    ::SendMessageW(m_toolTip, TTM_ACTIVATE, text.empty() ? FALSE : TRUE, 0);
}

void Window::onMouseMove(POINT point) {
    if (!m_tracking) {
        TRACKMOUSEEVENT track = {sizeof(track), TME_LEAVE, m_hwnd, 0};
        // Tracking ends with each WM_MOUSELEAVE, which clears the flag; the next move asks for it
        // again. Without it the last control would stay highlighted after the pointer left.
        m_tracking = ::TrackMouseEvent(&track) != FALSE;
    }
    Control* over = m_root ? m_root->findAt(point) : nullptr;
    if (over == m_hot) return;
    // The old control is told of the leave before m_hot changes and the new one is told of the
    // enter after it.
    if (m_hot != nullptr) m_hot->onMouse(Control::MouseEvent::Leave, false);
    m_hot = over;
    if (m_hot != nullptr) m_hot->onMouse(Control::MouseEvent::Enter, true);
    updateToolTip(m_hot, point);
}

LRESULT CALLBACK Window::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* self = nullptr;
    if (message == WM_NCCREATE) {
        self = static_cast<Window*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        self->m_hwnd = window;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        ::SetPropW(window, kWindowProperty, self);
    } else {
        self = reinterpret_cast<Window*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    }
    // Some messages, such as WM_GETMINMAXINFO, can arrive before WM_NCCREATE, when no object is
    // known yet.
    if (self == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        LRESULT result = ::DefWindowProcW(window, message, wParam, lParam);
        ::RemovePropW(window, kWindowProperty);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        self->m_hwnd = nullptr;
        self->m_toolTip = nullptr;
        // OnFinalMessage may delete the object, so it comes last: the handle is already cleared,
        // which keeps the destructor from destroying the window again, and only a local value is
        // used afterwards.
        self->OnFinalMessage(window);
        return result;
    }
    bool handled = false;
    LRESULT result = self->HandleMessage(message, wParam, lParam, handled);
    return handled ? result : self->handle(message, wParam, lParam);
}

LRESULT Window::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    POINT point = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    switch (message) {
        case WM_NCCALCSIZE:
            // The whole window is client area, whatever frame its style names: the skin draws any frame.
            // The rectangle is left as it came in both forms of the message.
            return 0;
        case WM_ERASEBKGND:
            // Reports the background as erased, since each frame covers the whole client area and
            // erasing first would flicker.
            return 1;
        case WM_SIZE: {
            m_needLayout = true;
            RECT client = {};
            ::GetClientRect(m_hwnd, &client);
            // CreateRoundRectRgn leaves out its right and bottom edges, so one pixel is added to
            // each; otherwise the last column and row would be cut off.
            if (!m_layered && m_roundCorner.cx > 0) {
                // The system owns the region once it is set.
                ::SetWindowRgn(m_hwnd,
                               ::CreateRoundRectRgn(0, 0, client.right + 1, client.bottom + 1,
                                                    Toolkit::scaled(m_roundCorner.cx), Toolkit::scaled(m_roundCorner.cy)),
                               TRUE);
            }
            if (m_toolTip != nullptr) {
                TOOLINFOW tool = {};
                tool.cbSize = TTTOOLINFOW_V2_SIZE;
                tool.hwnd = m_hwnd;
                tool.uId = 1;
                tool.rect = client;
                ::SendMessageW(m_toolTip, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&tool));
            }
            invalidate();
            return 0;
        }
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = ::BeginPaint(m_hwnd, &ps);
            // A layered window still needs the BeginPaint and EndPaint pair, which validates it;
            // without that WM_PAINT would keep coming.
            if (!m_layered) {
                render();
                ::BitBlt(dc, 0, 0, m_canvas.width(), m_canvas.height(), m_canvas.dc(), 0, 0, SRCCOPY);
            }
            ::EndPaint(m_hwnd, &ps);
            if (!m_layered) OnPainted();
            return 0;
        }
        case kMsgRender:
            m_renderPosted = false;
            // A frame drawn since it was posted (a show) already holds every change, and a hidden window is
            // drawn when it is shown.
            if (m_dirty && ::IsWindowVisible(m_hwnd)) render();
            return 0;
        case WM_NCHITTEST: {
            ::ScreenToClient(m_hwnd, &point);
            bool overControl = m_root && m_root->findAt(point) != nullptr;
            // Only bare caption area answers HTCAPTION, which lets the system drag the window.
            // Over a control the answer must be HTCLIENT, or the control would receive no client
            // mouse messages.
            return !overControl && inCaption(point) ? HTCAPTION : HTCLIENT;
        }
        case WM_NCLBUTTONDOWN:
            if (wParam == HTCAPTION) ::SetFocus(m_hwnd);  // a click anywhere ends editing
            break;
        case WM_GETMINMAXINFO:
            if (m_minSize.cx > 0) {
                auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
                info->ptMinTrackSize = {Toolkit::scaled(m_minSize.cx), Toolkit::scaled(m_minSize.cy)};
            }
            break;
        case WM_MOUSEMOVE:
            onMouseMove(point);
            return 0;
        case WM_MOUSELEAVE:
            m_tracking = false;
            if (m_hot != nullptr) m_hot->onMouse(Control::MouseEvent::Leave, false);
            m_hot = nullptr;
            updateToolTip(nullptr, point);
            return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            ::SetFocus(m_hwnd);
            Control* target = m_root ? m_root->findAt(point) : nullptr;
            if (target == nullptr) return 0;
            // Remembered before the control is called, so the release goes to the control that was
            // pressed, wherever the pointer is by then. Some controls, such as WJImageControl,
            // raise "click" on the press itself, and its handler may end the window, so no member
            // is touched after the call.
            m_pressed = target;
            ::SetCapture(m_hwnd);
            target->onMouse(message == WM_LBUTTONDOWN ? Control::MouseEvent::Down : Control::MouseEvent::DoubleClick,
                            true);
            return 0;
        }
        case WM_LBUTTONUP: {
            Control* target = m_pressed;
            // Cleared before the capture is released: ReleaseCapture sends WM_CAPTURECHANGED at
            // once, and that case would otherwise send the control a second Up.
            m_pressed = nullptr;
            if (::GetCapture() == m_hwnd) ::ReleaseCapture();
            if (target != nullptr) {
                bool inside = ::PtInRect(&target->rect(), point) && target->isShown();
                target->onMouse(Control::MouseEvent::Up, inside);  // a click handler may end the window
            }
            return 0;
        }
        case WM_CAPTURECHANGED:
            // Capture taken away mid-press, for example by another window, ends the press as a
            // release outside the control.
            if (m_pressed != nullptr && reinterpret_cast<HWND>(lParam) != m_hwnd) {
                Control* target = m_pressed;
                m_pressed = nullptr;
                target->onMouse(Control::MouseEvent::Up, false);
            }
            return 0;
        case WM_SETCURSOR:
            if (LOWORD(lParam) == HTCLIENT && m_hot != nullptr && m_hot->handCursor()) {
                ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
                // TRUE stops the default handling, which would put the class's arrow back.
                return TRUE;
            }
            break;
        case WM_COMMAND:
            if (Edit* edit = editFor(reinterpret_cast<HWND>(lParam))) {
                if (HIWORD(wParam) == EN_KILLFOCUS) sendNotify(edit, L"killfocus");
                if (HIWORD(wParam) == EN_SETFOCUS) sendNotify(edit, L"setfocus");
                return 0;
            }
            break;
        case WM_CTLCOLOREDIT:
        // Read-only and disabled edits ask for their colours through this message instead of
        // WM_CTLCOLOREDIT.
        case WM_CTLCOLORSTATIC:
            if (Edit* edit = editFor(reinterpret_cast<HWND>(lParam))) {
                return reinterpret_cast<LRESULT>(edit->colors(reinterpret_cast<HDC>(wParam)));
            }
            break;
        default:
            break;
    }
    return ::DefWindowProcW(m_hwnd, message, wParam, lParam);
}

}  // namespace ui
