// Texts the product writes for the emulator's programs arrive as those programs read them, whatever the
// system's ANSI code page: data.ini, the mini-game's file, the shortcut, the installer's and the emulator's
// command lines and the installer's hand-over file, for ASCII, Chinese, mixed and four-byte texts.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "model/AddOnRules.h"
#include "model/InstallerRecordStore.h"
#include "model/PictureFiles.h"
#include "model/PublisherSettings.h"
#include "model/WJDownloaderModel.h"
#include "report/QXReporter.h"
#include "support/maker_service.h"
#include "support/pictures.h"
#include "support/shell_reads.h"
#include "support/staged_start.h"
#include "support/standin_support.h"
#include "support/test_support.h"
#include "tools/standins/standin_contract.h"
#include "utility/UiTaskDispatcher.h"
#include "utility/handle.h"
#include "utility/ustring.h"

namespace {

using qxtest::Journal;
using qxtest::ScopedEnvironment;
using qxtest::longPath;
using qxtest::readShortcut;
using qxtest::samePath;
using qxtest::ShortcutRead;
using qxtest::utf8;

// The texts of the table: the byte length of each in UTF-8 is in its name, since a lone lead byte at
// the end is what a double-byte code page loses.
struct Value {
    const char* what;
    std::wstring text;
};
const std::vector<Value>& values() {
    static const std::vector<Value> table = {
        {"ASCII, 9 bytes", L"QX Player"},
        {"ASCII, 8 bytes", L"QXPlayer"},
        {"Chinese, 15 bytes", L"\u9752\u69d0\u6a21\u62df\u5668"},
        {"Chinese, 6 bytes", L"\u9752\u69d0"},
        {"mixed, 15 bytes", L"\u9752\u69d0 Player 9"},
        {"mixed, 18 bytes", L"\u9752\u69d0\u6a21\u62df\u5668 QX"},
        {"a four-byte character, 10 bytes", L"\u6e38\u620f\U0001F3AE"},
        {"a four-byte character alone, 4 bytes", L"\U00020BB7"},
        {"empty", L""},
    };
    return table;
}

std::string utf16Bytes(const std::wstring& text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

// Bytes as hex, for a failure message that shows what the peer got.
std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::wstring desktopFolder() {
    wchar_t folder[MAX_PATH] = {};
    ::SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, folder);
    return folder;
}

// One model per value, installed into a folder named after the value by the stand-in installer, then
// customised, started on a store game and on a mini-game, as after a real installation. The stand-ins'
// journal says what the installer and the emulator got; the files are read as bytes.
class PeerTexts : public qxtest::ServiceTest {
protected:
    void SetUp() override {
        qxtest::ServiceTest::SetUp();
        UiTaskDispatcher::create();
        QXReporter::instance().init(L"1234567", L"device-0123456789-0123456789-0123");
        m_handOverFile = qxtest::appDataFolder() + L"\\qxdownloader\\cachepath.data";
        m_hadHandOver = qxtest::fileExists(m_handOverFile);
        if (m_hadHandOver) m_oldHandOver = qxtest::readFile(m_handOverFile);
        qxtest::endEmulatorsLeftRunning();
    }
    void TearDown() override {
        if (m_hadHandOver) {
            qxtest::writeFile(m_handOverFile, m_oldHandOver);
        } else {
            ::DeleteFileW(m_handOverFile.c_str());
        }
        qxtest::endEmulatorsLeftRunning();
    }
    // The emulator's start records, once there are count of them.
    std::vector<const rapidjson::Value*> emulatorStarts(Journal& records, size_t count) {
        std::vector<const rapidjson::Value*> found;
        qxtest::pumpUntil(
            [&] {
                records = Journal(journalPath);
                found.clear();
                for (const auto* record : records.all("start")) {
                    if (qxtest::textOf(*record, "program") == "ruvarevo.exe") found.push_back(record);
                }
                return found.size() >= count;
            },
            15000);
        return found;
    }

