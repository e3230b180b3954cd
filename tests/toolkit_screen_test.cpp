// Windows built from a layout, as they appear on the X display: positions at each interface scale
// (checked by reading the screen's pixels; screenshots are kept in <test folder>\screenshots), and
// notify events driven by real X input.
//
// X input: the tests run inside Wine, and Wine starts a Linux program given to CreateProcess by its
// Z: path, so xdotool (Z:\usr\bin\xdotool) moves and clicks on the Xvfb display the test runs on;
// Wine's X11 driver turns that into ordinary window messages. Its exit code is not passed back
// through Wine, so the tests wait for the effect instead.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/screen_support.h"
#include "support/skin_support.h"
#include "support/test_support.h"
#include "ui/Canvas.h"
#include "ui/Controls.h"
#include "ui/Gdi.h"
#include "ui/Toolkit.h"
#include "ui/Window.h"
#include "utility/ustring.h"

namespace {

const wchar_t kLayout[] = LR"(<?xml version="1.0" encoding="utf-8"?>
<Window size="300,200" caption="0,0,0,40">
  <Font id="0" name="微软雅黑" size="12" default="true"/>
  <Font id="1" name="微软雅黑" size="14"/>
  <Font id="3" name="微软雅黑" size="18"/>
  <Font id="4" name="微软雅黑" size="20"/>
  <Font id="6" name="微软雅黑" size="24"/>
  <Font id="7" name="微软雅黑" size="28"/>
  <VerticalLayout bkcolor="#FF102030">
    <HorizontalLayout height="40" bkcolor="#FF204060">
      <Control width="50" bkcolor="#FFFF0000"/>
      <Label name="title" font="1" textcolor="#FFFFFFFF" padding="10,0,0,0" text="@prompt"/>
      <Button name="clickbtn" width="60" font="0" bkcolor="#FF00C000" hotbkcolor="#FF00E000" textcolor="#FFFFFFFF" text="按钮"/>
    </HorizontalLayout>
    <Control height="20" padding="10,5,10,5" bkcolor="#FF0000FF"/>
    <Container>
      <Control float="true" pos="20,10,80,50" bkcolor="#FFFFFF00"/>
      <Control float="true" pos="220,10,280,42" bkimage="file='common9/btn_sure_normal.png' corner='6,6,6,6'"/>
      <Option name="opt" float="true" pos="100,10,200,30" font="0" align="left" textpadding="22,0,0,0" textcolor="#FFFFFFFF" normalimage="file='common/check_normal.png' dest='0,2,16,18'" selectedimage="file='common/check_selected.png' dest='0,2,16,18'" text="选项"/>
      <Edit name="edit" float="true" pos="100,40,200,60" font="0" textpadding="4,0,4,0" bkcolor="#FFFFFFFF" textcolor="#FF000000" text="C:\Games"/>
      <Label name="label" float="true" pos="20,60,280,120" font="1" textcolor="#FFFFFFFF" showhtml="true" multiline="true" text="中文标签 &lt;c #FF8080&gt;红色&lt;/c&gt;&lt;n&gt;&lt;b&gt;粗体&lt;/b&gt; Text"/>
    </Container>
  </VerticalLayout>
</Window>)";

// Where the layout puts things, in layout units: the test window's own map.
const POINT kButton = {270, 20}, kOption = {150, 90}, kEdit = {150, 120}, kYellow = {50, 100}, kTitle = {200, 20};

class TestWindow : public ui::Window {
public:
    std::wstring GetWindowClassName() const override { return L"QXToolkitTestWindow"; }
    void Notify(ui::NotifyEvent& event) override {
        events.push_back(event.type + L":" + event.name);
        ui::Window::Notify(event);
    }
    bool saw(const std::wstring& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }
    std::vector<std::wstring> events;
};

