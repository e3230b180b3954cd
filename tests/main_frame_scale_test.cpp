// The main window at 1.0, 1.5 and 2.0: on every page each text fits its control and no two texts
// overlap, with the longest texts the pages show; screenshots of each page are kept.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "model/WJDownloaderModel.h"
#include "support/dialog_support.h"
#include "support/screen_support.h"
#include "support/skin_support.h"
#include "support/test_support.h"
#include "ui/Canvas.h"
#include "ui/Control.h"
#include "ui/Controls.h"
#include "ui/MainFrameTexts.h"
#include "ui/Toolkit.h"
#include "ui/WJDownloaderMainFrame.h"
#include "utility/UiTaskDispatcher.h"
#include "utility/ustring.h"

namespace {

constexpr int64_t kMiB = 1024 * 1024;

// Whether the control and every container above it are shown (a tab layout shows its current page only).
bool shown(const ui::Control& control) {
    const ui::Control* item = &control;
    for (const ui::Container* parent = control.parent(); parent != nullptr; parent = parent->parent()) {
        if (!item->isVisible() || !parent->childShown(item)) return false;
        item = parent;
    }
    return item->isVisible();
}

struct DrawnText {
    std::string name;
    RECT area;  // where its text lands
    bool fits;
};

// Where each shown text is drawn, from its measured size, padding and alignment (one line each).
std::vector<DrawnText> drawnTexts(const ui::Window& window) {
    std::vector<DrawnText> texts;
    for (ui::Control* control : qxtest::allControls(window)) {
        auto* label = dynamic_cast<ui::Label*>(control);
        if (label == nullptr || label->text().empty() || !shown(*label)) continue;
        const RECT padding = ui::Toolkit::scaled(label->textPadding());
        const RECT& r = label->rect();
        const RECT inner = {r.left + padding.left, r.top + padding.top, r.right - padding.right, r.bottom - padding.bottom};
        const SIZE size = label->measureText();
        LONG left = inner.left;
        if (label->align() == ui::Align::Center) left = inner.left + (inner.right - inner.left - size.cx) / 2;
        if (label->align() == ui::Align::Far) left = inner.right - size.cx;
        const LONG top = inner.top + (inner.bottom - inner.top - size.cy) / 2;
        const bool fits = size.cx <= inner.right - inner.left && size.cy <= inner.bottom - inner.top + 1;
        texts.push_back({utility::toUtf8(label->name().empty() ? label->text() : label->name()),
                         {left, top, left + size.cx, top + size.cy}, fits});
    }
    return texts;
}

// The page's faults: texts cut by their control or the window, and texts drawn over each other.
std::vector<std::string> layoutFaults(const ui::Window& window) {
    std::vector<std::string> faults;
    RECT client = {};
    ::GetClientRect(window.hwnd(), &client);
    const std::vector<DrawnText> texts = drawnTexts(window);
    for (size_t i = 0; i < texts.size(); ++i) {
        const DrawnText& a = texts[i];
        RECT inside = {};
        if (!a.fits) faults.push_back(a.name + " is cut by its control");
        if (!::IntersectRect(&inside, &a.area, &client) || !::EqualRect(&inside, &a.area)) {
            faults.push_back(a.name + " leaves the window");
        }
        for (size_t j = i + 1; j < texts.size(); ++j) {
            RECT both = {};
            if (::IntersectRect(&both, &a.area, &texts[j].area)) faults.push_back(a.name + " overlaps " + texts[j].name);
        }
    }
    return faults;
}

class MainFrameScale : public ::testing::TestWithParam<float> {
protected:
    void SetUp() override {
        ASSERT_TRUE(qxtest::openProductSkin());
        ASSERT_NE(UiTaskDispatcher::create(), nullptr);
        ASSERT_TRUE(qxtest::parkPointer());
        const float scale = GetParam();
        ui::Toolkit::setScale(scale, scale >= 2.0f ? 6 : scale > 1.0f ? 3 : 0);
        model().setConnectionTest([] { return true; });
        PlayerConfig config;
        config.version = L"0900020302";
        config.displayVersion = L"9.2.3.2";
        model().setPlayerConfig(config);
        model().installPath = L"C:\\Program Files (x86)\\tolmira\\QXPlayer9 long folder name\\";
        m_frame = new WJDownloaderMainFrame(model());
        ASSERT_TRUE(m_frame->createMainFrame(WS_POPUP | WS_CLIPCHILDREN | WS_CLIPSIBLINGS));
        m_window = m_frame->hwnd();
        m_frame->showAndActivate();
        m_frame->onVTStatus(true, L"", L"");
        // An emulator that another test of the run left running makes the window ask about it first, and a
        // loaded machine can be slow to answer: the box is closed and the answer that none runs given, as
        // this test is about the layout (the start-up check has tests of its own).
        qxtest::pumpDialogs([this] {
            return control(L"installnowbtn")->isVisible() || !qxtest::threadWindows(L"MessageBoxWindow").empty();
        }, 30000);
        if (!control(L"installnowbtn")->isVisible()) {
            for (HWND box : qxtest::threadWindows(L"MessageBoxWindow")) ::DestroyWindow(box);
            model().onPlayerRunningChecked(false);
        }
        ASSERT_TRUE(control(L"installnowbtn")->isVisible());
    }
    void TearDown() override {
        model().clear();
        if (::IsWindow(m_window)) ::DestroyWindow(m_window);
        qxtest::destroyDialogs();
        qxtest::pumpDialogs([] { return false; }, 200);
        ui::Toolkit::setScale(1.0f, 0);
    }
    static WJDownloaderModel& model() { return WJDownloaderModel::instance(); }
    ui::Control* control(const wchar_t* name) const {
        ui::Control* found = m_frame->findControl(name);
        EXPECT_NE(found, nullptr) << utility::toUtf8(name);
        return found;
    }
    // The toolkit is told of the click: this test is about the layout at each scale, and a real click on
    // the section button has its own screen test. At 2.0 the window is taller than the test's screen
    // anyway, and right after other screen tests the X server was seen to lose a first real click.
    bool press(const wchar_t* name) {
        ui::Control* button = control(name);
        if (button == nullptr) return false;
        m_frame->sendNotify(button, L"click");
        return true;
    }
    void selectPage(int page) {
        ASSERT_TRUE(m_frame->find<ui::Container>(L"maintab")->selectItem(page));
    }
    // Lays the page out, keeps a screenshot of it and returns its faults.
    std::vector<std::string> check(const char* page) {
        m_frame->relayout();
        qxtest::pumpDialogs([] { return false; }, 300);
        // From the window's own drawing: at 2.0 the window is larger than the test's screen.
        m_frame->paintNow();
        const ui::Canvas& canvas = m_frame->canvas();
        std::vector<DWORD> pixels;
        pixels.reserve(static_cast<size_t>(canvas.width()) * canvas.height());
        for (int y = 0; y < canvas.height(); ++y) {
            for (int x = 0; x < canvas.width(); ++x) pixels.push_back(canvas.pixel(x, y) & 0xFFFFFF);
        }
        const std::wstring file = qxtest::screenshotFolder() + L"main_" + utility::fromUtf8(page) + L"_" +
                                  std::to_wstring(static_cast<int>(GetParam() * 10)) + L".png";
        qxtest::saveImage(pixels, canvas.width(), canvas.height(), file);
        return layoutFaults(*m_frame);
    }

