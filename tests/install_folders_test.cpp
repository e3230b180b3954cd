// The whole job over awkward install folders: a copy of the product started from the Downloads folder of
// a user whose name is Chinese with a space, clicked through its window, installing a game link into
// folders with Chinese names, a character beyond the BMP, spaces, a trailing dot, a path close to
// MAX_PATH and another drive. The stand-ins' journal says what each program got.
#include <gtest/gtest.h>

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/ProductProfile.h"
#include "report/UnsentReportFile.h"
#include "support/maker_service.h"
#include "support/pictures.h"
#include "support/product_flow.h"
#include "support/reports.h"
#include "support/shell_reads.h"
#include "support/staged_start.h"
#include "support/standin_support.h"
#include "support/test_support.h"
#include "utility/handle.h"
#include "utility/ustring.h"

namespace {

using qxtest::Journal;
using qxtest::longPath;
using qxtest::readShortcut;
using qxtest::samePath;
using qxtest::ShortcutRead;
using qxtest::utf8;

enum class Drive { Temp, Other };

struct FolderRow {
    const char* name;
    const wchar_t* below;  // the folder below the test's own (or the other drive's root), with its final backslash
    Drive drive;
    size_t length;  // 0: as it is; else made this many characters long, final backslash included
};

void PrintTo(const FolderRow& row, std::ostream* out) { *out << row.name; }

// The longest name the download and the installer make in the folder is the download's part record,
// "qxinst_0900020302.exe.partinfo" (30 characters): with a folder of 225, every path stays below MAX_PATH.
const FolderRow kRows[] = {
    {"Chinese", L"\u6d4b\u8bd5\u6e38\u620f\\\u9752\u69d0\u6a21\u62df\u5668\\", Drive::Temp, 0},
    {"BeyondTheBmp", L"\U00020BB7\u91ce \u6e38\u620f\\QXPlayer9\\", Drive::Temp, 0},
    {"Spaces", L"My Games\\QX Player 9\\", Drive::Temp, 0},
    {"TrailingDot", L"QX Games.\\", Drive::Temp, 0},
    {"NearMaxPath", L"", Drive::Temp, 225},
    {"OtherDrive", L"\u6e38\u620f \u76ee\u5f55\\QXPlayer9\\", Drive::Other, 0},
};

std::wstring knownFolder(const KNOWNFOLDERID& id) {
    PWSTR path = nullptr;
    std::wstring folder;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &path))) folder = path;
    ::CoTaskMemFree(path);
    return folder;
}

std::wstring environment(const wchar_t* name) {
    std::wstring value(32768, L'\0');
    const DWORD n = ::GetEnvironmentVariableW(name, &value[0], static_cast<DWORD>(value.size()));
    return n > 0 && n < value.size() ? value.substr(0, n) : std::wstring();
}

// Made longer with names of Chinese and Latin letters and spaces, to exactly length characters.
std::wstring lengthened(std::wstring folder, size_t length) {
    const std::wstring part = L"\u957f\u8def\u5f84 Long path\\";
    while (folder.size() + part.size() + 2 < length) folder += part;
    return folder + std::wstring(length - folder.size() - 1, L'x') + L"\\";
}

// Drive D: of this machine, for the test's time, a host folder of the test's own (Wine's drives are
// links in the prefix's "dosdevices"). Wine's drive list leaves it out, so no drive scoring sees it.
class OtherDrive {
public:
    explicit OtherDrive(const std::wstring& hostFolder) {
        const std::wstring prefix = environment(L"WINEPREFIX");
        const std::string target = qxtest::unixPathOf(hostFolder);
        if (prefix.empty() || target.empty() || ::GetFileAttributesW(L"D:\\") != INVALID_FILE_ATTRIBUTES) return;
        m_link = prefix + L"/dosdevices/d:";
        if (!qxtest::runHostProgram(L"Z:\\bin\\ln", L"-s \"" + utility::fromUtf8(target) + L"\" \"" + m_link + L"\"")) return;
        for (int i = 0; i < 100 && !m_ok; ++i) {
            m_ok = ::GetFileAttributesW(L"D:\\") != INVALID_FILE_ATTRIBUTES;
            if (!m_ok) ::Sleep(50);
        }
    }
    ~OtherDrive() {
        if (!m_link.empty()) qxtest::runHostProgram(L"Z:\\bin\\rm", L"-f \"" + m_link + L"\"");
    }
    OtherDrive(const OtherDrive&) = delete;
    OtherDrive& operator=(const OtherDrive&) = delete;
    bool ok() const { return m_ok; }

private:
    std::wstring m_link;
    bool m_ok = false;
};

