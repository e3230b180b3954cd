// The install step and the emulator's start against the stand-in installer and emulator programs.
#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "app/ProductProfile.h"
#include "app/WJDownloaderImpl.h"
#include "model/InstallerRecordStore.h"
#include "model/InstallerStaging.h"
#include "model/LaunchRules.h"
#include "model/PublisherSettings.h"
#include "model/WJDownloaderModel.h"
#include "net/ServiceAddresses.h"
#include "report/QXReporter.h"
#include "support/log_capture.h"
#include "support/maker_service.h"
#include "support/product_run.h"
#include "support/reports.h"
#include "support/standin_support.h"
#include "support/test_support.h"
#include "tools/standins/standin_contract.h"
#include "utility/DesktopUser.h"
#include "utility/UiTaskDispatcher.h"
#include "utility/WindowIPC.h"
#include "utility/ustring.h"

namespace {

using qxtest::ChildProcess;
using qxtest::Journal;
using qxtest::ScopedEnvironment;

std::wstring wide(const std::string& text) { return utility::fromUtf8(text); }
// The hand-over file is compared as bytes in the system's ANSI code page, so the wide installer
// path has to be converted the same way before the two are held together.
std::string ansi(const std::wstring& text) {
    return utility::wideToMultiByte(text.c_str(), static_cast<int>(text.size()), CP_ACP);
}

// ---- pure rules ----

TEST(LaunchRules, InstallerArgumentsKeepTheFolderWholeInItsQuotes) {
    EXPECT_EQ(installerArguments(L"1234", L"D:\\tolmira\\QXPlayer9\\"),
              L"-silence -downloader -openid=1234 -path=\"D:\\tolmira\\QXPlayer9\\\"");
    EXPECT_EQ(installerArguments(L"999", L"C:\\Program Files\\QX Player\\"),
              L"-silence -downloader -openid=999 -path=\"C:\\Program Files\\QX Player\\\"");
    // An empty argument text adds nothing, not even a space after the closing quote. A text that
    // is present follows after exactly one space.
    EXPECT_EQ(quotedCommandLine(L"C:\\a b\\x.exe", L""), L"\"C:\\a b\\x.exe\"");
    EXPECT_EQ(quotedCommandLine(L"C:\\a b\\x.exe", L"package=p"), L"\"C:\\a b\\x.exe\" package=p");
}

TEST(LaunchRules, TheEmulatorIsNamedWithOneBackslashAfterItsFolder) {
    struct Row {
        const wchar_t* folder;
        const wchar_t* program;
    };
    const Row rows[] = {
        {L"D:\\tolmira\\QXPlayer9\\", L"D:\\tolmira\\QXPlayer9\\ruvarevo.exe"},
        {L"D:\\tolmira\\QXPlayer9", L"D:\\tolmira\\QXPlayer9\\ruvarevo.exe"},
        {L"C:\\Program Files\\QX Player\\\\", L"C:\\Program Files\\QX Player\\ruvarevo.exe"},
        {L"D:\\", L"D:\\ruvarevo.exe"},
    };
    for (const Row& row : rows) EXPECT_EQ(emulatorProgram(row.folder), row.program) << qxtest::utf8(row.folder);
}

TEST(LaunchRules, TextsThatCouldAddArgumentsAreNotSafe) {
    struct Row {
        const wchar_t* text;
        bool safe;
    };
    // A quote could close the quoted folder early, and what follows would then count as arguments
    // of its own. Spaces, backslashes, equals signs and bars pass, and so does an empty text.
    const Row rows[] = {
        {L"downloadgameid=89|package=com.x", true}, {L"C:\\Program Files\\QX\\", true}, {L"", true},
        {L"com.x\" -evil", false}, {L"a\r\nb", false}, {L"a\nb", false}, {L"\"", false},
    };
    for (const Row& row : rows) EXPECT_EQ(isSafeCommandText(row.text), row.safe) << qxtest::utf8(row.text);
}

TEST(LaunchRules, TheDesktopShellIsRecognisedByItsExactPathOrByItsBareName) {
    const std::wstring expected = L"C:\\Windows\\explorer.exe";
    struct Row {
        const wchar_t* modulePath;  // empty: it could not be read
        const wchar_t* imageName;
        bool shell;
    };
    const Row rows[] = {
        {L"C:\\Windows\\explorer.exe", L"explorer.exe", true},
        {L"C:\\windows\\explorer.exe", L"explorer.exe", false},  // case counts
        {L"C:\\Users\\x\\Downloads\\explorer.exe", L"explorer.exe", false},
        {L"", L"explorer.exe", true},  // a 64-bit shell seen from a 32-bit process
        {L"", L"Explorer.EXE", false},
        {L"", L"cmd.exe", false},
        {L"C:\\Windows\\System32\\cmd.exe", L"cmd.exe", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(utility::desktopuser::isShellText(utility::desktopuser::shellCandidateText(row.modulePath, row.imageName), expected), row.shell)
            << qxtest::utf8(row.modulePath) << " / " << qxtest::utf8(row.imageName);
    }
    EXPECT_TRUE(utility::desktopuser::fitsCommandLine(std::wstring(1022, L'x')));
    EXPECT_FALSE(utility::desktopuser::fitsCommandLine(std::wstring(1023, L'x')));
}

// ---- the install step ----

// Forwards the installer's messages to the orchestrator, as the product's receiver does, and notes the
// model's install state right after each was handled.
class Receiver : public utility::IWindowIPCHandle {
public:
    // Holds a reference, so the orchestrator has to outlive this object. The fixture ensures that
    // by declaring the orchestrator first.
    explicit Receiver(WJDownloaderImpl& orchestrator) : m_orchestrator(orchestrator) {}
    LRESULT onHandleWindowIPC(UINT message, WPARAM wParam, LPARAM lParam) override {
        m_orchestrator.onHandleWindowIPC(message, wParam, lParam);
        // Other messages are forwarded too but leave no entry, so the tests can compare the whole
        // list with one expected value. The state is read after the orchestrator returned, so the
        // entry shows what its handling left behind.
        if (message == kMsgInstallFailed || message == kMsgInstallSucceeded) {
            statesAfter.push_back(WJDownloaderModel::instance().installState);
        }
        return 0;
    }
    std::vector<int> statesAfter;

private:
    WJDownloaderImpl& m_orchestrator;
};

// The process-wide model with its orchestrator and receiver window, an install folder with spaces, the
// stand-in installer under the cached name, and reports going to the stand-in service.
class InstallRun : public qxtest::ServiceTest {
protected:
    void SetUp() override {
        qxtest::ServiceTest::SetUp();
        UiTaskDispatcher::create();
        // The tests pump messages on this thread, and the callbacks below compare their own thread
        // with it.
        m_uiThread = ::GetCurrentThreadId();
        ASSERT_TRUE(::SetEnvironmentVariableW(kServiceOverrideVariable, wide(service().httpsUrl("")).c_str()));
        // The first character of the unique path is dropped and the rest serves as the reporter's
        // openid. It differs from one test to the next, so waiting for events by this id does not
        // pick up another test's reports. The model gets a separate, fixed openid below, which is
        // the one on the installer's command line.
        m_openId = qxtest::MakerService::uniquePath("openid").substr(1);
        QXReporter::instance().init(wide(m_openId), L"device-0123456789-0123456789-0123");
        ASSERT_TRUE(m_receiverWindow.open(kInstanceName, &m_receiver));
        // This file lies in the user's application data and not in the temporary folder, so what
        // it held before the test is kept and put back in TearDown.
        m_handOverFile = qxtest::appDataFolder() + L"\\qxdownloader\\cachepath.data";
        m_hadHandOver = qxtest::fileExists(m_handOverFile);
        if (m_hadHandOver) m_oldHandOver = qxtest::readFile(m_handOverFile);

        // The path ends in a backslash, so tests can append a file name directly. The parent
        // folder is made first because CreateDirectoryW creates just the last level of a path.
        model().installPath = dir.file(L"Program Files\\QX Player 9\\");
        ::CreateDirectoryW(dir.file(L"Program Files").c_str(), nullptr);
        ::CreateDirectoryW(model().installPath.c_str(), nullptr);
        model().openId = L"1234567";
        PlayerConfig config;
        config.version = L"0900020302";
        model().setPlayerConfig(config);
        // The model is shared by the whole process, so each test points its callbacks at its own
        // lists. A call on a wrong thread is counted rather than asserted here, and the tests that
        // care check offThread at their end.
        model().onInstallFinished = [this](bool success) {
            finished.push_back(success);
            if (::GetCurrentThreadId() != m_uiThread) ++offThread;
        };
        model().onInstallError = [this](int code) {
            errors.push_back(code);
            if (::GetCurrentThreadId() != m_uiThread) ++offThread;
        };
    }
    void TearDown() override {
        // The install step has to be over before the hand-over file is restored, because a run
        // that is still going could write it again afterwards.
        model().waitForInstall();
        if (m_hadHandOver) {
            qxtest::writeFile(m_handOverFile, m_oldHandOver);
        } else {
            ::DeleteFileW(m_handOverFile.c_str());
        }
        ::SetEnvironmentVariableW(kServiceOverrideVariable, nullptr);
    }
    static WJDownloaderModel& model() { return WJDownloaderModel::instance(); }
    // The installer as an earlier elevated run downloaded, verified and recorded it.
    void placeInstaller() {
        ASSERT_TRUE(::CopyFileW(qxtest::signingFile(L"qxinst_signed.exe").c_str(), model().getInstallerFilePath().c_str(),
                                FALSE));
        // The record is made from the file as it lies on disk, so the copy must come first. An
        // installer without a matching record is refused, as OnlyTheRecordedInstallerIsStarted
        // shows.
        ASSERT_TRUE(recordDownloadedInstaller(model().getInstallerFilePath(), kAllowedPublishers).accepted());
    }
    // "" when the customisation ran exactly once, after the installer's success message; else what is wrong.
    static std::string saveConfigAfterSuccess(const qxtest::LogCapture& log) {
        // The answer is a text rather than a bool so that a failed comparison with "" prints the
        // reason. The log lines are gathered into one text because the order is checked across
        // lines.
        std::string lines;
        int saves = 0;
        for (const auto& line : log.lines()) {
            lines += qxtest::utf8(line) + "\n";
            if (line.find(L"install_player|start save config") != std::wstring::npos) ++saves;
        }
        // The count is checked apart from the order, since a second customisation after a correct
        // first one would still satisfy the order. Two runs give "2 customisations".
        if (saves != 1) return std::to_string(saves) + " customisations";
        return qxtest::missingInOrder(lines, {"|install sucess", "install_player|start save config"});
    }
    // Waits for the given number of failure events under this test's own openid and keeps just
    // their reasons, in the order in which the events were returned.
    std::vector<std::string> installFailures(size_t count) {
        std::vector<std::string> reasons;
        for (const auto& e : qxtest::waitForEvents(m_openId, "downloader_install_fail", count)) {
            reasons.push_back(e.property("failure_reason"));
        }
        return reasons;
    }

    qxtest::TempDir dir;
    qxtest::SavedVariantKey key{L"Software\\tolmira\\QXPlayer9"};
    // Members are built in the order of declaration and destroyed in reverse. dir must therefore
    // stand before the members whose initialisers use it, and it is removed after them.
    ScopedEnvironment journal{standin::kJournalVariable, dir.file(L"journal.jsonl").c_str()};
    ScopedEnvironment payload{standin::kPayloadVariable, qxtest::makerPrograms().c_str()};
    ScopedEnvironment variant{standin::kVariantVariable, nullptr};
    ScopedEnvironment version{standin::kVersionVariable, nullptr};
    ScopedEnvironment scenario{standin::kScenarioVariable, nullptr};
    // A started process takes its environment from its parent at creation, so these values must be
    // in place before startInstall. A test that needs a slower installer or another scenario lays
    // its own ScopedEnvironment over these inside its body.
    ScopedEnvironment runMs{standin::kRunMsVariable, L"100"};
    WJDownloaderImpl orchestrator;
    Receiver m_receiver{orchestrator};
    // Declared after the receiver whose address it is given, so the window is destroyed first and
    // cannot call a handler that is already gone.
    WindowIPCReceiver m_receiverWindow;
    std::vector<bool> finished;
    std::vector<int> errors;
    int offThread = 0;
    DWORD m_uiThread = 0;
    std::string m_openId;
    std::wstring m_handOverFile;
    // Tells a file that was absent from one that was empty: the absent one is deleted again in
    // TearDown, the other is written back.
    bool m_hadHandOver = false;
    std::string m_oldHandOver;
};

TEST_F(InstallRun, TheInstallerRunsSilentlyWithTheFolderAndTheWindowIsToldOnce) {
    placeInstaller();
    qxtest::LogCapture log;
    model().startInstall();
    EXPECT_EQ(model().installState, 2);
    EXPECT_TRUE(model().installStarted);
    ASSERT_TRUE(qxtest::pumpUntil([&] { return !finished.empty() || !errors.empty(); }, 60000));
    qxtest::pumpUntil([] { return false; }, 500);
    EXPECT_EQ(finished, std::vector<bool>{true});
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(offThread, 0);
    EXPECT_EQ(m_receiver.statesAfter, std::vector<int>{3}) << "the success message";
    EXPECT_EQ(model().installState, 6) << "then the end of the process";

    Journal records(dir.file(L"journal.jsonl"));
    ASSERT_TRUE(records.parsed()) << records.raw();
    const rapidjson::Value* start = records.first("start");
    ASSERT_NE(start, nullptr) << records.raw();
    const std::wstring folder = model().installPath;
    // Started from its copy in a run folder of the staging folder, with the same arguments.
    const std::string cmdline = qxtest::textOf(*start, "cmdline");
    const std::string arguments = qxtest::utf8(L"\" -silence -downloader -openid=1234567 -path=\"" + folder + L"\"");
    EXPECT_EQ(cmdline.rfind(qxtest::utf8(L"\"" + stagingFolderPath() + L"\\run_"), 0), 0u) << cmdline;
    ASSERT_GE(cmdline.size(), arguments.size());
    EXPECT_EQ(cmdline.substr(cmdline.size() - arguments.size()), arguments) << cmdline;
    EXPECT_TRUE(qxtest::fileExists(model().getInstallerFilePath())) << "the cached copy stays";
    EXPECT_EQ(qxtest::textOf(*start, "path"), qxtest::utf8(folder));
    EXPECT_EQ(qxtest::textOf(*start, "handover"), qxtest::utf8(model().getInstallerFilePath()));
    EXPECT_TRUE(qxtest::readFile(m_handOverFile) == ansi(model().getInstallerFilePath()));
    EXPECT_TRUE(log.has(L"install_player|install player param: -silence -downloader -openid=1234567 -path=\""));
    EXPECT_TRUE(log.has(L"install_player|install player complete"));
    EXPECT_TRUE(log.has(L"install_player|start save config"));
    EXPECT_TRUE(qxtest::fileExists(folder + L"data"));
    EXPECT_EQ(qxtest::waitForEvents(m_openId, "start_install", 1).size(), 1u);
    EXPECT_EQ(qxtest::waitForEvents(m_openId, "complete_install", 1).size(), 1u);
    EXPECT_FALSE(model().deletePackageMark);
}

TEST_F(InstallRun, AMissingInstallerIsReportedTwiceAndMarkedForDeletion) {
    // No installer was placed, so the start fails. The window hears a single -1 although two
    // failure reports go to the service.
    model().startInstall();
    ASSERT_TRUE(qxtest::pumpUntil([&] { return !errors.empty(); }, 30000));
    EXPECT_EQ(errors, std::vector<int>{-1});
    EXPECT_TRUE(finished.empty());
    EXPECT_TRUE(model().deletePackageMark);
    std::vector<std::string> reasons = installFailures(2);
    // The test does not rely on which of the two reports arrives first, so they are sorted before
    // the comparison. The 2 in runerror_2 is the Windows code for a file that was not found.
    std::sort(reasons.begin(), reasons.end());
    EXPECT_EQ(reasons, (std::vector<std::string>{"no_path", "runerror_2"}));
}

// An installer still running when the wait ends: the window hears -2 after the customisation ran, and the
// installer's own success message finishes the install later. Quitting meanwhile reports a time-out once.
TEST_F(InstallRun, AnInstallerThatOutlivesTheWaitFinishesThroughItsMessage) {
    placeInstaller();
    ScopedEnvironment slow(standin::kRunMsVariable, L"3000");
    // The wait ends after 500 ms while the installer runs for 3000 ms, which leaves about two and
    // a half seconds in which the step has timed out and the installer is still working.
    model().setInstallerWaitMs(500);
    qxtest::LogCapture log;
    model().startInstall();
    ASSERT_TRUE(qxtest::pumpUntil([&] { return !errors.empty(); }, 20000));
    EXPECT_EQ(errors, std::vector<int>{-2});
    EXPECT_TRUE(finished.empty());
    EXPECT_TRUE(model().installTimedOut);
    EXPECT_TRUE(log.has(L"install_player|install player timeout"));
    // The -2 has reached the window by now, yet no customisation has run. It comes with the
    // installer's success message, and saveConfigAfterSuccess checks that order below.
    EXPECT_FALSE(log.has(L"install_player|start save config")) << "the customisation waits for the installer";
    // This call is the source of the one runerror_timeout report expected below. The same call
    // after the success adds none.
    model().reportInstallTimeout();  // the user quits now: still installing
    ASSERT_TRUE(qxtest::pumpUntil([&] { return !finished.empty(); }, 20000));
    EXPECT_EQ(finished, std::vector<bool>{true});
    // The state stays at 3 here, whereas a run that ends within the wait goes on to 6.
    EXPECT_EQ(model().installState, 3);
    EXPECT_EQ(saveConfigAfterSuccess(log), "");
    model().reportInstallTimeout();  // after the installer's success nothing more is reported
    EXPECT_EQ(installFailures(1), std::vector<std::string>{"runerror_timeout"});
    // Pumps on past the finish so that a second one, or a late report, would have time to show up
    // before the lists are compared again.
    qxtest::pumpUntil([] { return false; }, 1500);
    EXPECT_EQ(finished, std::vector<bool>{true});
    EXPECT_EQ(installFailures(1).size(), 1u);
    EXPECT_FALSE(model().deletePackageMark);
}

// The installer's success arrives after the wait gave up but before the window heard of it: the success
// message and the install step's own task meet on the window's thread, and the install finishes once,
// customised once, after the success.
TEST_F(InstallRun, ASuccessQueuedBeforeTheTimeOutFinishesTheInstallOnce) {
    placeInstaller();
    ScopedEnvironment quiet(standin::kScenarioVariable, L"silent");  // the test sends the success itself
    // With a wait of 300 ms and a running time of 1500 ms, the step gives up long before the
    // installer ends.
    ScopedEnvironment slow(standin::kRunMsVariable, L"1500");
    model().setInstallerWaitMs(300);
    qxtest::LogCapture log;
    model().startInstall();
    utility::WindowIPC installer;
    ASSERT_TRUE(installer.open(kInstanceName, L""));
    // Opened under the same instance name as the fixture's receiver window. The success is queued
    // for this thread and stays unhandled until the thread pumps again.
    ASSERT_TRUE(installer.postData(kMsgInstallSucceeded, 0, 0));
    // Nothing is pumped until the install step has given up and posted its task behind the success.
    model().waitForInstall();
    // Proves that the step really ran into its time-out. Without this check the test could pass on
    // an ordinary finish and say nothing about the two meeting in the queue.
    ASSERT_TRUE(log.has(L"install_player|install player timeout"));
    ASSERT_TRUE(qxtest::pumpUntil([&] { return !finished.empty(); }, 20000));
    ASSERT_TRUE(qxtest::pumpUntil(
        [&] {
            // The journal is read afresh on each poll because the installer is still writing it. A
            // reading that does not parse counts as not yet finished and is simply tried again.
            Journal records(dir.file(L"journal.jsonl"));
            return records.parsed() && records.first("end") != nullptr;
        },
        20000))
        << "the installer ends";
    qxtest::pumpUntil([] { return false; }, 500);
    EXPECT_EQ(finished, std::vector<bool>{true});
    // Unlike in the test before, no -2 reaches the window, because the success was handled ahead
    // of the task that carried the time-out.
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(offThread, 0);
    EXPECT_EQ(m_receiver.statesAfter, std::vector<int>{3});
    EXPECT_EQ(saveConfigAfterSuccess(log), "");
    EXPECT_TRUE(qxtest::fileExists(model().installPath + L"data"));
}

TEST_F(InstallRun, TheInstallersFailureMessageMarksThePackageAndReportsItsCode) {
    placeInstaller();
    ScopedEnvironment failing(standin::kScenarioVariable, L"fail:7");
    model().startInstall();
    ASSERT_TRUE(qxtest::pumpUntil([&] { return !m_receiver.statesAfter.empty(); }, 30000));
    EXPECT_EQ(m_receiver.statesAfter, std::vector<int>{5});
    EXPECT_TRUE(model().deletePackageMark);
    EXPECT_EQ(installFailures(1), std::vector<std::string>{"errorcode_7"});
    // Fetched a second time because installFailures returns just the reasons, and the address of
    // the uploaded log is a separate property of the same event.
    const auto reported = qxtest::waitForEvents(m_openId, "downloader_install_fail", 1);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_FALSE(reported[0].property("fail_url").empty()) << "the log was uploaded first";

    // The marked installer goes when the model is cleared at exit.
    model().waitForInstall();
    const std::wstring installer = model().getInstallerFilePath();
    // The mark alone removes nothing. The file is still there until clear() acts on the mark.
    ASSERT_TRUE(qxtest::fileExists(installer));
    qxtest::LogCapture log;
    model().clear();
    EXPECT_FALSE(qxtest::fileExists(installer));
    std::string lines;
    // The added line break lets the expected text "delete file\n" match a whole line. Without it
    // the search would also accept the beginning of "delete file end".
    for (const auto& line : log.lines()) lines += qxtest::utf8(line) + "\n";
    EXPECT_EQ(qxtest::missingInOrder(lines, {"WJDownloaderModel::clear|need delete file:", "WJDownloaderModel::clear|delete file\n",
                                             "WJDownloaderModel::clear|delete file end", "WJDownloaderModel::clear|clear end"}),
              "");
}

// The openid (from the file name) and the folder (from the user) cannot add arguments of their own.
TEST_F(InstallRun, AnOpenIdOrFolderWithAQuoteIsNotPassedOn) {
    placeInstaller();
    model().openId = L"1234\" -evil";
    qxtest::LogCapture log;
    model().startInstall();
    ASSERT_TRUE(qxtest::pumpUntil([&] { return !errors.empty(); }, 30000));
    EXPECT_EQ(errors, std::vector<int>{-1});
    EXPECT_TRUE(log.has(L"install_player|install arguments refused: openid [1234\" -evil]"));
    // 87 is the Windows code for an invalid parameter. The refusal is reported in the same form as
    // a start that failed.
    EXPECT_EQ(installFailures(1), std::vector<std::string>{"runerror_87"});
    ::Sleep(500);
    // The half second before this gives an installer started by mistake time to write its journal.
    // An empty reading means that no start was recorded.
    EXPECT_TRUE(qxtest::readFile(dir.file(L"journal.jsonl")).empty()) << "nothing was started";
}

// The file that runs elevated is the file that was checked: from the check until the process has
// started, nobody can replace, rewrite or delete it.
class RacingModel : public WJDownloaderModel {
public:
    std::wstring replacement;
    std::vector<bool> attempts;  // each true when the file could be changed

private:
    // Called by runInstaller while it holds the file, so the three attempts fall exactly between
    // the check and the start. They try a rename over the file, opening it for writing, and
    // deleting it.
    void _onInstallerHeld(const std::wstring& file) override {
        attempts.push_back(::MoveFileExW(replacement.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE);
        // The writer itself allows all kinds of sharing, so a refusal here comes from the way the
        // holder opened the file and not from this call's own sharing mode.
        utility::UniqueHandle writer(::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE |
                                                   FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr));
        attempts.push_back(writer.valid());
        attempts.push_back(::DeleteFileW(file.c_str()) != FALSE);
    }
};

TEST(InstallRace, AWriterCannotReplaceTheCheckedInstallerBeforeItStarts) {
    qxtest::TempDir dir;
    ScopedEnvironment journal(standin::kJournalVariable, dir.file(L"journal.jsonl").c_str());
    ScopedEnvironment scenario(standin::kScenarioVariable, L"silent");
    ScopedEnvironment runMs(standin::kRunMsVariable, L"0");
    RacingModel model;
    model.replacement = dir.file(L"evil.exe");
    ASSERT_TRUE(::CopyFileW(qxtest::standinProgram(L"wjconsole.exe").c_str(), model.replacement.c_str(), FALSE));
    const std::wstring installer = dir.file(L"qxinst_0900020302.exe");
    ASSERT_TRUE(::CopyFileW(qxtest::signingFile(L"qxinst_signed.exe").c_str(), installer.c_str(), FALSE));
    ASSERT_TRUE(recordDownloadedInstaller(installer, kAllowedPublishers).accepted());

    EXPECT_EQ(model.runInstaller(installer, L"-silence -downloader -openid=42 -path=\"" + dir.path() + L"\\Q\\\""), 1);
    EXPECT_EQ(model.attempts, (std::vector<bool>{false, false, false}));
    // The failed attempts must not have damaged the file either, so its bytes are compared with
    // the signed original.
    EXPECT_TRUE(qxtest::readFile(installer) == qxtest::readFile(qxtest::signingFile(L"qxinst_signed.exe")));
    Journal records(dir.file(L"journal.jsonl"));
    ASSERT_TRUE(records.parsed()) << records.raw();
    const rapidjson::Value* start = records.first("start");
    ASSERT_NE(start, nullptr) << records.raw();
    EXPECT_TRUE(qxtest::flagOf(*start, "silence")) << "the installer ran, not the replacement";
    // Once started, the hold is let go.
    EXPECT_TRUE(::DeleteFileW(installer.c_str()));
}

// An installer that does not carry the maker's signature, or an argument that could add arguments of its
// own, is never started.
TEST(InstallRace, AnUncheckedOrUnsafeStartIsRefused) {
    qxtest::TempDir dir;
    ScopedEnvironment journal(standin::kJournalVariable, dir.file(L"journal.jsonl").c_str());
    WJDownloaderModel model;
    const std::wstring other = dir.file(L"qxinst_other.exe"), signedCopy = dir.file(L"qxinst_signed.exe");
    ASSERT_TRUE(::CopyFileW(qxtest::signingFile(L"qxinst_other.exe").c_str(), other.c_str(), FALSE));
    ASSERT_TRUE(::CopyFileW(qxtest::signingFile(L"qxinst_signed.exe").c_str(), signedCopy.c_str(), FALSE));
    qxtest::LogCapture log;
    EXPECT_EQ(model.runInstaller(other, L"-silence"), -1);
    // Neither file is recorded in this test, so -1 alone would not show why this start was
    // refused. The log line checked next ties the refusal to the command text.
    EXPECT_EQ(model.runInstaller(signedCopy, L"-silence -path=\"C:\\a\r\n-evil\""), -1);
    EXPECT_TRUE(log.has(L"install_player|install command refused: "));
    ::Sleep(500);
    EXPECT_TRUE(qxtest::readFile(dir.file(L"journal.jsonl")).empty()) << "nothing was started";
}

// Signed by the maker is not enough: under the installer's name only the very file a verified download
// recorded is started; anything else planted there is refused as a start that failed.
TEST(InstallRace, OnlyTheRecordedInstallerIsStarted) {
    struct Row {
        const char* what;
        // Copied last, over whatever already stands under the installer's name, so this is the
        // file that runInstaller finds.
        const wchar_t* planted;
        bool recordRight;  // an earlier run recorded the right installer under this name
        int result;
    };
    const Row rows[] = {
        {"another version signed by the maker", L"qxinst_previous.exe", true, -1},
        {"another program of the maker renamed", L"maker\\wjconsole.exe", true, -1},
        {"the right installer not recorded", L"qxinst_signed.exe", false, -1},
        {"the right installer recorded", L"qxinst_signed.exe", true, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        qxtest::TempDir dir;
        ScopedEnvironment journal(standin::kJournalVariable, dir.file(L"journal.jsonl").c_str());
        ScopedEnvironment scenario(standin::kScenarioVariable, L"silent");
        ScopedEnvironment runMs(standin::kRunMsVariable, L"0");
        WJDownloaderModel model;
        const std::wstring installer = dir.file(L"qxinst_0900020777.exe");
        // Records are kept by bare file name, without the folder, so one made for an earlier row
        // would still apply in this row's new folder. It is removed before each row.
        ASSERT_TRUE(forgetInstallerRecord(L"qxinst_0900020777.exe"));
        if (row.recordRight) {
            ASSERT_TRUE(::CopyFileW(qxtest::signingFile(L"qxinst_signed.exe").c_str(), installer.c_str(), FALSE));
            ASSERT_TRUE(recordDownloadedInstaller(installer, kAllowedPublishers).accepted());
        }
        // In the first row the right installer is recorded and then overwritten by another signed
        // version, so the record no longer fits and the result is -1. In the last row the same
        // file is copied over itself, the record still fits, and the result is 1.
        ASSERT_TRUE(::CopyFileW(qxtest::signingFile(row.planted).c_str(), installer.c_str(), FALSE));
        qxtest::LogCapture log;
        EXPECT_EQ(model.runInstaller(installer, L"-silence -downloader -openid=42 -path=\"" + dir.path() + L"\\Q\\\""),
                  row.result);
        // All three refused rows must give this same reason, whether the record is missing or
        // belongs to other contents.
        EXPECT_EQ(log.has(L"installer not recorded"), row.result != 1);
        if (row.result != 1) {
            EXPECT_TRUE(log.has(L"install_player|install player error : "));
            ::Sleep(500);
            EXPECT_TRUE(qxtest::readFile(dir.file(L"journal.jsonl")).empty()) << "nothing was started";
        } else {
            Journal records(dir.file(L"journal.jsonl"));
            ASSERT_TRUE(records.parsed()) << records.raw();
            EXPECT_NE(records.first("start"), nullptr) << records.raw();
        }
    }
}

// ---- the installer's staging folder ----

std::wstring sddlOf(PSECURITY_DESCRIPTOR descriptor) {
    LPWSTR text = nullptr;
    if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                                OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                                                &text, nullptr)) {
        return L"<unreadable>";
    }
    std::wstring result = text;
    ::LocalFree(text);
    return result;
}

TEST(StagingRules, OnlyExactlyAdministratorsAndSystemWithNothingInheritedPass) {
    struct Row {
        const char* what;
        const wchar_t* sddl;
        bool staging;
    };
    const Row rows[] = {
        {"the staging security", kStagingSecurityText, true},
        {"in the other order", L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", true},
        {"not protected from inheritance", L"O:BAD:(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", false},
        {"users may read too", L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)", false},
        {"the entries are inherited", L"O:BAD:P(A;OICIID;FA;;;BA)(A;OICIID;FA;;;SY)", false},
        {"a user owns it", L"O:S-1-5-21-1-2-3-1000D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", false},
        {"administrators alone", L"O:BAD:P(A;OICI;FA;;;BA)", false},
        {"administrators twice", L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;BA)", false},
        {"a denying entry", L"O:BAD:P(D;OICI;FA;;;BA)(A;OICI;FA;;;SY)", false},
        {"the system may only read", L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;SY)", false},
        {"nothing inside inherits it", L"O:BAD:P(A;;FA;;;BA)(A;;FA;;;SY)", false},
        {"everyone may do everything", L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;WD)", false},
        {"no DACL at all", L"O:BAD:NO_ACCESS_CONTROL", false},
    };
    for (const Row& row : rows) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(row.sddl, SDDL_REVISION_1, &descriptor,
                                                                           nullptr))
            << row.what;
        EXPECT_EQ(isStagingSecurity(descriptor), row.staging) << row.what;
        ::LocalFree(descriptor);
    }
}

