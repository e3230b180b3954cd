// The controls of the toolkit's windows: the base control and its containers (stack, vertical,
// horizontal and tab layouts). Geometry is kept in layout units and scaled when laid out.
#include "ui/Control.h"

#include <algorithm>
#include <cwchar>

#include "ui/ColorTable.h"
#include "ui/LanguageTable.h"
#include "ui/Toolkit.h"
#include "ui/Window.h"
#include "utility/ustring.h"

namespace ui {

// Reads layout attributes from text, arranges a tree of controls in pixels, and paints and
// hit-tests that tree. Attributes and setters store layout units; setPosition then runs from a
// container down to its children, scaling those units into pixel rectangles. Painting and mouse
// lookup work on the rectangles left by the last layout, so a layout has to come first. Changes
// made through the setters reach the screen by asking the attached window for a repaint or a new
// layout.
RECT parseRect(const std::wstring& text) {
    long values[4] = {};
    const wchar_t* p = text.c_str();
    for (long& value : values) {
        wchar_t* end = nullptr;
        value = std::wcstol(p, &end, 10);
        // When no number starts here, wcstol leaves end at p. The loop stops and the remaining
        // values stay 0, so "4,2" gives {4, 2, 0, 0}.
        if (end == p) break;
        p = end;
        while (*p == L',' || *p == L' ') ++p;
    }
    return {values[0], values[1], values[2], values[3]};
}

bool parseBool(const std::wstring& text) { return text == L"true" || text == L"1"; }

// Text without "=" is taken whole as the file name. Otherwise pairs are read until the first
// malformed one, and what was read before it is kept. In "file='a.png' corner='4,4,4,4'" the first
// pair has eq at 4 and the closing quote at 11, so the value is the five characters from 6 and the
// next key starts at 12.
ImageSpec parseImageSpec(const std::wstring& text) {
    ImageSpec described;
    if (text.find(L'=') == std::wstring::npos) {
        described.file = text;
        return described;
    }
    // key='value' pairs in any order.
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eq = text.find(L'=', pos);
        if (eq == std::wstring::npos || eq + 1 >= text.size() || text[eq + 1] != L'\'') break;
        size_t end = text.find(L'\'', eq + 2);
        if (end == std::wstring::npos) break;
        // From the second pair on, the key text still begins with the blank that separates the
        // pairs.
        std::wstring key = utility::trim(text.substr(pos, eq - pos));
        std::wstring value = text.substr(eq + 2, end - eq - 2);
        if (key == L"file") described.file = value;
        if (key == L"corner") described.corners = parseRect(value);
        if (key == L"dest") {
            described.dest = parseRect(value);
            // paintImage tests this flag and not the rectangle, so an explicit dest of zeros is
            // not taken for "whole control".
            described.hasDest = true;
        }
        pos = end + 1;
    }
    return described;
}

namespace {

// Serves both axes. Anything unrecognised, "left" and "top" included, gives Near, so an unknown
// valign replaces the default Center with Near.
Align parseAlign(const std::wstring& value) {
    if (value == L"center" || value == L"vcenter") return Align::Center;
    if (value == L"right" || value == L"bottom") return Align::Far;
    return Align::Near;
}

}  // namespace

Control::Control() = default;
Control::~Control() = default;

