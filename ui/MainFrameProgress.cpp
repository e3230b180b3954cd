// The main window following the model: download progress, the install phase and its end, the game page,
// the running-emulator and network answers, and the messages other programs may send.
#include "ui/WJDownloaderMainFrame.h"

#include "model/GamePackageInstaller.h"
#include "model/WJDownloaderModel.h"
#include "report/EventCatalogue.h"
#include "report/QXReporter.h"
#include "ui/BrowserLink.h"
#include "ui/Control.h"
#include "ui/Controls.h"
#include "ui/DownloaderBox.h"
#include "ui/DownloaderErrorBox.h"
#include "ui/MessageBoxBuilders.h"
#include "ui/WJImageControl.h"
#include "utility/log.h"
#include "utility/ufile.h"

// A total of 3 GiB arrives as -1073741824; the cast to unsigned gives back 3221225472 before it is
// widened to 64 bits.
void WJDownloaderMainFrame::onPlayerProgress(int percent, int downloaded, int total) {
    // The counts are the low 32 bits of the transfer's: read as unsigned, sizes up to 4 GiB show right.
    showDownloadProgress(percent, static_cast<uint32_t>(downloaded), static_cast<uint32_t>(total));
}

// Shared by the model's progress callback and the progress message. A zero count leaves the labels
// and the bar as they are, so an early call without sizes does not wipe what is shown.
void WJDownloaderMainFrame::showDownloadProgress(int percent, int64_t downloaded, int64_t total) {
    if (downloaded == 0 || total == 0) return;
    setText(L"filenamelabel", mainframe::downloadSizeText(downloaded, total));
    setText(L"installprogresslabel", L"正在下载模拟器 ...");
    setProgress(L"installprogressbar", mainframe::downloadBarValue(percent));
}

// Moves the page from download to install. The error code of an earlier try is cleared first,
// because onCloseRequest() decides by it.
void WJDownloaderMainFrame::onPlayerDownloaded() {
    m_lastInstallError = 0;
    setText(L"installprogresslabel", L"正在安装模拟器 ...");
    QXReporter::instance().report(events::kDownloadSuccess);
    QXReporter::instance().flush();
    m_model.startInstall();
    // Set by hand because the simulated progress should show its first value only after an
    // interval of 1000 ms.
    setProgress(L"installprogressbar", 3);
    setText(L"filenamelabel", L"3%");
    startSimulatedProgress(1000, 5);
}

// Restarts the made-up install progress from its initial state. A step of 1 turns on the one-step
// mode; another value, such as the 5 passed after a normal download, leaves it off.
void WJDownloaderMainFrame::startSimulatedProgress(UINT intervalMs, int step) {
    m_simulated = mainframe::SimulatedProgress();
    m_simulated.oneStep = step == 1;
    // The callable reads m_simulated at each tick, so it works on the state that was reset above.
    TaskPtr tick = makeTask([this] { showSimulatedProgress(m_simulated.tick()); });
    // The running task is stopped before the new one starts; two of them would both advance
    // m_simulated and the bar would run too fast.
    m_progressTask.stop();
    handOver(tick, [this, intervalMs](Runable* task) { return m_progressTask.start(intervalMs, task); });
}

void WJDownloaderMainFrame::showSimulatedProgress(int percent) {
    setProgress(L"installprogressbar", percent);
    setText(L"filenamelabel", std::to_wstring(percent) + L"%");
}

// Keeps at most one error box. A further failure while it is up opens the same box again instead
// of stacking a second one.
void WJDownloaderMainFrame::onPlayerDownloadFailed() {
    if (m_errorBox == nullptr) {
        m_errorBox = new DownloaderErrorBox;
        m_errorBox->setCloseCallback([this](bool retry) {
            // The pointer is cleared before the retry, so that a new failure creates a new box and
            // does not reach for the closed one.
            m_errorBox = nullptr;
            if (retry) m_model.realDownloadPlayer();
        });
        // A box that did not open is deleted here. Once open, it is not deleted by this class; the
        // close callback merely forgets it.
        if (!m_errorBox->open(hwnd())) {
            delete m_errorBox;
            m_errorBox = nullptr;
        }
        return;
    }
    m_errorBox->open(hwnd());
}