// Wine keeps no security of files: this keeps what the product set on a folder, as a file system does,
// and can pretend that a folder made by someone else came with other security.
class KeptSecurity : public FolderSecurity {
public:
    bool read(HANDLE folder, std::vector<unsigned char>& descriptor) override {
        auto kept = m_kept.find(idOf(folder));
        if (kept == m_kept.end()) return systemFolderSecurity().read(folder, descriptor);
        descriptor = kept->second;
        return true;
    }
    bool write(HANDLE folder, PSECURITY_DESCRIPTOR descriptor) override {
        m_kept[idOf(folder)].assign(static_cast<unsigned char*>(descriptor),
                                    static_cast<unsigned char*>(descriptor) + ::GetSecurityDescriptorLength(descriptor));
        ++writes;
        return true;
    }
    void pretend(const std::wstring& folder, const wchar_t* sddl) {
        utility::UniqueHandle handle(::CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, 7, nullptr, OPEN_EXISTING,
                                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_TRUE(handle.valid());
        ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr));
        m_kept[idOf(handle.get())].assign(static_cast<unsigned char*>(descriptor),
                                          static_cast<unsigned char*>(descriptor) +
                                              ::GetSecurityDescriptorLength(descriptor));
        ::LocalFree(descriptor);
    }
    std::wstring sddl(HANDLE folder) {
        std::vector<unsigned char> descriptor;
        return read(folder, descriptor) ? sddlOf(descriptor.data()) : L"<unread>";
    }
    int writes = 0;