// Most values are stored directly, without a repaint or layout request, and show at the next one.
// The colour branches that call parseColor are entered only when it succeeds, so a malformed
// colour falls through the chain and leaves the field unchanged.
void Control::setAttribute(const std::wstring& name, const std::wstring& value) {
    DWORD color = 0;
    if (name == L"name") m_name = value;
    else if (name == L"text") setText(value);
    else if (name == L"tooltip") setToolTip(value);
    else if (name == L"visible") m_visible = parseBool(value);
    else if (name == L"enabled") m_enabled = parseBool(value);
    else if (name == L"float") m_float = parseBool(value);
    else if (name == L"pos") {
        m_floatPos = parseRect(value);
        // The rectangle supplies a size only where none is set yet: "10,10,110,40" gives 100 by
        // 30, but an earlier width stays. A width attribute that follows overwrites the one
        // derived here. Floating itself is switched on separately by "float".
        if (m_fixedWidth == 0 && m_floatPos.right > m_floatPos.left) m_fixedWidth = m_floatPos.right - m_floatPos.left;
        if (m_fixedHeight == 0 && m_floatPos.bottom > m_floatPos.top) m_fixedHeight = m_floatPos.bottom - m_floatPos.top;
    } else if (name == L"width") m_fixedWidth = std::wcstol(value.c_str(), nullptr, 10);
    else if (name == L"height") m_fixedHeight = std::wcstol(value.c_str(), nullptr, 10);
    else if (name == L"padding") m_padding = parseRect(value);
    else if (name == L"textpadding") m_textPadding = parseRect(value);
    else if (name == L"bkcolor" && parseColor(value, color)) m_bkColor = color;
    else if (name == L"bkcolorIndex") {
        // The colour is copied out of the table now, so a later loadIni does not change controls
        // already set up. An index beyond the table gives 0, which is fully transparent.
        m_bkColor = ColorTable::instance().color(std::wcstoul(value.c_str(), nullptr, 10), color) ? color : 0;
    } else if (name == L"bordercolor" && parseColor(value, color)) m_borderColor = color;
    else if (name == L"bordersize") m_borderSize = std::wcstol(value.c_str(), nullptr, 10);
    else if (name == L"bkimage") setBkImage(value);
    else if (name == L"textcolor" && parseColor(value, color)) m_textColor = color;
    else if (name == L"disabledtextcolor" && parseColor(value, color)) m_disabledTextColor = color;
    else if (name == L"font") m_font = std::wcstol(value.c_str(), nullptr, 10);
    else if (name == L"align") m_align = parseAlign(value);
    else if (name == L"valign") m_valign = parseAlign(value);
    else if (name == L"showhtml") m_markup = parseBool(value);
    else if (name == L"multiline") m_multiline = parseBool(value);
    else if (name == L"cursor") m_handCursor = value == L"hand";
}

void Control::setText(const std::wstring& text) {
    // The id is resolved once, here. m_text holds the resulting text, so text() does not return
    // the "@" form.
    m_text = !text.empty() && text[0] == L'@' ? TextMap::instance().text(text.substr(1)) : text;
    invalidate();
}

void Control::setToolTip(const std::wstring& text) {
    m_toolTip = !text.empty() && text[0] == L'@' ? TextMap::instance().text(text.substr(1)) : text;
}

void Control::setTextColor(DWORD argb) {
    m_textColor = argb;
    invalidate();
}

// Needs a layout and not just a repaint, because layoutFlow gives a hidden child no space and its
// siblings move.
void Control::setVisible(bool visible) {
    if (m_visible == visible) return;
    m_visible = visible;
    relayout();
}

// Walks up the parents, since m_visible covers just this control: a visible button on an
// unselected tab page is stopped by childShown.
bool Control::isShown() const {
    if (!m_visible) return false;
    return m_parent == nullptr || (m_parent->isShown() && m_parent->childShown(this));
}

void Control::setEnabled(bool enabled) {
    m_enabled = enabled;
    invalidate();
}

void Control::setFixedWidth(int units) {
    m_fixedWidth = units;
    relayout();
}

void Control::setFixedHeight(int units) {
    m_fixedHeight = units;
    relayout();
}

void Control::setFloat(bool isFloat) {
    m_float = isFloat;
    relayout();
}

// Unlike the "pos" attribute, this overwrites a fixed size set earlier. It does not make the
// control float.
void Control::setFloatPos(const RECT& units) {
    m_floatPos = units;
    m_fixedWidth = units.right - units.left;
    m_fixedHeight = units.bottom - units.top;
    relayout();
}

void Control::setBkColor(DWORD argb) {
    m_bkColor = argb;
    invalidate();
}

void Control::setBkImage(const std::wstring& described) {
    m_bkImageText = described;
    m_bkImage = parseImageSpec(described);
    releasePictures();
    invalidate();
}

void Control::setFont(int index) {
    m_font = index;
    invalidate();
}

void Control::setPosition(const RECT& pixels) { m_rect = pixels; }

