// The model's start-up and exit steps in this process: registry version, add-ons, installer deletion.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/ProductProfile.h"
#include "model/WJDownloaderModel.h"
#include "support/log_capture.h"
#include "support/test_support.h"
#include "utility/RegKey.h"
#include "utility/ustring.h"

namespace {

TEST(ModelInit, ReadsTheInstalledVersionOfTheVariantAndTheCommandLineAddOn) {
    utility::RegKey key;
    ASSERT_EQ(key.RegCreate(HKEY_CURRENT_USER, "Software\\tolmira\\QXPlayer64"), ERROR_SUCCESS);
    ASSERT_EQ(key.RegWrite("Version", "6.4.1.2"), ERROR_SUCCESS);
    key.close();

    WJDownloaderModel model;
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
    std::vector<std::wstring> lines;
    {
        qxtest::LogCapture log;
        WJDownloaderModel plain;
        plain.initFrom(L"C:\\dl\\qxplayer9_com.example.app_555_x.exe", L"name=Big|package=com.big");
        EXPECT_TRUE(plain.gameAddOns.empty());
        EXPECT_EQ(plain.installedVersion, L"") << "QXPlayer9 has no Version value here";
        lines = log.lines();
    }
    // Other lines may follow it (the reporter's start reads what earlier runs left unsent).
    EXPECT_NE(std::find(lines.begin(), lines.end(), L"WJDownloaderModel::init|cmdline is Big, com.big, "), lines.end());
    ProductProfile::instance().setVariant(kVariantQX9);
}

// A package from the command line becomes an argument of the emulator's and the console tool's command
// lines: one that is no package name is refused (and logged), the rest of the add-on is kept.
TEST(ModelInit, ACommandLinePackageThatIsNoPackageNameIsRefused) {
    struct Row {
        const wchar_t* commandLine;
        const wchar_t* package;  // what the add-on keeps
    };
    const Row rows[] = {
        {L"\"name=x|package=com.x -evil|apkurl=https://127.0.0.1/x.apk\"", L""},
        {L"name=x|package=com.x\" /S|apkurl=https://127.0.0.1/x.apk", L""},
        {L"name=x|package=..\\..\\evil|apkurl=https://127.0.0.1/x.apk", L""},
        {L"name=x|package=a/b|apkurl=https://127.0.0.1/x.apk", L""},
        {L"name=x|package=com.x%TEMP%|apkurl=https://127.0.0.1/x.apk", L""},
        {L"name=x|package=com.x\r\n-evil|apkurl=https://127.0.0.1/x.apk", L""},
        {L"name=x|package=\u9752|apkurl=https://127.0.0.1/x.apk", L""},
        {L"name=x|package=com.ok_2.App|apkurl=https://127.0.0.1/x.apk", L"com.ok_2.App"},
        {L"NAME=x|PACKAGE=com.upper|APKURL=https://127.0.0.1/x.apk", L"com.upper"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(utility::toUtf8(row.commandLine));
        qxtest::LogCapture log;
        WJDownloaderModel model;
        model.initFrom(L"C:\\dl\\qxplayer9_com.example.app_555_x.exe", row.commandLine);
        ASSERT_EQ(model.gameAddOns.size(), 1u);
        EXPECT_EQ(model.gameAddOns[0].packageName, row.package);
        EXPECT_EQ(model.gameAddOns[0].downloadUrl, L"https://127.0.0.1/x.apk");
        EXPECT_EQ(log.has(L"cmdline package refused"), row.package[0] == L'\0');
    }
    ProductProfile::instance().setVariant(kVariantQX9);
}

TEST(ModelClear, DeletesAMarkedInstallerAndStopsBackgroundWorkOnce) {
    qxtest::TempDir dir;
    WJDownloaderModel model;
    model.installPath = dir.path();
    PlayerConfig config;
    config.version = L"0900020302";
    model.setPlayerConfig(config);
    std::wstring installer = dir.file(L"qxinst_0900020302.exe");
    ASSERT_TRUE(qxtest::writeFile(installer, "MZ"));
    model.clear();
    EXPECT_TRUE(qxtest::fileExists(installer)) << "an unmarked installer stays as the download cache";
    model.deletePackageMark = true;
    model.clear();
    EXPECT_FALSE(qxtest::fileExists(installer));
    model.clear();  // a second deletion finds no file and is harmless
}

// An install folder that a user replaced by a link to another folder: the marked installer's name there
// is not deleted through it.
TEST(ModelClear, DeletesNothingThroughAnInstallFolderMadeALink) {
    qxtest::TempDir dir;
    const std::wstring elsewhere = dir.file(L"elsewhere");
    ASSERT_TRUE(::CreateDirectoryW(elsewhere.c_str(), nullptr));
    const std::wstring kept = elsewhere + L"\\qxinst_0900020302.exe";
    ASSERT_TRUE(qxtest::writeFile(kept, "someone else's"));
    ASSERT_TRUE(qxtest::makeHostLink(dir.file(L"install"), elsewhere));
    WJDownloaderModel model;
    model.installPath = dir.file(L"install") + L"\\";
    PlayerConfig config;
    config.version = L"0900020302";
    model.setPlayerConfig(config);
    model.deletePackageMark = true;
    qxtest::LogCapture log;
    model.clear();
    EXPECT_TRUE(qxtest::fileExists(kept));
    EXPECT_TRUE(log.has(L"is a link: not followed"));
}

}  // namespace
