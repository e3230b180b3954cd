// The user's whole job through the main window, clicked by real X input: download from the stand-in
// service, the signed stand-in installer, the emulator's start, and the failure and quit boxes.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <memory>
#include <string>
#include <vector>

#include "app/ProductProfile.h"
#include "app/WJDownloaderImpl.h"
#include "model/WJDownloaderModel.h"
#include "net/ServiceAddresses.h"
#include "report/QXReporter.h"
#include "support/dialog_support.h"
#include "support/log_capture.h"
#include "support/main_frame_fixture.h"
#include "support/maker_service.h"
#include "support/product_flow.h"
#include "support/product_run.h"
#include "support/pictures.h"
#include "support/reports.h"
#include "support/screen_support.h"
#include "support/skin_support.h"
#include "support/standin_support.h"
#include "support/test_support.h"
#include "tools/standins/standin_contract.h"
#include "ui/Control.h"
#include "ui/WJDownloaderMainFrame.h"
#include "ui/Window.h"
#include "utility/UiTaskDispatcher.h"
#include "utility/ustring.h"

namespace {

using qxtest::Journal;
using qxtest::ScopedEnvironment;

std::wstring wide(const std::string& text) { return utility::fromUtf8(text); }

using qxtest::emulatorStart;
using qxtest::kServedInstallerPath;
using qxtest::ServedInstaller;
using qxtest::StandIns;
using qxtest::uniqueOpenId;

// ---- the product as the user runs it ----

class MainFrameFlowProduct : public qxtest::ProductFlow {};

TEST_F(MainFrameFlowProduct, OneClickDownloadsInstallsStartsTheEmulatorAndTheProcessEndsWithZero) {
    // The service serves the whole run: only requests after this test's click are this test's.
    const size_t installerRequestsBefore = service().requests(kServedInstallerPath).size();
    startAndInstall();
    Journal records(standIns.journalPath);
    const rapidjson::Value* emulator = emulatorStart(records, standIns.journalPath, 120000);
    ASSERT_NE(emulator, nullptr) << run().log();
    EXPECT_EQ(run().waitExit(30000), 0) << run().log();
    EXPECT_FALSE(::IsWindow(window));

    const rapidjson::Value* installer = records.first("start");
    ASSERT_NE(installer, nullptr);
    EXPECT_EQ(qxtest::textOf(*installer, "program"), "qxinst_0900020302.exe") << records.raw();
    EXPECT_TRUE(qxtest::flagOf(*installer, "silence"));
    EXPECT_EQ(qxtest::textOf(*installer, "openid"), openId);
    EXPECT_EQ(qxtest::textOf(*installer, "path"), qxtest::utf8(folder));
    const std::string args = qxtest::textOf(*emulator, "cmdline");
    EXPECT_NE(args.find("downloadpackage=com.example.racing"), std::string::npos) << args;

    const std::string log = run().log();
    // The download thread logs its end after handing the success to the window, whose install thread may
    // log first: only the window's own steps have an order.
    EXPECT_NE(log.find("download finished, success = 1"), std::string::npos) << log;
    EXPECT_EQ(qxtest::missingInOrder(log, {"multi download start", "install player param: -silence -downloader -openid=",
                                           "install sucess"}),
              "")
        << log;
    EXPECT_GT(service().requests(kServedInstallerPath).size(), installerRequestsBefore);
    for (const char* event : {"downloader_start_install", "downloader_start_install_success", "download_success",
                              "start_install", "complete_install"}) {
        EXPECT_EQ(qxtest::waitForEvents(openId, event, 1).size(), 1u) << event;
    }
}

// A campaign document with a game entry: after the emulator's install the game page downloads the
// package, the console tool installs it, the emulator opens it and the desktop has its shortcut.
TEST_F(MainFrameFlowProduct, AGameLinkInstallsTheGameOpensItAndLeavesItsShortcut) {
    const std::string campaign = "/player_files/openidconfig/" + openId + ".data";
    const std::string package = qxtest::MakerService::uniquePath("racing.apk");
    const std::string icon = qxtest::MakerService::uniquePath("racing.png");
    ASSERT_TRUE(service().setRoute(package, "{\"file\":" + qxtest::jsonString(std::string(QX_SIGNING_DIR) +
                                                                             "/qxinst_signed.exe") + "}"));
    ASSERT_TRUE(service().setRoute(icon, qxtest::bytesRoute(qxtest::testPicture())));
    ASSERT_TRUE(service().setRoute(
        campaign, qxtest::bytesRoute("{\"code\":200,\"data\":{\"packageName\":\"com.example.racing\","
                                     "\"installFileName\":\"Racing\",\"installApkUrl\":" +
                                     qxtest::jsonString(service().httpUrl(package)) +
                                     ",\"desktopGameName\":\"Racing QX\",\"desktopGameIco\":" +
                                     qxtest::jsonString(service().httpUrl(icon)) + "}}")));
    wchar_t desktop[MAX_PATH] = {};
    ASSERT_TRUE(SUCCEEDED(::SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, desktop)));
    const std::wstring shortcut = std::wstring(desktop) + L"\\Racing QX.lnk";
    ::DeleteFileW(shortcut.c_str());

