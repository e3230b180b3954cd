// The main window's first page: licence option, install-folder section, prompts and the install click.
#include "ui/WJDownloaderMainFrame.h"

#include <shlobj.h>

#include "model/WJDownloaderModel.h"
#include "net/ServiceAddresses.h"
#include "report/EventCatalogue.h"
#include "report/QXReporter.h"
#include "ui/BrowserLink.h"
#include "ui/Control.h"
#include "ui/Controls.h"
#include "ui/MessageBoxBuilders.h"
#include "ui/Toolkit.h"
#include "utility/disk.h"
#include "utility/ustring.h"

namespace {

// The cloud-game installer offered when the drive is too small.
constexpr wchar_t kStoreInstallerPath[] = L"/download/store/qxstoreinst.exe?n=qxstoreinst_404216_18119_qx.exe";

// Reports a failed start with its reason. The lambda holds its own UTF-8 copy of the text, and the
// value is copied again with the document's allocator, so the JSON does not point into the lambda.
void reportStartFailure(const std::wstring& reason) {
    const std::string text = utility::toUtf8(reason);
    QXReporter::instance().report(events::kStartInstallClickFail, [text](rapidjson::Value& properties,
                                                                           rapidjson::Document::AllocatorType& a) {
        properties.AddMember(rapidjson::StringRef(events::kFailureReason),
                             rapidjson::Value(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), a), a);
    });
}

}  // namespace

// Brings the page in line with the model and the licence option. It can be called again at any
// time, as it sets states rather than toggling them.
void WJDownloaderMainFrame::refreshFirstPage() {
    auto* accept = find<ui::Option>(L"acceptprotocolopt");
    // A skin without the licence option counts as not accepted, so the button stays disabled.
    if (ui::Control* install = findControl(L"installnowbtn")) install->setEnabled(accept != nullptr && accept->isSelected());
    auto* path = find<ui::Edit>(L"pathedit");
    if (path != nullptr && path->text() != m_model.getInstallPath()) path->setText(m_model.getInstallPath());
    refreshSection();
    setText(L"installnowbtn", m_model.hasExistingData ? L"覆盖安装" : L"立即安装");
    // With existing data the folder can't be typed over here, since the install goes over what is
    // already there.
    if (path != nullptr) path->setEnabled(!m_model.hasExistingData);
}

// Shows one of two opposite pairs of controls according to m_sectionOpen, then fits the window's
// height to it.
void WJDownloaderMainFrame::refreshSection() {
    setVisible(L"userdefinitionsui", m_sectionOpen);
    setVisible(L"backLayout", m_sectionOpen);
    setVisible(L"userdefinitionLayout", !m_sectionOpen);
    setVisible(L"spaceDefineControl", !m_sectionOpen);
    // Before the window exists only the visibility can be set; the height has to wait for a later
    // call.
    if (hwnd() == nullptr) return;
    RECT frame = {};
    ::GetWindowRect(hwnd(), &frame);
    // 444 layout units with the section open, 400 without. The upper left corner and the width
    // stay, so the window grows and shrinks at its bottom edge.
    const int height = ui::Toolkit::scaled(m_sectionOpen ? 444 : 400);
    if (frame.bottom - frame.top != height) {
        setBounds(frame.left, frame.top, frame.right - frame.left, height);
    }
}

// Runs for the user's click and, with resumed set, once more from setEnvironmentChecked(). An
// unusable path is answered before the click is reported, and a resumed run does not report the
// same click twice. All checks are repeated on the resumed run because the path or the option may
// have changed while waiting.
void WJDownloaderMainFrame::onInstallClick(bool resumed) {
    const installpath::Prompt unusable = installpath::checkPathBeforeInstall(m_model.getInstallPath());
    if (unusable.kind != installpath::Prompt::None) {
        showPathPrompt(unusable, L"");
        return;
    }
    if (!resumed) QXReporter::instance().report(events::kStartInstallClick);
    if (!preInstallChecks()) return;
    if (!m_environmentChecked) {
        // The virtualisation answer is still to come: the install goes on by itself once it is in.
        m_installRequested = true;
        return;
    }
    startInstallNow();
}

// Returns true when the install may go on. On false the user has already been shown a prompt, so
// the caller just stops.
bool WJDownloaderMainFrame::preInstallChecks() {
    auto* accept = find<ui::Option>(L"acceptprotocolopt");
    const installpath::InstallCheck check =
        installpath::checkInstallPath(accept != nullptr && accept->isSelected(), m_model.getInstallPath());
    if (check.accepted) return true;
    if (check.prompt.kind == installpath::Prompt::SpaceTooLow) {
        showSpaceBox();
    } else {
        showPathPrompt(check.prompt, L"");
    }
    // Only a check that names a reason is reported; the prompt is on its way by then.
    if (!check.failureReason.empty()) reportStartFailure(check.failureReason);
    return false;
}

// Repeats the path check with the licence taken as accepted, so that the licence can't be the
// answer and the prompt text is about the path.
void WJDownloaderMainFrame::showSpaceBox() {
    const installpath::InstallCheck check = installpath::checkInstallPath(true, m_model.getInstallPath());
    msg::ButtonInfo ok{L"好的", nullptr, true};
    msg::IMessageBox* box = msg::showLinkBox(hwnd(), check.prompt.text, L"提示", ok);
    if (box == nullptr) return;
    // The area must lie over the link's words in the message, so its position and size have to
    // follow any change to that text or the box's layout. A click opens the installer's address
    // and then closes the main window.
    box->setLink(228, 56, 100, 24, [this] {
        ui::openInBrowser(serviceUrl(Service::Download, kStoreInstallerPath));
        hideAll();
        close(1);
    });
}