private:
    static std::wstring idOf(HANDLE handle) {
        BY_HANDLE_FILE_INFORMATION info = {};
        ::GetFileInformationByHandle(handle, &info);
        return std::to_wstring(info.dwVolumeSerialNumber) + L":" + std::to_wstring(info.nFileIndexHigh) + L":" +
               std::to_wstring(info.nFileIndexLow);
    }
    std::map<std::wstring, std::vector<unsigned char>> m_kept;
};

// Notes, while the copy is staged and held, where it is and what security its folders carry.
class StagingModel : public WJDownloaderModel {
public:
    KeptSecurity security;
    std::wstring program, runFolder, stagingSddl, runSddl;
    std::string copyBytes;

private:
    void _onInstallerStaged(const StagedInstaller& staged) override {
        program = staged.program();
        runFolder = staged.runFolder();
        stagingSddl = security.sddl(staged.stagingHandle());
        runSddl = security.sddl(staged.runHandle());
        copyBytes = qxtest::readFile(program);
    }
};

// Anyone may put a DLL into the install folder, where the cached installer lies; run from there, an
// installer that takes a DLL by name would load it elevated before the system's. The product runs a copy,
// made through the checked handle, from a run folder of the staging folder, whose security is exactly
// administrators and the system (an existing one is corrected), and removes the copy when it has ended.
TEST(InstallStaging, TheInstallerRunsFromAProtectedCopyAndLoadsNoDllOfTheInstallFolder) {
    qxtest::TempDir dir;
    ScopedEnvironment journal(standin::kJournalVariable, dir.file(L"journal.jsonl").c_str());
    ScopedEnvironment scenario(standin::kScenarioVariable, L"silent");
    ScopedEnvironment runMs(standin::kRunMsVariable, L"0");
    const std::wstring name = L"qxinst_0900020555.exe";
    const std::wstring installer = dir.file(name);
    ASSERT_TRUE(::CopyFileW(qxtest::signingFile(L"qxinst_signed.exe").c_str(), installer.c_str(), FALSE));
    ASSERT_TRUE(recordDownloadedInstaller(installer, kAllowedPublishers).accepted());
    const std::wstring planted = dir.file(L"iphlpapi.dll");
    ASSERT_TRUE(::CopyFileW((qxtest::hostPath(QX_PLANTED_DIR) + L"\\iphlpapi.dll").c_str(), planted.c_str(), FALSE));
    // Wine prefers its own DLLs; told to take a file found next to this program first, it does as Windows does.
    const std::wstring overrides = L"Software\\Wine\\AppDefaults\\" + name + L"\\DllOverrides";
    const wchar_t order[] = L"native,builtin";
    ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, overrides.c_str(), L"iphlpapi", REG_SZ, order, sizeof(order)),
              ERROR_SUCCESS);
    struct KeyRemover {
        std::wstring key;
        ~KeyRemover() { ::RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str()); }
    } removeKey{L"Software\\Wine\\AppDefaults\\" + name};

    // The control: started from the install folder, the same installer takes the planted DLL.
    EXPECT_EQ(qxtest::runProcess(L"\"" + installer + L"\" -silence"), standin::kFailNoPath);
    ASSERT_TRUE(qxtest::fileExists(planted + L".loaded")) << "the setting must show a planted DLL";
    ASSERT_TRUE(::DeleteFileW((planted + L".loaded").c_str()));
    ASSERT_TRUE(::DeleteFileW(dir.file(L"journal.jsonl").c_str()));

    // A staging folder someone made before, with security of their own, is corrected before it is used.
    const std::wstring staging = stagingFolderPath();
    ASSERT_FALSE(staging.empty());
    ::CreateDirectoryW(staging.c_str(), nullptr);
    StagingModel model;
    model.security.pretend(staging, L"O:S-1-5-21-1-2-3-1000D:(A;OICI;FA;;;BU)(A;OICIID;FA;;;BA)");
    model.setFolderSecurity(&model.security);
    qxtest::LogCapture log;
    const std::wstring arguments = L"-silence -downloader -openid=42 -path=\"" + dir.path() + L"\\Q\\\"";
    ASSERT_EQ(model.runInstaller(installer, arguments), 1);

    EXPECT_EQ(model.stagingSddl, kStagingSecurityText);
    EXPECT_EQ(model.runSddl, kStagingSecurityText);
    EXPECT_TRUE(log.has(L"install_player|staging folder security corrected: " + staging));
    EXPECT_EQ(qxtest::utf8(utility::ufile::getParentFolder(model.runFolder)), qxtest::utf8(staging + L"\\"));
    EXPECT_EQ(model.program, model.runFolder + L"\\" + name);
    EXPECT_TRUE(model.copyBytes == qxtest::readFile(installer)) << "the copy is the checked installer";

    Journal records(dir.file(L"journal.jsonl"));
    ASSERT_TRUE(records.parsed()) << records.raw();
    const rapidjson::Value* start = records.first("start");
    ASSERT_NE(start, nullptr) << records.raw();
    EXPECT_EQ(qxtest::textOf(*start, "image"), qxtest::utf8(model.program));
    EXPECT_EQ(qxtest::textOf(*start, "cmdline"), qxtest::utf8(L"\"" + model.program + L"\" " + arguments));
    EXPECT_EQ(qxtest::textOf(*start, "current_folder"), qxtest::utf8(model.runFolder));
    EXPECT_FALSE(qxtest::fileExists(planted + L".loaded")) << "the planted DLL was loaded";
    EXPECT_FALSE(qxtest::fileExists(model.program)) << "the copy goes once the installer has ended";
    EXPECT_FALSE(qxtest::fileExists(model.runFolder));
    EXPECT_TRUE(qxtest::readFile(installer) == qxtest::readFile(qxtest::signingFile(L"qxinst_signed.exe")))
        << "the cached installer stays where it was";
}

