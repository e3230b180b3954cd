// Every dialog box as it appears on the X display at interface scale 1.0 and 2.0: a screenshot of each
// is kept in <test folder>\screenshots, and the pixels show each text drawn in a face that has its
// Chinese glyphs, nothing cut at the edges of its control, and the box's panel whole inside the screen.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "model/WJDownloaderModel.h"
#include "support/box_screenshot.h"
#include "support/dialog_support.h"
#include "support/screen_support.h"
#include "support/skin_support.h"
#include "ui/Controls.h"
#include "ui/DialogWindow.h"
#include "ui/DownloaderBox.h"
#include "ui/DownloaderErrorBox.h"
#include "ui/MessageBoxBuilders.h"
#include "ui/MessageBoxWindow.h"
#include "ui/QXTo32PlayerFrame.h"
#include "ui/Toolkit.h"
#include "utility/UiTaskDispatcher.h"
#include "utility/ustring.h"

namespace {

using qxtest::pumpDialogs;

// One row of the table. The name goes into the trace label and into the picture's file name, so
// two rows with the same name would overwrite each other's picture.
struct Box {
    const char* name;
    std::function<ui::Window*(HWND owner)> open;
};

// The cast gives null for a null box as well as for a box of another class, so either case ends at
// the test's null check.
ui::Window* messageBox(msg::IMessageBox* box) { return dynamic_cast<msg::MessageBoxWindow*>(box); }

// A window that its owner creates and opens, and that deletes itself once it has been made.
template <typename T>
ui::Window* openOwned(HWND owner) {
    auto* window = new T();
    if (window->open(owner)) return window;
    // After a failed open nothing else frees the window, so it is deleted here; after a successful
    // one the caller only borrows the pointer.
    delete window;
    return nullptr;
}

const std::vector<Box>& boxes() {
    // Built on the first call and shared by both scales. The openers capture nothing and take the
    // owner at each call, so no window handle is kept in the table.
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
             // A null box skips the option and goes on to messageBox, so the test reports a box
             // that did not open instead of crashing here.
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

class DialogScreenShots : public qxtest::DialogTest {};

TEST_F(DialogScreenShots, EveryBoxIsDrawnWholeAtEachScale) {
    for (float factor : {1.0f, 2.0f}) {
        qxtest::ScopedScale scale(factor);
        // The owner is laid out again after the scale has changed and before a box opens on it.
        m_owner.relayout();
        for (const Box& entry : boxes()) {
            char label[96];
            snprintf(label, sizeof(label), "%s at %.1f", entry.name, factor);
            SCOPED_TRACE(label);
            ui::Window* box = entry.open(owner());
            ASSERT_NE(box, nullptr);
            // The handle is fetched while the box still exists: some boxes free themselves, so the
            // pointer must not be used after the destruction.
            HWND window = box->hwnd();
            // The condition never holds, so the pumping is not cut short and the box has time to
            // paint before its picture is taken.
            pumpDialogs([] { return false; }, 400);
            wchar_t file[96];
            // %hs takes the narrow name inside a wide format. The factor keeps the scales apart,
            // as in dialog_errorbox_scale_2.0.png.
            swprintf(file, 96, L"dialog_%hs_scale_%.1f.png", entry.name, factor);
            qxtest::checkBoxOnScreen(*box, label, file);
            ::DestroyWindow(window);
            pumpDialogs([] { return false; }, 100);
        }
    }
}

}  // namespace