    WJDownloaderMainFrame* m_frame = nullptr;
    HWND m_window = nullptr;
};

TEST_P(MainFrameScale, EveryPageKeepsItsTextsWholeAndApart) {
    EXPECT_EQ(check("first"), std::vector<std::string>{});

    ASSERT_TRUE(press(L"userdefinitionBtn"));
    ASSERT_TRUE(qxtest::pumpDialogs([this] { return shown(*control(L"backBtn")); }, 5000));
    RECT frame = {};
    ::GetWindowRect(m_window, &frame);
    EXPECT_EQ(frame.bottom - frame.top, ui::Toolkit::scaled(444));
    EXPECT_EQ(check("section"), std::vector<std::string>{});
    ASSERT_TRUE(press(L"backBtn"));
    ASSERT_TRUE(qxtest::pumpDialogs([this] { return shown(*control(L"userdefinitionBtn")); }, 5000));
    ::GetWindowRect(m_window, &frame);
    EXPECT_EQ(frame.bottom - frame.top, ui::Toolkit::scaled(400));

    // The download page with the widest numbers it shows.
    selectPage(1);
    model().onPlayerProgress(99, static_cast<int>(999 * kMiB), static_cast<int>(1000 * kMiB));
    EXPECT_EQ(check("download"), std::vector<std::string>{});

    selectPage(2);
    control(L"apkinstallprogresslabel")->setText(mainframe::gameDownloadStatus(10, 10));
    control(L"apkfilenamelabel")->setText(mainframe::gameSizeText(999 * kMiB, 1000 * kMiB));
    EXPECT_EQ(check("game"), std::vector<std::string>{});

    selectPage(3);
    EXPECT_EQ(check("finished"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Scales, MainFrameScale, ::testing::Values(1.0f, 1.5f, 2.0f),
                         [](const ::testing::TestParamInfo<float>& info) {
                             return "x" + std::to_string(static_cast<int>(info.param * 10));
                         });

}  // namespace
