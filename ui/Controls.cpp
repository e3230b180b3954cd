// The toolkit's leaf controls: label (plain or marked-up text), button, option, edit, progress bar.
#include "ui/Controls.h"

#include <algorithm>
#include <cwchar>

#include "ui/ColorTable.h"
#include "ui/Toolkit.h"
#include "ui/Window.h"

namespace ui {

namespace {

// Draws the simple controls and turns mouse events into their notifications. A button asks the
// virtual stateImage, stateBkColor and stateTextColor at paint time, so an option changes its look
// by overriding these and inherits the painting. The attribute setters form a chain: a class takes
// the names it knows and hands the rest to its base. The edit box instead keeps a system EDIT
// window in step with the control's text, enabled state, position and visibility once createHandle
// has made it. Colours are ARGB, and 0 in a state colour means that none was set.
COLORREF toColorRef(DWORD argb) { return RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF); }

bool isImageAttribute(const std::wstring& name) {
    return name.size() >= 5 && name.compare(name.size() - 5, 5, L"image") == 0;
}

}  // namespace

// ---- label ----

void Label::paint(Canvas& canvas) {
    Control::paint(canvas);
    paintTextIn(canvas, m_rect, m_enabled ? m_textColor : m_disabledTextColor);
}

SIZE Label::measureText(int wrapWidth) const {
    return Canvas::measureText(m_text, textStyle(m_textColor), wrapWidth);
}

// ---- button ----

void Button::setAttribute(const std::wstring& name, const std::wstring& value) {
    DWORD color = 0;
    if (isImageAttribute(name)) releasePictures();
    if (name == L"normalimage") m_normalImage = parseImageSpec(value);
    else if (name == L"hotimage") m_hotImage = parseImageSpec(value);
    else if (name == L"pushedimage") m_pushedImage = parseImageSpec(value);
    else if (name == L"disabledimage") m_disabledImage = parseImageSpec(value);
    else if (name == L"hotbkcolor" && parseColor(value, color)) m_hotBkColor = color;
    else if (name == L"pushedbkcolor" && parseColor(value, color)) m_pushedBkColor = color;
    else if (name == L"hottextcolor" && parseColor(value, color)) m_hotTextColor = color;
    else if (name == L"pushedtextcolor" && parseColor(value, color)) m_pushedTextColor = color;
    else Label::setAttribute(name, value);
}

// Goes from the most specific look to the plainest and skips looks without an image. A button held
// down with the pointer on it shows the pushed image, or the hot one if no pushed image was given;
// with the pointer dragged off it, the hot image stays.
const ImageSpec& Button::stateImage() const {
    if (!m_enabled && !m_disabledImage.empty()) return m_disabledImage;
    if (m_pushed && m_hot && !m_pushedImage.empty()) return m_pushedImage;
    if ((m_hot || m_pushed) && !m_hotImage.empty()) return m_hotImage;
    return m_normalImage;
}

// Same order as stateImage, with 0 for a state that has no colour of its own. Fully zero therefore
// cannot be chosen as a hot or pushed colour.
DWORD Button::stateBkColor() const {
    if (!m_enabled) return 0;
    if (m_pushed && m_hot && m_pushedBkColor != 0) return m_pushedBkColor;
    if ((m_hot || m_pushed) && m_hotBkColor != 0) return m_hotBkColor;
    return 0;
}

DWORD Button::stateTextColor() const {
    if (!m_enabled) return m_disabledTextColor;
    if (m_pushed && m_hot && m_pushedTextColor != 0) return m_pushedTextColor;
    if ((m_hot || m_pushed) && m_hotTextColor != 0) return m_hotTextColor;
    return m_textColor;
}

// The order is the layering: the state's fill and image cover the common background, and the text
// comes last to stay on top.
void Button::paint(Canvas& canvas) {
    Control::paint(canvas);
    canvas.fill(m_rect, stateBkColor());
    paintImage(canvas, stateImage());
    paintTextIn(canvas, m_rect, stateTextColor());
}

// Leaving does not clear m_pushed, so dragging off and back brings the pushed look back. A click
// needs the release to happen inside an enabled button.
void Button::onMouse(MouseEvent event, bool inside) {
    switch (event) {
        case MouseEvent::Enter: m_hot = true; break;
        case MouseEvent::Leave: m_hot = false; break;
        // Windows sends a double-click message in place of the second press, so it has to count as
        // a press or every other fast click would be lost.
        case MouseEvent::Down:
        case MouseEvent::DoubleClick: m_pushed = true; break;
        case MouseEvent::Up:
            m_pushed = false;
            invalidate();
            if (inside && m_enabled) onClick();  // may close the window: nothing of this after it
            return;
    }
    invalidate();
}

// ---- option ----

