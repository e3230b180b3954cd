// The quit box, the download-error box, the 32-bit window and the shadow as real windows on the X
// display, driven by real X input (xdotool); the quit box's report is read from the stand-in
// collection service's journal.
#include <gtest/gtest.h>

#include <windows.h>

#include <rapidjson/document.h>

#include <map>
#include <string>
#include <vector>

#include "model/WJDownloaderModel.h"
#include "net/ServiceAddresses.h"
#include "report/QXReporter.h"
#include "support/dialog_support.h"
#include "support/log_capture.h"
#include "support/maker_service.h"
#include "support/screen_support.h"
#include "support/skin_support.h"
#include "ui/Control.h"
#include "ui/DialogWindow.h"
#include "ui/DownloaderBox.h"
#include "ui/DownloaderErrorBox.h"
#include "ui/QXShadowBgFrame.h"
#include "ui/QXTo32PlayerFrame.h"
#include "utility/UiTaskDispatcher.h"
#include "utility/ustring.h"

namespace {

using qxtest::clickControl;
using qxtest::pumpDialogs;

class DialogScreenBoxes : public qxtest::DialogTest {
protected:
    // Closing arrives through the message queue, so this pumps until the handle is dead. The
    // result is false if the pump gives up first.
    static bool closed(HWND window) {
        return pumpDialogs([window] { return !::IsWindow(window); });
    }
    static SIZE windowSize(HWND window) {
        RECT placed = {};
        ::GetWindowRect(window, &placed);
        return {placed.right - placed.left, placed.bottom - placed.top};
    }
    // The owner is back to normal: visible and taking input.
    void showOwnerAgain() {
        ::ShowWindow(owner(), SW_SHOW);
        // The condition never holds, so this is a fixed wait of 200 ms during which messages are
        // still handled. The tests use the same form wherever a window needs time to settle.
        pumpDialogs([] { return false; }, 200);
    }