    startAndInstall();
    EXPECT_EQ(run().waitExit(180000), 0) << run().log();
    service().setRoute(campaign, "null");
    Journal records(standIns.journalPath);
    const rapidjson::Value* emulator = emulatorStart(records, standIns.journalPath, 10000);
    ASSERT_NE(emulator, nullptr) << records.raw();
    // The game's own start: the plain launch text also holds "package=com.example.racing", so only the
    // whole argument list tells that the emulator was asked to open the game, and it starts once.
    EXPECT_EQ(qxtest::textsOf(*emulator, "args"), std::vector<std::string>{"package=com.example.racing"})
        << qxtest::textOf(*emulator, "cmdline");
    EXPECT_EQ(qxtest::emulatorStarts(records).size(), 1u) << records.raw();
    const auto installs = records.all("installapk");
    ASSERT_EQ(installs.size(), 1u) << records.raw();
    EXPECT_EQ(qxtest::textOf(*installs[0], "filename"), qxtest::utf8(folder + L"\\Racing.apk"));
    EXPECT_EQ(qxtest::numberOf(*installs[0], "exit"), 0);
    EXPECT_TRUE(qxtest::readFile(folder + L"\\Racing.apk") == qxtest::readFile(qxtest::signingFile(L"qxinst_signed.exe")));
    EXPECT_NE(run().log().find("download apk progress: "), std::string::npos) << "the game page showed the download";
    EXPECT_TRUE(qxtest::fileExists(shortcut));
    ::DeleteFileW(shortcut.c_str());
}

// ---- failure and quit flows, with the orchestrator and the window in this process ----

class MainFrameFlow : public qxtest::MainFrameTest {};

using qxtest::boxTexts;

// The model's log lines since the capture began, the last ones first cut off at count.
std::string lastLines(const qxtest::LogCapture& log, size_t count) {
    const auto lines = log.lines();
    std::string text;
    for (size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) text += qxtest::utf8(lines[i]) + "\n";
    return text;
}

TEST_F(MainFrameFlow, AFailedDownloadShowsTheErrorBoxAndItsRetryDownloadsAgain) {
    qxtest::LogCapture log;
    ASSERT_TRUE(m_served.missing());
    openWindow();
    ASSERT_TRUE(clickMain(L"installnowbtn"));
    ASSERT_NE(waitForBox(L"DownloaderErrorBox", 150000), nullptr) << "all four attempts failed";
    EXPECT_EQ(qxtest::waitForEvents(m_openId, "download_fail", 1).size(), 1u);
    // The server has the file again when the user retries.
    ASSERT_TRUE(m_served.serve());
    ASSERT_TRUE(clickInBox(L"DownloaderErrorBox", L"tryBtn", 5000));
    ASSERT_TRUE(pumpUntil([] { return model().installState == 2; }, 120000)) << "downloaded and installing\n"
                                                                             << lastLines(log, 60);
    EXPECT_TRUE(qxtest::fileExists(model().getInstallerFilePath()));
    EXPECT_TRUE(qxtest::threadWindows(L"DownloaderErrorBox").empty() ||
                !::IsWindowVisible(qxtest::threadWindows(L"DownloaderErrorBox").front()));
}

