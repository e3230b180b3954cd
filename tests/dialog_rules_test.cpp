// The dialog windows' arithmetic and tables: message box heights, icons, the quit box's phases and
// cancel reasons, the 32-bit window's animation, and the image control's resampling and mask.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "ui/DialogRules.h"
#include "ui/PictureOps.h"
#include "utility/ustring.h"

namespace {

// The quotient measured / labelWidth, rounded down, is the number of extra lines, and each adds 20
// pixels: 1019 / 340 gives 2 and a window of 220 + 40 = 260, while 1020 / 340 gives 3 and 280.
// Text exactly as wide as the label already counts as one extra line. A label width of 0 yields no
// lines instead of a division by zero.
TEST(DialogRules, MessageHeightFollowsTheMeasuredWidth) {
    struct Case {
        int measured, labelWidth, lines, window, panel;
    };
    const Case cases[] = {
        {0, 340, 0, 220, 184},    {339, 340, 0, 220, 184},  {340, 340, 1, 240, 204},
        {700, 340, 2, 260, 224},  {1019, 340, 2, 260, 224}, {1020, 340, 3, 280, 244},
        {1400, 680, 2, 260, 224},  // scale 2.0: both in scaled pixels
        {700, 0, 0, 220, 184},
    };
    for (const Case& c : cases) {
        const int lines = ui::extraMessageLines(c.measured, c.labelWidth);
        EXPECT_EQ(lines, c.lines) << c.measured << "/" << c.labelWidth;
        // The panel stays 36 below the window when the form starts at 220, so two extra lines give
        // 260 and 224.
        ui::MessageBoxHeights heights = ui::heightsForMeasuredLines(220, lines);
        EXPECT_EQ(heights.window, c.window) << c.measured;
        EXPECT_EQ(heights.panel, c.panel) << c.measured;
    }
    // Growth is added to the form's own height (Windows 11: the panel alone).
    EXPECT_EQ(ui::heightsForMeasuredLines(184, 2).window, 224);
}

// Here the count includes the first line, unlike the measured variant, so growth is 20 for each
// line after it: 4 lines give 220 + 60 = 280. With windows11 set the window is as high as the
// panel, 184 + 60 = 244.
TEST(DialogRules, MessageHeightForALineCount) {
    struct Case {
        int lines;
        bool windows11;
        bool changes;
        int window, panel;
    };
    const Case cases[] = {
        {0, false, false, 0, 0},    {1, false, false, 0, 0},    {1, true, false, 0, 0},
        {2, false, true, 240, 204}, {2, true, true, 204, 204},  {4, false, true, 280, 244},
        {4, true, true, 244, 244},
    };
    for (const Case& c : cases) {
        ui::MessageBoxHeights heights;
        EXPECT_EQ(ui::heightsForLineCount(c.lines, c.windows11, heights), c.changes) << c.lines;
        // For 0 or 1 lines the function reports no change, and the zeros in those rows are
        // fillers, not expected heights.
        if (!c.changes) continue;
        EXPECT_EQ(heights.window, c.window) << c.lines << " " << c.windows11;
        EXPECT_EQ(heights.panel, c.panel) << c.lines << " " << c.windows11;
    }
}

TEST(DialogRules, WindowSizesAndIcons) {
    struct SizeCase {
        SIZE layout;
        bool windows11;
        SIZE window;
    };
    // The Windows 11 form drops 36 from both width and height: 436 x 266 becomes 400 x 230.
    // Otherwise the layout size is the window size.
    const SizeCase sizes[] = {
        {{436, 220}, false, {436, 220}}, {{436, 220}, true, {400, 184}}, {{436, 240}, true, {400, 204}},
        {{436, 266}, true, {400, 230}},
    };
    for (const SizeCase& c : sizes) {
        SIZE window = ui::dialogWindowSize(c.layout, c.windows11);
        EXPECT_EQ(window.cx, c.window.cx) << c.layout.cy << " " << c.windows11;
        EXPECT_EQ(window.cy, c.window.cy) << c.layout.cy << " " << c.windows11;
    }
    struct IconCase {
        int kind;
        const wchar_t* image;
    };
    // Kinds 0 to 2 share one picture. Values outside 0 to 3, negative ones included, give an empty
    // name.
    const IconCase icons[] = {
        {0, L"common/msg_noice48.png"}, {1, L"common/msg_noice48.png"}, {2, L"common/msg_noice48.png"},
        {3, L"common/msg_ok48.png"},    {4, L""},                       {-1, L""},
    };
    for (const IconCase& c : icons) EXPECT_EQ(ui::messageBoxIcon(c.kind), c.image) << c.kind;
}

TEST(DialogRules, QuitBoxPhases) {
    struct Case {
        int phase;
        bool downloading;
        const wchar_t *leave, *stay, *reason, *timing;
        LONG height;
    };
    // Phase 1 alone has the downloading look and the taller 240 box. Phase 3 differs from phase 0
    // just in its cancel reason and timing, and 2 and 6 behave as 0.
    const Case cases[] = {
        {0, false, L"确定", L"取消", L"normal", L"UN_DL", 220},
        {1, true, L"退出", L"继续下载", L"downloading", L"DL_ING", 240},
        {2, false, L"确定", L"取消", L"normal", L"UN_DL", 220},
        {3, false, L"确定", L"取消", L"installed", L"DL_DONE", 220},
        {6, false, L"确定", L"取消", L"normal", L"UN_DL", 220},
    };
    for (const Case& c : cases) {
        ui::QuitBoxLook look = ui::quitBoxLook(c.phase);
        EXPECT_EQ(look.downloading, c.downloading) << c.phase;
        // Building a wstring makes the check compare characters; two wide character pointers would
        // be compared by address.
        EXPECT_EQ(std::wstring(look.leaveText), c.leave) << c.phase;
        EXPECT_EQ(std::wstring(look.stayText), c.stay) << c.phase;
        EXPECT_EQ(look.size.cx, 436) << c.phase;
        EXPECT_EQ(look.size.cy, c.height) << c.phase;
        EXPECT_EQ(look.panelHeight, c.height - 36) << c.phase;
        ui::CancelReason cancel = ui::quitBoxCancelReason(c.phase);
        EXPECT_EQ(std::wstring(cancel.reason), c.reason) << c.phase;
        EXPECT_EQ(std::wstring(cancel.timing), c.timing) << c.phase;
    }
}

// Ticks until the animation asks to close; the configuration becomes known at knownFromMs (-1: never).
int ticksUntilClose(int knownFromMs, std::vector<int>* frames = nullptr) {
    ui::To32Animation animation;
    // The bound ends the loop for an animation that never asks to close; the result is then -1.
    for (int tick = 1; tick < 1000; ++tick) {
        // The elapsed time is read before the tick, so a tick sees the count left by the one
        // before it. With 3000, tick 50 brings the count to 3000 and tick 51 is the first to be
        // told.
        bool known = knownFromMs >= 0 && animation.elapsedMs() >= knownFromMs;
        bool done = animation.tick(known);
        // The closing tick's frame is recorded too, so the list is as long as the returned tick
        // number.
        if (frames != nullptr) frames->push_back(animation.frame());
        if (done) return tick;
    }
    return -1;
}

TEST(DialogRules, To32AnimationClosesAtItsTimes) {
    struct Case {
        int knownFromMs;
        int closingTick;  // its count is 60 ms per tick
    };
    // At 60 ms per tick, tick 33 stands at 1980 and tick 34 at 2040; likewise tick 133 stands at
    // 7980 and tick 134 at 8040.
    const Case cases[] = {
        {0, 34},      // 2040 ms: the first count above 2000
        {-1, 134},    // 8040 ms: the first count from 8001
        {3000, 51},   // known later: the first tick that sees it
        {8100, 134},  // known too late to matter
    };
    for (const Case& c : cases) EXPECT_EQ(ticksUntilClose(c.knownFromMs), c.closingTick) << c.knownFromMs;

    std::vector<int> frames;
    ticksUntilClose(-1, &frames);
    ASSERT_EQ(frames.size(), 134u);
    // Frames run from 1 to 12 and start over: index 11 holds 12, index 12 holds 1, and the last
    // index, 133, holds 2.
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i], static_cast<int>(i % 12) + 1) << i;
    EXPECT_EQ(ui::To32Animation::frameImage(1), L"loading\\1.png");
    EXPECT_EQ(ui::To32Animation::frameImage(12), L"loading\\12.png");
}