// A top-most window of the test layout at (left, top) on the screen, shown and painted.
bool openTestWindow(TestWindow& window, int left, int top) {
    if (!qxtest::openProductSkin()) return false;
    if (!window.create(nullptr, L"toolkit test", WS_POPUP, WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kLayout)) return false;
    SIZE size = window.layoutSize();
    ::SetWindowPos(window.hwnd(), HWND_TOPMOST, left, top, ui::Toolkit::scaled(size.cx), ui::Toolkit::scaled(size.cy),
                   SWP_SHOWWINDOW);
    qxtest::pumpWithFilter([] { return false; }, 300);
    window.paintNow();
    qxtest::pumpWithFilter([] { return false; }, 200);
    return true;
}

// A click at a layout point of the window.
bool clickAt(const TestWindow& window, POINT units) {
    RECT placed = {};
    ::GetWindowRect(window.hwnd(), &placed);
    return qxtest::clickScreen({placed.left + ui::Toolkit::scaled(units.x), placed.top + ui::Toolkit::scaled(units.y)});
}

TEST(ToolkitScreen, ControlsAppearAtTheLayoutPositionsAtEachScale) {
    ASSERT_TRUE(qxtest::parkPointer());  // no hover colours in the pictures
    for (float factor : {1.0f, 1.5f, 2.0f}) {
        qxtest::ScopedScale scale(factor);
        TestWindow window;
        const int left = 20, top = 20;
        ASSERT_TRUE(openTestWindow(window, left, top));
        const int width = ui::Toolkit::scaled(300), height = ui::Toolkit::scaled(200);
        std::vector<DWORD> pixels = qxtest::captureScreen({left, top, left + width, top + height});
        ASSERT_EQ(pixels.size(), static_cast<size_t>(width) * height);
        wchar_t name[64];
        swprintf(name, 64, L"toolkit_layout_scale_%.1f.png", factor);
        EXPECT_TRUE(qxtest::saveImage(pixels, width, height, qxtest::screenshotFolder() + name));
        auto at = [&](int x, int y) {
            return pixels[static_cast<size_t>(std::lround(y * factor)) * width + std::lround(x * factor)];
        };
        struct Point {
            int x, y;
            DWORD rgb;
            const char* what;
        };
        const Point points[] = {
            {25, 20, 0xFF0000, "fixed-width cell of the title row"},
            {200, 3, 0x204060, "title row behind the label"},
            {245, 3, 0x00C000, "button at the right end of the row"},
            {150, 55, 0x0000FF, "strip inside its padding"},
            {5, 55, 0x102030, "padding shows the background"},
            {50, 100, 0xFFFF00, "floating control"},
            {195, 120, 0xFFFFFF, "edit box"},
            {295, 195, 0x102030, "bottom right corner"},
        };
        for (const Point& p : points) EXPECT_EQ(at(p.x, p.y), p.rgb) << factor << ": " << p.what;
        // The skin's blue button face, drawn stretched with its corners.
        DWORD face = at(250, 96);
        EXPECT_GT(face & 0xFF, ((face >> 16) & 0xFF) + 60) << std::hex << face;
        // Text was drawn into the label, and in the font the index names after the scale's offset.
        int ink = 0;
        for (int y = 131; y < 190; ++y) {
            for (int x = 21; x < 280; ++x) ink += at(x, y) != 0x102030;
        }
        EXPECT_GT(ink, 100) << factor;
        LOGFONTW font = {};
        ::GetObjectW(window.font(1, false), sizeof(font), &font);
        EXPECT_EQ(-font.lfHeight, factor >= 2.0f ? 28 : factor > 1.0f ? 20 : 14) << factor;
        // The skin's face has Chinese glyphs (under Wine through the prefix's font mapping).
        ui::MemoryDC dc;
        ui::SelectScope select(dc.get(), window.font(1, false));
        WORD glyphs[2] = {};
        ASSERT_EQ(::GetGlyphIndicesW(dc.get(), L"中文", 2, glyphs, GGI_MARK_NONEXISTING_GLYPHS), 2u);
        EXPECT_NE(glyphs[0], 0xFFFF);
        EXPECT_NE(glyphs[1], 0xFFFF);
    }
}

