// The main window: creation, fonts and texts, the notify table, its messages and timers, and its end.
#include "ui/WJDownloaderMainFrame.h"

#include "app/ProductProfile.h"
#include "app/res/resource.h"
#include "model/GamePackageInstaller.h"
#include "model/MachineProbes.h"
#include "model/WJDownloaderModel.h"
#include "net/ServiceAddresses.h"
#include "report/EventCatalogue.h"
#include "report/QXReporter.h"
#include "ui/BrowserLink.h"
#include "ui/Control.h"
#include "ui/Controls.h"
#include "ui/LanguageTable.h"
#include "ui/MessageBoxBuilders.h"
#include "ui/QXShadowBgFrame.h"
#include "ui/QXTo32PlayerFrame.h"
#include "ui/Toolkit.h"
#include "utility/log.h"
#include "utility/usystem.h"
#include "utility/ustring.h"

namespace {

// Runs the installer's main window: it creates the window and its shadow, fills in fonts and
// texts, and ties buttons, model callbacks and window messages to the methods of one class. Clicks
// go through the notify table, results of the model through its callback slots, and download
// events arrive as messages in HandleMessage. Most of these hold a plain pointer to the window, so
// onDestroy stops the tasks and clears the model before OnFinalMessage deletes the object.
constexpr wchar_t kWindowText[] = L"青槐模拟器";

// Windows 8 (6.2) and later have "Microsoft YaHei UI"; earlier systems the older face.
std::wstring fontFace() { return isWindows8OrLater() ? L"Microsoft YaHei UI" : L"微软雅黑"; }

// The address is captured by value as UTF-8 and copied with the document's allocator, so the
// report does not depend on the caller's string. The key is only referenced, so it must be a
// constant that outlives the document.
void reportJump(const std::wstring& address) {
    const std::string link = utility::toUtf8(address);
    QXReporter::instance().report(events::kJump, [link](rapidjson::Value& properties,
                                                        rapidjson::Document::AllocatorType& a) {
        properties.AddMember(rapidjson::StringRef(events::kLinkAddress),
                             rapidjson::Value(link.c_str(), static_cast<rapidjson::SizeType>(link.size()), a), a);
    });
}

}  // namespace

WJDownloaderMainFrame::WJDownloaderMainFrame(WJDownloaderModel& model)
    : m_model(model),
      m_folderChoice(model, ProductProfile::instance(), installpath::systemFolderGuard()) {}

WJDownloaderMainFrame::~WJDownloaderMainFrame() = default;

std::wstring WJDownloaderMainFrame::GetSkinFile() const {
    return isVistaOrLater() ? L"mainframe.xml" : L"mainframe_xp.xml";
}

