// The message boxes as real windows on the X display, driven by real X input (xdotool): one box per
// message, the height rules, and every way out with the owner disabled while a box is up.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "support/dialog_support.h"
#include "support/screen_support.h"
#include "support/skin_support.h"
#include "ui/Controls.h"
#include "ui/DialogWindow.h"
#include "ui/MessageBoxBuilders.h"
#include "ui/MessageBoxWindow.h"
#include "ui/OpenBoxRegistry.h"
#include "ui/SelectionButton.h"
#include "ui/Toolkit.h"
#include "utility/ustring.h"

namespace {

using qxtest::clickControl;
using qxtest::pumpDialogs;

// Opens message boxes over an owner window, works them with real clicks, and checks what remains:
// the box's window, the registry of open messages and the owner's enabled state. The builders
// return an interface pointer, or null when the same message is already up, and a cast to the
// concrete window gives the tests its handle, controls and pixels. Clicks arrive through the
// message queue, so each test pumps messages until the effect shows. A box's handle is taken
// before the click that closes it, because the wait afterwards asks about that handle.
class DialogScreenMessageBox : public qxtest::DialogTest {
protected:
    static msg::MessageBoxWindow* window(msg::IMessageBox* box) { return dynamic_cast<msg::MessageBoxWindow*>(box); }
    // Counts real windows by class name on this thread, independently of the registry, so the
    // tests can check both.
    static size_t openBoxes() { return qxtest::threadWindows(L"MessageBoxWindow").size(); }
    // The box's buttons in the row, left to right.
    static std::vector<msg::CSelectionUI*> buttons(const msg::MessageBoxWindow& box) {
        std::vector<msg::CSelectionUI*> out;
        for (ui::Control* control : qxtest::allControls(box)) {
            // The cast also accepts derived buttons such as CSelectionUIRemote, so both kinds
            // share one list. Positions in it follow the order in which allControls yields them.
            if (auto* button = dynamic_cast<msg::CSelectionUI*>(control)) out.push_back(button);
        }
        return out;
    }
    // A real click on the owner's own button: counted only when the owner takes input.
    bool ownerTakesClicks() {
        // The owner's counter keeps growing over a test, so only a rise above this value proves
        // that the new click arrived.
        const int before = m_owner.clicks;
        ui::Control* button = m_owner.findControl(L"ownerbtn");
        if (button == nullptr || !clickControl(m_owner, *button)) return false;
        // With a disabled owner the full 1500 ms pass before the answer is false; an enabled owner
        // ends the wait at once.
        pumpDialogs([&] { return m_owner.clicks > before; }, 1500);
        return m_owner.clicks > before;
    }
    // Waits until the box's window is gone.
    static bool closed(HWND box) {
        return pumpDialogs([box] { return !::IsWindow(box); });
    }
};

TEST_F(DialogScreenMessageBox, IdenticalRequestsOpenOneBoxUntilItIsClosed) {
    const std::wstring message = L"网络连接失败，请检查网络后重试";
    msg::IMessageBox* first = msg::showMessageBox(owner(), message, L"提示");
    ASSERT_NE(first, nullptr);
    // A repeated request opens no window and returns null, so a caller must expect null as a
    // normal result.
    EXPECT_EQ(msg::showMessageBox(owner(), message, L"提示"), nullptr);
    EXPECT_EQ(msg::showTwoButtonBox(owner(), message, L"提示", msg::ButtonInfo::confirm(), msg::ButtonInfo::confirm()),
              nullptr)
        << "the message decides, whatever the builder";
    EXPECT_EQ(openBoxes(), 1u);
    EXPECT_FALSE(::IsWindowEnabled(owner()));

    // Another message opens a box of its own; closing it leaves the owner disabled for the first.
    msg::IMessageBox* other = msg::showMessageBox(owner(), L"另一条消息", L"提示");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(openBoxes(), 2u);
    // Read now, because the window is gone by the time the handle is needed.
    HWND otherWindow = window(other)->hwnd();
    ASSERT_TRUE(clickControl(*window(other), *buttons(*window(other)).at(0)));
    ASSERT_TRUE(closed(otherWindow));
    // Both boxes hold the owner disabled. Closing the newer one gives up only its own hold, so the
    // owner must wait for the first box too.
    EXPECT_FALSE(::IsWindowEnabled(owner()));

    HWND firstWindow = window(first)->hwnd();
    ASSERT_TRUE(clickControl(*window(first), *window(first)->findControl(L"closebtn")));
    ASSERT_TRUE(closed(firstWindow));
    EXPECT_TRUE(::IsWindowEnabled(owner()));
    // The registry entry has to go with the box, or the next request for this message would be
    // answered with null.
    EXPECT_FALSE(msg::OpenBoxRegistry::contains(message));

    msg::IMessageBox* again = msg::showMessageBox(owner(), message, L"提示");
    ASSERT_NE(again, nullptr) << "the same message opens again once its box has closed";
    EXPECT_EQ(openBoxes(), 1u);
}

// Characters of 14-pixel text (the message's font at scale 1.0) until the text measures 700 or more.
std::wstring messageOfWidth(msg::MessageBoxWindow& box, int width, int* measured) {
    auto* label = box.find<ui::Label>(L"descriptlabel");
    std::wstring text;
    const std::wstring syllables = L"下载失败请检查网络后重试如果未能解决请尝试用浏览器下载安装";
    // Without a label the loop does not run and the caller's measured value stays 0, which then
    // fails its lower bound. The limit of 200 characters ends the loop if the width is never
    // reached.
    for (size_t i = 0; label != nullptr && i < 200; ++i) {
        text += syllables[i % syllables.size()];
        // The text is set on the label before each measurement so that the label's own font
        // counts. This overwrites the message of the box passed in.
        label->setText(text);
        *measured = label->measureText().cx;
        // Stopping at the first sufficient length keeps the excess within one character, about 14
        // units, which is why the caller can demand less than 720 for a width of 700.
        if (*measured >= width) break;
    }
    return text;
}

TEST_F(DialogScreenMessageBox, MeasuredMessageMakesTheBoxTaller) {
    // This box lends its label for measuring and also shows the height of a box that needs no
    // stretching.
    msg::IMessageBox* probe = msg::showMessageBox(owner(), L"量", L"提示");
    ASSERT_NE(probe, nullptr);
    int measured = 0;
    const std::wstring text = messageOfWidth(*window(probe), 700, &measured);
    ASSERT_GE(measured, 700);
    ASSERT_LT(measured, 720) << "about 700 units of text";
    RECT placed = {};
    ::GetWindowRect(window(probe)->hwnd(), &placed);
    EXPECT_EQ(placed.bottom - placed.top, 220) << "one character fits the layout's height";
    ::DestroyWindow(window(probe)->hwnd());

    msg::IMessageBox* box = msg::showMessageBox(owner(), text, L"提示");
    ASSERT_NE(box, nullptr);
    // Gives the box time to be laid out and painted on the display before its size and its screen
    // pixels are read.
    pumpDialogs([] { return false; }, 300);
    ::GetWindowRect(window(box)->hwnd(), &placed);
    EXPECT_EQ(placed.right - placed.left, 436);
    EXPECT_EQ(placed.bottom - placed.top, 260) << "40 units taller";
    const RECT& panel = window(box)->findControl(L"rootLayout")->rect();
    // The panel takes the whole growth: 184 + 40 = 224. The other 36 units of the 260 are the
    // shadow's margins above and below.
    EXPECT_EQ(panel.bottom - panel.top, 224);
    // The whole message is drawn in the taller panel: the wrapped text fits its label.
    auto* label = window(box)->find<ui::Label>(L"descriptlabel");
    const RECT& area = label->rect();
    // Given a width, measureText wraps the text to it, so cy is the height of all the wrapped
    // lines.
    EXPECT_LE(label->measureText(area.right - area.left).cy, area.bottom - area.top);
    // The panel's bottom edge, read from the screen: panel colour inside, the shadow below it.
    std::vector<DWORD> shot = qxtest::captureScreen(placed);
    // One value per pixel, row after row, so the pixel at x, y has the index y * 436 + x.
    ASSERT_EQ(shot.size(), 436u * 260u);
    // The panel begins 14 rows below the window's top and ends at row 238. Row 235 lies inside it
    // and row 241 in the shadow, both in column 40.
    EXPECT_EQ(shot[static_cast<size_t>(14 + 224 - 3) * 436 + 40], 0x28282Eu);
    EXPECT_NE(shot[static_cast<size_t>(14 + 224 + 3) * 436 + 40], 0x28282Eu);

    // The line-count form: 3 lines are 40 more than the layout, on Windows 11 without the shadow.
    box->setMessage(L"第一行<n>第二行<n>第三行", 3);
    ::GetWindowRect(window(box)->hwnd(), &placed);
    EXPECT_EQ(placed.bottom - placed.top, 260);
    ::DestroyWindow(window(box)->hwnd());

    // Set before the next box is created. Without the shadow's 36 units that box is 436 - 36 = 400
    // wide and 220 - 36 = 184 high, and three lines again add 40, giving 224.
    ui::DialogWindow::setWindows11Form(1);
    msg::IMessageBox* eleven = msg::showMessageBox(owner(), L"Windows 11", L"提示");
    ASSERT_NE(eleven, nullptr);
    ::GetWindowRect(window(eleven)->hwnd(), &placed);
    EXPECT_EQ(placed.right - placed.left, 400);
    EXPECT_EQ(placed.bottom - placed.top, 184);
    eleven->setMessage(L"第一行<n>第二行<n>第三行", 3);
    ::GetWindowRect(window(eleven)->hwnd(), &placed);
    EXPECT_EQ(placed.bottom - placed.top, 224);
    // Paints at once, so the panel's rectangle can be read without pumping messages.
    window(eleven)->paintNow();
    EXPECT_EQ(window(eleven)->findControl(L"rootLayout")->rect().top, 0) << "no drawn shadow around the panel";
}

TEST_F(DialogScreenMessageBox, ButtonsKeepTheirOrderInACentredRow) {
    // The last member chooses the face: true gives the primary blue, false the secondary grey. The
    // pixel checks at the end rely on this.
    msg::ButtonInfo quit{L"退出", nullptr, false}, retry{L"重试", nullptr, true};
    msg::IMessageBox* box = msg::showTwoButtonBox(owner(), L"网络连接失败，请检查网络后重试", L"提示", quit, retry);
    ASSERT_NE(box, nullptr);
    // A button added after the box is built goes to the right end of the row, whichever builder
    // made the box.
    box->addRemoteButton(msg::ButtonInfo{L"一个很长的按钮文字", nullptr, false});
    window(box)->paintNow();
    std::vector<msg::CSelectionUI*> row = buttons(*window(box));
    ASSERT_EQ(row.size(), 3u);
    EXPECT_EQ(row[0]->text(), L"退出");
    EXPECT_EQ(row[1]->text(), L"重试");
    EXPECT_EQ(row[2]->text(), L"一个很长的按钮文字");
    EXPECT_NE(dynamic_cast<msg::CSelectionUIRemote*>(row[2]), nullptr);
    EXPECT_EQ(row[0]->rect().bottom - row[0]->rect().top, 32);
    EXPECT_EQ(row[0]->rect().right - row[0]->rect().left, 88);
    // The short captions get a width of 88, while a long one widens its button to the text plus at
    // least 40 units of padding.
    EXPECT_GE(row[2]->rect().right - row[2]->rect().left, row[2]->measureText().cx + 40) << "wide enough for its text";
    const RECT& bar = window(box)->findControl(L"bottombar")->rect();
    const int leftGap = row[0]->rect().left - bar.left, rightGap = bar.right - row[2]->rect().right;
    // An odd remainder cannot be split evenly: 101 spare units leave 50 on one side and 51 on the
    // other.
    EXPECT_LE(std::abs(leftGap - rightGap), 1) << leftGap << " " << rightGap;
    // Primary and secondary faces: blue and grey.
    auto face = [&](msg::CSelectionUI* button) {
        // Samples the middle of the button 3 rows below its top edge, above the caption, so that a
        // glyph is not taken for the face.
        return window(box)->canvas().pixel((button->rect().left + button->rect().right) / 2, button->rect().top + 3);
    };
    DWORD primary = face(row[1]), secondary = face(row[0]);
    // Blue is the low byte and red sits in bits 16 to 23. A blue face needs blue more than 60
    // above red.
    EXPECT_GT(primary & 0xFF, ((primary >> 16) & 0xFF) + 60) << std::hex << primary;
    // The casts to int matter: if red exceeded blue, the unsigned difference would wrap to a huge
    // number and fail the check.
    EXPECT_LT(static_cast<int>(secondary & 0xFF) - static_cast<int>((secondary >> 16) & 0xFF), 30) << std::hex
                                                                                                   << secondary;
}

// How a case builds and leaves its box.
enum class Build { TwoWithCloseAction, OneThenSecondKind, LinkLayoutThenSecondKind };
enum class Exit { FirstButton, SecondButton, CloseButton };

TEST_F(DialogScreenMessageBox, EveryWayOutRunsItsCallableAndGivesTheOwnerBack) {
    struct Case {
        const char* what;
        Build build;
        bool promptOption;  // the "不再提示" option shown
        bool tickOption;    // and ticked by a click before leaving
        Exit exit;
        const char* expected;  // the calls, in order
    };
    // Callables append their name and a space, so the expected string fixes order and number of
    // calls: "prompt:1 close " means the option's answer came first, then the close action, once
    // each.
    const Case cases[] = {
        {"first button", Build::TwoWithCloseAction, false, false, Exit::FirstButton, "first "},
        {"second button of the second kind", Build::OneThenSecondKind, false, false, Exit::SecondButton, "second "},
        {"close button", Build::TwoWithCloseAction, false, false, Exit::CloseButton, "close "},
        {"close button with the option ticked", Build::TwoWithCloseAction, true, true, Exit::CloseButton,
         "prompt:1 close "},
        {"button with the option left", Build::OneThenSecondKind, true, false, Exit::FirstButton, "prompt:0 first "},
        {"link layout, option ticked", Build::LinkLayoutThenSecondKind, true, true, Exit::SecondButton,
         "prompt:1 second "},
        {"link layout's close button without an action", Build::LinkLayoutThenSecondKind, false, false,
         Exit::CloseButton, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string calls;
        bool ownerEnabledInAction = false, boxHiddenInAction = false;
        // Declared before the box exists because the actions capture it by reference. It is filled
        // in once the box is built, before any click can run them.
        HWND boxWindow = nullptr;
        auto action = [&](const char* name) {
            // The name is captured by value, since the parameter ends when this factory returns.
            // The rest are references to locals of this case, which must outlive the box; the wait
            // for its closing ensures that.
            return [&, name] {
                calls += std::string(name) + " ";
                // Recorded inside the callable, because after the box has closed the owner is
                // enabled in any event and the order could no longer be seen.
                ownerEnabledInAction = ::IsWindowEnabled(owner()) != FALSE;
                boxHiddenInAction = !::IsWindowVisible(boxWindow);
            };
        };
        // The same message serves every case, so a box left in the registry by one case would make
        // the next builder return null.
        const std::wstring message = L"磁盘速度较慢，安装要更长时间。请耐心等待~";
        msg::ButtonInfo first{L"退出安装", action("first"), false}, second{L"继续等待", action("second"), true};
        msg::IMessageBox* box = nullptr;
        if (c.build == Build::TwoWithCloseAction) {
            box = msg::showTwoButtonBoxWithClose(owner(), message, L"提示", action("close"), first, second);
        } else if (c.build == Build::OneThenSecondKind) {
            box = msg::showMessageBox(owner(), message, L"提示", first);
            if (box != nullptr) box->setCloseAction(action("close"));
        } else {
            // No close action is given to this layout, so its close button is expected to run
            // nothing and still release the owner.
            box = msg::showLinkBox(owner(), message, L"提示", first);
        }
        ASSERT_NE(box, nullptr);
        // The builder with a close action already received both buttons; the other two start with
        // one and get the second here.
        if (c.build != Build::TwoWithCloseAction) box->addRemoteButton(second);
        // The callback receives the option's state on leaving and runs before the chosen exit's
        // own callable, even when the option was left unticked.
        if (c.promptOption) box->setNoMorePrompt([&](bool ticked) { calls += ticked ? "prompt:1 " : "prompt:0 "; });
        msg::MessageBoxWindow* shown = window(box);
        boxWindow = shown->hwnd();
        pumpDialogs([] { return false; }, 300);
        EXPECT_FALSE(::IsWindowEnabled(owner()));
        EXPECT_FALSE(ownerTakesClicks()) << "the owner takes no input while the box is up";

        if (c.tickOption) {
            ASSERT_TRUE(clickControl(*shown, *shown->findControl(L"noMorePromptOpt")));
            // The tick must have taken effect before the exit is clicked, or the callback could
            // report the old state.
            ASSERT_TRUE(pumpDialogs([&] { return shown->find<ui::Option>(L"noMorePromptOpt")->isSelected(); }));
        }
        std::vector<msg::CSelectionUI*> row = buttons(*shown);
        ASSERT_EQ(row.size(), 2u);
        ui::Control* target = c.exit == Exit::FirstButton    ? row[0]
                              : c.exit == Exit::SecondButton ? row[1]
                                                             : shown->findControl(L"closebtn");
        ASSERT_TRUE(clickControl(*shown, *target));
        ASSERT_TRUE(closed(boxWindow));
        EXPECT_EQ(calls, c.expected);
        // In the case without a callable nothing sets the flags, so they are still false and prove
        // nothing.
        if (!calls.empty()) {
            EXPECT_TRUE(ownerEnabledInAction) << "the owner is enabled before the callable runs";
        }
        if (c.exit != Exit::CloseButton) {
            EXPECT_TRUE(boxHiddenInAction) << "a button hides the box first";
        }
        EXPECT_TRUE(::IsWindowEnabled(owner()));
        // The count of holds must be back at zero as well; one left over would keep the owner
        // disabled after a later box closes.
        EXPECT_EQ(ui::OwnerLock::count(owner()), 0);
        EXPECT_FALSE(msg::OpenBoxRegistry::contains(message));
        EXPECT_TRUE(ownerTakesClicks());
    }
}

TEST_F(DialogScreenMessageBox, LinkAreaRunsItsCallableAndTheBoxStays) {
    const std::wstring message =
        L"该目录可用空间不足4G，模拟器可能运行异常。<n>请清理空间后重试，或者 <c #6666FF>下载云游戏版本<c>";
    msg::IMessageBox* box = msg::showLinkBox(owner(), message, L"提示", msg::ButtonInfo{L"好的", nullptr, true});
    ASSERT_NE(box, nullptr);
    int links = 0;
    bool ownerEnabledInLink = false;
    box->setLink(228, 56, 100, 24, [&] {
        ++links;
        // The owner is enabled while the link's callable runs and disabled again afterwards, since
        // the box stays up. The later check covers the second half.
        ownerEnabledInLink = ::IsWindowEnabled(owner()) != FALSE;
    });
    msg::MessageBoxWindow* shown = window(box);
    HWND boxWindow = shown->hwnd();
    // Fills the canvas before its pixels and the link's rectangle are read.
    shown->paintNow();
    ui::Control* link = shown->findControl(L"linkBtn");
    ASSERT_NE(link, nullptr);
    ASSERT_TRUE(link->isShown());
    // The area lies over the blue words of the message's second line.
    const RECT& area = link->rect();
    int blue = 0;
    for (int y = area.top; y < area.bottom; ++y) {
        for (int x = area.left; x < area.right; ++x) {
            DWORD p = shown->canvas().pixel(x, y);
            // Adds 1 for each pixel with strong blue and weak red. The text colour 6666FF passes
            // with blue FF and red 66, while white fails because its red is FF.
            blue += (p & 0xFF) > 0xC0 && ((p >> 16) & 0xFF) < 0x90;
        }
    }
    EXPECT_GT(blue, 40) << "blue text under the link area";

    ASSERT_TRUE(clickControl(*shown, *link));
    ASSERT_TRUE(pumpDialogs([&] { return links == 1; }));
    EXPECT_TRUE(ownerEnabledInLink);
    // Leaves time for an unwanted close to happen, so that finding the window still there means
    // something.
    pumpDialogs([] { return false; }, 300);
    EXPECT_TRUE(::IsWindow(boxWindow)) << "the link leaves the box open";
    EXPECT_FALSE(::IsWindowEnabled(owner())) << "and the owner disabled while it is up";

    ASSERT_TRUE(clickControl(*shown, *buttons(*shown).at(0)));
    ASSERT_TRUE(closed(boxWindow));
    EXPECT_TRUE(::IsWindowEnabled(owner()));
    // Leaving by the button must not run the link's callable a second time.
    EXPECT_EQ(links, 1);
}

TEST_F(DialogScreenMessageBox, ABoxClosedAnyOtherWayGivesTheOwnerBack) {
    // The system menu's close (WM_CLOSE) and the owner's own end both count as ways out.
    msg::IMessageBox* box = msg::showMessageBox(owner(), L"安装失败，请点击“查看帮助”按顺序处理", L"安装错误");
    ASSERT_NE(box, nullptr);
    HWND boxWindow = window(box)->hwnd();
    ::PostMessageW(boxWindow, WM_CLOSE, 0, 0);
    ASSERT_TRUE(closed(boxWindow));
    EXPECT_TRUE(::IsWindowEnabled(owner()));
    EXPECT_FALSE(msg::OpenBoxRegistry::contains(L"安装失败，请点击“查看帮助”按顺序处理"));

    // An action that opens the next box keeps the owner disabled for it.
    HWND next = nullptr;
    // The action opens its box while the first is still closing and stores that box's handle in
    // next, which must therefore outlive the click.
    msg::ButtonInfo chain{L"下一个", [&] {
                              msg::IMessageBox* second = msg::showMessageBox(owner(), L"第二个", L"提示");
                              next = second != nullptr ? window(second)->hwnd() : nullptr;
                          },
                          true};
    box = msg::showMessageBox(owner(), L"第一个", L"提示", chain);
    ASSERT_NE(box, nullptr);
    boxWindow = window(box)->hwnd();
    ASSERT_TRUE(clickControl(*window(box), *buttons(*window(box)).at(0)));
    ASSERT_TRUE(closed(boxWindow));
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(::IsWindow(next));
    // The owner is enabled before an action runs, and the second box disables it again from
    // within. The rest of the first box's closing must not undo that.
    EXPECT_FALSE(::IsWindowEnabled(owner()));
    ::DestroyWindow(next);
    // Destroying the window directly, with no click or close message, releases the owner too.
    // DestroyWindow delivers its messages before it returns, so no pumping is needed.
    EXPECT_TRUE(::IsWindowEnabled(owner()));
}

}  // namespace
