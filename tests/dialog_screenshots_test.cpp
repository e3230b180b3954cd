// Every dialog box as it appears on the X display at interface scale 1.0 and 2.0: a screenshot of each
// is kept in <test folder>\screenshots, and the pixels show each text drawn in a face that has its
// Chinese glyphs, nothing cut at the edges of its control, and the box's panel whole inside the screen.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "model/WJDownloaderModel.h"
#include "support/dialog_support.h"
#include "support/screen_support.h"
#include "support/skin_support.h"
#include "ui/Canvas.h"
#include "ui/Controls.h"
#include "ui/DialogWindow.h"
#include "ui/DownloaderBox.h"
#include "ui/DownloaderErrorBox.h"
#include "ui/Gdi.h"
#include "ui/MessageBoxBuilders.h"
#include "ui/MessageBoxWindow.h"
#include "ui/QXTo32PlayerFrame.h"
#include "ui/Toolkit.h"
#include "utility/UiTaskDispatcher.h"
#include "utility/ustring.h"

namespace {

using qxtest::pumpDialogs;

struct Box {
    const char* name;
    std::function<ui::Window*(HWND owner)> open;
};

ui::Window* messageBox(msg::IMessageBox* box) { return dynamic_cast<msg::MessageBoxWindow*>(box); }

// A window that its owner creates and opens, and that deletes itself once it has been made.
template <typename T>
ui::Window* openOwned(HWND owner) {
    auto* window = new T();
    if (window->open(owner)) return window;
    delete window;
    return nullptr;
}

const std::vector<Box>& boxes() {
    static const std::vector<Box> all = {
        {"messagebox",
         [](HWND owner) {
             return messageBox(msg::showMessageBox(owner, L"安装失败，请点击“查看帮助”按顺序处理", L"安装错误",
                                                   msg::ButtonInfo{L"查看帮助", nullptr, true}));
         }},
        {"messagebox_two_buttons",
         [](HWND owner) {
             return messageBox(msg::showTwoButtonBox(owner, L"网络连接失败，请检查网络后重试", L"提示",
                                                     msg::ButtonInfo{L"退出", nullptr, false},
                                                     msg::ButtonInfo{L"重试", nullptr, true}));
         }},
        {"messagebox_long_with_option",
         [](HWND owner) {
             msg::IMessageBox* box = msg::showTwoButtonBoxWithClose(
                 owner, L"检测到C盘是机械硬盘，会使模拟器卡顿、加载慢。需要换成更流畅的固态硬盘(D盘)吗？这样安装游戏和下载资源都会更快。",
                 L"安装建议", [] {}, msg::ButtonInfo{L"不，谢谢", nullptr, false},
                 msg::ButtonInfo{L"好的", nullptr, true});
             if (box != nullptr) box->setNoMorePrompt([](bool) {});
             return messageBox(box);
         }},
        {"messagebox_link",
         [](HWND owner) {
             msg::IMessageBox* box = msg::showLinkBox(
                 owner, L"该目录可用空间不足4G，模拟器可能运行异常。<n>请清理空间后重试，或者 <c #6666FF>下载云游戏版本<c>",
                 L"提示", msg::ButtonInfo{L"好的", nullptr, true});
             if (box != nullptr) box->setLink(228, 56, 100, 24, [] {});
             return messageBox(box);
         }},
        {"quitbox", [](HWND owner) -> ui::Window* { return DownloaderBox::show(owner, nullptr, 0); }},
        {"quitbox_downloading", [](HWND owner) -> ui::Window* { return DownloaderBox::show(owner, nullptr, 1); }},
        {"errorbox", &openOwned<DownloaderErrorBox>},
        {"to32player", &openOwned<QXTo32PlayerFrame>},
    };
    return all;
}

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
    for (size_t i = 0; i < glyphs.size(); ++i) EXPECT_NE(glyphs[i], 0xFFFF) << what << " character " << i;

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

class DialogScreenShots : public qxtest::DialogTest {};

TEST_F(DialogScreenShots, EveryBoxIsDrawnWholeAtEachScale) {
    for (float factor : {1.0f, 2.0f}) {
        qxtest::ScopedScale scale(factor);
        m_owner.relayout();
        for (const Box& entry : boxes()) {
            char label[96];
            snprintf(label, sizeof(label), "%s at %.1f", entry.name, factor);
            SCOPED_TRACE(label);
            ui::Window* box = entry.open(owner());
            ASSERT_NE(box, nullptr);
            HWND window = box->hwnd();
            pumpDialogs([] { return false; }, 400);
            Shot shot;
            ::GetWindowRect(window, &shot.area);
            EXPECT_GE(shot.area.left, 0);
            EXPECT_GE(shot.area.top, 0);
            EXPECT_LE(shot.area.right, 1024);
            EXPECT_LE(shot.area.bottom, 768);
            shot.pixels = qxtest::captureScreen(shot.area);
            const int width = shot.area.right - shot.area.left, height = shot.area.bottom - shot.area.top;
            ASSERT_EQ(shot.pixels.size(), static_cast<size_t>(width) * height);
            wchar_t file[96];
            swprintf(file, 96, L"dialog_%hs_scale_%.1f.png", entry.name, factor);
            EXPECT_TRUE(qxtest::saveImage(shot.pixels, width, height, qxtest::screenshotFolder() + file));

            // The panel is whole: title row at its top, content colour down to its bottom, shadow beyond.
            const RECT& panel = box->findControl(L"rootLayout")->rect();
            const int in = ui::Toolkit::scaled(6);
            EXPECT_LE(panel.bottom, height);
            EXPECT_EQ(shot.at(panel.right - in, panel.top + in), 0x36363Du);
            EXPECT_EQ(shot.at(panel.left + in, panel.bottom - in), 0x28282Eu);
            EXPECT_NE(shot.at(panel.left + in, panel.bottom + ui::Toolkit::scaled(2)), 0x28282Eu);
            for (ui::Control* control : qxtest::allControls(*box)) {
                if (!control->isShown() || control->text().empty()) continue;
                checkText(*box, *control, shot, label);
            }
            ::DestroyWindow(window);
            pumpDialogs([] { return false; }, 100);
        }
    }
}

}  // namespace