class SkinWindow : public ui::Window {
public:
    explicit SkinWindow(std::wstring layout) : m_layout(std::move(layout)) {}
    std::wstring GetWindowClassName() const override { return L"QXToolkitSkinWindow"; }
    std::wstring GetSkinFile() const override { return m_layout; }

private:
    std::wstring m_layout;
};

// The skin's main window and a layered message box as they appear (screenshots for a person to look
// at), the box drawn with its shadow.
TEST(ToolkitScreen, SkinWindowsDrawTheirLayouts) {
    ASSERT_TRUE(qxtest::openProductSkin());
    ASSERT_TRUE(qxtest::parkPointer());
    SkinWindow main(L"mainframe.xml");
    ASSERT_TRUE(main.create(nullptr, L"main", WS_POPUP, WS_EX_TOPMOST | WS_EX_TOOLWINDOW));
    main.findControl(L"protocoleLayout")->setVisible(true);
    main.findControl(L"installnowbtn")->setVisible(true);
    main.findControl(L"preReadyLabel")->setVisible(false);
    ::SetWindowPos(main.hwnd(), HWND_TOPMOST, 10, 10, 640, 400, SWP_SHOWWINDOW);
    qxtest::pumpWithFilter([] { return false; }, 300);
    main.paintNow();
    std::vector<DWORD> shot = qxtest::captureScreen({10, 10, 650, 410});
    ASSERT_EQ(shot.size(), 640u * 400u);
    EXPECT_TRUE(qxtest::saveImage(shot, 640, 400, qxtest::screenshotFolder() + L"skin_mainframe.png"));
    DWORD button = shot[255 * 640 + 320];  // the install button's face
    EXPECT_GT(button & 0xFF, ((button >> 16) & 0xFF) + 40) << std::hex << button;
    EXPECT_EQ(shot[373 * 640 + 48], 0x6666FFu) << std::hex << shot[373 * 640 + 48];  // the selected licence option

    // Wine leaves a layered window blank while any of it is off the screen: this one fits.
    const RECT boxArea = {560, 440, 560 + 436, 440 + 220};
    qxtest::LogCapture log;
    SkinWindow box(L"common/xml_messagebox_noicon.xml");
    ASSERT_TRUE(box.create(nullptr, L"box", WS_POPUP, WS_EX_TOPMOST | WS_EX_TOOLWINDOW));
    box.findControl(L"descriptlabel")->setText(L"检测到未开启VT，将无法运行青槐 9<n>推荐使用<b>青槐 5</b>，无需开启VT");
    ::SetWindowPos(box.hwnd(), HWND_TOPMOST, boxArea.left, boxArea.top, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
    box.show(true, false);
    qxtest::pumpWithFilter([] { return false; }, 500);
    std::vector<DWORD> boxShot = qxtest::captureScreen(boxArea);
    ASSERT_EQ(boxShot.size(), 436u * 220u);
    EXPECT_TRUE(qxtest::saveImage(boxShot, 436, 220, qxtest::screenshotFolder() + L"skin_messagebox.png"));
    EXPECT_EQ(boxShot[30 * 436 + 300], 0x36363Du) << "title row";
    EXPECT_EQ(boxShot[150 * 436 + 30], 0x28282Eu) << "content panel";
    // The layered picture: clear at the corner, the shadow partly transparent (Xvfb has no compositor
    // to show that, so it is read from the window's own frame).
    EXPECT_EQ(box.canvas().pixel(1, 1), 0u);
    DWORD shadow = box.canvas().pixel(10, 110) >> 24;
    EXPECT_GT(shadow, 0u);
    EXPECT_LT(shadow, 255u);
    EXPECT_TRUE(log.lines().empty()) << utility::toUtf8(log.lines().front());
}

TEST(ToolkitScreen, RealInputRaisesNotifyEventsByControlName) {
    TestWindow window;
    ASSERT_TRUE(openTestWindow(window, 200, 150));
    ASSERT_TRUE(clickAt(window, kButton));
    EXPECT_TRUE(qxtest::pumpWithFilter([&] { return window.saw(L"click:clickbtn"); }));

    auto* option = window.find<ui::Option>(L"opt");
    ASSERT_NE(option, nullptr);
    ASSERT_FALSE(option->isSelected());
    ASSERT_TRUE(clickAt(window, kOption));
    EXPECT_TRUE(qxtest::pumpWithFilter([&] { return window.saw(L"click:opt"); }));
    EXPECT_TRUE(option->isSelected());
    EXPECT_TRUE(window.saw(L"selectchanged:opt"));

    ASSERT_TRUE(clickAt(window, kEdit));
    EXPECT_TRUE(qxtest::pumpWithFilter([&] { return window.saw(L"setfocus:edit"); }));
    EXPECT_FALSE(window.saw(L"killfocus:edit"));
    ASSERT_TRUE(clickAt(window, kYellow));
    EXPECT_TRUE(qxtest::pumpWithFilter([&] { return window.saw(L"killfocus:edit"); }));

    // Events are delivered to the handlers registered for their type and control name.
    int clicks = 0;
    window.onNotify(L"click", L"clickbtn", [&](ui::NotifyEvent&) { ++clicks; });
    window.onNotify(L"click", L"other", [&](ui::NotifyEvent&) { clicks += 100; });
    ASSERT_TRUE(clickAt(window, kButton));
    EXPECT_TRUE(qxtest::pumpWithFilter([&] { return clicks > 0; }));
    EXPECT_EQ(clicks, 1);
}

TEST(ToolkitScreen, LoopFilterEndsEditingOnEnter) {
    TestWindow window;
    ASSERT_TRUE(openTestWindow(window, 200, 150));
    ASSERT_TRUE(clickAt(window, kEdit));
    ASSERT_TRUE(qxtest::pumpWithFilter([&] { return window.saw(L"setfocus:edit"); }));
    auto* edit = window.find<ui::Edit>(L"edit");
    ASSERT_NE(edit, nullptr);
    ASSERT_EQ(::GetFocus(), edit->handle());
    ASSERT_TRUE(qxtest::xdotool(L"key End type X"));
    ASSERT_TRUE(qxtest::pumpWithFilter([&] { return edit->text() == L"C:\\GamesX"; }));
    ASSERT_TRUE(qxtest::xdotool(L"key Return"));
    EXPECT_TRUE(qxtest::pumpWithFilter([&] { return window.saw(L"killfocus:edit"); }));
    EXPECT_EQ(edit->text(), L"C:\\GamesX");  // Enter reached the filter, not the edit box
}

TEST(ToolkitScreen, CaptionDragsTheWindowExceptOverControls) {
    TestWindow window;
    ASSERT_TRUE(openTestWindow(window, 200, 150));
    auto hitTest = [&](POINT units) {
        return ::SendMessageW(window.hwnd(), WM_NCHITTEST, 0,
                              MAKELPARAM(200 + ui::Toolkit::scaled(units.x), 150 + ui::Toolkit::scaled(units.y)));
    };
    EXPECT_EQ(hitTest(kTitle), HTCAPTION);
    EXPECT_EQ(hitTest(kButton), HTCLIENT);
    EXPECT_EQ(hitTest(kYellow), HTCLIENT);  // below the caption rows
    ASSERT_TRUE(qxtest::xdotool(L"mousemove 400 170 mousedown 1 mousemove 420 190 mousemove 440 210 mouseup 1"));
    EXPECT_TRUE(qxtest::pumpWithFilter([&] {
        RECT placed = {};
        ::GetWindowRect(window.hwnd(), &placed);
        return placed.left == 240 && placed.top == 190;
    }));
}

}  // namespace
