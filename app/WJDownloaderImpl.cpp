// The orchestrator: one running copy, the main window, the installer's messages, the shutdown.
#include "app/WJDownloaderImpl.h"

#include "app/ProductProfile.h"
#include "model/MachineProbes.h"
#include "model/WJDownloaderModel.h"
#include "net/ServiceAddresses.h"
#include "report/EventCatalogue.h"
#include "report/QXReporter.h"
#include "ui/BrowserLink.h"
#include "ui/LanguageTable.h"
#include "ui/MainFrameRules.h"
#include "ui/MessageBoxBuilders.h"
#include "ui/WJDownloaderMainFrame.h"
#include "utility/log.h"
#include "utility/ufile.h"
#include "utility/ustring.h"

namespace {

// The texts are converted to UTF-8 first and captured by value, so the callback holds its own
// copies and does not depend on the caller's pointer. Both callers close the main window right
// after this call, which is why the event is flushed here and not left in the queue.
void reportUserCancel(const wchar_t* reason) {
    const std::string reasonText = utility::toUtf8(reason), timing = utility::toUtf8(events::kTimingNotDownloaded);
    QXReporter::instance().report(events::kUserCancel, [reasonText, timing](rapidjson::Value& properties,
                                                                            rapidjson::Document::AllocatorType& a) {
        // StringRef stores only a pointer, so the property name must outlive the document. The
        // value is built with the allocator, which copies the text, so it stays valid after the
        // captured strings are gone.
        properties.AddMember(rapidjson::StringRef(events::kCancelReason),
                             rapidjson::Value(reasonText.c_str(), static_cast<rapidjson::SizeType>(reasonText.size()), a),
                             a);
        properties.AddMember(rapidjson::StringRef(events::kTiming),
                             rapidjson::Value(timing.c_str(), static_cast<rapidjson::SizeType>(timing.size()), a), a);
    });
    QXReporter::instance().flush();
}

// Open message boxes are top-level windows of this thread with the message box's class.
BOOL CALLBACK hideMessageBox(HWND window, LPARAM) {
    // The zeroed buffer matters when GetClassNameW fails: the name then reads as empty, matches
    // nothing and the window is left alone.
    wchar_t className[64] = {};
    ::GetClassNameW(window, className, 64);
    if (std::wstring(className) == L"MessageBoxWindow") ::ShowWindow(window, SW_HIDE);
    // TRUE keeps the enumeration going, so several open boxes are all hidden and not just the
    // first.
    return TRUE;
}

}  // namespace

bool WJDownloaderImpl::entrance() {
    static const char kFn[] = "WJDownloaderImpl::entrance";
    WJDownloaderModel& model = WJDownloaderModel::instance();
    if (model.popupExistPwnd()) {
        writeLog(kFn, __LINE__, L"It's exist");
        return false;
    }
    writeLog(kFn, __LINE__, L"player path is %s", utility::ufile::getModuleFolder().c_str());
    showMainFrame();
    // Reached only past the check above, so a copy that returns false never opens a receiver under
    // this name. From here on the messages arrive in onHandleWindowIPC of this object.
    m_ipcReceiver.open(kInstanceName, this);
    _startPlayerConfigFetch();
    _reportStartDownload();
    return true;
}

void WJDownloaderImpl::showMainFrame() {
    writeLog("WJDownloaderImpl::showMainFrame", __LINE__, L"player, create main window...");
    _createMainFrame();
    // The pointer is still null when the window could not be created. The next show message then
    // tries the creation again.
    if (m_mainFrame != nullptr) m_mainFrame->showAndActivate();
    _runSystemChecks();
}