void Option::setAttribute(const std::wstring& name, const std::wstring& value) {
    DWORD color = 0;
    if (isImageAttribute(name)) releasePictures();
    if (name == L"group") m_group = value;
    else if (name == L"selected") m_selected = parseBool(value);
    else if (name == L"selectedimage") m_selectedImage = parseImageSpec(value);
    else if (name == L"selectedhotimage") m_selectedHotImage = parseImageSpec(value);
    else if (name == L"selectedtextcolor" && parseColor(value, color)) m_selectedTextColor = color;
    else if (name == L"selectedbkcolor" && parseColor(value, color)) m_selectedBkColor = color;
    else Button::setAttribute(name, value);
}

// The flag changes before the group is cleared and the event raised, so handlers read the new
// state. Deselecting never reaches clearGroup, and an unchanged value ends here without an event.
void Option::setSelected(bool selected, bool sendNotify) {
    if (m_selected == selected) return;
    m_selected = selected;
    if (selected && !m_group.empty() && m_window != nullptr) m_window->clearGroup(m_group, this);
    invalidate();
    if (sendNotify) notify(L"selectchanged");
}

// Clicking a selected radio button raises just "click"; in the other cases "selectchanged" comes
// first.
void Option::onClick() {
    // A radio button stays selected when clicked again; a check box toggles.
    if (m_group.empty() || !m_selected) setSelected(!m_selected);
    notify(L"click");
}

// The selected images come before all of the button's looks, the disabled one included. Without
// them a selected option looks like a plain button.
const ImageSpec& Option::stateImage() const {
    if (m_selected) {
        if (m_hot && !m_selectedHotImage.empty()) return m_selectedHotImage;
        if (!m_selectedImage.empty()) return m_selectedImage;
    }
    return Button::stateImage();
}

DWORD Option::stateBkColor() const {
    return m_selected && m_selectedBkColor != 0 ? m_selectedBkColor : Button::stateBkColor();
}

// Unlike the image and the background, the selected text colour needs an enabled option, so a
// disabled one keeps the disabled text colour.
DWORD Option::stateTextColor() const {
    return m_selected && m_selectedTextColor != 0 && m_enabled ? m_selectedTextColor : Button::stateTextColor();
}

// ---- edit ----

Edit::~Edit() {
    // The system destroys child windows together with their parent, so the handle may already be
    // dead when the control is deleted.
    if (m_edit != nullptr && ::IsWindow(m_edit)) ::DestroyWindow(m_edit);
}

void Edit::setAttribute(const std::wstring& name, const std::wstring& value) {
    // Both values are just stored here; createHandle applies them. Text that is not a number gives
    // 0, which means no limit is sent.
    if (name == L"readonly") m_readOnly = parseBool(value);
    else if (name == L"maxchar") m_maxChars = std::wcstol(value.c_str(), nullptr, 10);
    else Control::setAttribute(name, value);
}

// Without a window handle at this point, createHandle has to be called again later; it does
// nothing when the edit box already exists.
void Edit::attach(Window* window, Container* parent) {
    Control::attach(window, parent);
    if (window != nullptr && window->hwnd() != nullptr) createHandle();
}

void Edit::createHandle() {
    if (m_edit != nullptr || m_window == nullptr || m_window->hwnd() == nullptr) return;
    // Created without WS_VISIBLE and with no size: setPosition gives it its place and
    // syncVisibility shows it.
    DWORD style = WS_CHILD | WS_CLIPSIBLINGS | (m_multiline ? ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL : ES_AUTOHSCROLL);
    if (m_readOnly) style |= ES_READONLY;
    if (!m_enabled) style |= WS_DISABLED;
    m_edit = ::CreateWindowExW(0, L"EDIT", m_text.c_str(), style, 0, 0, 0, 0, m_window->hwnd(), nullptr,
                               Toolkit::instance(), nullptr);
    if (m_edit == nullptr) return;
    ::SendMessageW(m_edit, WM_SETFONT, reinterpret_cast<WPARAM>(m_window->font(m_font, false)), FALSE);
    // With 0 or less, the system control keeps its own default limit.
    if (m_maxChars > 0) ::SendMessageW(m_edit, EM_SETLIMITTEXT, static_cast<WPARAM>(m_maxChars), 0);
}

void Edit::setText(const std::wstring& text) {
    Control::setText(text);
    if (m_edit != nullptr) ::SetWindowTextW(m_edit, m_text.c_str());
}

// What the user types lands in the system control, so its text counts as soon as it exists; m_text
// serves until then.
std::wstring Edit::text() const {
    if (m_edit == nullptr) return m_text;
    int length = ::GetWindowTextLengthW(m_edit);
    // One extra place for the terminating null, cut off again by the resize. For "abc" the buffer
    // has 4 characters, 3 are copied and 3 remain. The reported length may exceed the real one, so
    // the copied count decides.
    std::wstring out(static_cast<size_t>(length) + 1, L'\0');
    out.resize(static_cast<size_t>(::GetWindowTextW(m_edit, &out[0], length + 1)));
    return out;
}

