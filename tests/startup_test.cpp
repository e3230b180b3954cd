// The product started for real under a tagged name: its log shows the order and the parameters.
#include <gtest/gtest.h>

#include <string>

#include "app/ProductProfile.h"
#include "model/WJDownloaderModel.h"
#include "support/test_support.h"
#include "utility/RegKey.h"
#include "utility/log.h"

namespace {

std::wstring logPath() { return qxtest::appDataFolder() + L"\\downloader\\downloader.log"; }

// Runs a copy of the product under the given file name and returns what it added to the log.
std::string runProductAs(const qxtest::TempDir& dir, const std::wstring& name, const std::wstring& args,
                         int* exitCode) {
    // The copy's name is itself test input: the product reads its type, package, openID and game
    // ID from it.
    std::wstring exe = dir.file(name);
    EXPECT_TRUE(::CopyFileW(qxtest::hostPath(QX_PRODUCT_EXE).c_str(), exe.c_str(), FALSE));
    // The log carries over from earlier runs, so its length now marks where this run's text
    // begins. The log must not shrink meanwhile, or substr would throw.
    size_t before = qxtest::readFile(logPath()).size();
    *exitCode = qxtest::runProcess(L"\"" + exe + L"\"" + (args.empty() ? L"" : L" " + args));
    return qxtest::readFile(logPath()).substr(before);
}

// Finds the text anywhere, even inside a longer line, so the text passed in has to be distinctive.
bool hasLine(const std::string& log, const std::string& functionAndText) {
    return log.find(functionAndText) != std::string::npos;
}

TEST(StartUp, TaggedNameIsParsedAndLoggedInOrder) {
    qxtest::TempDir dir;
    int code = -1;
    std::string log = runProductAs(dir, L"qxplayer9_com.example.racing_1234567_89_1_a.exe",
                                   L"\"name=Racing|package=com.example.racing|apkurl=http://127.0.0.1:9/r.apk\"",
                                   &code);
    EXPECT_EQ(code, 0);
    // Each record is split into its function name up to the opening bracket and its text from the
    // closing one, so what stands between the brackets is not compared. wWinMain appears twice
    // because it logs again after init.
    const char* const inOrder[] = {
        "\twWinMain\t(",
        "):\r\n\r\n start run\r\n",
        "\tWJDownloaderModel::init\t(",
        "):WJDownloaderModel::exe filename= qxplayer9_com.example.racing_1234567_89_1_a\r\n",
        "):type: qxplayer9, package:com.example.racing, openID:1234567 gameID 89\r\n",
        "):openid is 1234567, package is com.example.racing\r\n",
        "):cmdline is Racing, com.example.racing, http://127.0.0.1:9/r.apk\r\n",
        "\twWinMain\t(",
        "):downloader start. version is : 26.04.01 *******************************************************\r\n",
        "\tWJDownloaderModel::clear\t(",
        "):clear end\r\n",
    };
    // Each search starts where the previous match ended, so the second wWinMain piece can only
    // match a later record, and a wrong order fails just like a missing line.
    size_t at = 0;
    for (const char* piece : inOrder) {
        size_t found = log.find(piece, at);
        // Must be fatal: adding a length to npos would give a meaningless offset for the next
        // search.
        ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << piece << "\n" << log;
        at = found + strlen(piece);
    }
    EXPECT_FALSE(hasLine(log, "make dir failed")) << "an existing log folder is used silently";
}

TEST(StartUp, OddNamesAndCommandLinesNeverCrash) {
    qxtest::TempDir dir;
    // Names with no fields, with only empty fields, with more fields than usual and with extra
    // dots, paired with unbalanced quotes, bare separators and a key without a value.
    const std::pair<const wchar_t*, const wchar_t*> runs[] = {
        {L"qxinst9.exe", L""},
        {L"____________.exe", L"\"\"\"\"\"\"|=|==|\"|"},
        {L"QXPLAYER64_x_y_z_w_v_u_t_s_r.exe", L"apkurl="},
        {L"a.b.c.d.exe", L"\""},
    };
    for (const auto& run : runs) {
        int code = -1;
        std::string log = runProductAs(dir, run.first, run.second, &code);
        EXPECT_EQ(code, 0) << run.first;
        // This text comes last in the ordered list above, so finding it shows that the run got
        // through to its clean-up and did not stop early.
        EXPECT_TRUE(hasLine(log, "clear end")) << run.first;
    }
}

// The log sink is a plain function without a context argument, so its result has to go through a
// global. Each call replaces the text before it.
std::wstring g_lastText;
void keepLast(const char*, int, const wchar_t* text) { g_lastText = text; }

TEST(ModelInit, ReadsTheInstalledVersionOfTheVariantAndTheCommandLineAddOn) {
    utility::RegKey key;
    // Written before initFrom, which reads the installed version during the call.
    ASSERT_EQ(key.RegCreate(HKEY_CURRENT_USER, "Software\\tolmira\\QXPlayer64"), ERROR_SUCCESS);
    ASSERT_EQ(key.RegWrite("Version", "6.4.1.2"), ERROR_SUCCESS);
    key.close();

    WJDownloaderModel model;
    // The file name and the command line name different packages on purpose: the add-on must carry
    // com.big, not com.example.app.
    model.initFrom(L"C:\\dl\\qxplayer64_com.example.app_555_x.exe",
                   L"\"name=Big|package=com.big|apkurl=https://127.0.0.1/b.apk\"");
    EXPECT_EQ(ProductProfile::instance().variant(), kVariantQX64);
    EXPECT_EQ(model.installedVersion, L"6.4.1.2");
    EXPECT_EQ(model.openId, L"555");
    ASSERT_EQ(model.gameAddOns.size(), 1u);
    EXPECT_EQ(model.gameAddOns[0].downloadUrl, L"https://127.0.0.1/b.apk");
    EXPECT_EQ(model.gameAddOns[0].name, L"Big");
    EXPECT_EQ(model.gameAddOns[0].packageName, L"com.big");
    EXPECT_FALSE(model.gameAddOns[0].fromAppStore);

    // Without apkurl nothing is added, but the pieces are still logged.
    setLogSink(&keepLast);
    WJDownloaderModel plain;
    plain.initFrom(L"C:\\dl\\qxplayer9_com.example.app_555_x.exe", L"name=Big|package=com.big");
    // Removed before the checks, so later log calls cannot replace the text that is compared.
    setLogSink(nullptr);
    EXPECT_TRUE(plain.gameAddOns.empty());
    EXPECT_EQ(plain.installedVersion, L"") << "QXPlayer9 has no Version value here";
    // The third piece is empty, which is why the expected text ends in a comma and a space.
    EXPECT_EQ(g_lastText, L"cmdline is Big, com.big, ");
    // The profile is shared by the whole process and initFrom changes it, so the variant is set to
    // a known one for the tests that follow.
    ProductProfile::instance().setVariant(kVariantQX9);
}

TEST(ModelClear, DeletesAMarkedInstallerAndStopsBackgroundWorkOnce) {
    qxtest::TempDir dir;
    WJDownloaderModel model;
    model.installPath = dir.path();
    model.playerConfig.version = L"0900020302";
    // The name must match what clear() builds from the version: 0900020302 gives
    // qxinst_0900020302.exe inside installPath.
    std::wstring installer = dir.file(L"qxinst_0900020302.exe");
    ASSERT_TRUE(qxtest::writeFile(installer, "MZ"));
    model.clear();
    EXPECT_TRUE(qxtest::fileExists(installer)) << "an unmarked installer stays as the download cache";
    model.deletePackageMark = true;
    model.clear();
    EXPECT_FALSE(qxtest::fileExists(installer));
    model.clear();  // a second deletion finds no file and is harmless
}

}  // namespace
