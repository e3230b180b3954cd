// The orchestrator: one running copy, the main window, the installer's messages, the shutdown.
#pragma once

#include "utility/WindowIPC.h"

class WJDownloaderMainFrame;

class WJDownloaderImpl : public utility::IWindowIPCHandle {
public:
    WJDownloaderImpl() = default;
    // Shutdown: hides the windows, clears the model, lets the reporter send what is queued.
    ~WJDownloaderImpl() override;
    WJDownloaderImpl(const WJDownloaderImpl&) = delete;
    WJDownloaderImpl& operator=(const WJDownloaderImpl&) = delete;

    // True when this is the first copy and the message loop must run.
    bool entrance();
    void showMainFrame();
    LRESULT onHandleWindowIPC(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void _onInstallFailed(int code);
    void _createMainFrame();
    void _runSystemChecks();
    void _startMachineProbes();
    void _startPlayerConfigFetch();
    void _reportStartDownload();
    void _reportInstallFailure(int code);
    void _reportInstallComplete();
    void _showInstallErrorBox();
    void _finishMainFrameAfterFailure();
    void _hideWindows();
    void _stopReporter();

    WindowIPCReceiver m_ipcReceiver;
    // The main window; it deletes itself after its last message and empties this through its close callback.
    WJDownloaderMainFrame* m_mainFrame = nullptr;
    // A probe run is under way; its answer comes back on this thread.
    bool m_probesRunning = false;
};