// Ends the install phase and takes the next step from launchAfterInstall(). After a failure was
// recorded the call is ignored, so a late result can't start the program or switch the page behind
// the error box.
void WJDownloaderMainFrame::onInstallFinished(bool success) {
    if (m_installFailed) return;
    // Stopped before the bar is set to 100, or a pending tick could pull it back to a simulated
    // value.
    m_progressTask.stop();
    if (success) setProgress(L"installprogressbar", 100);
    switch (m_model.launchAfterInstall(success)) {
        case AfterInstall::Started:
            hideAll();
            ::PostQuitMessage(0);
            break;
        case AfterInstall::FinishPage:
            if (auto* tabs = find<ui::Container>(L"maintab")) tabs->selectItem(3);
            hideAll();
            close(1);
            break;
        case AfterInstall::DownloadPackages:
            if (auto* tabs = find<ui::Container>(L"maintab")) tabs->selectItem(2);
            setText(L"apkinstallprogresslabel", L"正在下载游戏 ...");
            startGamePackages();
            break;
        case AfterInstall::Done:
        case AfterInstall::Nothing:
            break;
    }
    // Set in every case, also while game packages are still to be downloaded: it tells
    // onCloseRequest() that the emulator's own install is over.
    m_finished = true;
}

// Creates the package installer and connects its events to the second progress bar. The events
// must be in place before start(), so that none is missed.
void WJDownloaderMainFrame::startGamePackages() {
    m_packages.reset(new GamePackageInstaller(m_model));
    GamePackageInstaller::Events& events = m_packages->events;
    events.entryStarted = [this](size_t number, size_t count, std::wstring) {
        // Kept because the progress event carries byte counts alone, while its status line also
        // names the game's number and the count.
        m_gameNumber = number;
        m_gameCount = count;
        setText(L"apkinstallprogresslabel", mainframe::gameDownloadStatus(number, count));
    };
    events.progress = [this](int64_t downloaded, int64_t total) {
        // An unknown total shows as 0 percent and avoids a division by zero. The division is done
        // in double, so 50 of 200 gives 0.25 and then 25; integers would give 0.
        const int percent = total > 0 ? static_cast<int>(static_cast<double>(downloaded) / total * 100) : 0;
        writeLog("WJDownloaderMainFrame::onDownloadProgress", __LINE__, L"download apk progress: %d", percent);
        setText(L"apkinstallprogresslabel", mainframe::gameDownloadStatus(m_gameNumber, m_gameCount));
        setText(L"apkfilenamelabel", mainframe::gameSizeText(downloaded, total));
        setProgress(L"apkinstallprogressbar", mainframe::gameBarValue(percent));
    };
    events.installBegins = [this] {
        setText(L"apkinstallprogresslabel", L"正在安装游戏 ...");
        setText(L"apkfilenamelabel", L"1%");
        m_gameInstall = mainframe::GameInstallProgress();
        // The flag records whether the timer really runs; onGameInstallTick() uses it to stop the
        // timer once.
        m_gameInstallTimer = ::SetTimer(hwnd(), kGameInstallTimer, 500, nullptr) != 0;
    };
    // The string passed in is not looked at: whatever it says, the windows are hidden and the
    // message loop is ended.
    events.finished = [this](std::wstring) {
        hideAll();
        ::PostQuitMessage(0);
    };
    m_packages->start();
}

// Runs every 500 ms while the games install. The shown value comes from m_gameInstall and not from
// the installer, and tick() sets stop when no further ticks are needed.
void WJDownloaderMainFrame::onGameInstallTick() {
    bool stop = false;
    const int value = m_gameInstall.tick(stop);
    setProgress(L"apkinstallprogressbar", value);
    setText(L"apkfilenamelabel", std::to_wstring(value) + L"%");
    if (stop && m_gameInstallTimer) {
        ::KillTimer(hwnd(), kGameInstallTimer);
        m_gameInstallTimer = false;
    }
}

