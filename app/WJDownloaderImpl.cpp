// The orchestrator: one running copy, the main window, the installer's messages, the shutdown.
#include "app/WJDownloaderImpl.h"

#include "model/WJDownloaderModel.h"
#include "report/EventCatalogue.h"
#include "report/QXReporter.h"
#include "utility/ustring.h"
#include "utility/log.h"
#include "utility/ufile.h"

bool WJDownloaderImpl::entrance() {
    static const char kFn[] = "WJDownloaderImpl::entrance";
    WJDownloaderModel& model = WJDownloaderModel::instance();
    if (model.popupExistPwnd()) {
        writeLog(kFn, __LINE__, L"It's exist");
        return false;
    }
    writeLog(kFn, __LINE__, L"player path is %s", utility::ufile::getModuleFolder().c_str());
    showMainFrame();
    m_ipcReceiver.open(kInstanceName, this);
    _startPlayerConfigFetch();
    _reportStartDownload();
    return true;
}

void WJDownloaderImpl::showMainFrame() {
    writeLog("WJDownloaderImpl::showMainFrame", __LINE__, L"player, create main window...");
    _createMainFrame();
    _runSystemChecks();
}

LRESULT WJDownloaderImpl::onHandleWindowIPC(UINT message, WPARAM wParam, LPARAM) {
    static const char kFn[] = "WJDownloaderImpl::onHandleWindowIPC";
    writeLog(kFn, __LINE__, L"onHandleWindowIPC, msg = %d", static_cast<int>(message));
    // The installer's code is a signed 32-bit value carried in a pointer-sized parameter.
    const int value = static_cast<int>(static_cast<LONG_PTR>(wParam));
    switch (message) {
        case kMsgShowMainWindow:
            showMainFrame();
            _restartMachineProbes();
            break;
        case kMsgInstallFailed:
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
    model.installState = 5;
    _showInstallErrorBox();
    _finishMainFrameAfterFailure();
    model.setDeletePackageByExist();
}

WJDownloaderImpl::~WJDownloaderImpl() {
    _hideWindows();
    WJDownloaderModel::instance().clear();
    _stopReporter();
}

void WJDownloaderImpl::_createMainFrame() {}
void WJDownloaderImpl::_runSystemChecks() {}
void WJDownloaderImpl::_restartMachineProbes() {}
void WJDownloaderImpl::_startPlayerConfigFetch() { WJDownloaderModel::instance().getPlayerUrl(); }
void WJDownloaderImpl::_reportStartDownload() {
    std::string exeName = utility::toUtf8(WJDownloaderModel::instance().exeFileName);
    QXReporter::instance().report(events::kStartDownload, [exeName](rapidjson::Value& properties,
                                                                     rapidjson::Document::AllocatorType& a) {
        properties.AddMember(rapidjson::StringRef(events::kExtField),
                             rapidjson::Value(exeName.c_str(), static_cast<rapidjson::SizeType>(exeName.size()), a), a);
    });
}

void WJDownloaderImpl::_reportInstallFailure(int code) {
    WJDownloaderModel::instance().reportInstallFail(events::kReasonErrorCodePrefix + std::to_wstring(code), true);
}

void WJDownloaderImpl::_reportInstallComplete() {
    QXReporter::instance().report(events::kCompleteInstall);
    QXReporter::instance().flush();
}
void WJDownloaderImpl::_showInstallErrorBox() {}
void WJDownloaderImpl::_finishMainFrameAfterFailure() {}
void WJDownloaderImpl::_hideWindows() {}
void WJDownloaderImpl::_stopReporter() { QXReporter::instance().shutdown(); }
