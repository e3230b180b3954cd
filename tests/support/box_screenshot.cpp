// Checks of a box's screenshot: the panel's colours at its corners, and every text compared with the same
// text drawn alone by GDI with room all round.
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
#include "ui/RichText.h"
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

std::vector<ui::TextRun> plainRuns(const std::wstring& text, DWORD color) {
    ui::TextRun run;
    run.text = text;
    run.color = color;
    return {run};
}

// One paragraph of a text (ended by a line break run or a line feed) as pieces of one colour and weight.
struct Piece {
    std::wstring text;
    DWORD color;
    bool bold;
};
using Paragraph = std::vector<Piece>;

std::vector<Paragraph> paragraphsOf(const std::vector<ui::TextRun>& runs) {
    std::vector<Paragraph> paragraphs(1);
    for (const ui::TextRun& run : runs) {
        if (run.lineBreak) {
            paragraphs.emplace_back();
            continue;
        }
        for (size_t start = 0;;) {
            const size_t feed = run.text.find(L'\n', start);
            std::wstring text = run.text.substr(start, feed == std::wstring::npos ? std::wstring::npos : feed - start);
            if (!text.empty() && text.back() == L'\r') text.pop_back();
            if (!text.empty()) paragraphs.back().push_back({text, run.color, run.bold});
            if (feed == std::wstring::npos) break;
            paragraphs.emplace_back();
            start = feed + 1;
        }
    }
    return paragraphs;
}

// How GDI wraps the text at the width: the length of each line, found with DrawTextW's own measure.
std::vector<size_t> gdiLineLengths(HDC dc, const std::wstring& text, int width, int lineHeight) {
    std::vector<size_t> lengths;
    const UINT measure = DT_CALCRECT | DT_LEFT | DT_TOP | DT_NOPREFIX | DT_WORDBREAK | DT_EDITCONTROL;
    size_t start = 0;
    while (start < text.size()) {
        // The longest rest of the text that GDI still draws as one line.
        size_t low = 1, high = text.size() - start;
        while (low < high) {
            const size_t middle = (low + high + 1) / 2;
            RECT r = {0, 0, width, 0};
            ::DrawTextW(dc, text.c_str() + start, static_cast<int>(middle), &r, measure);
            if (r.bottom <= lineHeight) {
                low = middle;
            } else {
                high = middle - 1;
            }
        }
        lengths.push_back(low);
        start += low;
    }
    return lengths;
}

COLORREF gdiColor(DWORD rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// Draws the runs with GDI alone in the box's fonts into a picture of the given size on the ground colour:
// one paragraph below the other, each piece by DrawTextW in its colour and weight where it falls on its
// line; a paragraph too wide for the width is wrapped where DrawTextW wraps it when wrap is set. False for
// a paragraph that mixes weights and needs wrapping, which GDI cannot measure as one text.
bool drawWithGdi(const std::vector<ui::TextRun>& runs, ui::Window& box, int fontIndex, bool wrap, int width,
                 int margin, DWORD ground, int pictureWidth, int pictureHeight, std::vector<DWORD>& pixels) {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = pictureWidth;
    info.bmiHeader.biHeight = -pictureHeight;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    ui::GdiObject<HBITMAP> bitmap(::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    ui::MemoryDC dc;
    if (!bitmap || bits == nullptr || dc.get() == nullptr) return false;
    {
        ui::SelectScope selected(dc.get(), bitmap.get());
        ui::SelectScope normal(dc.get(), box.font(fontIndex, false));
        ui::GdiObject<HBRUSH> brush(::CreateSolidBrush(gdiColor(ground)));
        RECT all = {0, 0, pictureWidth, pictureHeight};
        ::FillRect(dc.get(), &all, brush.get());
        ::SetBkMode(dc.get(), TRANSPARENT);
        TEXTMETRICW metrics = {};
        ::GetTextMetricsW(dc.get(), &metrics);
        const auto extent = [&](const std::wstring& text, size_t first, size_t count, bool bold) {
            ui::SelectScope font(dc.get(), box.font(fontIndex, bold));
            SIZE size = {};
            ::GetTextExtentPoint32W(dc.get(), text.c_str() + first, static_cast<int>(count), &size);
            return size.cx;
        };
        int top = margin;
        for (const Paragraph& paragraph : paragraphsOf(runs)) {
            std::wstring text;
            bool mixed = false;
            int total = 0;
            for (const Piece& piece : paragraph) {
                text += piece.text;
                mixed = mixed || piece.bold != paragraph.front().bold;
                total += extent(piece.text, 0, piece.text.size(), piece.bold);
            }
            std::vector<size_t> lines{text.size()};
            if (wrap && total > width) {
                if (mixed) return false;
                ui::SelectScope font(dc.get(), box.font(fontIndex, paragraph.front().bold));
                lines = gdiLineLengths(dc.get(), text, width, metrics.tmHeight);
            }
            size_t lineStart = 0;
            for (size_t length : lines) {
                // Each piece of the line where it falls: after what the line holds before it.
                int x = margin;
                size_t at = 0;
                for (const Piece& piece : paragraph) {
                    const size_t first = std::max(at, lineStart), last = std::min(at + piece.text.size(), lineStart + length);
                    if (first < last) {
                        ui::SelectScope font(dc.get(), box.font(fontIndex, piece.bold));
                        RECT place = {x, top, pictureWidth, top + metrics.tmHeight};
                        ::SetTextColor(dc.get(), gdiColor(piece.color & 0xFFFFFF));
                        ::DrawTextW(dc.get(), text.c_str() + first, static_cast<int>(last - first), &place,
                                    DT_LEFT | DT_TOP | DT_NOPREFIX | DT_NOCLIP | DT_SINGLELINE);
                        x += extent(text, first, last - first, piece.bold);
                    }
                    at += piece.text.size();
                }
                lineStart += length;
                top += metrics.tmHeight;
            }
        }
        ::GdiFlush();
    }
    const DWORD* rows = static_cast<const DWORD*>(bits);
    pixels.assign(rows, rows + static_cast<size_t>(pictureWidth) * pictureHeight);
    for (DWORD& pixel : pixels) pixel &= 0xFFFFFF;
    return true;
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

    // The reference: the same text (same wrapping width) with a margin of 20 units all round, drawn by
    // GDI itself rather than by the toolkit's canvas, so that glyphs the canvas loses are missed.
    const int margin = ui::Toolkit::scaled(20);
    const ui::TextStyle style = control.textStyle(control.textColor());
    const int lineWidth = style.wrap ? areaWidth : measured.cx;
    std::vector<DWORD> reference;
    const int referenceWidth = lineWidth + 2 * margin, referenceHeight = measured.cy + 2 * margin;
    ASSERT_TRUE(drawWithGdi(style.markup ? ui::parseMarkup(text, style.color) : plainRuns(text, style.color), box,
                            control.font(), style.wrap, lineWidth, margin, ground, referenceWidth, referenceHeight,
                            reference))
        << what << ": the reference wraps no paragraph that mixes weights";
    const Ink expected = inkOf([&](int x, int y) { return reference[static_cast<size_t>(y) * referenceWidth + x]; },
                               {0, 0, referenceWidth, referenceHeight}, color);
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
