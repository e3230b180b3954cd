// The window that announces the switch to the 32-bit-capable build: a loading animation of 60 ms
// frames that closes by itself once the configuration is known (about 2 s) or after about 8 s.
#include "ui/QXTo32PlayerFrame.h"

#include "model/WJDownloaderModel.h"
#include "ui/Control.h"
#include "utility/log.h"

bool QXTo32PlayerFrame::open(HWND mainWindow) {
    if (hwnd() == nullptr && !createDialog(mainWindow, L"提示", WS_POPUP | WS_SYSMENU, WS_EX_TOOLWINDOW)) return false;
    centerOver(owner());
    show(true, true);
    return true;
}

void QXTo32PlayerFrame::InitWindow() {
    onNotify(L"click", L"closebtn", [this](ui::NotifyEvent&) {
        releaseOwner();
        close();
    });
    onNotify(L"click", L"btnSure", [this](ui::NotifyEvent&) {
        releaseOwner();
        close();
    });
    Runable* task = makeRunable([this] { tick(); });
    if (!m_timer.start(ui::To32Animation::kTickMs, task)) {
        writeLog("QXTo32PlayerFrame::InitWindow", __LINE__, L"animation timer not started");
        task->release();  // a timer that did not start leaves its task with us
    }
    tick();
}

void QXTo32PlayerFrame::tick() {
    const bool configurationKnown = !WJDownloaderModel::instance().getPlayerConfig().version.empty();
    const bool done = m_animation.tick(configurationKnown);
    if (ui::Control* icon = findControl(L"msgiconimage")) {
        icon->setBkImage(ui::To32Animation::frameImage(m_animation.frame()));
    }
    if (done) {
        m_timer.stop();
        releaseOwner();
        close();
    }
}

LRESULT QXTo32PlayerFrame::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
    if (message == WM_DESTROY) m_timer.stop();
    return ui::DialogWindow::HandleMessage(message, wParam, lParam, handled);
}

void QXTo32PlayerFrame::onClosed() {
    m_timer.stop();
    if (m_onClose) m_onClose();
}
