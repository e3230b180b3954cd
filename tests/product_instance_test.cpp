// One running copy: a second start brings the first forward, and the installer's messages reach it.
#include <gtest/gtest.h>

#include <string>

#include "support/product_run.h"
#include "support/test_support.h"
#include "utility/WindowIPC.h"

namespace {

using qxtest::missingInOrder;
using qxtest::ProductRun;

TEST(ProductInstance, SecondStartExitsAndBringsTheFirstForward) {
    qxtest::TempDir dir;
    ProductRun first(dir.path(), L"qxplayer9_com.example.racing_1234567_89_1_a.exe");
    // The second copy must not start before this line: it finds the first one through what is
    // already running, and without that it would carry on as the first copy itself.
    ASSERT_TRUE(first.waitForLog("player, create main window...")) << first.log();

    DWORD begin = ::GetTickCount();
    // The file name differs from the first in its last letter, so the running copy is recognised
    // by something other than an identical program name.
    ProductRun second(dir.path(), L"qxplayer9_com.example.racing_1234567_89_1_b.exe");
    EXPECT_EQ(second.waitExit(), 0);
    EXPECT_LT(::GetTickCount() - begin, 8000u);
    // An empty result means that each text was found, in the order given.
    EXPECT_EQ(missingInOrder(second.log(), {"WJDownloaderModel::popupExistPwnd exist", "It's exist"}), "");

    // The message arrives in the first process on its own time, so its log is waited for and not
    // read straight away.
    ASSERT_TRUE(first.waitForLog("onHandleWindowIPC, msg = 11123")) << first.log();
    // The window line is listed after the message, so the one already seen at start-up doesn't
    // satisfy this check.
    EXPECT_EQ(missingInOrder(first.log(), {"onHandleWindowIPC, msg = 11123", "player, create main window..."}), "");
    first.quit();
    EXPECT_EQ(first.waitExit(), 0);
}

// The messages come from another process and reach the handler; with no installer of this run
// running (as when a killed run left its own behind), they finish, fail and delete nothing.
TEST(ProductInstance, InstallerMessagesReachTheHandlerAndCountOnlyFromThisRunsInstaller) {
    qxtest::TempDir dir;
    ProductRun product(dir.path(), L"qxplayer9_com.example.racing_1234567_89_1_a.exe");
    ASSERT_TRUE(product.waitForLog("player, create main window...")) << product.log();

    utility::WindowIPC installer;
    // Opening is tried again while messages are pumped, until the product's end can be found under
    // the instance name.
    ASSERT_TRUE(qxtest::pumpUntil([&] { return installer.open(kInstanceName, L""); }));
    // WM_USER is 1024 and the next one 1025. Only the second is expected in the handler's log.
    ASSERT_TRUE(installer.postData(WM_USER, 0, 0));
    ASSERT_TRUE(installer.postData(WM_USER + 1, 0, 0));
    ASSERT_TRUE(installer.postData(kMsgInstallProgress, 42, 0));
    // The negative code travels as an unsigned WPARAM; a handler that accepted it would have
    // logged it as -3 again.
    ASSERT_TRUE(installer.postData(kMsgInstallFailed, static_cast<WPARAM>(-3), 0));
    ASSERT_TRUE(installer.postData(kMsgInstallSucceeded, 0, 0));
    // This message was posted last, so its line shows that the earlier ones have been dealt with
    // and the product can be closed.
    ASSERT_TRUE(product.waitForLog("installer message 11125 ignored")) << product.log();
    product.quit();
    EXPECT_EQ(product.waitExit(), 0);

    std::string log = product.log();
    // The numbers follow the posting order: 11126 is progress, 11124 failure and 11125 success.
    // Each is first logged as received and then as ignored.
    EXPECT_EQ(missingInOrder(log, {
                  "onHandleWindowIPC, msg = 1025\r\n",
                  "onHandleWindowIPC, msg = 11126\r\n",
                  "installer message 11126 ignored, no installer of this run is running\r\n",
                  "onHandleWindowIPC, msg = 11124\r\n",
                  "installer message 11124 ignored, no installer of this run is running\r\n",
                  "onHandleWindowIPC, msg = 11125\r\n",
                  "installer message 11125 ignored, no installer of this run is running\r\n",
                  "clear end\r\n",
              }),
              "")
        << log;
    // These texts would appear if a message had been acted on; none may show up anywhere in the
    // whole log, shutdown included.
    for (const char* handled : {"install progress: 42", "install error -3", "delete package", "install sucess",
                                "need delete file:"}) {
        EXPECT_EQ(log.find(handled), std::string::npos) << handled << "\n" << log;
    }
    EXPECT_EQ(log.find("msg = 1024\r\n"), std::string::npos) << "WM_USER itself is not for the handler";
}

}  // namespace
