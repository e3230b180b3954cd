// Checks of a box's screenshot: the panel's colours at its corners, and every text compared with the same
// text drawn alone with room all round.
#include "support/box_screenshot.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <functional>
#include <map>
#include <vector>

#include "support/dialog_support.h"
#include "support/screen_support.h"
#include "ui/Canvas.h"
#include "ui/Control.h"
#include "ui/Controls.h"
#include "ui/Gdi.h"
#include "ui/Toolkit.h"
#include "ui/Window.h"
#include "utility/ustring.h"

namespace qxtest {

namespace {

// A control's place on the screen's capture of the box.
struct Shot {
    std::vector<DWORD> pixels;
    RECT area;  // on the screen
    DWORD at(int x, int y) const {  // client coordinates of the box
        const int width = area.right - area.left;
        return pixels[static_cast<size_t>(y) * width + x];
    }
};

int channelDistance(DWORD a, DWORD b) {
    int most = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        most = std::max(most, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
    }
    return most;
}

// Pixels of the text colour (within 0x40 in each channel) in a rectangle of a picture: count and bounds.
struct Ink {
    int count = 0;
    RECT bounds = {LONG_MAX, LONG_MAX, LONG_MIN, LONG_MIN};
    int width() const { return count > 0 ? bounds.right - bounds.left : 0; }
    int height() const { return count > 0 ? bounds.bottom - bounds.top : 0; }
};

Ink inkOf(const std::function<DWORD(int, int)>& pixel, const RECT& area, DWORD color) {
    Ink ink;
    for (int y = area.top; y < area.bottom; ++y) {
        for (int x = area.left; x < area.right; ++x) {
            if (channelDistance(pixel(x, y), color) > 0x40) continue;
            ++ink.count;
            ink.bounds = {std::min<LONG>(ink.bounds.left, x), std::min<LONG>(ink.bounds.top, y),
                          std::max<LONG>(ink.bounds.right, x + 1), std::max<LONG>(ink.bounds.bottom, y + 1)};
        }
    }
    return ink;
}

// The text of one control: its face has every glyph, it fits its control by measure, and on the screen
// it left as much ink, as wide and as tall, as the same text drawn by itself with room all round
// (on the ground colour of its control), so nothing of it was cut away.
void checkText(ui::Window& box, ui::Control& control, const Shot& shot, const std::string& where) {
    const std::string what = where + " " + utility::toUtf8(control.name()) + " \"" + utility::toUtf8(control.text()) + "\"";
    ui::MemoryDC dc;
    ui::SelectScope font(dc.get(), box.font(control.font(), false));
    const std::wstring& text = control.text();
    std::vector<WORD> glyphs(text.size());
    ASSERT_EQ(::GetGlyphIndicesW(dc.get(), text.c_str(), static_cast<int>(text.size()), glyphs.data(),
                                 GGI_MARK_NONEXISTING_GLYPHS),
              text.size())
        << what;
    for (size_t i = 0; i < glyphs.size(); ++i) {
        if (text[i] == L'\r' || text[i] == L'\n') continue;  // line breaks are drawn as breaks, not glyphs
        EXPECT_NE(glyphs[i], 0xFFFF) << what << " character " << i;
    }

    auto* label = dynamic_cast<ui::Label*>(&control);
    ASSERT_NE(label, nullptr) << what;
    const RECT pad = ui::Toolkit::scaled(control.textPadding());
    const RECT& r = control.rect();
    const RECT area = {r.left + pad.left, r.top + pad.top, r.right - pad.right, r.bottom - pad.bottom};
    const int areaWidth = area.right - area.left;
    const SIZE measured = label->measureText(areaWidth);
    EXPECT_LE(measured.cx, areaWidth) << what << " is wider than its control";
    EXPECT_LE(measured.cy, area.bottom - area.top) << what << " is taller than its control";

    // The ground: the commonest colour of the text area that is not the text's.
    const DWORD color = control.textColor() & 0xFFFFFF;
    std::map<DWORD, int> counts;
    for (int y = area.top; y < area.bottom; ++y) {
        for (int x = area.left; x < area.right; ++x) {
            if (channelDistance(shot.at(x, y), color) > 0x40) ++counts[shot.at(x, y)];
        }
    }
    ASSERT_FALSE(counts.empty()) << what;
    const DWORD ground = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                             return a.second < b.second;
                         })->first;

    // The reference: the same lines (same wrapping width) with a margin of 20 units all round.
    const int margin = ui::Toolkit::scaled(20);
    ui::TextStyle style = control.textStyle(control.textColor());
    style.align = ui::Align::Near;
    style.valign = ui::Align::Near;
    const int lineWidth = style.wrap ? areaWidth : measured.cx;
    ui::Canvas reference;
    ASSERT_TRUE(reference.resize(lineWidth + 2 * margin, measured.cy + 2 * margin));
    reference.clear();
    reference.fill({0, 0, reference.width(), reference.height()}, 0xFF000000 | ground);
    reference.drawText(text, {margin, margin, margin + lineWidth, margin + measured.cy + margin}, style);
    const Ink expected = inkOf([&](int x, int y) { return reference.pixel(x, y) & 0xFFFFFF; },
                               {0, 0, reference.width(), reference.height()}, color);
    const Ink drawn = inkOf([&](int x, int y) { return shot.at(x, y); }, area, color);

    const float scale = ui::Toolkit::scale();
    ASSERT_GT(expected.count, static_cast<int>(15 * scale * scale)) << what << ": the reference has no text";
    EXPECT_GE(drawn.count, expected.count * 9 / 10) << what << ": text missing";
    EXPECT_GE(drawn.width(), expected.width() - 1) << what << ": cut at a side";
    EXPECT_GE(drawn.height(), expected.height() - 1) << what << ": cut at the top or bottom";
}

}  // namespace

void checkBoxOnScreen(ui::Window& box, const std::string& label, const std::wstring& fileName) {
    SCOPED_TRACE(label);
    Shot shot;
    ::GetWindowRect(box.hwnd(), &shot.area);
    EXPECT_GE(shot.area.left, 0);
    EXPECT_GE(shot.area.top, 0);
    EXPECT_LE(shot.area.right, ::GetSystemMetrics(SM_CXSCREEN));
    EXPECT_LE(shot.area.bottom, ::GetSystemMetrics(SM_CYSCREEN));
    shot.pixels = captureScreen(shot.area);
    const int width = shot.area.right - shot.area.left, height = shot.area.bottom - shot.area.top;
    ASSERT_EQ(shot.pixels.size(), static_cast<size_t>(width) * height);
    EXPECT_TRUE(saveImage(shot.pixels, width, height, screenshotFolder() + fileName));

    // The panel is whole: title row at its top, content colour down to its bottom, shadow beyond.
    ui::Control* root = box.findControl(L"rootLayout");
    ASSERT_NE(root, nullptr);
    const RECT& panel = root->rect();
    const int in = ui::Toolkit::scaled(6);
    EXPECT_LE(panel.bottom, height);
    EXPECT_EQ(shot.at(panel.right - in, panel.top + in), 0x36363Du);
    EXPECT_EQ(shot.at(panel.left + in, panel.bottom - in), 0x28282Eu);
    EXPECT_NE(shot.at(panel.left + in, panel.bottom + ui::Toolkit::scaled(2)), 0x28282Eu);
    for (ui::Control* control : allControls(box)) {
        if (!control->isShown() || control->text().empty()) continue;
        checkText(box, *control, shot, label);
    }
}

}  // namespace qxtest
