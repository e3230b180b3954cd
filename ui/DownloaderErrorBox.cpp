// The box shown when the player download failed: retry, leave, or download in the browser.
#include "ui/DownloaderErrorBox.h"

#include "model/WJDownloaderModel.h"
#include "ui/BrowserLink.h"

bool DownloaderErrorBox::open(HWND mainWindow) {
    if (hwnd() == nullptr && !createDialog(mainWindow, L"提示", WS_POPUP | WS_SYSMENU, WS_EX_TOOLWINDOW)) return false;
    centerOver(owner());
    show(true, true);
    return true;
}

// Handled by name here: the title bar's close button and the bottom "退出" share "btnCancel".
void DownloaderErrorBox::Notify(ui::NotifyEvent& event) {
    if (event.type != L"click") {
        ui::DialogWindow::Notify(event);
        return;
    }
    if (event.name == L"tryBtn") {
        m_retry = true;
        releaseOwner();
        close();
    } else if (event.name == L"btnCancel") {
        releaseOwner();
        close();
        ::PostQuitMessage(0);
    } else if (event.name == L"browserBtn") {
        ui::openInBrowser(WJDownloaderModel::instance().getBrowserDownloadUrl());
    } else {
        ui::DialogWindow::Notify(event);
    }
}

void DownloaderErrorBox::onClosed() {
    if (m_onClose) m_onClose(m_retry);
}