// ---- the emulator's start and the process control ----

class PlayerLaunch : public ::testing::Test {
protected:
    void SetUp() override {
        UiTaskDispatcher::create();
        model.installPath = dir.path() + L"\\";
        // Signed by the maker, as the installer leaves it.
        ASSERT_TRUE(::CopyFileW(qxtest::signingFile(L"maker\\ruvarevo.exe").c_str(),
                                (dir.path() + L"\\ruvarevo.exe").c_str(), FALSE));
    }
    std::unique_ptr<ChildProcess> startResident(const wchar_t* program) {
        const std::wstring line = L"\"" + qxtest::standinProgram(program) + L"\"";
        auto child = std::make_unique<ChildProcess>(line);
        if (!child->started()) {
            // Wine in a loaded run now and then starts no program at all (the test runner starts a test
            // program once more for it); the stand-in is what these tests need, so it gets one more start.
            std::printf("startResident: %s did not start (error %lu); starting it again\n", qxtest::utf8(program).c_str(),
                        static_cast<unsigned long>(child->startError()));
            child = std::make_unique<ChildProcess>(line);
        }
        EXPECT_TRUE(child->started()) << "error " << child->startError();
        EXPECT_TRUE(qxtest::waitUntilResident(child->pid()));
        return child;
    }
    static bool ends(ChildProcess& child) {
        return qxtest::pumpUntil([&] { return !child.running(); }, 10000);
    }
    // The emulator stand-in's start records, once count of them are in the journal.
    std::vector<const rapidjson::Value*> emulatorStarts(Journal& records, size_t count) {
        std::vector<const rapidjson::Value*> starts;
        qxtest::pumpUntil(
            [&] {
                records = Journal(dir.file(L"journal.jsonl"));
                starts = records.all("start");
                return starts.size() >= count;
            },
            15000);
        return starts;
    }
    void endEmulators(Journal& records) {
        for (const auto* record : records.all("start")) {
            qxtest::tellResidentToExit(static_cast<DWORD>(qxtest::numberOf(*record, "pid")));
        }
    }
    // The emulator is the next test's too: none is left running, also one whose start is not yet journaled.
    void TearDown() override { qxtest::endEmulatorsLeftRunning(); }