class InstallFolders : public qxtest::ProductFlow, public ::testing::WithParamInterface<FolderRow> {
protected:
    void SetUp() override {
        qxtest::ProductFlow::SetUp();
        if (HasFatalFailure()) return;
        startFolder = knownFolder(FOLDERID_Downloads);
        ASSERT_FALSE(startFolder.empty());
        exeName = utility::fromUtf8("qxplayer9_com.example.racing_" + openId + "_a.exe");
        ::DeleteFileW(link.c_str());
    }
    void TearDown() override {
        nextStart.reset();
        endRun();
        standIns.endPrograms();
        qxtest::ProductFlow::TearDown();
        ::DeleteFileW((startFolder + L"\\" + exeName).c_str());
        ::DeleteFileW(link.c_str());
        for (const wchar_t* suffix : {L"_bg.jpg", L"_icon.png"}) {
            ::DeleteFileW((qxtest::appDataFolder() + L"\\qxdownloader\\" + utility::fromUtf8(openId) + suffix).c_str());
        }
        service().setRoute(campaign, "null");
    }
    std::string serve(const std::string& name, const std::string& bytes) {
        const std::string path = qxtest::MakerService::uniquePath(name);
        EXPECT_TRUE(service().setRoute(path, qxtest::bytesRoute(bytes)));
        return service().httpUrl(path);
    }

    std::wstring exeName;
    const std::string campaign = "/player_files/openidconfig/" + openId + ".data";
    const std::wstring gameName = L"\u9752\u69d0\u8d5b\u8f66";
    const std::wstring shortcutName = L"\u9752\u69d0\u8d5b\u8f66 QX";
    const std::wstring title = L"\u9752\u69d0\u6a21\u62df\u5668 \u6b22\u8fce";
    const std::wstring link = knownFolder(FOLDERID_Desktop) + L"\\" + shortcutName + L".lnk";
    std::unique_ptr<qxtest::ProductRun> nextStart;
};

