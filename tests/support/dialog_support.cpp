// Helpers of the dialog windows' screen tests: an owner window with a button of its own, the dialogs
// open on this thread, a pump that notices the end of the message loop, and a recorder of the
// addresses the dialogs' links open.
#include "support/dialog_support.h"

#include "model/WJDownloaderModel.h"
#include "support/screen_support.h"
#include "support/skin_support.h"
#include "support/test_support.h"
#include "ui/BrowserLink.h"
#include "ui/Control.h"
#include "ui/DialogWindow.h"
#include "ui/Toolkit.h"
#include "utility/UiTaskDispatcher.h"

namespace qxtest {

namespace {

// Keeps the dialog tests' shared state in two globals: g_quit, which the filter of pumpDialogs
// sets on WM_QUIT, and g_opened, which recordAddress fills while an AddressRecorder is installed.
// DialogTest sets the stage in SetUp and clears the quit flag before the owner window opens,
// because opening already pumps messages. Its TearDown finds the dialogs by class name among the
// thread's windows and destroys them. Controls are found by walking the tree down from the
// window's root.
const wchar_t kOwnerLayout[] = LR"(<?xml version="1.0" encoding="utf-8"?>
<Window size="400,300">
  <Font id="0" name="微软雅黑" size="12" default="true"/>
  <Container bkcolor="#FF4A6A4A">
    <Button name="ownerbtn" float="true" pos="10,10,110,40" font="0" bkcolor="#FF808080" textcolor="#FFFFFFFF" text="owner"/>
  </Container>
</Window>)";

bool g_quit = false;
std::vector<std::wstring> g_opened;

// A plain function carries no state of its own, so the addresses go to a global list and not to
// the recorder.
bool recordAddress(const std::wstring& address) {
    g_opened.push_back(address);
    return true;
}

// A parent goes in before its children, which gives the order that allControls and controlsNamed
// return. Null is accepted, so a window without a root yields an empty list.
void collect(ui::Control* control, std::vector<ui::Control*>& out) {
    if (control == nullptr) return;
    out.push_back(control);
    if (ui::Container* container = control->asContainer()) {
        for (size_t i = 0; i < container->count(); ++i) collect(container->child(i), out);
    }
}

}  // namespace

void OwnerWindow::Notify(ui::NotifyEvent& event) {
    if (event.type == L"click" && event.name == L"ownerbtn") ++clicks;
    ui::Window::Notify(event);
}

bool OwnerWindow::open() {
    if (!create(nullptr, L"owner", WS_POPUP, 0, kOwnerLayout)) return false;
    ::SetWindowPos(hwnd(), HWND_TOP, 0, 0, 1024, 768, SWP_SHOWWINDOW);
    // The condition never holds, so this is a plain wait that lets the new window handle its first
    // messages; the result tells nothing and is dropped.
    pumpDialogs([] { return false; }, 300);
    return true;
}

namespace {

struct ClassSearch {
    std::wstring name;
    std::vector<HWND> found;
};

// A named callback, since only it carries the system's calling convention on 32-bit Windows.
BOOL CALLBACK collectByClass(HWND window, LPARAM parameter) {
    // Points at the search on the stack of threadWindows, which stays valid because the
    // enumeration returns only after its last callback.
    auto* s = reinterpret_cast<ClassSearch*>(parameter);
    wchar_t name[128] = {};
    ::GetClassNameW(window, name, 127);
    if (s->name == name) s->found.push_back(window);
    return TRUE;
}

}  // namespace

std::vector<HWND> threadWindows(const wchar_t* className) {
    ClassSearch search{className, {}};
    ::EnumThreadWindows(::GetCurrentThreadId(), collectByClass, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

void destroyDialogs() {
    for (const wchar_t* name : {L"MessageBoxWindow", L"DownloaderBox", L"DownloaderErrorBox", L"QXTo32PlayerFrame",
                                L"qxshadowwindow_install"}) {
        // The handles are gathered before the first window is destroyed, so no enumeration runs
        // while windows disappear.
        for (HWND window : threadWindows(name)) ::DestroyWindow(window);
    }
}

std::vector<ui::Control*> allControls(const ui::Window& window) {
    std::vector<ui::Control*> out;
    collect(window.root(), out);
    return out;
}

std::vector<ui::Control*> controlsNamed(const ui::Window& window, const std::wstring& name) {
    std::vector<ui::Control*> out;
    for (ui::Control* control : allControls(window)) {
        if (control->name() == name) out.push_back(control);
    }
    return out;
}

bool pumpDialogs(const std::function<bool()>& done, DWORD timeoutMs) {
    return pumpUntil(done, timeoutMs, [](MSG* msg) {
        if (msg->message == WM_QUIT) {
            g_quit = true;
            return true;
        }
        return ui::Toolkit::translateMessage(msg);
    });
}

bool quitSeen() { return g_quit; }
void clearQuit() { g_quit = false; }

AddressRecorder::AddressRecorder() {
    // The list outlives each recorder, so addresses of an earlier one are dropped here. The
    // reference from opened() shows the same list and changes with the next recorder.
    g_opened.clear();
    ui::setOpenAddressCall(&recordAddress);
}

AddressRecorder::~AddressRecorder() { ui::setOpenAddressCall(nullptr); }

const std::vector<std::wstring>& AddressRecorder::opened() const { return g_opened; }

void DialogTest::SetUp() {
    ASSERT_TRUE(openProductSkin());
    ASSERT_NE(UiTaskDispatcher::create(), nullptr);
    ui::DialogWindow::setWindows11Form(0);
    clearQuit();
    ASSERT_TRUE(parkPointer());
    ASSERT_TRUE(m_owner.open());
    PlayerConfig config;
    config.version = L"9.0.2.3";
    config.downloadUrl = L"http://127.0.0.1:9/download/release/qxinst9.0.2.3.exe";
    WJDownloaderModel::instance().setPlayerConfig(config);
}

// The test framework also runs this after a failed assertion in SetUp, so no step may count on
// SetUp having finished. The owner window is a member and goes only after the dialogs are
// destroyed.
void DialogTest::TearDown() {
    destroyDialogs();
    ui::DialogWindow::setWindows11Form(-1);
    WJDownloaderModel::instance().setPlayerConfig(PlayerConfig());
}

}  // namespace qxtest
