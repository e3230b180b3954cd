// The product started for real under tagged names: its log shows the order and the parameters.
#include <gtest/gtest.h>

#include <string>

#include "support/product_run.h"
#include "support/test_support.h"

namespace {

using qxtest::missingInOrder;
using qxtest::ProductRun;

// Runs the real product under chosen file names and command lines and judges it by its log and
// exit code. A run has to log the main-window line before it is asked to quit; the complete log is
// examined after the exit, because the clean-up lines are written last. One test checks the
// sequence of log texts for a well-formed name, the other that malformed input still leads to a
// normal start and end.
TEST(ProductStartUp, TaggedNameIsParsedAndLoggedInOrder) {
    qxtest::TempDir dir;
    // The pieces between underscores supply the log's type line: qxplayer9, com.example.racing,
    // 1234567 and 89. The quoted argument supplies the three values of the cmdline line.
    ProductRun run(dir.path(), L"qxplayer9_com.example.racing_1234567_89_1_a.exe",
                   L"\"name=Racing|package=com.example.racing|apkurl=http://127.0.0.1:9/r.apk\"");
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.waitForLog("player, create main window...")) << run.log();
    ASSERT_TRUE(run.quit());
    EXPECT_EQ(run.waitExit(), 0);
    std::string log = run.log();
    // An empty result means nothing was missing. Many fragments stop at an opening parenthesis and
    // resume at the closing one, so what is logged between them may vary.
    EXPECT_EQ(missingInOrder(log, {
                  "\twWinMain\t(",
                  "):\r\n\r\n start run\r\n",
                  "\twWinMain\t(",
                  "):redirection trust ",
                  "\tWJDownloaderModel::init\t(",
                  "):WJDownloaderModel::exe filename= qxplayer9_com.example.racing_1234567_89_1_a\r\n",
                  "):type: qxplayer9, package:com.example.racing, openID:1234567 gameID 89\r\n",
                  "):openid is 1234567, package is com.example.racing\r\n",
                  "):cmdline is Racing, com.example.racing, http://127.0.0.1:9/r.apk\r\n",
                  "\twWinMain\t(",
                  "):downloader start. version is : 26.04.01 *******************************************************\r\n",
                  "):duilibInit2 end\r\n",
                  "):CCmdLine::popupExistPwnd not exist\r\n",
                  "\tWJDownloaderImpl::entrance\t(",
                  "):player path is ",
                  "):player, create main window...\r\n",
                  "\tWJDownloaderModel::clear\t(",
                  "):clear end\r\n",
              }),
              "")
        << log;
    EXPECT_EQ(log.find("make dir failed"), std::string::npos) << "an existing log folder is used silently";
    // Wine accepts the mitigation call without knowing the policy and reads nothing back: not taken.
    EXPECT_NE(log.find("):redirection trust not taken: "), std::string::npos) << log;
    EXPECT_EQ(log.find("need delete file"), std::string::npos) << "quitting before any installation deletes nothing";
}

TEST(ProductStartUp, OddNamesAndCommandLinesNeverCrash) {
    qxtest::TempDir dir;
    // Covers empty name pieces, separators without keys, unbalanced quotes, too many pieces and
    // printf directives, which would misbehave if the text were ever used as a format string.
    const std::pair<const wchar_t*, const wchar_t*> runs[] = {
        {L"qxinst9.exe", L""},
        {L"____________.exe", L"\"\"\"\"\"\"|=|==|\"|"},
        {L"QXPLAYER64_x_y_z_w_v_u_t_s_r.exe", L"apkurl="},
        {L"a.b.c.d.exe", L"\""},
        {L"qxplayer9_%s%s%n%d_1234_x.exe", L"name=%s%n|apkurl=%s"},
    };
    for (const auto& r : runs) {
        ProductRun run(dir.path(), r.first, r.second);
        ASSERT_TRUE(run.started());
        EXPECT_TRUE(run.waitForLog("player, create main window...")) << run.log();
        run.quit();
        EXPECT_EQ(run.waitExit(), 0) << run.log();
        // Exit code 0 alone is not enough; the clean-up must also have reached its last log line.
        EXPECT_NE(run.log().find("clear end"), std::string::npos);
    }
}

}  // namespace