bool WJDownloaderMainFrame::createMainFrame(DWORD style) {
    // Its first frame comes first: the tooltip window is made when the showing is finished.
    createToolTipLater();
    if (!create(nullptr, kWindowText, style, 0)) return false;
    HICON icon = ::LoadIconW(ui::Toolkit::instance(), MAKEINTRESOURCEW(IDI_QXDOWNLOADER));
    if (icon != nullptr) {
        ::SendMessageW(hwnd(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
        ::SendMessageW(hwnd(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    }
    centerOver(nullptr);
    writeLog("WJDownloaderMainFrame::createMainFrame", __LINE__, L"main window built");
    return true;
}

void WJDownloaderMainFrame::createShadow() {
    // Windows 11 draws its own shadow around windows.
    if (m_shadowMade || hwnd() == nullptr || isWin11()) return;
    m_shadowMade = true;
    auto* shadow = new QXShadowBgFrame;
    if (shadow->create()) {
        shadow->setCloseCallback([this] { m_shadow = nullptr; });
        m_shadow = shadow;
    } else {
        delete shadow;
    }
}

void WJDownloaderMainFrame::showAndActivate() {
    show(true, true);
    finishShowing();
}

void WJDownloaderMainFrame::finishShowing() {
    createShadow();
    if (m_shadow != nullptr) {
        // Placed first, so that it draws once, at its place behind the window.
        placeShadow();
        m_shadow->showShadow();
    }
    placeShadow();
    ::BringWindowToTop(hwnd());
    utility::usystem::bringWindowToFront(hwnd());
    createToolTip();
}

HWND WJDownloaderMainFrame::shadowWindow() const { return m_shadow != nullptr ? m_shadow->hwnd() : nullptr; }

void WJDownloaderMainFrame::hideAll() {
    if (m_shadow != nullptr) ::ShowWindow(m_shadow->hwnd(), SW_HIDE);
    if (hwnd() != nullptr) ::ShowWindow(hwnd(), SW_HIDE);
}

void WJDownloaderMainFrame::registerFonts() {
    const std::wstring face = fontFace();
    ui::FontSpec standard;
    standard.face = face;
    standard.size = 12;
    addFont(-1, standard, true);
    for (int id = 0; id <= 12; ++id) {
        ui::FontSpec font;
        font.face = face;
        // Ids 0 to 6 give 12, 14 and so on to 24; ids 7 to 12 go on in steps of 4, from 28 to 48.
        font.size = id <= 6 ? 12 + 2 * id : 28 + 4 * (id - 7);
        addFont(id, font);
    }
}

void WJDownloaderMainFrame::loadLanguageBundle() {
    static const char kFn[] = "WJDownloaderMainFrame::InitWindow";
    const std::wstring file = ProductProfile::instance().getLanguageFile();
    // Reading and parsing get three tries, with the rest of the time slice given up in between. If
    // all fail, the window still opens: m_bundle gains nothing and text() turns to the TextMap.
    for (int attempt = 0; attempt < 3; ++attempt) {
        writeLog(kFn, __LINE__, L"load language %s", file.c_str());
        std::string bytes;
        if (!ui::Toolkit::readFile(file, bytes)) {
            writeLog(kFn, __LINE__, L"get resource error. %d", static_cast<int>(::GetLastError()));
        } else if (ui::loadLanguage(utility::fromUtf8(bytes), m_bundle)) {
            return;
        }
        ::Sleep(0);
    }
}

// The bundle takes precedence; an id it lacks is looked up in the process-wide table.
std::wstring WJDownloaderMainFrame::text(const std::wstring& id) {
    auto it = m_bundle.find(id);
    if (it != m_bundle.end()) return it->second;
    return ui::TextMap::instance().text(id);
}

void WJDownloaderMainFrame::InitWindow() {
    registerFonts();
    loadLanguageBundle();
    ::SetWindowTextW(hwnd(), kWindowText);
    registerNotifyTable();
    refreshFirstPage();
    setText(L"pathedit", m_model.getInstallPath());
    setText(L"titlename", kWindowText);
    if (isWin11()) {
        if (ui::Control* label = findControl(L"preReadyLabel")) label->setFloatPos({0, 290, 640, 332});
    }
    // Filled before startCheckMainExe, so that whatever the check reports finds its handler in
    // place.
    fillNotificationSlots();
    m_model.startCheckMainExe();
    // The title starts as the plain product name. This task replaces it with one built from the
    // display version that the model holds when the task runs, not from the value known now.
    TaskPtr title = makeTask([this] {
        setText(L"titlename", mainframe::titleText(m_model.getPlayerConfig().displayVersion));
    });
    handOver(title, [this](Runable* task) { return m_titleTask.start(1000, task); });
}

void WJDownloaderMainFrame::fillNotificationSlots() {
    // Every slot captures this, so the model must not call one after the window has been deleted.
    m_model.onPlayerProgress = [this](int percent, int downloaded, int total) {
        onPlayerProgress(percent, downloaded, total);
    };
    m_model.onPlayerDownloaded = [this] { onPlayerDownloaded(); };
    m_model.onPlayerDownloadFailed = [this] { onPlayerDownloadFailed(); };
    m_model.onInstallFinished = [this](bool success) { onInstallFinished(success); };
    m_model.onInstallError = [this](int code) { onInstallError(code); };
    m_model.onGameArt = [this](std::wstring background, std::wstring icon, std::wstring name) {
        onGameArt(background, icon, name);
    };
    m_model.onPlayerRunningChecked = [this](bool running) { onPlayerRunningChecked(running); };
    m_model.onNoNetwork = [this] { onNoNetwork(); };
}

void WJDownloaderMainFrame::registerNotifyTable() {
    onClick(L"installnowbtn", [this] { onInstallClick(); });
    onClick(L"userdefinitionBtn", [this] {
        // This button and backBtn only flip the flag; refreshSection brings the controls in line
        // with it.
        m_sectionOpen = true;
        refreshSection();
    });
    onClick(L"backBtn", [this] {
        m_sectionOpen = false;
        refreshSection();
    });
    onNotify(L"killfocus", L"pathedit", [this](ui::NotifyEvent&) { onPathEditLostFocus(); });
    onClick(L"browsebtn", [this] { onBrowse(); });
    onClick(L"protocollinkbtn", [this] { openLink(serviceUrl(Service::WebMainland, servicepath::kLicence)); });
    onClick(L"addQQGroupBtn", [this] { openLink(serviceUrl(Service::Chat, servicepath::kStartPage)); });
    onClick(L"connectUsBtn", [this] { openLink(serviceUrl(Service::Chat, servicepath::kStartPage)); });
    onClick(L"closebtn", [this] { onCloseRequest(); });
    onClick(L"homepageBtn", [this] { openLink(ProductProfile::instance().getHomePage()); });
    onClick(L"tastenowbtn", [this] {
        // The game is started before the windows are hidden and the message loop is told to end.
        m_model.startGame();
        hideAll();
        ::PostQuitMessage(0);
    });
    onClick(L"restartPCBtn", [] { utility::usystem::restartComputer(); });
    onClick(L"confirmprotocolbtn", [this] {
        if (auto* tabs = find<ui::Container>(L"maintab")) tabs->selectItem(0);
        refreshFirstPage();
    });
    onClick(L"downloadByBrowserBtn", [this] { openLink(m_model.getBrowserDownloadUrl()); });
    onNotify(L"selectchanged", L"acceptprotocolopt", [this](ui::NotifyEvent&) { refreshFirstPage(); });
    onClick(L"minbtn", [this] { ::ShowWindow(hwnd(), SW_MINIMIZE); });
}

void WJDownloaderMainFrame::openLink(const std::wstring& address) {
    // The jump is reported in any case; no result of opening the browser is looked at.
    ui::openInBrowser(address);
    reportJump(address);
}

void WJDownloaderMainFrame::setText(const wchar_t* name, const std::wstring& text) {
    // A name the layout lacks is ignored, here and in the two helpers below, so the two skin files
    // need not hold the same controls.
    if (ui::Control* control = findControl(name)) control->setText(text);
}

void WJDownloaderMainFrame::setVisible(const wchar_t* name, bool visible) {
    if (ui::Control* control = findControl(name)) control->setVisible(visible);
}

void WJDownloaderMainFrame::setProgress(const wchar_t* name, int value) {
    if (auto* bar = find<ui::Progress>(name)) bar->setValue(value);
}

LRESULT WJDownloaderMainFrame::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
    switch (message) {
        case WM_CLOSE:
            // The system's own WM_CLOSE carries wParam 0 and becomes a request that onCloseRequest
            // answers. Any other value passes to the base class without asking.
            if (wParam == 0) {
                onCloseRequest();
                handled = true;
                return 0;
            }
            break;
        case WM_TIMER:
            // Only this window's own timer is consumed; other ids go on to the base class.
            if (wParam == kGameInstallTimer) {
                onGameInstallTick();
                handled = true;
                return 0;
            }
            break;
        case kMsgDownloadError:
            writeLog("WJDownloaderMainFrame::HandleMessage", __LINE__, L"download error");
            m_model.realDownloadPlayer();
            break;
        case kMsgDownloadProgress:
            onDownloadProgressMessage(wParam, lParam);
            // The handler above has seen the message already; this only decides whether the base
            // class gets it too. With wParam 5 and lParam 100 it does, with a 0 in either it does
            // not.
            if (lParam == 66 || wParam == 0 || lParam == 0) {
                handled = true;
                return 0;
            }
            break;
        case kMsgDownloadEnd:
            onDownloadEndMessage(lParam);
            break;
        case WM_SIZE: {
            const int width = LOWORD(lParam), height = HIWORD(lParam);
            writeLog("WJDownloaderMainFrame::OnSize", __LINE__, L"OnSize, w = %d, h = %d", width, height);
            // A minimised window reports a size of 0 by 0; for anything under 30 in either
            // direction the shadow stays where it is.
            if (width >= 30 && height >= 30) placeShadow();
            break;
        }
        case WM_MOVE:
        // Gaining focus can raise this window, so the shadow is put directly behind it again.
        case WM_SETFOCUS:
            placeShadow();
            break;
        case WM_DESTROY:
            onDestroy();
            break;
        default:
            break;
    }
    return ui::Window::HandleMessage(message, wParam, lParam, handled);
}

void WJDownloaderMainFrame::placeShadow() {
    if (m_shadow == nullptr || m_shadow->hwnd() == nullptr || hwnd() == nullptr) return;
    // The shadow reaches 49 units past the left and right edges, 41 above and 57 below (98 - 41).
    // At scale 1, a 640 x 480 frame at 100,100 gets a 738 x 578 shadow at 51,59. Passing this
    // window as the one to insert after puts the shadow right behind it, and SWP_NOACTIVATE leaves
    // the focus alone.
    RECT frame = {};
    ::GetWindowRect(hwnd(), &frame);
    ::SetWindowPos(m_shadow->hwnd(), hwnd(), frame.left - ui::Toolkit::scaled(49), frame.top - ui::Toolkit::scaled(41),
                   frame.right - frame.left + ui::Toolkit::scaled(98), frame.bottom - frame.top + ui::Toolkit::scaled(98),
                   SWP_NOACTIVATE | SWP_NOREDRAW);
}

void WJDownloaderMainFrame::onDestroy() {
    // The flag records that the timer is running, so it is killed once, while the window handle
    // still exists.
    if (m_gameInstallTimer) {
        ::KillTimer(hwnd(), kGameInstallTimer);
        m_gameInstallTimer = false;
    }
    writeLog("WJDownloaderMainFrame::OnDestroy", __LINE__, L"rootwindow onDestroy!!!!");
    // Destroying the shadow may run its close callback, which sets m_shadow to null, so the
    // pointer is not used after that.
    if (m_shadow != nullptr && m_shadow->hwnd() != nullptr) {
        ::ShowWindow(m_shadow->hwnd(), SW_HIDE);
        ::DestroyWindow(m_shadow->hwnd());
    }
    // The tasks hold this, which OnFinalMessage deletes, so they must be stopped here.
    m_progressTask.stop();
    m_titleTask.stop();
    m_model.clear();
    // The dispatcher can already be gone at shutdown, hence the null check. Work queued for this
    // object must not run after its deletion.
    if (UiTaskDispatcher* dispatcher = UiTaskDispatcher::instance()) dispatcher->cancel(this);
}

void WJDownloaderMainFrame::OnLayoutBuilt() {
    writeLog("WJDownloaderMainFrame::OnLayoutBuilt", __LINE__, L"layout %s built", GetSkinFile().c_str());
}

void WJDownloaderMainFrame::OnPainted() {
    if (m_painted) return;
    m_painted = true;
    writeLog("WJDownloaderMainFrame::OnPainted", __LINE__, L"first paint");
}

void WJDownloaderMainFrame::OnFinalMessage(HWND) {
    // Runs while the object is still whole. After the delete below no member may be touched, and
    // the object must have been made with new.
    if (m_onClose) m_onClose();
    ::PostQuitMessage(0);
    delete this;
}

void WJDownloaderMainFrame::onVTStatus(bool vtEnabled, const std::wstring& brand, const std::wstring& name) {
    writeLog("WJDownloaderMainFrame::onVTStatus", __LINE__, L"vt open status %d", vtEnabled ? 1 : 0);
    // The answer depends on the VT state, the product variant, whether the question was settled
    // before and the state of the installation. Only ShowPrompt goes on to the report and the box
    // below.
    switch (mainframe::vtAnswerAction(vtEnabled, ProductProfile::instance().variant(), vtAnswerSettled(),
                                      m_model.installState)) {
        case mainframe::VtAction::LogOnly:
            return;
        case mainframe::VtAction::MarkChecked:
            setEnvironmentChecked();
            return;
        case mainframe::VtAction::ShowPrompt:
            break;
    }
    const std::string brandText = utility::toUtf8(brand), nameText = utility::toUtf8(name);
    QXReporter::instance().report(events::kNoVtDisplay, [brandText, nameText](rapidjson::Value& properties,
                                                                              rapidjson::Document::AllocatorType& a) {
        properties.AddMember(rapidjson::StringRef(events::kMotherboardBrand),
                             rapidjson::Value(brandText.c_str(), static_cast<rapidjson::SizeType>(brandText.size()), a),
                             a);
        properties.AddMember(rapidjson::StringRef(events::kMotherboardName),
                             rapidjson::Value(nameText.c_str(), static_cast<rapidjson::SizeType>(nameText.size()), a), a);
    });
    // Set before the box appears and reset on each of its three ways out: either button or the
    // close box.
    m_vtPromptOpen = true;
    auto choose = [this](const wchar_t* event, bool qx5) {
        m_vtPromptOpen = false;
        // The switch has to come before setEnvironmentChecked, because a waiting install click
        // goes on from there and would otherwise proceed with the old variant.
        if (qx5) switchToQX5();
        setEnvironmentChecked();
        QXReporter::instance().report(event);
        QXReporter::instance().flush();
    };
    // Both buttons keep their own copy of choose, so their callbacks do not rely on this method's
    // locals.
    msg::ButtonInfo qx5{L"下载青槐 5", [choose] { choose(events::kNoVtClickQx5, true); }, true};
    msg::ButtonInfo qx9{L"继续下载青槐 9", [choose] { choose(events::kNoVtClickQx9, false); }, false};
    msg::showTwoButtonBoxWithClose(hwnd(), L"检测到未开启VT，将无法运行青槐 9<n>推荐使用<b>青槐 5</b>，无需开启VT",
                                   text(L"prompt"),
                                   [this] {
                                       // Closing the box picks no variant and does not mark the
                                       // environment as checked; the event is reported and flushed
                                       // before the main window is closed.
                                       m_vtPromptOpen = false;
                                       QXReporter::instance().report(events::kNoVtClickClose);
                                       QXReporter::instance().flush();
                                       close(1);
                                   },
                                   qx5, qx9);
}

void WJDownloaderMainFrame::switchToQX5() {
    // The profile changes first, then the model; the path and title below are read from the model
    // afterwards, so they show the new variant's values.
    ProductProfile::instance().setVariant(kVariantQX5);
    m_model.switchToQX5Entry();
    setText(L"pathedit", m_model.getInstallPath());
    setText(L"titlename", mainframe::titleText(m_model.getPlayerConfig().displayVersion));
    setText(L"nameLabel", L"青槐模拟器5");
    refreshFirstPage();
}

void WJDownloaderMainFrame::showTo32Window() {
    // At most one such window exists: while m_to32 is set, a further call only centres and shows
    // it again.
    if (m_to32 == nullptr) {
        m_to32 = new QXTo32PlayerFrame;
        // Runs whichever way the window ends, by a button or by itself after the animation, so the
        // switch follows in each case. The pointer is cleared first, so a later call makes a new
        // window.
        m_to32->setCloseCallback([this] {
            m_to32 = nullptr;
            switchToQX5();
            // QXPlayer5 runs without virtualisation: no answer is needed, a waiting click goes on.
            setEnvironmentChecked();
        });
        // open fails only when the dialog could not be created; the object is then freed here, and
        // the next call tries again.
        if (!m_to32->open(hwnd())) {
            delete m_to32;
            m_to32 = nullptr;
        }
        return;
    }
    m_to32->open(hwnd());
}