    qxtest::TempDir dir;
    std::wstring journalPath = dir.file(L"journal.jsonl");
    ScopedEnvironment journal{standin::kJournalVariable, journalPath.c_str()};
    ScopedEnvironment payload{standin::kPayloadVariable, qxtest::makerPrograms().c_str()};
    ScopedEnvironment variant{standin::kVariantVariable, nullptr};
    ScopedEnvironment version{standin::kVersionVariable, nullptr};
    ScopedEnvironment scenario{standin::kScenarioVariable, nullptr};
    ScopedEnvironment runMs{standin::kRunMsVariable, L"100"};
    qxtest::SavedVariantKey key{L"Software\\tolmira\\QXPlayer9"};
    std::wstring m_handOverFile;
    bool m_hadHandOver = false;
    std::string m_oldHandOver;
};

TEST_F(PeerTexts, EveryValueArrivesAsTheEmulatorAndItsInstallerReadIt) {
    SCOPED_TRACE("ANSI code page " + std::to_string(::GetACP()));
    const std::wstring icon = L"https://h.example/p.png";
    const std::wstring store = L"https://h.example/s.apk";
    int number = 0;
    for (const Value& value : values()) {
        SCOPED_TRACE(value.what);
        const std::wstring& v = value.text;
        const std::string v8 = utility::toUtf8(v);
        const std::wstring folder = dir.file(L"QX" + std::to_wstring(number++) + L" " + v) + L"\\";
        ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
        Journal records(journalPath);
        const size_t startsBefore = emulatorStarts(records, 0).size();

        WJDownloaderModel model;
        model.installPath = folder;
        model.openId = L"1234567";
        PlayerConfig config;
        config.version = L"0900020302";
        model.setPlayerConfig(config);
        PresentationSettings& s = model.presentation;
        s.title = v;
        s.heapSize = L"512";
        s.runApp = L"com.example.racing";
        s.shortcutName = v;
        s.miniGameName = v;
        s.miniGameIcon = icon;
        bool finished = false;
        model.onInstallFinished = [&](bool) { finished = true; };
        model.onInstallError = [&](int code) { ADD_FAILURE() << "install error " << code; finished = true; };

        // The installer: its command line and the hand-over file, as it reads them.
        const std::wstring installer = model.getInstallerFilePath();
        ASSERT_TRUE(::CopyFileW(qxtest::signingFile(L"qxinst_signed.exe").c_str(), installer.c_str(), FALSE));
        ASSERT_TRUE(recordDownloadedInstaller(installer, kAllowedPublishers).accepted());
        model.startInstall();
        ASSERT_TRUE(qxtest::pumpUntil([&] { return finished; }, 60000));
        model.waitForInstall();
        records = Journal(journalPath);
        const auto installerStarts = records.all("start");
        ASSERT_FALSE(installerStarts.empty()) << records.raw();
        const rapidjson::Value& started = *installerStarts.back();
        ASSERT_EQ(qxtest::textOf(started, "program"), "qxinst_0900020302.exe") << records.raw();
        EXPECT_TRUE(qxtest::startedFromStagingWith(qxtest::textOf(started, "cmdline"),
                                                   L"-silence -downloader -openid=1234567 -path=\"" + folder + L"\""));
        EXPECT_EQ(qxtest::textOf(started, "path"), utf8(folder));
        const std::wstring handOver = utility::fromUtf8(qxtest::textOf(started, "handover"));
        EXPECT_EQ(utf8(longPath(handOver)), utf8(longPath(installer))) << "the hand-over file read as: " << utf8(handOver);

        // The install step made the data folder and wrote "title" there; the shortcut's icon joins it.
        const std::wstring data = folder + L"data\\";
        ASSERT_TRUE(qxtest::fileExists(data));
        ASSERT_TRUE(qxtest::writeFile(data + L"p.png", qxtest::testPicture()));
        if (!v.empty()) {
            ASSERT_TRUE(convertPictureToIcon(data + L"p.png", data + v + L".ico"));
        }

        // A store game: the emulator's launch text carries the name; then the shortcut and its name.
        GameAddOn game;
        game.packageName = L"com.s";
        game.downloadUrl = store;
        game.name = v;
        game.pictureUrl = icon;
        game.fromAppStore = true;
        model.gameAddOns = {game};
        const std::wstring link = desktopFolder() + L"\\" + v + L".lnk";
        if (!v.empty()) ::DeleteFileW(link.c_str());
        EXPECT_EQ(static_cast<int>(model.launchAfterInstall(true)), static_cast<int>(AfterInstall::Started));
        auto emulator = emulatorStarts(records, startsBefore + 1);
        ASSERT_EQ(emulator.size(), startsBefore + 1) << records.raw();
        EXPECT_EQ(qxtest::textOf(*emulator.back(), "cmdline"),
                  utf8(L"\"" + folder + L"ruvarevo.exe\" apk=|show=true|package=com.s|downloadapkurl=" + store +
                       L";S.package=com.s;S.appname=" + v + L";S.appicon=" + icon + L";S.appsize=96"));
        if (!v.empty()) {
            const ShortcutRead shortcut = readShortcut(link);
            EXPECT_TRUE(shortcut.loaded) << utf8(link);
            // Wine keeps a link's target in the ANSI code page only (Windows adds a wide copy): beyond that
            // code page it cannot be read back here. The working folder and the icon are kept as wide text.
            std::string ansi;
            if (utility::toExactMultiByte(folder, CP_ACP, ansi)) {
                EXPECT_EQ(utf8(samePath(shortcut.path)), utf8(samePath(folder + L"ruvarevo.exe")));
            }
            EXPECT_EQ(utf8(shortcut.arguments), "package=com.example.racing");
            EXPECT_EQ(utf8(samePath(shortcut.folder)), utf8(samePath(folder)));
            EXPECT_EQ(utf8(samePath(shortcut.icon)), utf8(samePath(data + v + L".ico")));
            ::DeleteFileW(link.c_str());
        }
        const std::string settings = v.empty() ? "[setting]\r\nheapsize=512\r\nrunapp=com.example.racing\r\n"
                                               : "[setting]\r\ntitle=" + v8 + "\r\nheapsize=512\r\nrunapp=com.example.racing"
                                                 "\r\nshortcut=" + v8 + "\r\n";
        const std::string written = qxtest::readFile(data + L"data.ini");
        EXPECT_EQ(written, settings) << hex(written);

        // A mini-game: its file holds the name as UTF-16, exactly; the emulator is told its package.
        model.package = L"wx1234abcd";
        model.startGame();
        const std::string miniGame = qxtest::readFile(data + L"wx1234abcd.txt");
        EXPECT_EQ(miniGame, utf16Bytes(L"wx1234abcd|" + v + L"|" + icon)) << hex(miniGame);
        emulator = emulatorStarts(records, startsBefore + 2);
        ASSERT_EQ(emulator.size(), startsBefore + 2) << records.raw();
        EXPECT_EQ(qxtest::textsOf(*emulator.back(), "args"), std::vector<std::string>{"wxappid=wx1234abcd"});
        for (size_t i = startsBefore; i < emulator.size(); ++i) {
            qxtest::tellResidentToExit(static_cast<DWORD>(qxtest::numberOf(*emulator[i], "pid")));
        }
        model.clear();
    }
}

// A data.ini that is already there: in a file of 8-bit text every line the emulator keeps stays byte for
// byte (its own UTF-8 among them, which a round trip through a double-byte code page would change); a file
// of wide text stays wide, written by the profile call as before.
TEST_F(PeerTexts, TheEmulatorsOwnLinesStayAndAWideFileStaysWide) {
    SCOPED_TRACE("ANSI code page " + std::to_string(::GetACP()));
    const std::wstring title = L"\u9752\u69d0\u6a21\u62df\u5668";
    const std::string title8 = utility::toUtf8(title);
    const std::string own = "; the emulator's\r\n[setting]\r\nlanguage=zh\r\nname=" + title8 + "\r\n\r\n[window]\r\nx=1\r\n";
    WJDownloaderModel model;
    model.presentation.title = title;
    model.presentation.adShown = false;

    const std::wstring narrow = dir.file(L"narrow") + L"\\";
    ASSERT_TRUE(::CreateDirectoryW(narrow.c_str(), nullptr));
    ASSERT_TRUE(qxtest::writeFile(narrow + L"data.ini", own));
    model.applyCustomisation(narrow);
    const std::string written = qxtest::readFile(narrow + L"data.ini");
    EXPECT_EQ(written, "; the emulator's\r\n[setting]\r\nlanguage=zh\r\nname=" + title8 + "\r\nadshow=0\r\ntitle=" + title8 +
                           "\r\n\r\n[window]\r\nx=1\r\n")
        << hex(written);

    const std::wstring wide = dir.file(L"wide") + L"\\";
    ASSERT_TRUE(::CreateDirectoryW(wide.c_str(), nullptr));
    ASSERT_TRUE(qxtest::writeFile(wide + L"data.ini", "\xFF\xFE" + utf16Bytes(L"[setting]\r\nlanguage=zh\r\n")));
    model.applyCustomisation(wide);
    const std::string wideBytes = qxtest::readFile(wide + L"data.ini");
    EXPECT_EQ(wideBytes.compare(0, 2, "\xFF\xFE"), 0) << hex(wideBytes);
    wchar_t value[256] = {};
    ::GetPrivateProfileStringW(L"setting", L"title", L"<none>", value, 256, (wide + L"data.ini").c_str());
    EXPECT_EQ(utf8(value), utf8(utility::multiByteToWide(title8.c_str(), static_cast<int>(title8.size()), CP_ACP)))
        << "the UTF-8 bytes read in the ANSI code page, as before";
    ::GetPrivateProfileStringW(L"setting", L"language", L"<none>", value, 256, (wide + L"data.ini").c_str());
    EXPECT_EQ(utf8(value), "zh");
    ::GetPrivateProfileStringW(L"setting", L"adshow", L"<none>", value, 256, (wide + L"data.ini").c_str());
    EXPECT_EQ(utf8(value), "0");
}

}  // namespace