    // Collects the addresses the boxes open, so a click on a browser link can be checked. Each
    // test has its own, as GoogleTest builds a new fixture object per test.
    qxtest::AddressRecorder m_addresses;
};

// The reporter of the process posts to the stand-in service; this test's events carry its own openid.
class DialogScreenQuitBox : public DialogScreenBoxes {
protected:
    void SetUp() override {
        DialogScreenBoxes::SetUp();
        // A fatal failure inside the base SetUp returns only from that function, so it has to be
        // asked for here before going on.
        if (HasFatalFailure()) return;
        qxtest::MakerService& service = qxtest::MakerService::instance();
        ASSERT_TRUE(service.ok()) << service.why();
        std::wstring base = utility::fromUtf8(service.httpsUrl(""));
        // The override is set before the reporter is initialised and before any box can send a
        // report, so the events go to the local service.
        ASSERT_TRUE(::SetEnvironmentVariableW(kServiceOverrideVariable, base.c_str()));
        // The journal is shared by the whole run; this unique id is what cancels() later uses to
        // pick out the test's own events.
        m_openId = qxtest::MakerService::uniquePath("quitbox").substr(1);
        QXReporter::instance().init(utility::fromUtf8(m_openId), L"device-0123456789-0123456789-0123");
    }
    void TearDown() override {
        DialogScreenBoxes::TearDown();
        ::SetEnvironmentVariableW(kServiceOverrideVariable, nullptr);
    }
    // "cancel_reason/timing" of this test's "user_cancel" events that reached the service, in order.
    std::vector<std::string> cancels() {
        std::vector<std::string> out;
        for (const auto& request : qxtest::MakerService::instance().requests("/collection/biz/upload")) {
            rapidjson::Document batch;
            batch.Parse(request.body.c_str());
            // An upload body is expected to be an array of events; anything else in the journal is
            // passed over.
            if (!batch.IsArray()) continue;
            for (const auto& event : batch.GetArray()) {
                const auto& p = event["properties"];
                // HasMember must come before the openid is read, because RapidJSON's operator[]
                // asserts on a missing member. Events with another key or another test's openid
                // are skipped.
                if (std::string(event["eventKey"].GetString()) != "user_cancel" || !p.HasMember("openid") ||
                    m_openId != p["openid"].GetString()) {
                    continue;
                }
                out.push_back(std::string(p["cancel_reason"].GetString()) + "/" + p["timing"].GetString());
            }
        }
        return out;
    }
    // Waits for at least count events, so callers compare the full list afterwards to catch a
    // wrong or extra one. It gives up after 10 seconds; the unsigned subtraction stays right even
    // if the tick counter wraps.
    bool waitForCancels(size_t count) {
        DWORD begin = ::GetTickCount();
        while (cancels().size() < count) {
            if (::GetTickCount() - begin > 10000) return false;
            pumpDialogs([] { return false; }, 200);  // the journal is shared by the run: read it sparingly
        }
        return true;
    }
    std::string m_openId;
};

TEST_F(DialogScreenQuitBox, LeavingWhileDownloadingReportsAndEndsTheLoop) {
    auto* shadow = new QXShadowBgFrame();
    ASSERT_TRUE(shadow->create());
    shadow->showShadow();
    // The model is one object for the whole process, so the flag is reset before the box can set
    // it.
    WJDownloaderModel::instance().quitWhileDownloading = false;
    // Phase 1 is the downloading form. The shadow's handle is passed along because leaving has to
    // hide that window as well as the owner.
    DownloaderBox* box = DownloaderBox::show(owner(), shadow->hwnd(), 1);
    ASSERT_NE(box, nullptr);
    // The handle is kept apart from the box, since the checks after closing need it when the box
    // can no longer be asked.
    HWND boxWindow = box->hwnd();
    pumpDialogs([] { return false; }, 300);
    EXPECT_EQ(box->findControl(L"btnLeft")->text(), L"退出");
    EXPECT_EQ(box->findControl(L"btnRight")->text(), L"继续下载");
    EXPECT_EQ(box->findControl(L"titlelabel")->text(), L"提示");
    // In the downloading form the one-line question is hidden and quitDownloadLayout is shown
    // instead.
    EXPECT_FALSE(box->findControl(L"descriptlabel")->isShown());
    EXPECT_TRUE(box->findControl(L"quitDownloadLayout")->isShown());
    EXPECT_EQ(windowSize(boxWindow).cx, 436);
    EXPECT_EQ(windowSize(boxWindow).cy, 240);
    // The root layout is the panel, 36 lower than the window: 240 - 36 = 204.
    EXPECT_EQ(box->findControl(L"rootLayout")->rect().bottom - box->findControl(L"rootLayout")->rect().top, 204);
    // The owner takes no input while the box is open, which is what makes the box modal.
    EXPECT_FALSE(::IsWindowEnabled(owner()));

    // The browser link opens the configuration's full-package address; the box stays.
    ASSERT_TRUE(clickControl(*box, *box->findControl(L"browserDownloadBtn")));
    // The click travels through the X server, so its effect comes some time after clickControl
    // returns and has to be waited for.
    ASSERT_TRUE(pumpDialogs([&] { return m_addresses.opened().size() == 1; }));
    EXPECT_EQ(m_addresses.opened()[0], WJDownloaderModel::instance().getBrowserDownloadUrl());
    EXPECT_NE(m_addresses.opened()[0].find(L"qxinst9.0.2.3.exe"), std::wstring::npos);
    EXPECT_TRUE(::IsWindow(boxWindow));

    ASSERT_TRUE(clickControl(*box, *box->findControl(L"btnLeft")));
    ASSERT_TRUE(pumpDialogs([] { return qxtest::quitSeen(); })) << "the message loop is ended";
    ASSERT_TRUE(closed(boxWindow));
    // Leaving hides the owner and the shadow but does not destroy them, and the owner is enabled
    // again even though it is hidden.
    EXPECT_FALSE(::IsWindowVisible(owner()));
    EXPECT_FALSE(::IsWindowVisible(shadow->hwnd()));
    EXPECT_TRUE(::IsWindowEnabled(owner()));
    EXPECT_TRUE(WJDownloaderModel::instance().quitWhileDownloading);
    EXPECT_EQ(DownloaderBox::current(), nullptr);
    ASSERT_TRUE(waitForCancels(1)) << "the report is sent at once";
    EXPECT_EQ(cancels(), (std::vector<std::string>{"downloading/DL_ING"}));
}

TEST_F(DialogScreenQuitBox, EachPhaseLeavesOrStaysAsChosen) {
    struct Case {
        int phase;
        const wchar_t* button;  // clicked
        const wchar_t *leaveText, *stayText;
        bool leaves;
        const char* report;  // "cancel_reason/timing" when leaving
    };
    // The first three rows stay and the last three leave. The title bar's closebtn counts as
    // staying, and phase 2 reports the same as phase 0.
    const Case cases[] = {
        {0, L"btnRight", L"确定", L"取消", false, nullptr},
        {3, L"closebtn", L"确定", L"取消", false, nullptr},
        {1, L"btnRight", L"退出", L"继续下载", false, nullptr},
        {0, L"btnLeft", L"确定", L"取消", true, "normal/UN_DL"},
        {3, L"btnLeft", L"确定", L"取消", true, "installed/DL_DONE"},
        {2, L"btnLeft", L"确定", L"取消", true, "normal/UN_DL"},
    };
    // Expected reports are gathered in row order and compared as one list after the loop, so a
    // report sent by a staying row would show up as an extra entry.
    std::vector<std::string> reports;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phase);
        SCOPED_TRACE(utility::toUtf8(c.button));
        showOwnerAgain();
        // A leaving row ends the message loop; without this its quit mark would still be seen in
        // the next row.
        qxtest::clearQuit();
        WJDownloaderModel::instance().quitWhileDownloading = false;
        // The shadow is optional: a null handle is accepted when there is none to hide.
        DownloaderBox* box = DownloaderBox::show(owner(), nullptr, c.phase);
        ASSERT_NE(box, nullptr);
        HWND boxWindow = box->hwnd();
        pumpDialogs([] { return false; }, 300);
        EXPECT_EQ(box->findControl(L"btnLeft")->text(), c.leaveText);
        EXPECT_EQ(box->findControl(L"btnRight")->text(), c.stayText);
        // Phase 1 shows its own layout instead of this label, so the question is checked for the
        // other phases only.
        if (c.phase != 1) {
            EXPECT_EQ(box->findControl(L"descriptlabel")->text(), L"确定退出安装程序吗？");
        }
        EXPECT_FALSE(::IsWindowEnabled(owner()));
        ASSERT_TRUE(clickControl(*box, *box->findControl(c.button)));
        ASSERT_TRUE(closed(boxWindow));
        // A leaving row returns as soon as the quit is seen. A staying row uses up the full 500
        // ms, which gives an unwanted quit time to appear.
        pumpDialogs([] { return qxtest::quitSeen(); }, 500);
        EXPECT_EQ(qxtest::quitSeen(), c.leaves);
        EXPECT_EQ(::IsWindowVisible(owner()) != FALSE, !c.leaves);
        EXPECT_TRUE(::IsWindowEnabled(owner()));
        // The only phase 1 row stays, so the flag must remain false in every row, including those
        // that leave in other phases.
        EXPECT_FALSE(WJDownloaderModel::instance().quitWhileDownloading) << "only leaving while downloading";
        if (c.report != nullptr) reports.push_back(c.report);
    }
    ASSERT_TRUE(waitForCancels(reports.size()));
    EXPECT_EQ(cancels(), reports);

    // Asked again while a box is open, the quit box replaces it: one at a time.
    showOwnerAgain();
    DownloaderBox* first = DownloaderBox::show(owner(), nullptr, 0);
    ASSERT_NE(first, nullptr);
    HWND firstWindow = first->hwnd();
    DownloaderBox* second = DownloaderBox::show(owner(), nullptr, 1);
    ASSERT_NE(second, nullptr);
    // No pumping in between: the first box's window must be gone by the time the second show
    // returns.
    EXPECT_FALSE(::IsWindow(firstWindow));
    EXPECT_EQ(qxtest::threadWindows(L"DownloaderBox").size(), 1u);
    EXPECT_EQ(DownloaderBox::current(), second);
    // Closing the first box must not leave the owner enabled beneath the second.
    EXPECT_FALSE(::IsWindowEnabled(owner()));
    ::DestroyWindow(second->hwnd());
    // DestroyWindow finishes before it returns, so the owner and current() can be checked at once.
    // They are restored even when the window ends without a button being clicked.
    EXPECT_TRUE(::IsWindowEnabled(owner()));
    EXPECT_EQ(DownloaderBox::current(), nullptr);

    // On Windows 11 the downloading form is the panel alone, without the drawn shadow.
    ui::DialogWindow::setWindows11Form(1);
    // The form loses 36 in each direction: 436 x 240 becomes 400 x 204.
    DownloaderBox* eleven = DownloaderBox::show(owner(), nullptr, 1);
    ASSERT_NE(eleven, nullptr);
    EXPECT_EQ(windowSize(eleven->hwnd()).cx, 400);
    EXPECT_EQ(windowSize(eleven->hwnd()).cy, 204);
}