TEST_P(InstallFolders, TheWholeJobWorksThere) {
    const FolderRow& row = GetParam();
    SCOPED_TRACE(std::string(row.name) + ", ANSI code page " + std::to_string(::GetACP()));
    std::unique_ptr<OtherDrive> drive;
    std::wstring base = dir.path() + L"\\";
    if (row.drive == Drive::Other) {
        const std::wstring host = dir.file(L"drive d");
        ASSERT_TRUE(::CreateDirectoryW(host.c_str(), nullptr));
        drive.reset(new OtherDrive(host));
        ASSERT_TRUE(drive->ok()) << "drive D: as a host folder";
        base = L"D:\\";
    }
    std::wstring target = base + row.below;
    if (row.length != 0) target = lengthened(target, row.length);
    ASSERT_EQ(::SHCreateDirectoryExW(nullptr, target.c_str(), nullptr), ERROR_SUCCESS) << utf8(target);
    rememberFolder(target);
    if (HasFatalFailure()) return;

    // The service: a campaign with a game package, its pictures and its settings.
    const std::string picture = qxtest::testPicture(), background = qxtest::testPicture(1), wallpaper = qxtest::testPicture(2),
                      loading = qxtest::testPicture(3);
    const std::string package = qxtest::readFile(qxtest::signingFile(L"qxinst_signed.exe"));
    const std::string packageUrl = serve("racing.apk", package);
    ASSERT_TRUE(service().setRoute(
        campaign,
        qxtest::bytesRoute("{\"code\":200,\"data\":{\"packageName\":\"com.example.racing\",\"installFileName\":" +
                           qxtest::jsonString(utf8(gameName)) + ",\"installApkUrl\":" + qxtest::jsonString(packageUrl) +
                           ",\"desktopGameName\":" + qxtest::jsonString(utf8(shortcutName)) +
                           ",\"desktopGameIco\":" + qxtest::jsonString(serve("icon.png", picture)) +
                           ",\"installBg\":" + qxtest::jsonString(serve("bg.jpg", background)) +
                           ",\"desktopWallpaper\":" + qxtest::jsonString(serve("wallpaper.jpg", wallpaper)) +
                           ",\"playerLoadingBgH\":" + qxtest::jsonString(serve("loading.jpg", loading)) +
                           ",\"startupTitle\":" + qxtest::jsonString(utf8(title)) + ",\"resolution\":\"1280x720\"}}")));
    // What an earlier run could not send waits in the user's application data; this run sends it first.
    const UnsentReportFile unsent = productUnsentReportFile();
    ASSERT_TRUE(unsent.save({"{\"eventKey\":\"qxtest_left_unsent\",\"properties\":{\"openid\":" + qxtest::jsonString(openId) + "}}"}));

    startAndInstall(exeName);
    if (HasFatalFailure()) return;
    const std::string proposal = "read from reg: path is " + utf8(target);
    ASSERT_NE(run().log().find(proposal), std::string::npos) << "the remembered folder\n" << run().log();
    EXPECT_EQ(run().waitExit(180000), 0) << run().log();
    const std::string log = run().log();
    Journal records(standIns.journalPath);
    ASSERT_TRUE(records.parsed()) << records.raw();

    // The download into the folder, through part files that are gone once joined.
    const std::wstring installer = target + qxtest::kCachedInstallerName;
    EXPECT_TRUE(qxtest::readFile(installer) == qxtest::readFile(qxtest::signingFile(L"qxinst_signed.exe")));
    EXPECT_NE(log.find("filePath " + utf8(installer) + ".part"), std::string::npos) << log;
    WIN32_FIND_DATAW found;
    HANDLE parts = ::FindFirstFileW((installer + L".part*").c_str(), &found);
    EXPECT_EQ(parts, INVALID_HANDLE_VALUE) << "a part file is left: " << utf8(found.cFileName);
    if (parts != INVALID_HANDLE_VALUE) ::FindClose(parts);

    // The installer: its arguments, quoted, and the hand-over file as it read it.
    const rapidjson::Value* start = records.first("start");
    ASSERT_NE(start, nullptr) << records.raw();
    EXPECT_TRUE(qxtest::startedFromStagingWith(
        qxtest::textOf(*start, "cmdline"),
        L"-silence -downloader -openid=" + utility::fromUtf8(openId) + L" -path=\"" + target + L"\""));
    EXPECT_EQ(qxtest::textOf(*start, "path"), utf8(target));
    EXPECT_EQ(utf8(longPath(utility::fromUtf8(qxtest::textOf(*start, "handover")))), utf8(longPath(installer)));
    EXPECT_NE(log.find("install player param: -silence -downloader -openid=" + openId + " -path=\"" + utf8(target) + "\""),
              std::string::npos)
        << "the log, as UTF-8";

    // The customisation in the data folder, and the window's picture in the user's application data.
    const std::wstring data = target + L"data\\";
    EXPECT_TRUE(qxtest::readFile(data + L"wallpaper.jpg") == wallpaper);
    EXPECT_TRUE(qxtest::readFile(data + L"launch_1920.jpg") == loading);
    EXPECT_TRUE(qxtest::fileExists(data + shortcutName + L".ico"));
    EXPECT_TRUE(qxtest::readFile(qxtest::appDataFolder() + L"\\qxdownloader\\" + utility::fromUtf8(openId) + L"_bg.jpg") ==
                background);
    const std::string settings = qxtest::readFile(data + L"data.ini");
    EXPECT_NE(settings.find("\r\ntitle=" + utf8(title) + "\r\n"), std::string::npos) << settings;
    EXPECT_NE(settings.find("\r\nshortcut=" + utf8(shortcutName) + "\r\n"), std::string::npos) << settings;

    // The game package, through the console tool; then the emulator on the game.
    const std::wstring apk = target + L"\\" + gameName + L".apk";
    EXPECT_TRUE(qxtest::readFile(apk) == package);
    const auto modify = records.all("modify");
    ASSERT_EQ(modify.size(), 1u) << records.raw();
    EXPECT_EQ(qxtest::textOf(*modify[0], "resolution"), "1280x720");
    const auto installs = records.all("installapk");
    ASSERT_EQ(installs.size(), 1u) << records.raw();
    EXPECT_EQ(qxtest::textOf(*installs[0], "filename"), utf8(apk));
    EXPECT_EQ(qxtest::numberOf(*installs[0], "exit"), 0);
    const auto emulators = qxtest::emulatorStarts(records);
    ASSERT_EQ(emulators.size(), 1u) << records.raw();
    EXPECT_EQ(qxtest::textsOf(*emulators[0], "args"), std::vector<std::string>{"package=com.example.racing"});
    const std::string cmdline = qxtest::textOf(*emulators[0], "cmdline");
    const size_t close = cmdline.find('"', 1);
    ASSERT_TRUE(cmdline.size() > 1 && cmdline[0] == '"' && close != std::string::npos) << cmdline;
    EXPECT_EQ(utf8(samePath(utility::fromUtf8(cmdline.substr(1, close - 1)))), utf8(samePath(target + L"ruvarevo.exe")));

    // The game's shortcut: Wine keeps a link's target in the ANSI code page only, so the target is read
    // back where that code page holds it; the working folder is kept as wide text.
    const ShortcutRead shortcut = readShortcut(link);
    ASSERT_TRUE(shortcut.loaded) << utf8(link);
    EXPECT_EQ(utf8(shortcut.arguments), "package=com.example.racing");
    EXPECT_EQ(utf8(samePath(shortcut.folder)), utf8(samePath(target)));
    std::string ansi;
    if (utility::toExactMultiByte(target, CP_ACP, ansi)) {
        EXPECT_EQ(utf8(samePath(shortcut.path)), utf8(samePath(target + L"ruvarevo.exe")));
    }

    // What waited unsent went first and its file is gone; the remembered folder is cleared after the success.
    EXPECT_EQ(qxtest::waitForEvents(openId, "qxtest_left_unsent", 1).size(), 1u);
    EXPECT_FALSE(qxtest::fileExists(unsent.path()));
    EXPECT_EQ(utf8(ProductProfile::instance().loadRememberedPath()), "");

    // The next start finds the installation through the folder the installer recorded.
    standIns.endPrograms();
    qxtest::endEmulatorsLeftRunning();
    std::wstring installDir;
    EXPECT_TRUE(m_key.read(L"InstallDir", installDir));
    nextStart.reset(new qxtest::ProductRun(startFolder, exeName));
    ASSERT_TRUE(nextStart->started());
    ASSERT_TRUE(nextStart->waitForLog("has net?", 30000)) << nextStart->log();
    EXPECT_NE(nextStart->log().find("read from reg: path is " + utf8(installDir) + "\r\n"), std::string::npos)
        << nextStart->log();
    EXPECT_EQ(nextStart->log().find("is not exist player"), std::string::npos) << nextStart->log();
}

INSTANTIATE_TEST_SUITE_P(Folders, InstallFolders, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<FolderRow>& info) { return std::string(info.param.name); });

}  // namespace
