// Demo driver: the model's player download driven as the main window will drive it, its log lines on stdout.
#include <windows.h>

#include <cstdio>
#include <string>

#include "model/InstallerSignature.h"
#include "model/PublisherSettings.h"
#include "model/WJDownloaderModel.h"
#include "utility/UiTaskDispatcher.h"
#include "utility/log.h"
#include "utility/ufile.h"
#include "utility/ustring.h"

namespace {

// Fetches the player configuration, starts the download and pumps messages until a handler reports
// an outcome or five minutes pass, then prints the installer's size and signature. The handlers
// and the log sink write through print, which sends UTF-8 bytes to stdout and flushes after each
// line, so progress can be followed through a pipe. The exit code is 0 for a finished download, 1
// for a failure or timeout and 2 for a missing argument.
void print(const std::wstring& text) {
    std::string utf8 = utility::toUtf8(text);
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The pipeline's own lines and the transfers' top-level lines; the segments' chatter stays out.
void printSink(const char* function, int, const wchar_t* text) {
    const std::string name = function;
    // rfind with position 0 tests for a prefix only. A line is dropped when its function name has
    // neither the prefix nor ::downloadFile anywhere in it.
    if (name.rfind("WJDownloaderModel::", 0) != 0 && name.find("::downloadFile") == std::string::npos) return;
    print(L"  log  " + utility::fromUtf8(name) + L": " + text);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: qx_pipeline_demo <install folder>\n");
        return 2;
    }
    setLogSink(&printSink);
    UiTaskDispatcher::create();
    WJDownloaderModel model;
    model.installPath = argv[1];

    print(L"step: configuration fetch");
    model.getPlayerUrl();
    // The configuration is read only after this wait, since the fetch was merely started above.
    model.waitForPlayerUrl();
    const PlayerConfig config = model.getPlayerConfig();
    print(L"  version " + config.version + L", download " + config.downloadUrl + L", spare " + config.spareUrl);

    // Set through references held by the handlers, which are installed before the download starts
    // so that no event is missed.
    int outcome = 0;  // 1 downloaded, -1 failed
    model.onPlayerProgress = [](int percent, int done, int total) {
        print(L"  progress " + std::to_wstring(percent) + L"% (" + std::to_wstring(done) + L" of " +
              std::to_wstring(total) + L" bytes)");
    };
    model.onPlayerDownloaded = [&outcome] { outcome = 1; };
    model.onPlayerDownloadFailed = [&outcome] { outcome = -1; };

    print(L"step: install click -> startDownloadPlayerEx");
    model.startDownloadPlayerEx();
    const DWORD began = ::GetTickCount();
    MSG msg;
    // Unsigned subtraction stays right when the tick count wraps. The wait ends on a new message
    // or after 100 ms, so outcome and deadline are looked at again even when the queue is quiet.
    while (outcome == 0 && ::GetTickCount() - began < 300000) {
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    }
    const std::wstring installer = model.getInstallerFilePath();
    if (outcome == 1) {
        uint64_t size = 0;
        utility::ufile::getFileSize(installer, size);
        const SignatureCheck check = checkInstallerSignature(installer, kAllowedPublishers);
        print(L"result: onPlayerDownloaded after " + std::to_wstring((::GetTickCount() - began) / 1000) + L" s: " +
              installer + L", " + std::to_wstring(size) + L" bytes, signed by \"" + check.signer + L"\" (" +
              (check.accepted() ? L"accepted" : L"refused") + L")");
    } else {
        print(outcome == -1 ? L"result: onPlayerDownloadFailed" : L"result: no outcome within 5 minutes");
    }
    // Also needed after a timeout: the handlers refer to outcome, which is destroyed before the
    // model.
    model.waitForPlayerDownload();
    model.clear();
    return outcome == 1 ? 0 : 1;
}