// Code -1 is final: progress stops and the user is sent to the browser download. Any other code
// leaves the install running and merely asks whether to wait.
void WJDownloaderMainFrame::onInstallError(int code) {
    m_lastInstallError = code;
    if (code == -1) {
        m_progressTask.stop();
        // Makes onInstallFinished() return at once if the installer still reports its end later.
        m_installFailed = true;
        m_finished = true;
        msg::ButtonInfo help{text(L"view_help"), [this] {
                                 ui::openInBrowser(m_model.getBrowserDownloadUrl());
                                 hideAll();
                                 close(1);
                             },
                             true};
        msg::showMessageBox(hwnd(), L"数据错误，请使用浏览器直接下载完整包", L"安装错误", help);
        return;
    }
    msg::ButtonInfo leave{L"退出安装", [this] { leaveInstall(); }, false};
    // No action is needed to wait, as neither the install nor the simulated progress was stopped.
    msg::ButtonInfo wait{L"继续等待", nullptr, true};
    msg::showTwoButtonBox(hwnd(), L"磁盘速度较慢，安装要更长时间。请耐心等待~", L"提示", leave, wait);
}

// Records the same end state as code -1 does, but shows no box and leaves m_lastInstallError
// alone.
void WJDownloaderMainFrame::finishAfterInstallFailure() {
    m_finished = true;
    m_installFailed = true;
    m_progressTask.stop();
}

// A background picture takes precedence: it brings up the mask and hides icon and name. Without
// one, icon and name must both be given or nothing changes.
void WJDownloaderMainFrame::onGameArt(const std::wstring& background, const std::wstring& icon,
                                      const std::wstring& name) {
    if (!background.empty()) {
        if (ui::Control* image = findControl(L"backgroundImage")) image->setBkImage(background);
        setVisible(L"maskLayerControl", true);
        setVisible(L"iconControl", false);
        setVisible(L"nameLabel", false);
        return;
    }
    if (icon.empty() || name.empty()) return;
    // An icon file that is not there leaves the icon control alone, but the name is still shown.
    if (utility::ufile::isExist(icon)) {
        if (auto* image = find<ui::WJImageControl>(L"iconControl")) {
            image->setDecodeMode(true);
            image->setImage(icon);
        }
    }
    setText(L"nameLabel", name);
}

// With no emulator running the licence row and the install button appear at once. Otherwise they
// stay back until the user agrees to have it ended.
void WJDownloaderMainFrame::onPlayerRunningChecked(bool running) {
    if (!running) {
        setVisible(L"protocoleLayout", true);
        setVisible(L"installnowbtn", true);
        setVisible(L"preReadyLabel", false);
        return;
    }
    msg::ButtonInfo cancel{L"取消安装", [this] { close(1); }, false};
    msg::ButtonInfo proceed{L"继续安装", [this] {
                                setVisible(L"installnowbtn", false);
                                setText(L"preReadyLabel", text(L"exist_wait"));
                                setVisible(L"preReadyLabel", true);
                                // killMainExe() is called within this click, so an ordinary
                                // repaint would come only after it returned; painting now puts the
                                // waiting text on the screen first.
                                paintNow();
                                m_model.killMainExe();
                                setVisible(L"installnowbtn", true);
                                setVisible(L"preReadyLabel", false);
                                setVisible(L"protocoleLayout", true);
                            },
                            true};
    msg::showTwoButtonBox(hwnd(), text(L"install_mainframe_running_notice"), text(L"prompt"), cancel, proceed);
}

// The title bar's close button gets the same action as the quit button, so the box can't be closed
// with the program left waiting. Retry starts again from the check for a running emulator.
void WJDownloaderMainFrame::onNoNetwork() {
    msg::ButtonInfo quit{L"退出", [] { ::PostQuitMessage(0); }, false};
    msg::ButtonInfo retry{L"重试", [this] { m_model.startCheckMainExe(); }, true};
    msg::showTwoButtonBoxWithClose(hwnd(), L"网络连接失败，请检查网络后重试", text(L"prompt"),
                                   [] { ::PostQuitMessage(0); }, quit, retry);
}

// Takes the counts from a window message. A total of 66 is no size but marks a picture download,
// so it is logged and not shown; it must be tested before the counts are used.
void WJDownloaderMainFrame::onDownloadProgressMessage(WPARAM downloaded, LPARAM total) {
    static const char kFn[] = "WJDownloaderMainFrame::HandleMessage";
    if (total == 66) {
        writeLog(kFn, __LINE__, L"download pic");
        return;
    }
    if (downloaded == 0 || total == 0) {
        writeLog(kFn, __LINE__, L"download no size");
        return;
    }
    // In double, so that multiplying by 100 can't overflow a 32-bit count. The result is cut, not
    // rounded: 2 of 3 gives 66.
    const int percent = static_cast<int>(static_cast<double>(downloaded) / static_cast<double>(total) * 100);
    writeLog(kFn, __LINE__, L"download progress %d", percent);
    showDownloadProgress(percent, static_cast<int64_t>(downloaded), static_cast<int64_t>(total));
}