LRESULT WJDownloaderImpl::onHandleWindowIPC(UINT message, WPARAM wParam, LPARAM) {
    static const char kFn[] = "WJDownloaderImpl::onHandleWindowIPC";
    writeLog(kFn, __LINE__, L"onHandleWindowIPC, msg = %d", static_cast<int>(message));
    // The installer's code is a signed 32-bit value carried in a pointer-sized parameter.
    const int value = static_cast<int>(static_cast<LONG_PTR>(wParam));
    const bool fromInstaller =
        message == kMsgInstallFailed || message == kMsgInstallSucceeded || message == kMsgInstallProgress;
    if (fromInstaller && !WJDownloaderModel::instance().ownInstallerRunning()) {
        // An installer this run did not start (one left by a run that was ended) must not finish or fail
        // this run's installation.
        writeLog(kFn, __LINE__, L"installer message %d ignored, no installer of this run is running",
                 static_cast<int>(message));
        // The same result as for a handled message, so the sender cannot tell from it that the
        // message was ignored.
        return 0;
    }
    switch (message) {
        case kMsgShowMainWindow:
            // The system checks start the probes again when their answer is still wanted.
            showMainFrame();
            break;
        case kMsgInstallFailed:
            // The code keeps its sign: a parameter whose low 32 bits are 0xFFFFFFFF arrives here
            // as -1, also when the upper half of a 64-bit parameter is zero.
            _onInstallFailed(value);
            break;
        case kMsgInstallSucceeded:
            writeLog(kFn, __LINE__, L"install sucess");
            WJDownloaderModel::instance().onInstallSucceeded();
            _reportInstallComplete();
            break;
        case kMsgInstallProgress:
            writeLog(kFn, __LINE__, L"install progress: %d", value);
            break;
        default:
            break;
    }
    return 0;
}

void WJDownloaderImpl::_onInstallFailed(int code) {
    static const char kFn[] = "WJDownloaderImpl::onHandleWindowIPC";
    writeLog(kFn, __LINE__, L"install error %d", code);
    writeLog(kFn, __LINE__, L"player install error! %d", code);
    _reportInstallFailure(code);
    WJDownloaderModel& model = WJDownloaderModel::instance();
    // Set before the box appears, so whatever asks for the state from then on, such as the probe
    // check of a repeated show message, already sees the failed installation.
    model.installState = 5;
    _showInstallErrorBox();
    _finishMainFrameAfterFailure();
    model.setDeletePackageByExist();
}

// Runs after the message loop, and also when entrance returned false and there is no window. The
// reporter stops last, so events raised while the model is cleared can still be queued.
WJDownloaderImpl::~WJDownloaderImpl() {
    _hideWindows();
    WJDownloaderModel::instance().clear();
    _stopReporter();
}

void WJDownloaderImpl::_createMainFrame() {
    // Each show message comes through here; an existing window is reused, so there is never a
    // second one.
    if (m_mainFrame != nullptr) return;
    DWORD style = WS_POPUP | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
    if (!isVistaOrLater()) style |= WS_SYSMENU | WS_THICKFRAME;
    auto* frame = new WJDownloaderMainFrame(WJDownloaderModel::instance());
    if (!frame->createMainFrame(style)) {
        writeLog("WJDownloaderImpl::showMainFrame", __LINE__, L"main window not created");
        // Until creation succeeds the frame belongs to this function: its close callback is not
        // set yet, so it is deleted by hand.
        delete frame;
        return;
    }
    // The window deletes itself after its last message; this reference goes with it.
    frame->setCloseCallback([this] { m_mainFrame = nullptr; });
    // Assigned only after success, so a non-null pointer stands for a window that was created and
    // has not yet reported its closing.
    m_mainFrame = frame;
}

