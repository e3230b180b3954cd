// Every box and message the main window handles, one table row each: the stimulus (a slot call, a posted
// message, or the system checks told of another Windows), the box it opens with its text, the button
// clicked by X input, the report read back from the stand-in service, and the window's state after.
// Each box is also kept as a screenshot and checked on the screen (glyphs present, texts whole).
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/ProductProfile.h"
#include "model/MachineProbes.h"
#include "net/ServiceAddresses.h"
#include "report/QXReporter.h"
#include "support/box_screenshot.h"
#include "support/dialog_support.h"
#include "support/log_capture.h"
#include "support/main_frame_fixture.h"
#include "support/reports.h"
#include "support/screen_support.h"
#include "support/skin_support.h"
#include "tools/standins/standin_contract.h"
#include "ui/Control.h"
#include "ui/Controls.h"
#include "ui/WJDownloaderMainFrame.h"
#include "ui/Window.h"
#include "utility/ustring.h"

namespace {

// Declared ahead because a Step takes the fixture by reference and the rows, which hold steps, are
// described before the fixture itself.
class MainFrameBoxes;
using Step = std::function<void(MainFrameBoxes&)>;

// Chooses how the test opens the window: Alone calls openWindowAlone, and the row then plays the
// outside events itself. Orchestrated calls openWindow, and the rows on Windows versions then get
// their box with no stimulus of their own.
enum class Opening { Alone, Orchestrated };

// A report the row expects after its click: the event and one of its properties.
struct Expected {
    const char* event;
    // An empty text means that only the event itself is required and no property is compared.
    const char* property;
    std::string value;
};

struct Row {
    const char* name;
    Opening opening;
    // The test puts these answers in force before the window opens and takes them back when the
    // row ends.
    SystemAnswers system;
    int variant;
    Step before;              // after the window opened, before the stimulus
    // The log capture starts between the step before and this one, so a row can look only for log
    // lines written from here on.
    Step stimulus;
    const wchar_t* boxClass;  // nullptr: no box may open
    const wchar_t* boxText;   // a piece of the box's texts
    const wchar_t* button;    // the box's control clicked, by name or text
    DWORD boxTimeoutMs;
    // Checked after the click and ahead of the last step. Each entry demands exactly one such
    // event; two properties of one event take two entries.
    std::vector<Expected> reports;
    Step after;               // the window's state after the click
    bool alsoAtTwo;           // one row per box is also run at interface scale 2.0
};

struct Case {
    // An index into rows(), not a copy, so the parameter stays small and the steps exist only
    // once.
    size_t row;
    float scale;
};

const std::vector<Row>& rows();

// The steps are lambdas outside the class and see only its public members. The using-declarations
// therefore lift the base fixture's helpers into the public part; a helper that a new step needs
// has to be added there.
class MainFrameBoxes : public qxtest::MainFrameTest, public ::testing::WithParamInterface<Case> {
public:
    using MainFrameTest::boxShown;
    using MainFrameTest::clickMain;
    using MainFrameTest::mainControl;
    using MainFrameTest::mainWindow;
    using MainFrameTest::model;
    using MainFrameTest::pumpUntil;
    using MainFrameTest::m_openId;
    using MainFrameTest::m_standIns;

