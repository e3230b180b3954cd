// The main window's test fixture: setup against the stand-in service, opening, finding and clicking.
#include "support/main_frame_fixture.h"

#include "app/ProductProfile.h"
#include "report/QXReporter.h"
#include "support/dialog_support.h"
#include "support/screen_support.h"
#include "support/skin_support.h"
#include "ui/Control.h"
#include "ui/WJDownloaderMainFrame.h"
#include "ui/Window.h"
#include "utility/UiTaskDispatcher.h"

namespace qxtest {

// Prepares, opens and drives the main window on the test's own thread. SetUp fills the reporter
// and the model before a window exists; a test then opens the window with or without the
// orchestrator. Windows are looked up by class name and controls by name on each call, so no
// pointer to them is kept between steps. Waiting goes through pumpDialogs, which keeps the
// window's messages running meanwhile.
void MainFrameTest::SetUp() {
    ServiceTest::SetUp();
    ASSERT_TRUE(m_served.ok());
    ASSERT_TRUE(openProductSkin());
    ASSERT_NE(UiTaskDispatcher::create(), nullptr);
    ASSERT_TRUE(parkPointer());
    clearQuit();
    // An emulator an earlier test left running would hold the first page behind the running-emulator prompt.
    endEmulatorsLeftRunning();
    m_openId = uniqueOpenId();
    QXReporter::instance().init(utility::fromUtf8(m_openId), L"device-0123456789-0123456789-0123");
    ProductProfile::instance().setVariant(3);
    model().openId = utility::fromUtf8(m_openId);
    model().installPath = dir.file(L"QX Player 9\\");
}

void MainFrameTest::TearDown() {
    // Only openWindowAlone sets this handle, and the test may have closed the window since, so the
    // handle is checked first.
    if (m_alone != nullptr && ::IsWindow(m_alone)) ::DestroyWindow(m_alone);
    model().clear();
    m_orchestrator.reset();
    destroyDialogs();
}

void MainFrameTest::openWindow() {
    m_orchestrator.reset(new WJDownloaderImpl);
    ASSERT_TRUE(m_orchestrator->entrance());
    // A failed assertion leaves only this function; a test that must not go on has to check for
    // the fatal failure itself.
    ASSERT_TRUE(pumpDialogs([this] {
        ui::Control* install = mainControl(L"installnowbtn");
        return install != nullptr && install->isVisible();
    }, 30000));
}

WJDownloaderMainFrame* MainFrameTest::openWindowAlone() {
    auto* frame = new WJDownloaderMainFrame(model());
    if (!frame->createMainFrame(WS_POPUP | WS_CLIPCHILDREN | WS_CLIPSIBLINGS)) {
        delete frame;
        return nullptr;
    }
    // Once the window exists the frame is no longer deleted here; the handle is kept so that
    // TearDown can destroy the window, also when the wait below times out and nullptr is returned.
    m_alone = frame->hwnd();
    frame->showAndActivate();
    const bool ready = pumpDialogs([this] {
        ui::Control* install = mainControl(L"installnowbtn");
        return install != nullptr && install->isVisible();
    }, 30000);
    return ready ? frame : nullptr;
}

bool MainFrameTest::boxShown(const wchar_t* className) const {
    for (HWND window : threadWindows(className)) {
        if (::IsWindowVisible(window)) return true;
    }
    return false;
}

ui::Window* MainFrameTest::mainWindow() const {
    const std::vector<HWND> windows = threadWindows(L"updateMainframe");
    return windows.empty() ? nullptr : ui::Window::fromHandle(windows.front());
}

ui::Control* MainFrameTest::mainControl(const wchar_t* name) const {
    ui::Window* window = mainWindow();
    return window == nullptr ? nullptr : window->findControl(name);
}

ui::Window* MainFrameTest::waitForBox(const wchar_t* className, DWORD timeoutMs) {
    ui::Window* box = nullptr;
    // The result can be ignored because box stays null on a timeout. With several visible windows
    // of the class, the last one listed is taken.
    pumpDialogs(
        [&] {
            for (HWND window : threadWindows(className)) {
                if (::IsWindowVisible(window)) box = ui::Window::fromHandle(window);
            }
            return box != nullptr;
        },
        timeoutMs);
    // A condition that never holds turns the pump into a fixed 300 ms of message handling.
    if (box != nullptr) pumpDialogs([] { return false; }, 300);  // painted, taking input
    return box;
}

bool MainFrameTest::clickInBox(const wchar_t* className, const wchar_t* control, DWORD timeoutMs) {
    ui::Window* box = waitForBox(className, timeoutMs);
    if (box == nullptr) return false;
    ui::Control* target = box->findControl(control);
    // A control found by name wins. Otherwise the first visible one with that text is taken, since
    // target is no longer null after a match.
    for (ui::Control* candidate : allControls(*box)) {
        if (target == nullptr && candidate->isVisible() && candidate->text() == control) target = candidate;
    }
    return target != nullptr && clickControl(*box, *target);
}

bool MainFrameTest::clickMain(const wchar_t* name) {
    ui::Control* control = mainControl(name);
    // A control was found, so mainWindow() is not null here.
    return control != nullptr && clickControl(*mainWindow(), *control);
}

bool MainFrameTest::pumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    return pumpDialogs(done, timeoutMs);
}

std::wstring boxTexts(ui::Window& box) {
    std::wstring texts;
    // The bar also follows the last text: Yes and No give Yes|No|.
    for (ui::Control* control : allControls(box)) texts += control->text() + L"|";
    return texts;
}

}  // namespace qxtest