// Ends in one of three ways: the box for systems before Vista, the 32-bit box, or the machine
// probes. On a 32-bit system variant 3 or 5 gets the box and no probes, while variant 1 goes on to
// the probes.
void WJDownloaderImpl::_runSystemChecks() {
    if (m_mainFrame == nullptr) return;
    HWND main = m_mainFrame->hwnd();
    if (!isVistaOrLater()) {
        msg::ButtonInfo ok{L"确定", [this] {
                               reportUserCancel(events::kCancelWinXp);
                               // Tested when the button is pressed, not when the box is built,
                               // because the window may have closed in between.
                               if (m_mainFrame != nullptr) m_mainFrame->close(1);
                           },
                           true};
        msg::showMessageBox(main, L"此软件版本与正在运行的windows版本不兼容\r\n请更新为windows 7以上版本后重新安装", L"提示", ok);
        return;
    }
    if (!is64BitOs()) {
        writeLog("WJDownloaderImpl::showMainFrame", __LINE__, L"32 system!!!");
        const int variant = ProductProfile::instance().variant();
        if (variant == kVariantQX9 || variant == kVariantQX5_64) {
            // "退出" leaves: the window stays unusable on this system, its install click would wait forever.
            msg::ButtonInfo quit{L"退出", [this] {
                                     reportUserCancel(events::kCancelWin32);
                                     if (m_mainFrame != nullptr) m_mainFrame->close(1);
                                 },
                                 false};
            msg::ButtonInfo download{L"立即下载", [this] {
                                         if (m_mainFrame != nullptr) m_mainFrame->showTo32Window();
                                     },
                                     true};
            msg::showTwoButtonBox(main, L"当前模拟器不兼容 32 位操作系统，请下载兼容版本", L"提示", quit, download);
            return;
        }
    }
    _startMachineProbes();
}

void WJDownloaderImpl::_startMachineProbes() {
    if (m_mainFrame == nullptr || !mainframe::machineProbesNeeded(m_mainFrame->vtAnswerSettled(),
                                                                  WJDownloaderModel::instance().installState,
                                                                  m_probesRunning)) {
        return;
    }
    m_probesRunning = true;
    // The model's stop ends the board queries at exit: a broken WMI service must not hold the process.
    probeVirtualisation(
        [this](const VirtualisationResult& result) {
            m_probesRunning = false;
            if (m_mainFrame != nullptr) m_mainFrame->onVTStatus(result.vtEnabled, result.boardBrand, result.boardName);
        },
        nullptr, &WJDownloaderModel::instance().stopFlag());
}

void WJDownloaderImpl::_startPlayerConfigFetch() { WJDownloaderModel::instance().getPlayerUrl(); }

void WJDownloaderImpl::_reportStartDownload() {
    std::string exeName = utility::toUtf8(WJDownloaderModel::instance().exeFileName);
    // Only queued, unlike the cancel and completion events, which are flushed at once.
    QXReporter::instance().report(events::kStartDownload, [exeName](rapidjson::Value& properties,
                                                                     rapidjson::Document::AllocatorType& a) {
        properties.AddMember(rapidjson::StringRef(events::kExtField),
                             rapidjson::Value(exeName.c_str(), static_cast<rapidjson::SizeType>(exeName.size()), a), a);
    });
}

void WJDownloaderImpl::_reportInstallFailure(int code) {
    // The code is appended as signed decimal text, so -1 gives the prefix followed by "-1".
    WJDownloaderModel::instance().reportInstallFail(events::kReasonErrorCodePrefix + std::to_wstring(code), true);
}

void WJDownloaderImpl::_reportInstallComplete() {
    QXReporter::instance().report(events::kCompleteInstall);
    QXReporter::instance().flush();
}

void WJDownloaderImpl::_showInstallErrorBox() {
    // Without a window there is no box, but the failure has already been reported and the state
    // set.
    if (m_mainFrame == nullptr) return;
    msg::ButtonInfo help{ui::TextMap::instance().text(L"view_help"), [this] {
                             ui::openInBrowser(serviceUrl(Service::WebMainland, servicepath::kInstallHelp));
                             if (m_mainFrame != nullptr) m_mainFrame->close(1);
                         },
                         true};
    msg::showMessageBox(m_mainFrame->hwnd(), L"安装失败，请点击“查看帮助”按顺序处理", L"安装错误", help);
}

void WJDownloaderImpl::_finishMainFrameAfterFailure() {
    // Tested again because the box's help button closes the window, and its close callback empties
    // the pointer.
    if (m_mainFrame != nullptr) m_mainFrame->finishAfterInstallFailure();
}

void WJDownloaderImpl::_hideWindows() {
    if (m_mainFrame == nullptr) return;
    // Message boxes are top-level windows of their own, so they are looked up separately after
    // this call.
    m_mainFrame->hideAll();
    ::EnumThreadWindows(::GetCurrentThreadId(), &hideMessageBox, 0);
}

void WJDownloaderImpl::_stopReporter() { QXReporter::instance().shutdown(); }
