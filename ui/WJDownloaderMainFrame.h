// The main window: licence, install folder, install button, the download and install pages, the game
// page and the finish page, following the model's notifications on the user-interface thread.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "model/InstallPathRules.h"
#include "ui/MainFrameRules.h"
#include "ui/MainFrameTexts.h"
#include "ui/StringBundle.h"
#include "ui/Window.h"
#include "utility/UiTaskDispatcher.h"

class DownloaderErrorBox;
class GamePackageInstaller;
class QXShadowBgFrame;
class QXTo32PlayerFrame;
class WJDownloaderModel;

namespace msg {
class IMessageBox;
}

class WJDownloaderMainFrame : public ui::Window {
public:
    static constexpr UINT kMsgDownloadProgress = 91112;  // wParam downloaded, lParam total
    static constexpr UINT kMsgDownloadError = 91113;
    static constexpr UINT kMsgDownloadEnd = 91114;
    static constexpr UINT_PTR kGameInstallTimer = 800;

    explicit WJDownloaderMainFrame(WJDownloaderModel& model);
    ~WJDownloaderMainFrame() override;

    // Creates the window with the orchestrator's style, its icon and its shadow; false when it cannot.
    bool createMainFrame(DWORD style);
    // Called once the window is gone (the orchestrator forgets it); the object deletes itself then.
    void setCloseCallback(std::function<void()> callback) { m_onClose = std::move(callback); }
    // Shows it with focus, places the shadow behind it and brings both to the front.
    void showAndActivate();
    HWND shadowWindow() const;
    // Hides the window and its shadow.
    void hideAll();

    // The virtualisation probe's answer (orchestrator, user-interface thread).
    void onVTStatus(bool vtEnabled, const std::wstring& brand, const std::wstring& name);
    // The window that switches to the build for 32-bit systems (created once, then shown again).
    void showTo32Window();
    // The installer's failure message: the window no longer waits for the installer's end and closes
    // without asking.
    void finishAfterInstallFailure();

    // Toolkit hooks.
    std::wstring GetWindowClassName() const override { return L"updateMainframe"; }
    UINT GetClassStyle() const override { return 2059; }
    std::wstring GetSkinFile() const override;
    void InitWindow() override;
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;
    void OnLayoutBuilt() override;
    void OnPainted() override;
    void OnFinalMessage(HWND window) override;

    // What tests and the orchestrator read.
    bool finished() const { return m_finished; }
    bool installFailed() const { return m_installFailed; }
    bool environmentChecked() const { return m_environmentChecked; }
    // No further virtualisation answer is wanted: the environment was checked or the VT prompt already asks.
    bool vtAnswerSettled() const { return m_environmentChecked || m_vtPromptOpen; }
    // A text of the language bundle (the window's own texts), else of the language table, else the id.
    std::wstring text(const std::wstring& id);

private:
    void registerFonts();
    void loadLanguageBundle();
    void fillNotificationSlots();
    void registerNotifyTable();

    // First page.
    void refreshFirstPage();
    void refreshSection();
    // resumed: the click waited for the virtualisation answer and was already reported.
    void onInstallClick(bool resumed = false);
    bool preInstallChecks();
    void startInstallNow();
    void setEnvironmentChecked();
    void onPathEditLostFocus();
    void onBrowse();
    void openFolderDialog();
    void showPathPrompt(const installpath::Prompt& prompt, const std::wstring& chosen);
    void showSpaceBox();
    void afterPathChange();

    // Notifications.
    void onPlayerProgress(int percent, int downloaded, int total);
    void showDownloadProgress(int percent, int64_t downloaded, int64_t total);
    void onPlayerDownloaded();
    void onPlayerDownloadFailed();
    void onInstallFinished(bool success);
    void onInstallError(int code);
    void onGameArt(const std::wstring& background, const std::wstring& icon, const std::wstring& name);
    void onPlayerRunningChecked(bool running);
    void onNoNetwork();
    void startSimulatedProgress(UINT intervalMs, int step);
    void showSimulatedProgress(int percent);

    // Messages of other senders and the window's own timer.
    void onDownloadProgressMessage(WPARAM downloaded, LPARAM total);
    void onDownloadEndMessage(LPARAM param);
    void onGameInstallTick();
    void startGamePackages();

    // Leaving.
    void onCloseRequest();
    void leaveInstall();
    void onDestroy();
    void openLink(const std::wstring& address);
    void switchToQX5();
    // The shadow made (the first time, when the window is first shown), shown and placed, the window lifted above
    // the others.
    void finishShowing();
    void createShadow();
    void placeShadow();

    template <typename F>
    void onClick(const wchar_t* name, F f) {
        onNotify(L"click", name, [f](ui::NotifyEvent&) { f(); });
    }
    void setText(const wchar_t* name, const std::wstring& text);
    void setVisible(const wchar_t* name, bool visible);
    void setProgress(const wchar_t* name, int value);

    WJDownloaderModel& m_model;
    installpath::InstallFolderChoice m_folderChoice;
    ui::StringMap m_bundle;
    std::function<void()> m_onClose;

    bool m_sectionOpen = false;
    bool m_environmentChecked = false;
    bool m_installRequested = false;
    bool m_vtPromptOpen = false;
    bool m_finished = false;
    bool m_installFailed = false;
    bool m_painted = false;  // the first frame has been shown (logged once, for the start-up's timing)
    bool m_shadowMade = false;   // the shadow window is made once, when the window is first shown
    int m_lastInstallError = 0;  // the installer run's last error code, 0 when none
    mainframe::SimulatedProgress m_simulated;
    int m_simulatedStep = 5;
    UiTimer m_titleTask;
    UiTimer m_progressTask;
    bool m_gameInstallTimer = false;
    mainframe::GameInstallProgress m_gameInstall;
    std::unique_ptr<GamePackageInstaller> m_packages;
    size_t m_gameNumber = 0;
    size_t m_gameCount = 0;

    QXShadowBgFrame* m_shadow = nullptr;
    DownloaderErrorBox* m_errorBox = nullptr;
    QXTo32PlayerFrame* m_to32 = nullptr;
};