// Without a window the fonts stay null, so text needs the control to be attached before it is
// measured or drawn.
TextStyle Control::textStyle(DWORD color) const {
    TextStyle style;
    if (m_window != nullptr) {
        style.font = m_window->font(m_font, false);
        style.boldFont = m_window->font(m_font, true);
    }
    style.color = color;
    style.align = m_align;
    style.valign = m_valign;
    style.wrap = m_multiline;
    style.markup = m_markup;
    return style;
}

void Control::paintImage(Canvas& canvas, const ImageSpec& described) {
    if (described.empty()) return;
    RECT dest = m_rect;
    if (described.hasDest) {
        RECT d = Toolkit::scaled(described.dest);
        dest = {m_rect.left + d.left, m_rect.top + d.top, m_rect.left + d.right, m_rect.top + d.bottom};
    }
    std::shared_ptr<Image> image = picture(described, dest.right - dest.left, dest.bottom - dest.top);
    if (!image) return;
    canvas.drawImage(*image, dest, described.corners, Toolkit::scale());
}

std::shared_ptr<Image> Control::picture(const ImageSpec& described, int width, int height) {
    const RECT& c = described.corners;
    const bool whole = c.left == 0 && c.top == 0 && c.right == 0 && c.bottom == 0;
    for (const HeldPicture& held : m_pictures) {
        if (held.file == described.file && (held.width == 0 || (held.width == width && held.height == height))) {
            return held.image;
        }
    }
    // A copy fitted to another size is of no use any more.
    m_pictures.erase(std::remove_if(m_pictures.begin(), m_pictures.end(),
                                    [&](const HeldPicture& held) { return held.file == described.file; }),
                     m_pictures.end());
    std::shared_ptr<Image> image = Toolkit::image(described.file);
    if (!image) return nullptr;
    if (whole && width > 0 && height > 0 &&
        static_cast<long long>(width) * height < static_cast<long long>(image->width) * image->height) {
        if (std::shared_ptr<Image> fitted = fitImage(*image, width, height)) {
            m_pictures.push_back({described.file, width, height, fitted});
            return fitted;
        }
    }
    m_pictures.push_back({described.file, 0, 0, image});
    return image;
}

void Control::paintTextIn(Canvas& canvas, const RECT& area, DWORD color) {
    if (m_text.empty()) return;
    RECT padding = Toolkit::scaled(m_textPadding);
    RECT inner = {area.left + padding.left, area.top + padding.top, area.right - padding.right,
                  area.bottom - padding.bottom};
    canvas.drawText(m_text, inner, textStyle(color));
}

// Colour, image and border are laid over one another in that order. The base draws no text;
// paintTextIn is there for derived controls to call.
void Control::paint(Canvas& canvas) {
    canvas.setClip(m_rect);
    canvas.fill(m_rect, m_bkColor);
    paintImage(canvas, m_bkImage);
    if (m_borderSize > 0 && (m_borderColor >> 24) != 0) {
        int b = Toolkit::scaled(m_borderSize);
        canvas.fill({m_rect.left, m_rect.top, m_rect.right, m_rect.top + b}, m_borderColor);
        canvas.fill({m_rect.left, m_rect.bottom - b, m_rect.right, m_rect.bottom}, m_borderColor);
        // The side strips start below the top strip and end above the bottom one, so a translucent
        // border is not blended twice in the corners.
        canvas.fill({m_rect.left, m_rect.top + b, m_rect.left + b, m_rect.bottom - b}, m_borderColor);
        canvas.fill({m_rect.right - b, m_rect.top + b, m_rect.right, m_rect.bottom - b}, m_borderColor);
    }
}

// PtInRect leaves out the right and bottom edges, so a point on the seam between two adjacent
// controls belongs to one of them. A control that does not take the mouse returns null, which lets
// the search go on behind it.
Control* Control::findAt(POINT point) {
    if (!m_visible || !::PtInRect(&m_rect, point)) return nullptr;
    return acceptsMouse() ? this : nullptr;
}

void Control::onMouse(MouseEvent, bool) {}

// Both are plain back pointers that own nothing; ownership runs downwards through the container's
// m_children.
void Control::attach(Window* window, Container* parent) {
    m_window = window;
    m_parent = parent;
}

// Without a window the request is dropped, as in relayout and notify, so a tree can be built and
// filled in before it is attached.
void Control::invalidate() {
    if (m_window != nullptr) m_window->invalidate();
}