TEST_F(MainFrameFlow, ClosingWhileDownloadingAsksAndLeavingIsReportedThenAndAtExit) {
    ASSERT_TRUE(m_served.slow(64 * 1024));
    model().exeFileName = L"qxplayer9_com.example.racing_" + wide(m_openId) + L"_a.exe";
    openWindow();
    ASSERT_TRUE(clickMain(L"installnowbtn"));
    ASSERT_TRUE(pumpUntil([] { return model().installState == 1; }, 20000));
    ASSERT_TRUE(clickMain(L"closebtn"));
    ASSERT_TRUE(clickInBox(L"DownloaderBox", L"btnLeft", 10000));
    ASSERT_TRUE(pumpUntil([] { return qxtest::quitSeen(); }, 10000)) << "leaving ends the message loop";
    const auto cancels = qxtest::waitForEvents(m_openId, "user_cancel", 1);
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels.front().property("cancel_reason"), "downloading");
    EXPECT_EQ(cancels.front().property("timing"), "DL_ING");
    // Sent with the batch that the cancel's flush sent: the download's start names the file it was run as.
    const auto starts = qxtest::waitForEvents(m_openId, "start_download", 1);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts.front().property("ext_field"), "qxplayer9_com.example.racing_" + m_openId + "_a.exe");
    EXPECT_EQ(model().installState, 1) << "nothing was installed";
    model().clear();  // as at the process's end
    const auto exits = qxtest::waitForEvents(m_openId, "downloader_exit", 1);
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits.front().property("failure_reason"), "downloading");
}

TEST_F(MainFrameFlow, ClosingWhileInstallingKeepsTheWindowBehindTheInProgressBox) {
    openWindow();
    ASSERT_TRUE(clickMain(L"installnowbtn"));
    ASSERT_TRUE(pumpUntil([] { return model().installState == 2; }, 120000));
    ASSERT_TRUE(clickMain(L"closebtn"));
    ASSERT_TRUE(clickInBox(L"MessageBoxWindow", L"好的", 10000)) << "the in-progress box";
    pumpUntil([] { return false; }, 500);
    ASSERT_NE(mainWindow(), nullptr);
    EXPECT_TRUE(::IsWindowVisible(mainWindow()->hwnd()));
    EXPECT_FALSE(qxtest::quitSeen());
    for (const auto& event : qxtest::eventsSentSoFar(m_openId)) EXPECT_NE(event.eventKey, "user_cancel");
    // The install then ends as usual and the emulator starts.
    Journal records(m_standIns.journalPath);
    EXPECT_NE(emulatorStart(records, m_standIns.journalPath, 60000), nullptr) << records.raw();
}

TEST_F(MainFrameFlow, AnInstallerThatCannotStartShowsTheDataErrorBox) {
    // An openid that would add an argument of its own: the installer is not started.
    model().openId = L"1234567\" -evil";
    qxtest::LogCapture log;
    openWindow();
    ASSERT_TRUE(clickMain(L"installnowbtn"));
    ui::Window* box = waitForBox(L"MessageBoxWindow", 120000);
    ASSERT_NE(box, nullptr);
    const std::wstring texts = boxTexts(*box);
    EXPECT_NE(texts.find(L"数据错误"), std::wstring::npos) << qxtest::utf8(texts);
    // The product refused the start itself; an installer that merely failed to run would leave the same journal.
    EXPECT_TRUE(log.has(L"install_player|install arguments refused: openid [1234567\" -evil]")) << lastLines(log, 20);
    Journal records(m_standIns.journalPath);
    // A torn journal would read as one without starts.
    ASSERT_TRUE(records.parsed()) << records.raw();
    EXPECT_EQ(records.first("start"), nullptr) << records.raw();
    EXPECT_EQ(qxtest::waitForEvents(m_openId, "downloader_install_fail", 1).size(), 1u);
}

