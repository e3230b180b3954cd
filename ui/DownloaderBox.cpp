// The quit confirmation over the main window: leave (with the "user_cancel" report and the end of
// the message loop) or stay; while downloading it also offers the browser download.
#include "ui/DownloaderBox.h"

#include "model/WJDownloaderModel.h"
#include "report/EventCatalogue.h"
#include "report/QXReporter.h"
#include "ui/BrowserLink.h"
#include "ui/Control.h"
#include "ui/DialogRules.h"
#include "utility/log.h"
#include "utility/ustring.h"

namespace {

// Runs the quit question from opening to its answer. show creates the box, fits it to the install
// phase and records it in g_current; the button handlers then end in leave or stay. Both enable
// the main window before closing, but leave also hides the windows, reports the cancel and ends
// the message loop. The object is deleted by its window's last message, and onClosed clears
// g_current just before that.
DownloaderBox* g_current = nullptr;

void reportUserCancel(const ui::CancelReason& cancel) {
    // Captured by value, so the lambda does not depend on this function's locals.
    const std::string reason = utility::toUtf8(cancel.reason), timing = utility::toUtf8(cancel.timing);
    QXReporter::instance().report(events::kUserCancel, [reason, timing](rapidjson::Value& properties,
                                                          rapidjson::Document::AllocatorType& a) {
        // StringRef stores just a pointer, so the key must outlive the document; the values are
        // copied with its allocator.
        properties.AddMember(rapidjson::StringRef(events::kCancelReason),
                             rapidjson::Value(reason.c_str(), static_cast<rapidjson::SizeType>(reason.size()), a), a);
        properties.AddMember(rapidjson::StringRef(events::kTiming),
                             rapidjson::Value(timing.c_str(), static_cast<rapidjson::SizeType>(timing.size()), a), a);
    });
}

}  // namespace

DownloaderBox* DownloaderBox::current() { return g_current; }

DownloaderBox* DownloaderBox::show(HWND mainWindow, HWND shadowWindow, int phase) {
    // The old box deletes itself through OnFinalMessage, so there is no delete here.
    if (g_current != nullptr && g_current->hwnd() != nullptr) {
        // Gone at once, so that at most one box exists.
        ::DestroyWindow(g_current->hwnd());
    }
    auto* box = new DownloaderBox(shadowWindow, phase);
    if (!box->createDialog(mainWindow, L"提示", WS_POPUP | WS_SYSMENU, WS_EX_TOOLWINDOW)) {
        writeLog("DownloaderBox::show", __LINE__, L"quit box not created");
        // No window was made whose last message could delete the box, so it is done by hand.
        delete box;
        return nullptr;
    }
    g_current = box;
    // Follows createDialog because it looks up controls of the built layout, and precedes centring
    // because it changes the size.
    box->setUpForPhase();
    box->centerOver(mainWindow);
    // Qualified because the static show of this class hides the window's own.
    box->ui::Window::show(true, true);
    return box;
}

DownloaderBox::DownloaderBox(HWND shadowWindow, int phase) : m_shadow(shadowWindow), m_phase(phase) {
    onNotify(L"click", L"btnLeft", [this](ui::NotifyEvent&) { leave(); });
    onNotify(L"click", L"btnRight", [this](ui::NotifyEvent&) { stay(); });
    onNotify(L"click", L"btnSure", [this](ui::NotifyEvent&) { stay(); });
    // The title bar's close button keeps the installer running, as staying does.
    onNotify(L"click", L"closebtn", [this](ui::NotifyEvent&) { stay(); });
    onNotify(L"click", L"browserDownloadBtn", [](ui::NotifyEvent&) {
        ui::openInBrowser(WJDownloaderModel::instance().getBrowserDownloadUrl());
    });
}

void DownloaderBox::setUpForPhase() {
    const ui::QuitBoxLook look = ui::quitBoxLook(m_phase);
    if (ui::Control* title = findControl(L"titlelabel")) title->setText(L"提示");
    // The message with the browser link takes the place of the plain one.
    if (look.downloading) {
        if (ui::Control* message = findControl(L"descriptlabel")) message->setVisible(false);
        if (ui::Control* links = findControl(L"quitDownloadLayout")) links->setVisible(true);
    }
    if (ui::Control* left = findControl(L"btnLeft")) left->setText(look.leaveText);
    if (ui::Control* right = findControl(L"btnRight")) right->setText(look.stayText);
    // Panel and window have to change together: 204 and 240 while downloading, 184 and 220
    // otherwise.
    if (ui::Control* panel = findControl(L"rootLayout")) panel->setFixedHeight(look.panelHeight);
    setDialogSize(look.size);
}

void DownloaderBox::leave() {
    const ui::CancelReason cancel = ui::quitBoxCancelReason(m_phase);
    // Windows cannot activate a disabled window, so the owner is enabled before the box goes away.
    releaseOwner();
    // All windows are hidden before the report is sent, so the user does not watch the box wait
    // for the flush.
    ui::Window::show(false);
    if (m_shadow != nullptr) ::ShowWindow(m_shadow, SW_HIDE);
    if (owner() != nullptr) ::ShowWindow(owner(), SW_HIDE);
    reportUserCancel(cancel);
    // Tells the model that the user left in the middle of a download.
    if (m_phase == 1) WJDownloaderModel::instance().quitWhileDownloading = true;
    QXReporter::instance().flush();  // the process ends soon: the report must not wait for company
    close();
    ::PostQuitMessage(0);
}

void DownloaderBox::stay() {
    // Enabled first, so that the main window can take over the activation when the box closes.
    releaseOwner();
    if (owner() != nullptr) {
        ::BringWindowToTop(owner());
        ::ShowWindow(owner(), SW_SHOW);
    }
    close();
}

void DownloaderBox::onClosed() {
    // The comparison keeps a box that was never recorded, or was already replaced, from clearing
    // the entry of another one.
    if (g_current == this) g_current = nullptr;
}