    // Returns a null pointer once the window has closed, so steps that expect a closing window ask
    // windowGone instead.
    WJDownloaderMainFrame* frame() const {
        ui::Window* window = mainWindow();
        return window == nullptr ? nullptr : dynamic_cast<WJDownloaderMainFrame*>(window);
    }
    // Pumps while it waits, since the window closes through messages handled on this same thread.
    bool windowGone() { return pumpUntil([this] { return mainWindow() == nullptr; }, 10000); }
    bool windowUp() const { return mainWindow() != nullptr && ::IsWindowVisible(mainWindow()->hwnd()); }
    HWND mainHandle() const { return mainWindow() != nullptr ? mainWindow()->hwnd() : nullptr; }
    // Only queues the message. The window handles it when the test next pumps, so the effects have
    // to be waited for.
    bool post(UINT message, WPARAM wParam, LPARAM lParam) { return ::PostMessageW(mainHandle(), message, wParam, lParam) != 0; }
    void selectPage(int index) {
        ui::Control* tabs = mainControl(L"maintab");
        ASSERT_NE(tabs, nullptr);
        ASSERT_NE(tabs->asContainer(), nullptr);
        tabs->asContainer()->selectItem(index);
        // A condition that stays false makes this a plain 300 ms of pumping, which lets the new
        // page be laid out before a click is aimed at it.
        pumpUntil([] { return false; }, 300);
    }
    // Waits for the configuration, which names the installer's file.
    void configurationKnown() {
        // A version that is no longer empty is the sign that the configuration has arrived. Paths
        // built from it are not usable before that.
        ASSERT_TRUE(pumpUntil([] { return !model().getPlayerConfig().version.empty(); }, 30000));
        ::CreateDirectoryW(model().installPath.c_str(), nullptr);
    }
    // Counts the requests that reached the service so far. A row compares it with requestsBefore
    // to see whether a new fetch began.
    size_t installerRequests() const { return service().requests(qxtest::kServedInstallerPath).size(); }
    // The opened addresses, once the click's action has run.
    std::vector<std::wstring> opened() {
        // The result of the wait is not looked at: after 5 seconds without an address the list is
        // returned empty, and the caller's comparison reports it.
        pumpUntil([this] { return !links.opened().empty(); }, 5000);
        return links.opened();
    }
    // A link control clicked: one address opened, reported as the jump with that address.
    void expectJump(const std::wstring& address) {
        EXPECT_EQ(opened(), std::vector<std::wstring>{address});
        QXReporter::instance().flush();  // the jump waits for the next batch
        const auto jumps = qxtest::waitForEvents(m_openId, "downloader_jump", 1);
        // Stops here when the count is wrong, because front() on an empty list is undefined.
        ASSERT_EQ(jumps.size(), 1u);
        EXPECT_EQ(jumps.front().property("link_address"), utility::toUtf8(address));
    }
    // Returns only once the program has become resident, so a row does not look for a running
    // emulator that is still starting.
    void startResidentEmulator() {
        resident.reset(new qxtest::ChildProcess(L"\"" + qxtest::standinProgram(L"ruvarevo.exe") + L"\""));
        ASSERT_TRUE(resident->started());
        ASSERT_TRUE(qxtest::waitUntilResident(resident->pid()));
    }
    std::string logTail() const {
        std::string text;
        const auto lines = log->lines();
        // Begins 40 lines from the end: with 100 lines it starts at index 60, and with 40 or fewer
        // at 0. The comparison comes first because the sizes are unsigned and a plain subtraction
        // would wrap round.
        for (size_t i = lines.size() > 40 ? lines.size() - 40 : 0; i < lines.size(); ++i) text += utility::toUtf8(lines[i]) + "\n";
        return text;
    }
    void placeInstaller(const std::string& bytes) {
        // Has to come first: the file's name is known only from the configuration, and the folder
        // is made there too.
        configurationKnown();
        ASSERT_TRUE(qxtest::writeFile(model().getInstallerFilePath() + L".curl", bytes));
    }