void WJDownloaderMainFrame::onDownloadEndMessage(LPARAM param) {
    static const char kFn[] = "WJDownloaderMainFrame::HandleMessage";
    if (param == 66) {
        writeLog(kFn, __LINE__, L"download end 1");
        const std::wstring picture = m_model.getInstallPath() + m_model.openId + L"_bg.jpg";
        if (ui::Control* image = findControl(L"bgImageControl")) image->setBkImage(picture);
        if (ui::Control* logo = findControl(L"logoControl")) logo->setFloatPos({-1000, 20, -1020, 40});
        return;
    }
    writeLog(kFn, __LINE__, L"download end ");
    writeLog(kFn, __LINE__, L"download end 2");
    if (!m_model.isInstallPackageIsRight()) {
        writeLog(kFn, __LINE__, L"install package not right. and try");
        m_model.realDownloadPlayer();
        return;
    }
    writeLog(kFn, __LINE__, L"install package is right.");
    const std::wstring installer = m_model.getInstallerFilePath();
    {
        // The rename and a delete stay in the folder that was checked.
        utility::ufile::FolderChain held;
        const bool inPlace = utility::ufile::holdDriveFolder(held, utility::ufile::getParentFolder(installer), false);
        const utility::ufile::HeldFolder folder = held.folder();
        const std::wstring name = utility::ufile::getFileName(installer, true);
        if (inPlace) {
            // Renamed through the folder's handle.
            utility::UniqueHandle curl = folder.open(name + L".curl", DELETE | FILE_READ_ATTRIBUTES,
                                                     FILE_SHARE_READ, FILE_OPEN);
            if (!curl || !folder.rename(curl.get(), name, true)) {
                writeLog("utility::ufile::moveFile", __LINE__,
                         L"move file from [ %s ] to [ %s ] flag = %d failed! error = %d.", (installer + L".curl").c_str(),
                         installer.c_str(), static_cast<int>(MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED),
                         static_cast<int>(::GetLastError()));
            }
        }
        if (!inPlace || !m_model.checkFileSign(installer)) {
            if (inPlace) folder.remove(name);
            m_model.realDownloadPlayer();
            return;
        }
    }
    m_progressTask.stop();
    m_lastInstallError = 0;
    m_model.startInstall();
    startSimulatedProgress(500, 1);
    setProgress(L"installprogressbar", 1);
}

// Leaves the decision to closeAction(), which weighs the install state, the timeout, the last
// error code and whether the install has ended. Only Quit leaves at once; the other answers put up
// a box first.
void WJDownloaderMainFrame::onCloseRequest() {
    switch (mainframe::closeAction(m_model.installState, m_model.installTimedOut, m_lastInstallError, m_finished)) {
        case mainframe::CloseAction::SlowDiskBox: {
            msg::ButtonInfo leave{L"退出安装", [this] { leaveInstall(); }, false};
            msg::ButtonInfo wait{L"继续等待", nullptr, true};
            msg::showTwoButtonBox(hwnd(), L"磁盘速度较慢，安装要更长时间。确定退出吗？", L"提示", leave, wait);
            break;
        }
        case mainframe::CloseAction::InProgressBox:
            msg::showMessageBox(hwnd(), L"正在安装，请不要退出<n><c 939395>因系统差异，可能耗时1-10分钟</c>", L"提示",
                                msg::ButtonInfo{L"好的", nullptr, true});
            break;
        case mainframe::CloseAction::Quit:
            ::PostQuitMessage(0);
            break;
        case mainframe::CloseAction::QuitBox:
            DownloaderBox::show(hwnd(), shadowWindow(), m_model.installState);
            break;
    }
}

// The action of both slow-disk boxes. The windows are hidden first, so the user sees the program
// go while the timeout is reported, and the frame is closed last.
void WJDownloaderMainFrame::leaveInstall() {
    hideAll();
    m_model.reportInstallTimeout();
    close(1);
}
