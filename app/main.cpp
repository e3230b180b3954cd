// Process entry: prepares COM, Winsock and the log, reads the launch parameters, runs and tears down.
#include <winsock2.h>
#include <windows.h>
#include <objbase.h>

#include "app/DllSearchPath.h"
#include "app/ProductProfile.h"
#include "app/RedirectionTrust.h"
#include "app/WJDownloaderImpl.h"
#include "app/res/resource.h"
#include "model/WJDownloaderModel.h"
#include "ui/Toolkit.h"
#include "ui/ToolkitStartup.h"
#include "utility/AsyncJobs.h"
#include "utility/UiTaskDispatcher.h"
#include "utility/log.h"
#include "utility/ufile.h"

namespace {

// This process runs elevated: its log folder, among the user's own folders, must not be a link
// that sends the log somewhere else. Empty when it cannot be used; the process then has no log.
// The folder stays held while the process runs, so that it cannot be swapped for a link later.
std::wstring prepareLogPath(utility::ufile::FolderChain& chain) {
    const std::wstring appData = utility::ufile::getAppDataFolder(true);
    const std::wstring folder = appData + L"downloader\\";
    if (appData.empty() || !chain.hold(appData, folder, true)) return {};
    return folder + L"downloader.log";
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR commandLine, int) {
    // The start-up's first moment, logged once the log exists: the time from here to the first paint is ours.
    SYSTEMTIME entered;
    ::GetLocalTime(&entered);
    // Before anything can load a DLL: none may come from the folder this executable was saved in.
    restrictDllSearchPath();
    loadDelayedLibraries();
    // Before any file of the user's folders is touched: junctions that non-administrators made are
    // not followed (where the system offers it); logged once the log is open.
    DWORD trustError = ERROR_SUCCESS;
    const RedirectionTrust trust = enableRedirectionTrust(trustError);

    if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        ::MessageBoxW(nullptr, L"error", L"error1", MB_OK);
        return 0;
    }
    WSADATA wsa;
    ::WSAStartup(MAKEWORD(2, 2), &wsa);  // the network parts report their own failures

    utility::ufile::FolderChain logFolder;
    std::wstring logPath = prepareLogPath(logFolder);
    // The settings file lives in the log folder: it is written through the held handle.
    ProductProfile::instance().setSettingsFolder(logFolder.folder());
    setLogSink(&fileLogSink);
    // Its hidden window belongs to this thread, so tasks posted from workers run here.
    UiTaskDispatcher::create();
    openLogFile(logPath, logFolder.folder());
    writeLog("wWinMain", __LINE__, L"\r\n\r\n start run");
    writeLog("wWinMain", __LINE__, L"entered at %02d:%02d:%02d.%03d", entered.wHour, entered.wMinute, entered.wSecond,
             entered.wMilliseconds);
    logRedirectionTrust(trust, trustError);

    WJDownloaderModel& model = WJDownloaderModel::instance();
    model.init(commandLine);
    writeLog("wWinMain", __LINE__,
             L"downloader start. version is : %s *******************************************************",
             QX_VERSION_WTEXT);

    ui::startWindowToolkit(instance);
    writeLog("wWinMain", __LINE__, L"duilibInit2 end");
    ui::finishWindowToolkit();

    {
        WJDownloaderImpl orchestrator;
        if (orchestrator.entrance()) {
            MSG msg;
            while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
                if (ui::Toolkit::translateMessage(&msg)) continue;
                ::TranslateMessage(&msg);
                ::DispatchMessageW(&msg);
            }
        }
    }  // the orchestrator's shutdown: windows hidden, model cleared, reporter stopped

    // The background jobs end here, before the static objects they may use are destroyed; the model's
    // stop has ended their transfers. One still blocked (a board query in a broken WMI service) is not
    // waited for beyond the exit's share: it holds only what it owns, and the process's end ends it.
    waitForDetachedJobs(kDetachedJobsExitWaitMs);
    closeLogFile();
    ::CoUninitialize();
    return 0;
}