    qxtest::AddressRecorder links;
    std::unique_ptr<qxtest::ChildProcess> resident;
    std::unique_ptr<qxtest::LogCapture> log;
    std::unique_ptr<qxtest::ScopedEnvironment> scenario;
    // Set in a row's first step and read in its last, so it must be taken before the stimulus can
    // start another fetch.
    size_t requestsBefore = 0;
};

// Used on both sides of the size limit: 4194304 is 4 * 1048576, the smallest size that passes, and
// 4194303 is one byte short.
std::string bytesOf(size_t count) { return std::string(count, 'x'); }

const std::vector<Row>& rows() {
    using M = MainFrameBoxes;
    // The first value set to false leads to the box for Windows XP, the second to the box for a
    // 32-bit system.
    const SystemAnswers seven{true, true}, xp{false, true}, bits32{true, false};
    // The test calls all three steps without asking whether they are set, and calling an empty
    // std::function throws. A row with nothing to do therefore needs this empty step, not a null
    // one.
    const Step nothing = [](M&) {};
    const Step noNetwork = [](M& t) { t.model().onNoNetwork(); };
    const Step emulatorRunning = [](M& t) { t.model().onPlayerRunningChecked(true); };
    // The brand and board names given here are the ones the display report must carry.
    const Step vtOff = [](M& t) { t.frame()->onVTStatus(false, L"Brand", L"Board"); };
    // Taken by the window before the stimulus comes: a box opened first would take the click.
    const Step clickInstall = [](M& t) {
        ui::Control* install = t.mainControl(L"installnowbtn");
        ASSERT_NE(install, nullptr);
        // At least one click has to reach the button. The pumping after it gives the window time
        // to act before the stimulus follows.
        ASSERT_GE(qxtest::clickControlReaching(*t.mainWindow(), *install), 1);
        t.pumpUntil([] { return false; }, 300);
    };
    // Puts the model in the middle of an install, where the slow-disk box belongs. Rows that use
    // it set the state back to 0 at the end.
    const Step installing = [](M& t) { t.model().installState = 2; };
    const Step gone = [](M& t) { EXPECT_TRUE(t.windowGone()) << "the window closed"; };
    // Half a second of pumping comes first, so that a late close, a second box or a quit message
    // has time to show before the checks.
    const Step stays = [](M& t) {
        t.pumpUntil([] { return false; }, 500);
        EXPECT_TRUE(t.windowUp());
        EXPECT_FALSE(t.boxShown(L"MessageBoxWindow"));
        EXPECT_FALSE(qxtest::quitSeen());
    };
    const Step quits = [](M& t) { EXPECT_TRUE(t.pumpUntil([] { return qxtest::quitSeen(); }, 10000)); };
    // The click made before the box was not lost: once the environment counts as checked, the
    // install leaves state 0 without a second click.
    const Step installGoesOn = [](M& t) {
        EXPECT_TRUE(t.pumpUntil([] { return M::model().installState != 0; }, 20000)) << "the waiting click went on";
        EXPECT_TRUE(t.frame()->environmentChecked());
    };
    // Needs requestsBefore from the row's first step. It asks for more requests than then, not for
    // an exact number.
    const Step fetchedAgain = [](M& t) {
        EXPECT_TRUE(t.pumpUntil([&t] { return t.installerRequests() > t.requestsBefore; }, 30000))
            << "the installer was requested again";
    };
    // 91114 with what lies under the download's name (nothing: nullptr): a file too small is fetched again
    // at once; a large one that is not the installer this program recorded is deleted and fetched again.
    auto downloadEnd = [seven, fetchedAgain](const char* name, std::function<std::string()> planted,
                                             const wchar_t* logged) {
        // The inner steps capture by value because they run long after rows() has returned; a
        // reference to a local would dangle by then. Orchestrated opening is used as these rows
        // need the real configuration and download.
        return Row{name, Opening::Orchestrated, seven, 3,
                   [planted](M& t) {
                       // The content is made by a function, so the large texts and files are
                       // produced only when their row runs, not while the table is built. An empty
                       // function means that no file is planted.
                       if (planted) {
                           t.placeInstaller(planted());
                       } else {
                           t.configurationKnown();
                       }
                       // Counted after the configuration is known and before the message is
                       // posted, so only a fetch caused by the message can raise the number.
                       t.requestsBefore = t.installerRequests();
                   },
                   [](M& t) { ASSERT_TRUE(t.post(WJDownloaderMainFrame::kMsgDownloadEnd, 0, 0)); }, nullptr, nullptr,
                   nullptr, 0, {},
                   [fetchedAgain, logged](M& t) {
                       // The log line tells which of the two branches was taken. Both end in a new
                       // request, so the request alone would not tell them apart.
                       EXPECT_TRUE(t.pumpUntil([&t, logged] { return t.log->has(logged); }, 5000));
                       fetchedAgain(t);
                   },
                   false};
    };
    auto variantOff = [seven, clickInstall, vtOff](int variant) {
        // The name is left empty and filled in below from the variant. There is no box to wait
        // for: virtualisation being off must pass silently, and the click made earlier goes on.
        return Row{"", Opening::Alone, seven, variant, clickInstall, vtOff, nullptr, nullptr, nullptr, 0, {},
                   [variant](M& t) {
                       // The variant must not be switched behind the user's back; only the box of
                       // variant 9 offers such a change.
                       EXPECT_EQ(ProductProfile::instance().variant(), variant);
                       EXPECT_TRUE(t.frame()->environmentChecked()) << "this variant needs no virtualisation";
                       EXPECT_TRUE(t.pumpUntil([] { return M::model().installState != 0; }, 20000))
                           << "the waiting click went on";
                   },
                   false};
    };
    static std::vector<Row> all;
    // The table is built on the first call only. Later calls return the same vector, so references
    // to rows and the indexes in Case stay good.
    if (!all.empty()) return all;
    all = {
        {"no_network_retry", Opening::Alone, seven, 3, nothing, noNetwork, L"MessageBoxWindow",
         L"网络连接失败，请检查网络后重试", L"重试", 5000, {},
         [stays](M& t) {
             // The capture began after the window opened, so this line stems from the new check
             // and not from the one at start.
             EXPECT_TRUE(t.pumpUntil([&t] { return t.log->has(L"start check net"); }, 10000)) << "checked again";
             stays(t);
         },
         true},
        {"no_network_quit", Opening::Alone, seven, 3, nothing, noNetwork, L"MessageBoxWindow",
         L"网络连接失败，请检查网络后重试", L"退出", 5000, {}, quits, false},
        {"emulator_running_go_on", Opening::Alone, seven, 3, [](M& t) { t.startResidentEmulator(); }, emulatorRunning,
         L"MessageBoxWindow", L"检测到模拟器正在运行，继续安装将会退出", L"继续安装", 5000, {},
         [](M& t) {
             // Waits for the process to end while still pumping, because the window has to keep
             // working through its own messages meanwhile.
             EXPECT_TRUE(t.resident->waitPumping(15000)) << "the running emulator was ended";
             ui::Control* install = t.mainControl(L"installnowbtn");
             ASSERT_NE(install, nullptr);
             EXPECT_TRUE(install->isVisible());
             EXPECT_TRUE(t.windowUp());
         },
         true},
        {"emulator_running_cancel", Opening::Alone, seven, 3, [](M& t) { t.startResidentEmulator(); },
         emulatorRunning, L"MessageBoxWindow", L"检测到模拟器正在运行，继续安装将会退出", L"取消安装", 5000, {},
         [gone](M& t) {
             gone(t);
             // Looked at after the window has gone, when nothing in it could still end the
             // process.
             EXPECT_TRUE(t.resident->running()) << "the emulator is left alone";
         },
         false},
        {"install_error_data", Opening::Alone, seven, 3, nothing, [](M& t) { t.model().onInstallError(-1); },
         L"MessageBoxWindow", L"数据错误，请使用浏览器直接下载完整包", L"查看帮助", 5000, {},
         [gone](M& t) {
             // Checks the address first: help must be opened even though the same click also
             // closes the window.
             EXPECT_EQ(t.opened(), std::vector<std::wstring>{t.model().getBrowserDownloadUrl()});
             gone(t);
         },
         true},
        {"install_wait_failed_wait_on", Opening::Alone, seven, 3, installing,
         [](M& t) { t.model().onInstallError(-2); }, L"MessageBoxWindow", L"磁盘速度较慢，安装要更长时间。请耐心等待~",
         L"继续等待", 5000, {},
         [stays](M& t) {
             stays(t);
             // The model is reached without a fixture object and is shared by the rows, so the
             // state set by the first step must not be left behind.
             t.model().installState = 0;
         },
         true},
        {"install_wait_failed_leave", Opening::Alone, seven, 3, installing, [](M& t) { t.model().onInstallError(-3); },
         L"MessageBoxWindow", L"磁盘速度较慢，安装要更长时间。请耐心等待~", L"退出安装", 5000,
         {{"downloader_install_fail", "failure_reason", "runerror_timeout"}},
         [gone](M& t) {
             gone(t);
             t.model().installState = 0;
         },
         false},
        {"installer_failed_11124", Opening::Orchestrated, seven, 3,
         [](M& t) {
             // Set before the install is started, because a child process copies the environment
             // at its start. Exit code 7 then has to appear in the log, and as errorcode_7 in the
             // report. The variable is kept in the fixture so that it lasts until the row ends.
             t.scenario.reset(new qxtest::ScopedEnvironment(standin::kScenarioVariable, L"fail:7"));
         },
         clickInstall, L"MessageBoxWindow", L"安装失败，请点击“查看帮助”按顺序处理", L"查看帮助", 150000,
         {{"downloader_install_fail", "failure_reason", "errorcode_7"}},
         [gone](M& t) {
             EXPECT_TRUE(t.log->has(L"install error 7"));
             EXPECT_EQ(t.opened(), std::vector<std::wstring>{serviceUrl(Service::WebMainland, servicepath::kInstallHelp)});
             gone(t);
         },
         true},
        {"vt_off_qx9_take_qx5", Opening::Alone, seven, 3, nothing, vtOff, L"MessageBoxWindow", L"检测到未开启VT",
         L"下载青槐 5", 5000,
         {{"downloader_no_vt_qx5_display", "motherboard_brand", "Brand"},
          {"downloader_no_vt_qx5_display", "motherboard_name", "Board"},
          {"downloader_no_vt_qx5_click_qx5", "", ""}},
         [](M& t) {
             // Taking the offer changes the variant in the profile, counts as having passed the
             // check and keeps the same window open.
             EXPECT_EQ(ProductProfile::instance().variant(), kVariantQX5);
             EXPECT_TRUE(t.frame()->environmentChecked());
             EXPECT_TRUE(t.windowUp());
         },
         true},
        {"vt_off_qx9_keep_qx9", Opening::Alone, seven, 3, nothing, vtOff, L"MessageBoxWindow", L"检测到未开启VT",
         L"继续下载青槐 9", 5000, {{"downloader_no_vt_qx5_click_qx9", "", ""}},
         [](M& t) {
             // Declining the offer also passes the check, so the user may go on with variant 9
             // although virtualisation is off.
             EXPECT_EQ(ProductProfile::instance().variant(), kVariantQX9);
             EXPECT_TRUE(t.frame()->environmentChecked());
         },
         false},
        {"vt_off_qx9_close", Opening::Alone, seven, 3, nothing, vtOff, L"MessageBoxWindow", L"检测到未开启VT",
         L"closebtn", 5000, {{"downloader_no_vt_qx5_click_close", "", ""}}, gone, false},
        {"vt_off_qx9_after_a_click", Opening::Alone, seven, 3, clickInstall, vtOff, L"MessageBoxWindow",
         L"检测到未开启VT", L"继续下载青槐 9", 5000, {{"downloader_no_vt_qx5_click_qx9", "", ""}},
         [installGoesOn](M& t) {
             installGoesOn(t);
             QXReporter::instance().flush();
             // Asks for two events but expects one. Waiting for the second uses up the 3 seconds
             // and so would catch an install that is reported twice.
             EXPECT_EQ(qxtest::waitForEvents(t.m_openId, "downloader_start_install", 2, 3000).size(), 1u);
         },
         false},
        variantOff(kVariantQX3),
        variantOff(kVariantQX4),
        variantOff(kVariantQX64),
        variantOff(kVariantQX5),
        variantOff(kVariantQX5_64),
        {"progress_91112", Opening::Alone, seven, 3, nothing,
         [](M& t) {
             ASSERT_TRUE(t.post(WJDownloaderMainFrame::kMsgDownloadProgress, 1, 66));  // a picture's: no sizes
             // 3 MiB of 9 MiB: the label shows 3M / 9M and the log 33, since 300 / 9 is 33.3 and
             // the fraction is dropped.
             ASSERT_TRUE(t.post(WJDownloaderMainFrame::kMsgDownloadProgress, 3 * 1048576, 9 * 1048576));
         },
         nullptr, nullptr, nullptr, 0, {},
         [](M& t) {
             ui::Control* sizes = t.mainControl(L"filenamelabel");
             ASSERT_NE(sizes, nullptr);
             // The label's text is compared with its colour tags, so a change of the markup breaks
             // this check as well as a change of the numbers.
             EXPECT_TRUE(t.pumpUntil([sizes] { return sizes->text() == L"3M<c b8b8ba> / 9M</c>"; }, 5000))
                 << utility::toUtf8(sizes->text());
             // The message with the small numbers went the picture's way, so it did not overwrite
             // the sizes in the label.
             EXPECT_TRUE(t.log->has(L"download pic"));
             EXPECT_TRUE(t.log->has(L"download progress 33"));
         },
         false},
        {"download_error_91113", Opening::Orchestrated, seven, 3,
         [](M& t) {
             t.configurationKnown();
             t.requestsBefore = t.installerRequests();
         },
         [](M& t) { ASSERT_TRUE(t.post(WJDownloaderMainFrame::kMsgDownloadError, 0, 0)); }, nullptr, nullptr, nullptr,
         0, {},
         [fetchedAgain](M& t) {
             // The log shows that the message was handled; the request that follows shows that the
             // error did not end the download for good.
             EXPECT_TRUE(t.pumpUntil([&t] { return t.log->has(L"download error"); }, 5000));
             fetchedAgain(t);
         },
         false},
        downloadEnd("download_end_91114_no_file", nullptr, L"install package not right. and try"),
        downloadEnd("download_end_91114_one_byte_short", [] { return bytesOf(4194303); },
                    L"install package not right. and try"),
        downloadEnd("download_end_91114_unsigned", [] { return bytesOf(4194304); }, L"install package is right."),
        // Signed by the maker, but not the installer this program downloaded and recorded.
        downloadEnd("download_end_91114_another_signed_installer",
                    [] { return qxtest::readFile(qxtest::signingFile(L"qxinst_previous.exe")); },
                    L"install package is right."),
        // A link without a package: the emulator starts plainly and the finish page closes the window.
        {"finish_without_a_package", Opening::Alone, seven, 3,
         [](M& t) {
             ::CreateDirectoryW(t.model().installPath.c_str(), nullptr);
             // The finish step starts the program from the install folder, so a copy must be
             // there. FALSE lets it replace one left by an earlier row.
             ASSERT_TRUE(::CopyFileW(qxtest::signingFile(L"maker\\ruvarevo.exe").c_str(),
                                     (t.model().installPath + L"ruvarevo.exe").c_str(), FALSE));
             // With package, game and add-ons all empty there is nothing to open inside the
             // emulator, so it has to start plainly.
             t.model().package.clear();
             t.model().gameId.clear();
             t.model().gameAddOns.clear();
         },
         [](M& t) { t.model().onInstallFinished(true); }, nullptr, nullptr, nullptr, 0, {},
         [gone](M& t) {
             gone(t);
             qxtest::Journal records(t.m_standIns.journalPath);
             // The started program writes to the journal in its own time, hence the wait of up to
             // 20 seconds even though the window is already gone.
             const auto* start = qxtest::emulatorStart(records, t.m_standIns.journalPath, 20000);
             ASSERT_NE(start, nullptr) << records.raw();
             EXPECT_EQ(qxtest::waitForEvents(t.m_openId, "call_ruv", 1).size(), 1u);
         },
         false},
        {"link_licence", Opening::Alone, seven, 3, nothing, [](M& t) { ASSERT_TRUE(t.clickMain(L"protocollinkbtn")); },
         nullptr, nullptr, nullptr, 0, {},
         [](M& t) { t.expectJump(serviceUrl(Service::WebMainland, servicepath::kLicence)); }, false},
        {"link_home_page", Opening::Alone, seven, 3, [](M& t) { t.selectPage(1); },
         [](M& t) { ASSERT_TRUE(t.clickMain(L"homepageBtn")); }, nullptr, nullptr, nullptr, 0, {},
         [](M& t) { t.expectJump(ProductProfile::instance().getHomePage()); }, false},
        {"link_browser_download", Opening::Alone, seven, 3, [](M& t) { t.selectPage(4); },
         [](M& t) { ASSERT_TRUE(t.clickMain(L"downloadByBrowserBtn")); }, nullptr, nullptr, nullptr, 0, {},
         [](M& t) { t.expectJump(t.model().getBrowserDownloadUrl()); }, false},
        {"link_customer_service", Opening::Alone, seven, 3, [](M& t) { t.selectPage(4); },
         [](M& t) { ASSERT_TRUE(t.clickMain(L"connectUsBtn")); }, nullptr, nullptr, nullptr, 0, {},
         [](M& t) { t.expectJump(serviceUrl(Service::Chat, servicepath::kStartPage)); }, false},
        {"link_chat_group_xp_layout", Opening::Alone, xp, 3, nothing,
         [](M& t) { ASSERT_TRUE(t.clickMain(L"addQQGroupBtn")); }, nullptr, nullptr, nullptr, 0, {},
         [](M& t) { t.expectJump(serviceUrl(Service::Chat, servicepath::kStartPage)); }, false},
        {"windows_xp", Opening::Orchestrated, xp, 3,
         [](M& t) { EXPECT_NE(t.mainControl(L"addQQGroupBtn"), nullptr) << "the XP layout"; }, nothing,
         L"MessageBoxWindow", L"此软件版本与正在运行的windows版本不兼容", L"确定", 10000,
         {{"user_cancel", "cancel_reason", "win_xp"}, {"user_cancel", "timing", "UN_DL"}}, gone, true},
        {"windows_32_bit_switch", Opening::Orchestrated, bits32, 3, nothing, nothing, L"MessageBoxWindow",
         L"当前模拟器不兼容 32 位操作系统，请下载兼容版本", L"立即下载", 10000, {},
         [](M& t) {
             // The switch window closes by itself, so it has to be looked for right after the
             // click, before the wait for the end of the check.
             EXPECT_TRUE(t.pumpUntil([&t] { return t.boxShown(L"QXTo32PlayerFrame"); }, 5000)) << "the switch window";
             ASSERT_TRUE(t.pumpUntil([&t] { return t.frame()->environmentChecked(); }, 20000))
                 << "it closed by itself once the configuration was known";
             EXPECT_EQ(ProductProfile::instance().variant(), kVariantQX5);
             // The switch alone does not begin the install. The button has to work afterwards, now
             // for the new variant.
             ASSERT_TRUE(t.clickMain(L"installnowbtn"));
             EXPECT_TRUE(t.pumpUntil([] { return M::model().installState != 0; }, 20000)) << "the install began";
         },
         true},
        {"windows_32_bit_quit", Opening::Orchestrated, bits32, 3, nothing, nothing, L"MessageBoxWindow",
         L"当前模拟器不兼容 32 位操作系统，请下载兼容版本", L"退出", 10000,
         {{"user_cancel", "cancel_reason", "win_32"}}, gone, false},
    };
    for (Row& row : all) {
        // Only the rows made by variantOff come without a name. A variant numbered 5, for example,
        // becomes vt_off_variant_5_after_a_click.
        if (*row.name != '\0') continue;
        // Static because a row keeps only a pointer to its name, so the text has to last as long
        // as the table.
        static std::vector<std::string> names;
        names.push_back("vt_off_variant_" + std::to_string(row.variant) + "_after_a_click");
        row.name = names.back().c_str();
    }
    return all;
}

// GoogleTest finds this by the type of its argument and uses it in messages, which then show the
// row's name in place of the raw bytes of a Case.
void PrintTo(const Case& c, std::ostream* out) { *out << rows()[c.row].name << " at " << c.scale; }

// Each row runs once at scale 1.0, and those marked alsoAtTwo run again directly afterwards at
// 2.0.
std::vector<Case> cases() {
    std::vector<Case> all;
    for (size_t i = 0; i < rows().size(); ++i) {
        all.push_back({i, 1.0f});
        if (rows()[i].alsoAtTwo) all.push_back({i, 2.0f});
    }
    return all;
}

// Restores the system's own answers at the end of a row.
class ScopedSystemAnswers {
public:
    // Keeps a copy of its own, because setSystemAnswers is given a pointer that must stay valid
    // until the destructor puts the previous one back.
    explicit ScopedSystemAnswers(const SystemAnswers& answers) : m_answers(answers) {
        m_previous = setSystemAnswers(&m_answers);
    }
    ~ScopedSystemAnswers() { setSystemAnswers(m_previous); }
    // A copy would restore the previous answers a second time, possibly while another object's
    // answers are in force.
    ScopedSystemAnswers(const ScopedSystemAnswers&) = delete;
    ScopedSystemAnswers& operator=(const ScopedSystemAnswers&) = delete;

private:
    SystemAnswers m_answers;
    const SystemAnswers* m_previous = nullptr;
};

TEST_P(MainFrameBoxes, OpensItsBoxAndTheButtonDoesWhatItSays) {
    const Row& row = rows()[GetParam().row];
    const float factor = GetParam().scale;
    // Scale, system answers and variant are all set before the window opens. The first two are
    // scoped objects and are undone on each early return below.
    qxtest::ScopedScale scale(factor);
    ScopedSystemAnswers system(row.system);
    ProductProfile::instance().setVariant(row.variant);
    if (row.opening == Opening::Alone) {
        ASSERT_NE(openWindowAlone(), nullptr);
    } else {
        openWindow();
        // An ASSERT inside a called function ends only that function. Without this check, and the
        // same one after each step, the test would go on with a window that failed to open.
        if (HasFatalFailure()) return;
    }
    row.before(*this);
    if (HasFatalFailure()) return;
    // Started only now, so that lines logged while the window opened or the first step ran cannot
    // satisfy a later check.
    log.reset(new qxtest::LogCapture);
    row.stimulus(*this);
    if (HasFatalFailure()) return;

    if (row.boxClass == nullptr) {
        // A box would open through messages, so half a second of pumping gives an unwanted one the
        // chance to appear.
        pumpUntil([] { return false; }, 500);
        EXPECT_FALSE(boxShown(L"MessageBoxWindow"));
        EXPECT_FALSE(boxShown(L"DownloaderErrorBox"));
    } else {
        ui::Window* box = waitForBox(row.boxClass, row.boxTimeoutMs);
        ASSERT_NE(box, nullptr) << "no box\n" << logTail();
        // Texts and screenshot are taken before the click, as the box is gone after it.
        const std::wstring texts = qxtest::boxTexts(*box);
        EXPECT_NE(texts.find(row.boxText), std::wstring::npos) << utility::toUtf8(texts);
        wchar_t file[128];
        // %hs prints the narrow row name into a wide text. The result is, for example,
        // mainframe_no_network_retry_scale_1.0.png, so the two scales do not overwrite each
        // other's picture.
        swprintf(file, 128, L"mainframe_%hs_scale_%.1f.png", row.name, factor);
        qxtest::checkBoxOnScreen(*box, row.name, file);
        ASSERT_TRUE(clickInBox(row.boxClass, row.button, 5000)) << utility::toUtf8(row.button);
        // The wait is for this class of box only; another kind may open in its place, as the
        // 32-bit row expects.
        EXPECT_TRUE(pumpUntil([&] { return !boxShown(row.boxClass); }, 5000)) << "the button closed its box";
    }
    for (const Expected& report : row.reports) {
        SCOPED_TRACE(report.event);
        // The events are looked up by the identifier of this run, so reports sent by other rows do
        // not count.
        const auto events = qxtest::waitForEvents(m_openId, report.event, 1);
        ASSERT_EQ(events.size(), 1u);
        if (*report.property != '\0') {
            EXPECT_EQ(events.front().property(report.property), report.value);
        }
    }
    // Comes last, since a step may close the window or flush further reports.
    row.after(*this);
}

// The values are gathered while the tests are registered, before a fixture exists. Work that needs
// a window or a configuration must therefore stay inside the steps and not run while the table is
// built.
INSTANTIATE_TEST_SUITE_P(Rows, MainFrameBoxes, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name = rows()[info.param.row].name;
                             // Test names may hold only letters, digits and underscores, so the
                             // scale is written without its decimal point. The ending also keeps
                             // the two runs of one row apart, as names must be unique.
                             name += info.param.scale > 1.5f ? "_at_2" : "_at_1";
                             return name;
                         });

}  // namespace