// Clears the pending request first, so that a later setEnvironmentChecked() does not start a
// second install. The section is closed before refreshSection(), which then takes the window back
// to its lower height.
void WJDownloaderMainFrame::startInstallNow() {
    m_installRequested = false;
    m_sectionOpen = false;
    if (auto* tabs = find<ui::Container>(L"maintab")) tabs->selectItem(1);
    refreshSection();
    m_model.startDownloadPlayerEx();
}

// The flag has to be set before the click is resumed; otherwise onInstallClick() would find the
// check still open and merely queue the request again.
void WJDownloaderMainFrame::setEnvironmentChecked() {
    m_environmentChecked = true;
    if (m_installRequested) onInstallClick(true);
}

void WJDownloaderMainFrame::afterPathChange() {
    setText(L"pathedit", m_model.getInstallPath());
    refreshFirstPage();
}

void WJDownloaderMainFrame::onPathEditLostFocus() {
    // The edit box also loses the focus when the window is hidden to be destroyed: a prompt then would
    // outlive its owner and call back into a deleted window.
    auto* edit = find<ui::Edit>(L"pathedit");
    if (edit == nullptr || !::IsWindowVisible(hwnd())) return;
    const std::wstring typed = edit->text();
    // The typed text goes to m_folderChoice before afterPathChange(), because that call overwrites
    // the edit box with the model's path.
    const installpath::Prompt prompt = m_folderChoice.onPathEdited(typed);
    // A folder that is no folder stays as typed, so that the install click can name the problem.
    if (helper::disk::isValidPath(typed)) afterPathChange();
    showPathPrompt(prompt, typed);
}

// Asks first only while the path is still the detected installation's. Once another folder has
// been chosen, the dialog opens at once. Cancel is the highlighted button, so the existing data is
// the suggested choice.
void WJDownloaderMainFrame::onBrowse() {
    const std::wstring detected = m_model.detectedInstallPath;
    if (!detected.empty() && m_model.getInstallPath() == detected) {
        msg::ButtonInfo cancel{L"取消", nullptr, true};
        msg::ButtonInfo confirm{L"确定", [this] { openFolderDialog(); }, false};
        msg::showTwoButtonBox(hwnd(), L"检测到已安装模拟器，更改路径将无法读取已有数据。确定更改吗？", L"提示", cancel,
                              confirm);
        return;
    }
    openFolderDialog();
}

namespace {

// The folder dialog opens on drive C: (a system callback: stdcall on 32-bit builds).
int CALLBACK startFolderDialogAtC(HWND dialog, UINT message, LPARAM, LPARAM) {
    // TRUE as the WPARAM says that the LPARAM is a path string and not an item id list.
    if (message == BFFM_INITIALIZED) ::SendMessageW(dialog, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(L"C:"));
    return 0;
}

}  // namespace

// Lets the user pick a folder and passes it to m_folderChoice. The new dialog style needs COM
// initialised on this thread as a single-threaded apartment.
void WJDownloaderMainFrame::openFolderDialog() {
    const std::wstring title = text(L"Label_choice_path");
    // info keeps just a pointer to the title, so this string must live until the dialog has
    // returned.
    BROWSEINFOW info = {};
    info.hwndOwner = hwnd();
    info.lpszTitle = title.c_str();
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_EDITBOX | BIF_NEWDIALOGSTYLE;
    info.lpfn = startFolderDialogAtC;
    PIDLIST_ABSOLUTE chosen = ::SHBrowseForFolderW(&info);
    // Null means the user cancelled; path and page stay as they were.
    if (chosen == nullptr) return;
    wchar_t folder[MAX_PATH] = {};
    // The list belongs to the caller and is freed whether or not the conversion worked, so the
    // result is kept and tested afterwards.
    const bool ok = ::SHGetPathFromIDListW(chosen, folder) != FALSE;
    ::CoTaskMemFree(chosen);
    if (!ok) return;
    const installpath::Prompt prompt = m_folderChoice.changePathClac(false, folder);
    afterPathChange();
    showPathPrompt(prompt, folder);
}

// Turns a prompt into a box: a plain one for a notice, one with two buttons for a suggested other
// folder. Text and title may each be a language id or the finished words.
void WJDownloaderMainFrame::showPathPrompt(const installpath::Prompt& prompt, const std::wstring& chosen) {
    using installpath::Prompt;
    if (prompt.kind == Prompt::None) return;
    const std::wstring message = prompt.textIsLanguageId ? text(prompt.text) : prompt.text;
    const std::wstring title = prompt.titleIsLanguageId ? text(prompt.title) : prompt.title;
    if (prompt.kind != Prompt::SsdSuggestion && prompt.kind != Prompt::SpaceSuggestion) {
        msg::showMessageBox(hwnd(), message, title);
        return;
    }
    // Copied so that the accept button's callable holds its own path and does not refer to the
    // caller's prompt.
    const std::wstring target = prompt.acceptPath;
    const bool ssd = prompt.kind == Prompt::SsdSuggestion;
    msg::ButtonInfo decline{prompt.declineButton, [this, ssd, chosen] {
                                // Declining the faster drive still leaves the space suggestion to come.
                                if (ssd) showPathPrompt(m_folderChoice.changePathClac(true, chosen), chosen);
                                afterPathChange();
                            },
                            false};
    // Accepting hands the suggested folder to m_folderChoice, then refreshes the page from the
    // model.
    msg::ButtonInfo accept{prompt.acceptButton, [this, target] {
                               m_folderChoice.onPathChanged(target);
                               afterPathChange();
                           },
                           true};
    msg::showTwoButtonBox(hwnd(), message, title, decline, accept);
}