void Edit::setEnabled(bool enabled) {
    Control::setEnabled(enabled);
    if (m_edit != nullptr) ::EnableWindow(m_edit, enabled);
}

void Edit::setReadOnly(bool readOnly) {
    m_readOnly = readOnly;
    if (m_edit != nullptr) ::SendMessageW(m_edit, EM_SETREADONLY, readOnly, 0);
}

// The system control fills the text area; a single line is centred vertically on its own height.
void Edit::setPosition(const RECT& pixels) {
    Control::setPosition(pixels);
    if (m_edit == nullptr) return;
    RECT pad = Toolkit::scaled(m_textPadding);
    RECT area = {pixels.left + pad.left, pixels.top + pad.top, pixels.right - pad.right, pixels.bottom - pad.bottom};
    if (!m_multiline) {
        WindowDC dc(m_edit);
        // The text metrics belong to the font selected in the DC, so the control's font must be
        // selected before measuring.
        SelectScope font(dc.get(), m_window->font(m_font, false));
        TEXTMETRICW metrics = {};
        ::GetTextMetricsW(dc.get(), &metrics);
        // With an area 40 pixels high and a font height of 16, the box becomes 18 high and moves
        // down by 11. The minimum keeps a tall font from growing past the area.
        int height = std::min<int>(metrics.tmHeight + 2, area.bottom - area.top);
        area.top += (area.bottom - area.top - height) / 2;
        area.bottom = area.top + height;
    }
    ::MoveWindow(m_edit, area.left, area.top, std::max<int>(0, area.right - area.left),
                 std::max<int>(0, area.bottom - area.top), TRUE);
}

void Edit::syncVisibility() {
    if (m_edit == nullptr) return;
    bool shown = isShown();
    // SW_SHOWNA shows the box without activating it. IsWindowVisible is also false while the
    // parent is hidden; the show is then merely repeated.
    if ((::IsWindowVisible(m_edit) != FALSE) != shown) ::ShowWindow(m_edit, shown ? SW_SHOWNA : SW_HIDE);
}

HBRUSH Edit::colors(HDC dc) {
    // A system edit box needs a solid background, so a colour with zero alpha becomes white.
    DWORD background = (m_bkColor >> 24) != 0 ? m_bkColor : 0xFFFFFFFF;
    // The brush is kept between calls and rebuilt when the colour changes. The caller gets the
    // handle but must not delete it, since m_brush still owns it.
    if (!m_brush || m_brushColor != background) {
        m_brush.reset(::CreateSolidBrush(toColorRef(background)));
        m_brushColor = background;
    }
    ::SetTextColor(dc, toColorRef(m_enabled ? m_textColor : m_disabledTextColor));
    ::SetBkColor(dc, toColorRef(background));
    return m_brush.get();
}

// ---- progress ----

void Progress::setAttribute(const std::wstring& name, const std::wstring& value) {
    DWORD color = 0;
    if (name == L"min") m_min = std::wcstol(value.c_str(), nullptr, 10);
    else if (name == L"max") m_max = std::wcstol(value.c_str(), nullptr, 10);
    else if (name == L"value") m_value = std::wcstol(value.c_str(), nullptr, 10);
    else if (name == L"forecolor" && parseColor(value, color)) m_foreColor = color;
    else if (name == L"foreimage") {
        m_foreImage = parseImageSpec(value);
        releasePictures();
    }
    else Control::setAttribute(name, value);
}

// Stored unclamped; paint limits it to the range, so value and range can be set in either order.
void Progress::setValue(int value) {
    m_value = value;
    invalidate();
}

void Progress::setRange(int minimum, int maximum) {
    m_min = minimum;
    m_max = maximum;
    invalidate();
}

void Progress::paint(Canvas& canvas) {
    Control::paint(canvas);
    if (m_max <= m_min) return;
    int value = std::clamp(m_value, m_min, m_max);
    RECT done = m_rect;
    done.right = m_rect.left + static_cast<LONG>(static_cast<long long>(m_rect.right - m_rect.left) *
                                                 (value - m_min) / (m_max - m_min));
    if (done.right <= done.left) return;
    canvas.fill(done, m_foreColor);
    if (!m_foreImage.empty()) {
        if (std::shared_ptr<Image> image = picture(m_foreImage, 0, 0)) {
            canvas.setClip(done);
            canvas.drawImage(*image, m_rect, m_foreImage.corners, Toolkit::scale());
        }
    }
}

}  // namespace ui