void Control::relayout() {
    if (m_window != nullptr) m_window->relayout();
}

void Control::notify(const wchar_t* type) {
    if (m_window != nullptr) m_window->sendNotify(this, type);
}

// ---- containers ----

std::wstring Container::className() const {
    switch (m_kind) {
        case Kind::Vertical: return L"VerticalLayout";
        case Kind::Horizontal: return L"HorizontalLayout";
        case Kind::Tab: return L"TabLayout";
        default: return L"Container";
    }
}

// The container's own names are tried first and the rest go to the base. selectedid is stored
// without a range check, so it can be set before the pages are added; while it matches no child, a
// tab layout shows none.
void Container::setAttribute(const std::wstring& name, const std::wstring& value) {
    if (name == L"inset") m_inset = parseRect(value);
    else if (name == L"childpadding") m_childPadding = std::wcstol(value.c_str(), nullptr, 10);
    else if (name == L"selectedid") m_current = std::wcstol(value.c_str(), nullptr, 10);
    else Control::setAttribute(name, value);
}

void Container::add(std::unique_ptr<Control> child) { insert(m_children.size(), std::move(child)); }

// A null child is ignored, and an index past the end appends. The child is attached before the
// move, after which the local pointer is empty; attaching also hands the window to its whole
// subtree.
void Container::insert(size_t index, std::unique_ptr<Control> child) {
    if (!child) return;
    child->attach(m_window, this);
    m_children.insert(m_children.begin() + static_cast<std::ptrdiff_t>(std::min(index, m_children.size())),
                      std::move(child));
    relayout();
}

int Container::indexOf(const Control* child) const {
    for (size_t i = 0; i < m_children.size(); ++i) {
        if (m_children[i].get() == child) return static_cast<int>(i);
    }
    return -1;
}

// Searches depth first: a child's subtree is finished before the next sibling is looked at. With
// duplicate names the first in that order wins. The container itself is not compared.
Control* Container::find(const std::wstring& name) {
    for (auto& child : m_children) {
        if (child->name() == name) return child.get();
        if (Container* inner = child->asContainer()) {
            if (Control* found = inner->find(name)) return found;
        }
    }
    return nullptr;
}

bool Container::selectItem(int index) {
    if (m_kind != Kind::Tab || index < 0 || index >= static_cast<int>(m_children.size())) return false;
    m_current = index;
    relayout();
    return true;
}

// Answers just the question of the selected page and does not look at the child's own visibility,
// so paint and findAt test both.
bool Container::childShown(const Control* child) const {
    return m_kind != Kind::Tab || indexOf(child) == m_current;
}

// Every control holds its own window pointer, so a change has to be passed down through the
// subtree.
void Container::attach(Window* window, Container* parent) {
    Control::attach(window, parent);
    for (auto& child : m_children) child->attach(window, this);
}

// Floating children are placed first and take no part in the flow. They are measured from the
// outer corner, not from the inset, and their size comes from the fixed width and height, not from
// the right and bottom of floatPos. At scale 1, a container at (100, 50) puts a 30 by 15 child
// with position (10, 20) at {110, 70, 140, 85}.
void Container::setPosition(const RECT& pixels) {
    Control::setPosition(pixels);
    RECT inset = Toolkit::scaled(m_inset);
    RECT inner = {pixels.left + inset.left, pixels.top + inset.top, pixels.right - inset.right,
                  pixels.bottom - inset.bottom};
    // Floating children sit at their own position, relative to this control's corner.
    for (auto& child : m_children) {
        if (!child->isFloat()) continue;
        RECT pos = Toolkit::scaled(child->floatPos());
        int width = Toolkit::scaled(child->fixedWidth()), height = Toolkit::scaled(child->fixedHeight());
        child->setPosition({pixels.left + pos.left, pixels.top + pos.top, pixels.left + pos.left + width,
                            pixels.top + pos.top + height});
    }
    if (m_kind == Kind::Vertical || m_kind == Kind::Horizontal) {
        layoutFlow(inner, m_kind == Kind::Vertical);
        return;
    }
    // Stack and tab children get the same inner area, less their own padding. Hidden ones and
    // unselected pages are placed too.
    for (auto& child : m_children) {
        if (child->isFloat()) continue;
        RECT pad = Toolkit::scaled(child->padding());
        child->setPosition({inner.left + pad.left, inner.top + pad.top, inner.right - pad.right,
                            inner.bottom - pad.bottom});
    }
}