    qxtest::TempDir dir;
    ScopedEnvironment journal{standin::kJournalVariable, dir.file(L"journal.jsonl").c_str()};
    WJDownloaderModel model;
};

TEST_F(PlayerLaunch, BeforeAnInstallEveryEmulatorProcessIsStopped) {
    auto emulator = startResident(L"ruvarevo.exe");
    auto multi = startResident(L"wjmultiplayer.exe");
    auto multiEx = startResident(L"wjmultiplayerex.exe");
    auto crash = startResident(L"bugreport.exe");
    model.killRunningPlayers();
    EXPECT_TRUE(ends(*emulator));
    EXPECT_TRUE(ends(*multi));
    EXPECT_TRUE(ends(*multiEx));
    EXPECT_TRUE(ends(*crash));
}

TEST_F(PlayerLaunch, TheUsersStopEndsOnlyTheEmulatorAndItsManager) {
    auto emulator = startResident(L"ruvarevo.exe");
    auto multi = startResident(L"wjmultiplayer.exe");
    auto multiEx = startResident(L"wjmultiplayerex.exe");
    auto crash = startResident(L"bugreport.exe");
    qxtest::LogCapture log;
    model.killMainExe();
    EXPECT_TRUE(ends(*emulator));
    EXPECT_TRUE(ends(*multiEx));
    // Checked after the other two have ended, so the stop has demonstrably taken effect by the
    // time these two are found still running.
    EXPECT_TRUE(multi->running());
    EXPECT_TRUE(crash->running());
    EXPECT_TRUE(log.has(L"WJDownloaderModel::killMainExe|ruvarevo.exe running"));
    EXPECT_TRUE(log.has(L"WJDownloaderModel::killMainExe|wjmultiplayerex.exe running"));
    // The processes that the stop spares have to be ended by the test itself.
    qxtest::tellResidentToExit(multi->pid());
    qxtest::tellResidentToExit(crash->pid());
}