// A click before the virtualisation answer goes on by itself once the answer is in, and is reported once;
// a later answer (a second start's probes) only logs: no prompt over the download or install page.
TEST_F(MainFrameFlow, AClickWaitingForTheVirtualisationAnswerIsReportedOnceAndALateAnswerOnlyLogs) {
    WJDownloaderMainFrame* frame = openWindowAlone();
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(clickMain(L"installnowbtn"));
    pumpUntil([] { return false; }, 500);
    EXPECT_EQ(model().installState, 0) << "the click waits for the answer";
    frame->onVTStatus(true, L"", L"");
    ASSERT_TRUE(pumpUntil([] { return model().installState == 1 || model().installState == 2; }, 20000));
    frame->onVTStatus(false, L"Brand", L"Board");
    pumpUntil([] { return false; }, 500);
    EXPECT_FALSE(boxShown(L"MessageBoxWindow")) << "no VT prompt over the download";
    EXPECT_EQ(ProductProfile::instance().variant(), 3);
    EXPECT_TRUE(::IsWindowVisible(frame->hwnd()));
    size_t installStarts = 0;
    for (const auto& event : qxtest::eventsSentSoFar(m_openId)) {
        installStarts += event.eventKey == "downloader_start_install";
        EXPECT_NE(event.eventKey, "downloader_no_vt_qx5_display");
    }
    EXPECT_EQ(installStarts, 1u);
}

// A second answer while the VT prompt asks opens no second prompt; the prompt's choice settles the environment.
TEST_F(MainFrameFlow, ASecondVirtualisationAnswerOpensNoSecondPrompt) {
    WJDownloaderMainFrame* frame = openWindowAlone();
    ASSERT_NE(frame, nullptr);
    frame->onVTStatus(false, L"Brand", L"Board");
    frame->onVTStatus(false, L"Brand", L"Board");
    ASSERT_NE(waitForBox(L"MessageBoxWindow", 5000), nullptr);
    size_t prompts = 0;
    for (HWND window : qxtest::threadWindows(L"MessageBoxWindow")) prompts += ::IsWindowVisible(window) ? 1 : 0;
    EXPECT_EQ(prompts, 1u);
    EXPECT_TRUE(frame->vtAnswerSettled());
    EXPECT_FALSE(frame->environmentChecked());
    ASSERT_TRUE(clickInBox(L"MessageBoxWindow", L"继续下载青槐 9", 5000));
    EXPECT_TRUE(pumpUntil([frame] { return frame->environmentChecked(); }, 5000));
    EXPECT_EQ(ProductProfile::instance().variant(), 3);
}

// The switch to QXPlayer5 from the 32-bit window settles the environment: a waiting click goes on.
TEST_F(MainFrameFlow, TheSwitchToQXPlayer5LetsAWaitingClickGoOn) {
    WJDownloaderMainFrame* frame = openWindowAlone();
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(clickMain(L"installnowbtn"));
    pumpUntil([] { return false; }, 300);
    ASSERT_EQ(model().installState, 0);
    frame->showTo32Window();
    ASSERT_TRUE(pumpUntil([frame] { return frame->environmentChecked(); }, 20000)) << "the 32-bit window closed";
    EXPECT_EQ(ProductProfile::instance().variant(), 4);
    ui::Control* page = mainControl(L"maintab");
    ui::Container* tabs = page != nullptr ? page->asContainer() : nullptr;
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->currentIndex(), 1) << "the waiting click went on to the download page";
    EXPECT_NE(model().installState, 0);
}

// The installer's wait failed: after "继续等待" a later close offers the slow-disk box again, with its way out.
TEST_F(MainFrameFlow, AfterAFailedInstallerWaitTheUserCanStillLeave) {
    WJDownloaderMainFrame* frame = openWindowAlone();
    ASSERT_NE(frame, nullptr);
    model().installState = 2;
    model().onInstallError(-3);
    ASSERT_TRUE(clickInBox(L"MessageBoxWindow", L"继续等待", 10000));
    ASSERT_TRUE(pumpUntil([this] { return !boxShown(L"MessageBoxWindow"); }, 5000));
    ASSERT_TRUE(clickMain(L"closebtn"));
    ui::Window* box = waitForBox(L"MessageBoxWindow", 10000);
    ASSERT_NE(box, nullptr);
    const std::wstring texts = boxTexts(*box);
    EXPECT_NE(texts.find(L"确定退出吗"), std::wstring::npos) << qxtest::utf8(texts);
    ASSERT_TRUE(clickInBox(L"MessageBoxWindow", L"退出安装", 5000)) << qxtest::utf8(texts);
    EXPECT_TRUE(pumpUntil([this] { return !::IsWindow(m_alone); }, 10000)) << "leaving closes the window";
    model().installState = 0;
}

}  // namespace