TEST_F(DialogScreenBoxes, ErrorBoxRetriesLeavesOrOpensTheBrowser) {
    struct Case {
        const char* what;
        const wchar_t* button;
        // Two controls are called btnCancel, so the name alone is not enough: index 0 is the title
        // bar's close button and index 1 the leave button.
        size_t which;  // of the controls with that name, in layout order
        bool retry;
        bool quits;
    };
    const Case cases[] = {
        {"retry", L"tryBtn", 0, true, false},
        {"leave", L"btnCancel", 1, false, true},
        {"title bar close", L"btnCancel", 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        showOwnerAgain();
        qxtest::clearQuit();
        int closes = 0;
        bool retried = false;
        auto* box = new DownloaderErrorBox();
        // The callback writes to this row's locals by reference, so the box has to be closed
        // before the row ends. Counting the calls shows that closing reports exactly once.
        box->setCloseCallback([&](bool retry) {
            ++closes;
            retried = retry;
        });
        ASSERT_TRUE(box->open(owner()));
        HWND boxWindow = box->hwnd();
        pumpDialogs([] { return false; }, 300);
        EXPECT_EQ(windowSize(boxWindow).cy, 240);
        EXPECT_EQ(box->findControl(L"titlelabel")->text(), L"提示");
        EXPECT_EQ(box->findControl(L"tryBtn")->text(), L"重试");
        EXPECT_FALSE(::IsWindowEnabled(owner()));
        // A second open on a live box succeeds and keeps the same window, so no second one
        // appears.
        ASSERT_TRUE(box->open(owner())) << "shown again while it exists";
        EXPECT_EQ(box->hwnd(), boxWindow);

        ASSERT_TRUE(clickControl(*box, *box->findControl(L"browserBtn")));
        ASSERT_TRUE(pumpDialogs([&] { return !m_addresses.opened().empty(); }));
        EXPECT_EQ(m_addresses.opened().back(), WJDownloaderModel::instance().getBrowserDownloadUrl());
        EXPECT_TRUE(::IsWindow(boxWindow));
        // Opening the browser is not a choice that ends the box, so the callback must not have run
        // yet.
        EXPECT_EQ(closes, 0);

        std::vector<ui::Control*> targets = qxtest::controlsNamed(*box, c.button);
        // Stops the test before targets is indexed if the layout has fewer controls of that name.
        ASSERT_GT(targets.size(), c.which);
        ASSERT_TRUE(clickControl(*box, *targets[c.which]));
        ASSERT_TRUE(closed(boxWindow));
        pumpDialogs([] { return qxtest::quitSeen(); }, 500);
        EXPECT_EQ(closes, 1);
        EXPECT_EQ(retried, c.retry);
        EXPECT_EQ(qxtest::quitSeen(), c.quits);
        EXPECT_TRUE(::IsWindowEnabled(owner()));
    }
}

// Opens the 32-bit window and pumps until it closes by itself; the frames it showed, in order.
struct To32Run {
    DWORD closedAfterMs = 0;
    int ticks = 0;
    int elapsedMs = 0;
    // Starts true and is combined with each look at the owner, so a single moment with the owner
    // enabled turns it false for good.
    bool ownerDisabledMeanwhile = true;
    // Repeats in a row are stored once, because the window is looked at more often than its
    // picture changes.
    std::vector<int> frames;
};

To32Run runTo32Window(HWND owner, DWORD timeoutMs) {
    To32Run run;
    bool closed = false;
    auto* frame = new QXTo32PlayerFrame();
    // The counts are copied out inside the callback, while the frame is certain to exist; after it
    // the frame is not used again.
    frame->setCloseCallback([&] {
        closed = true;
        run.ticks = frame->animation().ticks();
        run.elapsedMs = frame->animation().elapsedMs();
    });
    const DWORD begin = ::GetTickCount();
    // If the window does not open, the result keeps 0 ticks, which fails the caller's check.
    if (!frame->open(owner)) return run;
    ui::Control* icon = frame->findControl(L"msgiconimage");
    pumpDialogs(
        [&] {
            // This test has to come first: once the window has closed, icon may no longer be read.
            if (closed) return true;
            run.ownerDisabledMeanwhile = run.ownerDisabledMeanwhile && !::IsWindowEnabled(owner);
            std::wstring image = icon->bkImage();
            // Takes the number out of the picture's name: for loading\12.png the text after the
            // backslash is 12.png, and stoi stops at the dot and gives 12.
            int shown = std::stoi(image.substr(image.find(L'\\') + 1));
            if (run.frames.empty() || run.frames.back() != shown) run.frames.push_back(shown);
            return false;
        },
        timeoutMs);
    run.closedAfterMs = ::GetTickCount() - begin;
    return run;
}

TEST_F(DialogScreenBoxes, To32WindowAnimatesAndClosesByItself) {
    struct Case {
        const char* what;
        bool configurationKnown;
        int ticks, elapsedMs;
        DWORD earliestMs, latestMs;
    };
    const Case cases[] = {
        // The count is what closes it; on a busy machine the 60 ms ticks come later, never sooner.
        {"configuration known", true, 34, 2040, 1800, 5000},
        {"configuration unknown", false, 134, 8040, 7500, 16000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlayerConfig config;
        // The rows differ only in the version; a default configuration without one counts as
        // unknown to the window.
        if (c.configurationKnown) config.version = L"9.0.2.3";
        WJDownloaderModel::instance().setPlayerConfig(config);
        // The limit lies above the latest accepted time of 16000 ms, so a late close is still
        // measured and reported as late.
        To32Run run = runTo32Window(owner(), 20000);
        EXPECT_EQ(run.ticks, c.ticks);
        EXPECT_EQ(run.elapsedMs, c.elapsedMs);
        EXPECT_GE(run.closedAfterMs, c.earliestMs);
        EXPECT_LE(run.closedAfterMs, c.latestMs);
        EXPECT_TRUE(run.ownerDisabledMeanwhile);
        EXPECT_TRUE(::IsWindowEnabled(owner()));
        EXPECT_TRUE(qxtest::threadWindows(L"QXTo32PlayerFrame").empty());
        // Frames 1 to 12 in turn; a busy moment may hide one frame, never reorder them.
        ASSERT_GE(run.frames.size(), static_cast<size_t>(c.ticks) * 3 / 4);
        EXPECT_EQ(run.frames.front(), 1);
        int skipped = 0;
        for (size_t i = 1; i < run.frames.size(); ++i) {
            // Adding 12 before the remainder handles the wrap: 12 to 1 gives 1, and 3 to 5 gives
            // 2, which is one skipped frame. A step back from 5 to 4 gives 11 and is charged as 10
            // skipped.
            int step = (run.frames[i] - run.frames[i - 1] + 12) % 12;
            EXPECT_GE(step, 1) << i;
            skipped += step - 1;
        }
        // A quarter of the ticks may be missed: 8 of 34, or 33 of 134. In the short run a single
        // step back already exceeds that.
        EXPECT_LE(skipped, c.ticks / 4);
    }

    // Its close button ends it long before the animation would.
    auto* frame = new QXTo32PlayerFrame();
    bool closed = false;
    int ticksAtClose = 0;
    frame->setCloseCallback([&] {
        closed = true;
        ticksAtClose = frame->animation().ticks();
    });
    ASSERT_TRUE(frame->open(owner()));
    EXPECT_EQ(frame->findControl(L"closebtn")->toolTip(), L"关闭");
    pumpDialogs([] { return false; }, 300);
    ASSERT_TRUE(clickControl(*frame, *frame->findControl(L"closebtn")));
    ASSERT_TRUE(pumpDialogs([&] { return closed; }, 10000));
    // The last row left the configuration unknown, so this window would close by itself at tick
    // 134, about 8 seconds in. That is within the 10 second wait above, so only the tick count
    // proves that the button closed it.
    EXPECT_LT(ticksAtClose, 134);
    EXPECT_TRUE(::IsWindowEnabled(owner()));
}

TEST_F(DialogScreenBoxes, ShadowStaysBehindWithoutTakingTheActivation) {
    ::SetActiveWindow(owner());
    pumpDialogs([] { return false; }, 200);
    // The owner must hold the activation to begin with, or the later checks that it kept it would
    // mean nothing.
    ASSERT_EQ(::GetActiveWindow(), owner());
    // Capturing starts before the shadow is created, so that nothing it logs is missed.
    qxtest::LogCapture log;
    bool closed = false;
    auto* shadow = new QXShadowBgFrame();
    shadow->setCloseCallback([&] { closed = true; });
    ASSERT_TRUE(shadow->create());
    HWND window = shadow->hwnd();
    // The shadow is a separate top-level window with no owner. The tool window style keeps it off
    // the taskbar, and the layered style is what allows partly clear pixels.
    EXPECT_EQ(::GetWindow(window, GW_OWNER), nullptr);
    EXPECT_NE(::GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW, 0);
    EXPECT_NE(::GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_LAYERED, 0);
    ::SetWindowPos(window, nullptr, 100, 100, 738, 498, SWP_NOZORDER | SWP_NOACTIVATE);
    // SetWindowPos delivers the size message before it returns, so the log line is there without
    // pumping.
    EXPECT_TRUE(log.has(L"QXShadowBgFrame::OnSize|OnSize, w = 738, h = 498"));
    shadow->showShadow();
    pumpDialogs([] { return false; }, 300);
    EXPECT_TRUE(::IsWindowVisible(window));
    EXPECT_EQ(::GetActiveWindow(), owner());
    // A click on the shadow's edge does not take the activation either; it must have reached the shadow,
    // or the activation staying put would prove nothing.
    ASSERT_GE(qxtest::clickScreenReaching(window, {110, 300}), 1) << "the click on the shadow's edge arrives";
    // Gives an activation caused by the click time to arrive before the owner is checked again.
    pumpDialogs([] { return false; }, 500);
    EXPECT_EQ(::GetActiveWindow(), owner());
    // The panel inside is the main window's colour, the edge a partly clear shadow.
    EXPECT_EQ(shadow->canvas().pixel(369, 249), 0xFF1F1F29u);
    // The shift leaves only the alpha byte. At 40 pixels from the left edge it must be neither
    // fully clear nor fully opaque.
    DWORD edge = shadow->canvas().pixel(40, 249) >> 24;
    EXPECT_GT(edge, 0u);
    EXPECT_LT(edge, 255u);
    shadow->close();
    ASSERT_TRUE(pumpDialogs([&] { return closed; }));
    EXPECT_FALSE(::IsWindow(window));
}

}  // namespace