// The start-up check: a running emulator (or its manager wjmultiplayerex) counts, the plain multi-instance
// manager does not; the answer comes on the window's thread after the configuration fetch was queued.
TEST_F(PlayerLaunch, TheStartUpCheckFindsARunningEmulator) {
    // The connection test is replaced by a fixed answer, so the outcome does not depend on the
    // machine's network.
    model.setConnectionTest([] { return true; });
    model.setConfigOverrideFile(dir.file(L"tolmiraex"));
    std::vector<bool> answers;
    DWORD answeredOn = 0;
    model.onPlayerRunningChecked = [&](bool running) {
        answers.push_back(running);
        answeredOn = ::GetCurrentThreadId();
    };
    auto multi = startResident(L"wjmultiplayer.exe");
    qxtest::LogCapture log;
    const DWORD began = ::GetTickCount();
    model.startCheckMainExe();
    ASSERT_TRUE(qxtest::pumpUntil([&] { return !answers.empty(); }, 15000));
    // The subtraction is unsigned, so the elapsed time stays right even if the tick count wraps
    // round to zero in between.
    EXPECT_GE(::GetTickCount() - began, 1000u) << "no answer before a second has passed";
    EXPECT_EQ(answers, std::vector<bool>{false});
    EXPECT_EQ(answeredOn, ::GetCurrentThreadId());
    EXPECT_TRUE(log.has(L"WJDownloaderModel::_threadCheckMainExe|has net?1"));
    EXPECT_TRUE(log.has(L"WJDownloaderModel::_threadGetPlayerUrl|start get config")) << "the fetch was queued";

    // The plain manager is still running from the first check, so the emulator is the one thing
    // that changes between the answers false and true.
    auto emulator = startResident(L"ruvarevo.exe");
    model.startCheckMainExe();
    ASSERT_TRUE(qxtest::pumpUntil([&] { return answers.size() == 2; }, 15000));
    EXPECT_TRUE(answers[1]);
    EXPECT_TRUE(log.has(L"WJDownloaderModel::_threadCheckMainExe|ruvarevo.exe running"));
    qxtest::tellResidentToExit(multi->pid());
    qxtest::tellResidentToExit(emulator->pid());
    // The fetch works on the model, so it has to be over before the fixture destroys it.
    model.waitForPlayerUrl();
}