// Children with a fixed size keep it along the flow; the others share what is left equally.
void Container::layoutFlow(const RECT& inner, bool vertical) {
    const int length = vertical ? inner.bottom - inner.top : inner.right - inner.left;
    int fixed = 0, autoCount = 0, flowing = 0;
    // The first pass adds up what is already spoken for: paddings and fixed sizes. Hidden and
    // floating children are left out, so they cost neither space nor a gap.
    for (auto& child : m_children) {
        if (child->isFloat() || !child->isVisible()) continue;
        RECT pad = Toolkit::scaled(child->padding());
        int size = vertical ? child->fixedHeight() : child->fixedWidth();
        fixed += vertical ? pad.top + pad.bottom : pad.left + pad.right;
        if (size > 0) fixed += Toolkit::scaled(size);
        else ++autoCount;
        ++flowing;
    }
    const int gaps = flowing > 1 ? (flowing - 1) * Toolkit::scaled(m_childPadding) : 0;
    // With a length of 300, gaps of 10, no padding and sizes 50, 0 and 0, fixed is 50 and gaps is
    // 20, so the share is (300 - 50 - 20) / 2 = 115 and the children span 0-50, 60-175 and
    // 185-300. A remainder of the division stays free at the end. When the fixed sizes overfill
    // the length the share is 0, not negative.
    int share = autoCount > 0 ? std::max(0, (length - fixed - gaps) / autoCount) : 0;
    int cursor = vertical ? inner.top : inner.left;
    for (auto& child : m_children) {
        if (child->isFloat()) continue;
        if (!child->isVisible()) {
            // An empty rectangle replaces the old one, and the cursor does not move.
            child->setPosition({cursor, cursor, cursor, cursor});
            continue;
        }
        RECT pad = Toolkit::scaled(child->padding());
        int size = vertical ? child->fixedHeight() : child->fixedWidth();
        int along = size > 0 ? Toolkit::scaled(size) : share;
        // Across the flow a size of 0 means filling the inner area less the padding.
        int crossFixed = vertical ? child->fixedWidth() : child->fixedHeight();
        RECT r;
        if (vertical) {
            cursor += pad.top;
            int width = crossFixed > 0 ? Toolkit::scaled(crossFixed) : inner.right - inner.left - pad.left - pad.right;
            r = {inner.left + pad.left, cursor, inner.left + pad.left + width, cursor + along};
            cursor += along + pad.bottom;
        } else {
            cursor += pad.left;
            int height = crossFixed > 0 ? Toolkit::scaled(crossFixed) : inner.bottom - inner.top - pad.top - pad.bottom;
            r = {cursor, inner.top + pad.top, cursor + along, inner.top + pad.top + height};
            cursor += along + pad.right;
        }
        child->setPosition(r);
        // Also added after the last child, where nothing reads the cursor any more.
        cursor += Toolkit::scaled(m_childPadding);
    }
}

void Container::paint(Canvas& canvas) {
    Control::paint(canvas);
    // Later children are painted over earlier ones, and findAt relies on this order.
    for (size_t i = 0; i < m_children.size(); ++i) {
        Control* child = m_children[i].get();
        if (!child->isVisible() || !childShown(child)) continue;
        child->paint(canvas);
    }
}

Control* Container::findAt(POINT point) {
    if (!m_visible || !::PtInRect(&m_rect, point)) return nullptr;
    // Runs backwards so that the child painted on top is asked first. If it returns null, the
    // siblings beneath still get their turn, and the container itself comes last. Since its own
    // rectangle was tested above, a floating child cannot be hit where it sticks out of the
    // container.
    for (size_t i = m_children.size(); i-- > 0;) {
        Control* child = m_children[i].get();
        if (!child->isVisible() || !childShown(child)) continue;
        if (Control* found = child->findAt(point)) return found;
    }
    return acceptsMouse() ? this : nullptr;
}

}  // namespace ui