// Pixels are listed row by row as 0xAARRGGBB with premultiplied colour. The caller must pass width
// * height of them, as nothing here checks it.
std::shared_ptr<ui::Image> picture(int width, int height, const std::vector<DWORD>& pixels) {
    auto image = std::make_shared<ui::Image>();
    image->width = width;
    image->height = height;
    image->pixels = pixels;
    return image;
}

TEST(DialogRules, PicturesResampleByAreaAndTakeAMask) {
    const DWORD red = 0xFFFF0000, blue = 0xFF0000FF, clear = 0;
    struct Case {
        const char* what;
        std::shared_ptr<ui::Image> source;
        // Right and bottom are exclusive: {1, 1, 2, 2} is the single middle pixel of a 3 x 3
        // picture.
        RECT part;
        int width, height;
        std::vector<DWORD> expected;  // empty: no picture
    };
    std::vector<Case> cases;
    // Red and blue average to 127.5 in each of the two channels, which is rounded up to 0x80.
    cases.push_back({"halved: the mean of each pair", picture(4, 1, {red, blue, red, red}), {0, 0, 4, 1}, 2, 1,
                     {0xFF800080, red}});
    // Four pure red pixels show that the blue neighbours outside the part are not mixed in.
    cases.push_back({"a part only", picture(3, 3, {blue, blue, blue, blue, red, blue, blue, blue, blue}),
                     {1, 1, 2, 2}, 2, 2, {red, red, red, red}});
    cases.push_back({"doubled", picture(2, 1, {red, blue}), {0, 0, 2, 1}, 4, 1, {red, red, blue, blue}});
    cases.push_back({"premultiplied clear mixes to half alpha", picture(2, 1, {red, clear}), {0, 0, 2, 1}, 1, 1,
                     {0x80800000}});
    // The part reaches x = 3 in a picture 2 wide; it is refused with a null result, not clipped.
    cases.push_back({"outside the picture", picture(2, 1, {red, blue}), {1, 0, 3, 1}, 1, 1, {}});
    cases.push_back({"no size", picture(2, 1, {red, blue}), {0, 0, 2, 1}, 0, 1, {}});
    for (const Case& c : cases) {
        std::shared_ptr<ui::Image> out = ui::resamplePicture(*c.source, c.part, c.width, c.height);
        if (c.expected.empty()) {
            EXPECT_EQ(out, nullptr) << c.what;
            continue;
        }
        ASSERT_NE(out, nullptr) << c.what;
        EXPECT_EQ(out->width, c.width) << c.what;
        EXPECT_EQ(out->pixels, c.expected) << c.what;
    }

    std::shared_ptr<ui::Image> shown = picture(3, 1, {red, red, blue});
    // Only the mask's alpha counts, its colour does not: opaque black keeps red unchanged, 0x80
    // scales all four channels of red to 0x80800000, and 0 clears the pixel.
    EXPECT_TRUE(ui::applyMask(*shown, *picture(3, 1, {0xFF000000, 0x80FFFFFF, 0x00FFFFFF})));
    EXPECT_EQ(shown->pixels, (std::vector<DWORD>{red, 0x80800000, clear}));
    // A mask of another size is refused.
    EXPECT_FALSE(ui::applyMask(*shown, *picture(2, 1, {0, 0})));
}

}  // namespace