TEST_F(PlayerLaunch, WithoutANetworkTheWindowIsToldOnceAndNothingElseHappens) {
    model.setConnectionTest([] { return false; });
    int noNetwork = 0, checked = 0;
    model.onNoNetwork = [&] { ++noNetwork; };
    model.onPlayerRunningChecked = [&](bool) { ++checked; };
    qxtest::LogCapture log;
    model.startCheckMainExe();
    model.waitForCheckMainExe();
    // The check has ended by now, but calls it queued for this thread still wait. Pumping for two
    // seconds delivers them, and a second call or an unwanted answer would be counted.
    qxtest::pumpUntil([] { return false; }, 2000);
    EXPECT_EQ(noNetwork, 1);
    EXPECT_EQ(checked, 0);
    EXPECT_TRUE(log.has(L"WJDownloaderModel::_threadCheckMainExe|no net!!"));
    EXPECT_TRUE(log.has(L"WJDownloaderModel::_threadCheckMainExe|has net?0"));
    EXPECT_FALSE(log.has(L"start get config"));
}

// On Windows 7 (what a fresh Wine prefix reports) the emulator is started through the shell; the
// argument text arrives exactly as given, and a text with a quote or a line break is not passed on.
TEST_F(PlayerLaunch, TheEmulatorReceivesTheLaunchTextExactly) {
    const std::wstring text = L"downloadgameid=89|package=com.example.racing";
    qxtest::LogCapture log;
    model.runPlayer(text);
    Journal records(dir.file(L"journal.jsonl"));
    auto starts = emulatorStarts(records, 1);
    ASSERT_EQ(starts.size(), 1u) << records.raw();
    EXPECT_EQ(qxtest::textOf(*starts[0], "cmdline"), qxtest::utf8(L"\"" + dir.path() + L"\\ruvarevo.exe\" " + text))
        << "one backslash between the folder, which ends with one, and the file name";
    EXPECT_TRUE(log.has(L"utility::process::shell|shell filename = ["));

    log.clear();
    model.runPlayer(L"package=com.x\" -evil");
    model.runPlayer(L"package=com.x\r\n-evil");
    ::Sleep(1500);
    records = Journal(dir.file(L"journal.jsonl"));
    EXPECT_EQ(records.all("start").size(), 1u);
    EXPECT_TRUE(log.has(L"WJDownloaderModel::runPlayer|runPlayer refused, quote or line break in: "));
    EXPECT_FALSE(log.has(L"utility::process::shell"));
    endEmulators(records);
}

std::wstring systemFolder() {
    // The buffer starts out zeroed, so a failed call gives an empty text.
    wchar_t folder[MAX_PATH] = {};
    ::GetSystemDirectoryW(folder, MAX_PATH);
    return folder;
}

// Wine runs its desktop shell from the system folder, not from the Windows folder where the rule looks
// for it: no shell is found, so the caller's shell start is what happens under Wine.
TEST_F(PlayerLaunch, UnderWineNoDesktopShellIsFoundWhereWindowsKeepsIt) {
    qxtest::LogCapture log;
    // The model is used with its own idea of the shell's place here. The next test overrides that
    // with setDesktopShellPath and gets 0 from the same call.
    EXPECT_EQ(model.runAsDesktopUser(dir.path() + L"\\ruvarevo.exe", L"package=a"), -1);
    EXPECT_TRUE(log.has(L"WJDownloaderModel::runAsDesktopUser|no desktop user token 2"));
}

// The start with the desktop shell's token, as Windows 8 and later take it, shown with Wine's shell
// (told where it is); a command line longer than its buffer is left to the shell start.
TEST_F(PlayerLaunch, TheDesktopUserStartTakesTheShellsTokenAndLetsGoOfEverything) {
    model.setDesktopShellPath(systemFolder() + L"\\explorer.exe");
    const std::wstring program = dir.path() + L"\\ruvarevo.exe";
    // Counted before the first start, so that all five starts below fall within the comparison.
    const DWORD handles = qxtest::handleCount();
    qxtest::LogCapture why;
    // The function after the stream operator runs just when the assertion fails, and it then
    // prints the log gathered in why.
    ASSERT_EQ(model.runAsDesktopUser(program, L"package=a"), 0) << [&] {
        std::string all;
        for (const auto& line : why.lines()) all += qxtest::utf8(line) + "\n";
        return all;
    }();
    Journal records(dir.file(L"journal.jsonl"));
    auto starts = emulatorStarts(records, 1);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(qxtest::textOf(*starts[0], "cmdline"), qxtest::utf8(L"\"" + program + L"\" package=a"));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(model.runAsDesktopUser(program, L"package=b"), 0);
    starts = emulatorStarts(records, 5);
    EXPECT_EQ(starts.size(), 5u);
    // Five starts that each left one handle open would add 5, which exceeds the allowance of 3.
    // The allowance leaves room for a few handles that do not grow with the number of starts.
    EXPECT_LE(qxtest::handleCount(), handles + 3) << "token and process handles are closed on success too";
    endEmulators(records);

    qxtest::LogCapture log;
    // The argument text alone has 8 + 1100 = 1108 characters, above the limit of 1022 even before
    // the program's path is added.
    const std::wstring longText = L"package=" + std::wstring(1100, L'x');
    EXPECT_EQ(model.runAsDesktopUser(program, longText), -1);
    EXPECT_TRUE(log.has(L"WJDownloaderModel::runAsDesktopUser|command line too long for the desktop start: "));
    ::Sleep(1000);
    // The count stays at the five earlier starts, which shows that the long text was refused as a
    // whole and not shortened to fit.
    records = Journal(dir.file(L"journal.jsonl"));
    EXPECT_EQ(records.all("start").size(), 5u) << "nothing cut short was started";
}

}  // namespace
