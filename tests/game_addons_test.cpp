// Game add-ons against the stand-in service, console tool and emulator, from documents to the started game.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ProductProfile.h"
#include "model/AddOnRules.h"
#include "model/AddOnTransfers.h"
#include "model/GamePackageInstaller.h"
#include "model/PictureFiles.h"
#include "model/PlayerConfigReader.h"
#include "model/WJDownloaderModel.h"
#include "net/HttpDownloader.h"
#include "net/ServiceAddresses.h"
#include "support/log_capture.h"
#include "support/maker_service.h"
#include "support/pictures.h"
#include "support/standin_support.h"
#include "support/test_support.h"
#include "tools/standins/standin_contract.h"
#include "utility/UiTaskDispatcher.h"
#include "utility/WorkerThread.h"
#include "utility/handle.h"
#include "utility/ustring.h"

namespace {

using qxtest::Journal;
using qxtest::MakerService;
using qxtest::ScopedEnvironment;
using qxtest::utf8;

std::wstring wide(const std::string& text) { return utility::fromUtf8(text); }

// An openid of digits that no other test of the run uses, longer than four characters.
std::wstring uniqueOpenId() {
    // The leading 9 matters because the mini-game request carries the openid as a bare JSON
    // number, which may not start with a zero. The counter gives each call in this process another
    // value, so a test can take a new one for each of its rows.
    static int counter = 0;
    return wide("9" + qxtest::processDigits() + std::to_string(counter++));
}

// One call of the model's onGameArt. The thread is compared inside the callback, since later it
// could no longer be told.
struct Art {
    std::wstring background, icon, name;
    bool onUiThread;
};

// Every file in a folder (and below it, when asked), with its path.
void listFiles(const std::wstring& folder, std::vector<std::wstring>& files, bool recursive = true) {
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &data);
    // A folder that is missing or cannot be read adds nothing, so an empty list does not by itself
    // prove that the folder exists.
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = data.cFileName;
        // FindFirstFileW also lists the folder itself and its parent; following them would make
        // the recursion endless, and an empty folder would not count as empty.
        if (name == L"." || name == L"..") continue;
        const std::wstring path = folder + L"\\" + name;
        // Folders are listed too, before their contents, so a check on names also covers a stray
        // folder.
        files.push_back(path);
        if (recursive && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) listFiles(path, files);
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
}

// A path as the shell may give it back: lower case, one backslash between names, none at the end.
std::wstring samePath(const std::wstring& path) {
    std::wstring text;
    for (wchar_t c : utility::toLower(path)) {
        // Compares with the last character kept, so a run of backslashes shrinks to one:
        // "C:\A\\b\" becomes "c:\a\b\" here and "c:\a\b" once the last one is dropped.
        if (c != L'\\' || text.empty() || text.back() != L'\\') text += c;
    }
    if (!text.empty() && text.back() == L'\\') text.pop_back();
    return text;
}

std::wstring desktopFolder() {
    wchar_t folder[MAX_PATH] = {};
    ::SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, folder);
    return folder;
}

// A model with an install folder of its own holding the stand-in emulator and console tool, the service
// base pointing at the stand-in service over HTTP, the game art it announces, and the programs' journal.
class AddOnTest : public qxtest::ServiceTest {
protected:
    void SetUp() override {
        // The base fixture comes first, because the address put into the environment below is
        // asked of its service.
        qxtest::ServiceTest::SetUp();
        UiTaskDispatcher::create();
        // The test's own thread stands for the window's thread; the art callback must run on it.
        m_uiThread = ::GetCurrentThreadId();
        ASSERT_TRUE(::SetEnvironmentVariableW(kServiceOverrideVariable, wide(service().httpUrl("")).c_str()));
        installFolder = dir.file(L"install");
        ASSERT_TRUE(::CreateDirectoryW(installFolder.c_str(), nullptr));
        // The path ends with a backslash. Tests that add "\\" and a name get two in a row, which
        // Windows takes as one but an exact text comparison does not.
        model.installPath = installFolder + L"\\";
        // Signed by the maker, as the installer leaves them.
        for (const wchar_t* program : {L"ruvarevo.exe", L"wjconsole.exe"}) {
            // GamePackageInstaller refuses a console tool without the maker's signature, so the
            // unsigned build would not do here. A test of that refusal copies another file over
            // this one.
            ASSERT_TRUE(::CopyFileW(qxtest::signingFile(std::wstring(L"maker\\") + program).c_str(),
                                    (installFolder + L"\\" + program).c_str(), FALSE));
        }
        model.openId = uniqueOpenId();
        model.onGameArt = [this](std::wstring background, std::wstring icon, std::wstring name) {
            // Runs on whichever thread the model calls it from and appends without a lock, which
            // holds as long as the art is delivered on the test's thread.
            art.push_back({background, icon, name, ::GetCurrentThreadId() == m_uiThread});
        };
    }
    void TearDown() override {
        model.clear();
        Journal records(dir.file(L"journal.jsonl"));
        // The emulators stay up until told, and they run from the install folder below the test's
        // folder; Windows does not delete the file of a running program.
        for (const auto* record : records.all("start")) {
            if (qxtest::textOf(*record, "program") == "ruvarevo.exe") {
                qxtest::tellResidentToExit(static_cast<DWORD>(qxtest::numberOf(*record, "pid")));
            }
        }
        // An emulator whose start was not yet journaled is the next test's emulator otherwise.
        qxtest::endEmulatorsLeftRunning();
        ::SetEnvironmentVariableW(kServiceOverrideVariable, nullptr);
        // The art folder lies outside the test's folder and is not removed with it. Just the
        // current openid's pictures go here, so a test that changes the openid leaves those of its
        // earlier rows.
        for (const wchar_t* suffix : {L"_bg.jpg", L"_icon.png"}) {
            ::DeleteFileW((WJDownloaderModel::artFolder() + L"\\" + model.openId + suffix).c_str());
        }
    }

    std::string address(const std::string& path) const { return service().httpUrl(path); }
    void route(const std::string& path, const std::string& body) {
        // jsonString escapes the body, which is itself often a JSON document. A failed ASSERT in a
        // helper such as this leaves the helper alone; the test goes on, marked as failed.
        ASSERT_TRUE(service().setRoute(path, "{\"body\":" + qxtest::jsonString(body) + "}"));
    }
    void bytesRoute(const std::string& path, const std::string& bytes) {
        // Base64, since a picture's bytes are not valid text for a JSON string.
        ASSERT_TRUE(service().setRoute(path, "{\"body_base64\":" + qxtest::jsonString(qxtest::base64(bytes)) + "}"));
    }
    // A picture (or anything else) served at a path of this test; its address.
    std::string serve(const std::string& name, const std::string& bytes) {
        // A path of its own for each call, so that request counts and faults of one picture do not
        // touch another.
        const std::string path = MakerService::uniquePath(name);
        bytesRoute(path, bytes);
        return address(path);
    }
    // Built from the openid of the moment: change model.openId first, then set the route or count
    // requests.
    std::string campaignPath() const { return "/player_files/openidconfig/" + utf8(model.openId) + ".data"; }
    // The configuration (a local document) and then the add-on documents, as the fetch thread runs them;
    // then the window's queue for a moment, so that posted art arrives.
    void fetch() {
        // An empty object as configuration, so that what the model holds afterwards comes from the
        // add-on documents or from the test.
        ASSERT_TRUE(qxtest::writeFile(dir.file(L"tolmiraex"), "{}"));
        model.setConfigOverrideFile(dir.file(L"tolmiraex"));
        model.getPlayerUrl();
        model.waitForPlayerUrl();
        // The condition never holds, so this pumps for the full 300 ms. Waiting for the fetch
        // alone would not run callbacks that are still queued for this thread.
        qxtest::pumpUntil([] { return false; }, 300);
    }
    // The emulator's start records once at least count are there (or the time is up).
    std::vector<const rapidjson::Value*> starts(Journal& records, const char* program, size_t count,
                                                DWORD timeoutMs = 15000) {
        // The result points into the caller's journal. It is valid only while that object lives
        // and is not assigned again, be it by another call with the same journal or by
        // consoleRecords.
        std::vector<const rapidjson::Value*> found;
        qxtest::pumpUntil(
            [&] {
                records = Journal(dir.file(L"journal.jsonl"));
                // Each look replaces the journal, which leaves the pointers of the look before
                // dangling; they are dropped and collected anew.
                found.clear();
                for (const auto* record : records.all("start")) {
                    if (qxtest::textOf(*record, "program") == program) found.push_back(record);
                }
                return found.size() >= count;
            },
            timeoutMs);
        // Also reached when the time is up, with fewer records than asked for, so callers check
        // the size before they index.
        return found;
    }
    // The install folder ends with a backslash here; the program follows it with no second one.
    std::string emulatorCommandLine(const std::wstring& text) const {
        // An empty text adds no blank after the closing quote. With "package=com.two" the line
        // ends in ruvarevo.exe" package=com.two, the text itself unquoted.
        return utf8(L"\"" + installFolder + L"\\ruvarevo.exe\"" + (text.empty() ? L"" : L" " + text));
    }

    qxtest::TempDir dir;
    // Declared after dir because its initialiser uses dir; members are built in the order of
    // declaration. The programs started later inherit the variable.
    ScopedEnvironment journal{standin::kJournalVariable, dir.file(L"journal.jsonl").c_str()};
    std::wstring installFolder;
    WJDownloaderModel model;
    std::vector<Art> art;
    DWORD m_uiThread = 0;
};

// ---- documents ----

class GameAddOnDocuments : public AddOnTest {};

TEST_F(GameAddOnDocuments, ACnDocumentFillsTheEntryTheSettingsAndTheWindowsBackground) {
    const std::string picture = qxtest::testPicture();
    const std::string background = serve("bg.png", picture);
    route(campaignPath(),
          "{\"code\":200,\"data\":{\"packageName\":\"com.example.racing\",\"installFileName\":\"\xe8\xb5\x9b\xe8\xbd\xa6\","
          "\"installApkUrl\":\"https://h/r.apk\",\"playerLoadingBgH\":\"https://h/h.jpg\",\"startupTitle\":\"T\","
          "\"desktopGameName\":\"Racing\",\"desktopGameIco\":\"https://h/i.png\",\"desktopGamePng\":\"" +
              serve("game.png", picture) + "\",\"installBg\":\"" + background +
              "\",\"resolution\":\"1280x720\",\"gameid\":42,\"xapk\":1}}");
    // A package known before the fetch; the document's own package name must take its place.
    model.package = L"com.from.the.name";
    // Must exist before the fetch, whose log lines are checked at the end.
    qxtest::LogCapture log;
    fetch();

    ASSERT_EQ(model.gameAddOns.size(), 1u);
    const GameAddOn& a = model.gameAddOns[0];
    EXPECT_EQ(a.name, L"\u8d5b\u8f66");
    EXPECT_EQ(a.packageName, L"com.example.racing");
    EXPECT_EQ(a.downloadUrl, L"https://h/r.apk");
    // The document gives the id as the number 42, the entry keeps it as text; likewise "xapk":1
    // becomes true below.
    EXPECT_EQ(a.gameId, L"42");
    EXPECT_EQ(a.resolution, L"1280x720");
    EXPECT_TRUE(a.xapk);
    EXPECT_FALSE(a.fromAppStore);
    EXPECT_EQ(model.package, L"com.example.racing");
    // The document has no member of its own for this setting: it follows from the package name.
    EXPECT_EQ(model.presentation.runApp, L"com.example.racing");
    EXPECT_EQ(model.presentation.title, L"T");
    EXPECT_FALSE(model.presentation.adShown) << "a loading picture of its own";
    EXPECT_EQ(service().requests(campaignPath()).size(), 1u);

    // The background wins: the game picture is not fetched for the window then.
    ASSERT_EQ(art.size(), 1u);
    const std::wstring file = WJDownloaderModel::artFolder() + L"\\" + model.openId + L"_bg.jpg";
    EXPECT_EQ(art[0].background, file);
    // Joined, so that one comparison shows both to be empty.
    EXPECT_EQ(art[0].icon + art[0].name, L"");
    EXPECT_TRUE(art[0].onUiThread);
    // Compared inside EXPECT_TRUE, so that a failure does not print the picture's bytes.
    EXPECT_TRUE(qxtest::readFile(file) == picture);
    EXPECT_FALSE(qxtest::fileExists(WJDownloaderModel::artFolder() + L"\\" + model.openId + L"_icon.png"));
    for (const wchar_t* line : {L"_getPackageByOpenID|start get openid : ", L"_getPackageByOpenID|url http",
                                L"_initAppInfoForCN|calc json", L"_initAppInfoForCN|ad suport 0",
                                L"_initAppInfoForCN|icon: https://h/i.png",
                                L"_getPackageByOpenID|package is com.example.racing",
                                L"_getPackageByOpenID|start download bg "}) {
        EXPECT_TRUE(log.has(line)) << utf8(line);
    }
}

// Without a background the game picture and its name are shown; a "picture" that is none, or that does not
// come, leaves the window without it and no file behind.
TEST_F(GameAddOnDocuments, APictureThatIsNoPictureLeavesTheWindowWithoutIt) {
    struct Row {
        const char* what;
        std::string background, game;  // addresses, empty for none
        bool iconShown;
    };
    // A successful answer with a picture's name and an HTML body: neither the status nor the
    // extension may be what decides.
    const std::string page = serve("page.jpg", "<html><body>Not found</body></html>");
    // An address without a route, so nothing is there to be fetched.
    const std::string missing = address(MakerService::uniquePath("missing.png"));
    const Row rows[] = {
        {"no background: the game picture", "", serve("g.png", qxtest::testPicture()), true},
        {"a page instead of the background", page, serve("g2.png", qxtest::testPicture()), true},
        {"a page instead of either picture", page, page, false},
        {"neither picture there", missing, missing, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        art.clear();
        model.gameAddOns.clear();
        // A new openid gives new file names, so a picture left by the row before cannot satisfy
        // this row.
        model.openId = uniqueOpenId();
        // installBg is left out altogether for a row without a background, while desktopGamePng is
        // there in every row.
        route(campaignPath(), "{\"data\":{\"packageName\":\"com.p\",\"desktopGameName\":\"Racing\",\"desktopGamePng\":\"" +
                                  row.game + "\"" + (row.background.empty() ? "" : ",\"installBg\":\"" + row.background + "\"") +
                                  "}}");
        // Starts the row from a default configuration in place of the one that the fetch before
        // left in the model.
        model.setPlayerConfig(PlayerConfig());
        fetch();
        const std::wstring icon = WJDownloaderModel::artFolder() + L"\\" + model.openId + L"_icon.png";
        EXPECT_FALSE(qxtest::fileExists(WJDownloaderModel::artFolder() + L"\\" + model.openId + L"_bg.jpg"));
        if (row.iconShown) {
            // Exactly one announcement: a refused background must not cause one of its own before
            // the game picture's.
            ASSERT_EQ(art.size(), 1u);
            EXPECT_EQ(art[0].background, L"");
            EXPECT_EQ(art[0].icon, icon);
            EXPECT_EQ(art[0].name, L"Racing");
            EXPECT_TRUE(isPictureFile(icon));
        } else {
            EXPECT_TRUE(art.empty());
            EXPECT_FALSE(qxtest::fileExists(icon));
        }
        ::DeleteFileW(icon.c_str());
    }
}

// When WinINet cannot have the document or a picture, libcurl fetches them; a picture that came that way
// counts only when it is larger than 5120 bytes.
TEST_F(GameAddOnDocuments, LibcurlStandsInForWinInetAndItsPicturesMustBeLarge) {
    // The fault applies only to requests with this Content-Type header. WinINet's requests carry
    // it and libcurl's do not, so the same address fails for one and works for the other.
    auto refuseWinInet = [this](const std::string& url) {
        // Faults are set by path, so the scheme and host in front of "/qxtest/" are cut off.
        const std::string path = url.substr(url.find("/qxtest/"));
        ASSERT_TRUE(service().setFault("GET " + path,
                                       "{\"status\":500,\"if_header\":[\"Content-Type\",\"x-www-form-urlencoded\"]}"));
    };
    const std::string small = serve("small.png", qxtest::testPicture());
    // Padded to 6000 bytes, above the 5120 that a picture from libcurl must exceed.
    const std::string large = serve("large.png", qxtest::testPicture(6000));
    refuseWinInet(small);
    refuseWinInet(large);
    for (const std::string& picture : {small, large}) {
        SCOPED_TRACE(picture);
        art.clear();
        model.gameAddOns.clear();
        model.openId = uniqueOpenId();
        route(campaignPath(), "{\"data\":{\"packageName\":\"com.p\",\"installBg\":\"" + picture + "\"}}");
        // The document is refused to WinINet as well, so both the document and its picture have to
        // come through the fallback.
        ASSERT_TRUE(service().setFault("GET " + campaignPath(),
                                       "{\"status\":500,\"if_header\":[\"Content-Type\",\"x-www-form-urlencoded\"]}"));
        qxtest::LogCapture log;
        model.setPlayerConfig(PlayerConfig());
        fetch();
        EXPECT_EQ(model.gameAddOns.size(), 1u) << "the document came through libcurl";
        EXPECT_TRUE(log.has(L"QXCurlDownloader::downloadMemory|curl download sucess"));
        // The small picture leaves neither an announcement nor a file, although the document
        // naming it was read.
        EXPECT_EQ(art.size(), picture == large ? 1u : 0u);
        EXPECT_EQ(qxtest::fileExists(WJDownloaderModel::artFolder() + L"\\" + model.openId + L"_bg.jpg"), picture == large);
    }
}

// The wait for the configuration gives up on a fetch stuck on a campaign picture: the fetch is asked to
// stop and ends, in WinINet and in its libcurl fallback, without a thread ended by force or a picture.
TEST_F(GameAddOnDocuments, AFetchStuckOnAPictureStopsWhenAsked) {
    for (bool fallback : {false, true}) {
        SCOPED_TRACE(fallback ? "libcurl fallback stalled" : "WinINet stalled");
        const std::string path = MakerService::uniquePath("stuck.png");
        bytesRoute(path, qxtest::testPicture(6000));
        if (fallback) {
            // One refusal is enough: it uses up WinINet's request, and the next request for the
            // path, libcurl's, meets the stall set below.
            ASSERT_TRUE(service().setFault("GET " + path, "{\"status\":500,\"count\":1}"));
        }
        ASSERT_TRUE(service().setFault(path, "{\"stall\":60}"));
        // A model of its own: the stop holds for the rest of its process.
        WJDownloaderModel stuck;
        // Both models get the openid, since campaignPath and the clean-up go by the fixture's
        // model while the fetch runs in the other one.
        model.openId = stuck.openId = uniqueOpenId();
        route(campaignPath(), "{\"data\":{\"packageName\":\"com.p\",\"installBg\":\"" + address(path) + "\"}}");
        ASSERT_TRUE(qxtest::writeFile(dir.file(L"tolmiraex"), "{}"));
        stuck.setConfigOverrideFile(dir.file(L"tolmiraex"));
        stuck.getPlayerUrl();
        // Waits until the request that stalls has arrived: the first for WinINet, the second when
        // libcurl follows a refusal. Stopping earlier would test a fetch that is not yet blocked.
        ASSERT_TRUE(service().waitForRequests(path, fallback ? 2 : 1));
        ::Sleep(300);  // inside the blocked call

        // The counter covers the whole process, so its value before the stop is kept for the
        // comparison.
        const unsigned long terminated = WorkerThread::forcedTerminations();
        const DWORD start = ::GetTickCount();
        stuck.stopPlayerUrlFetch(5000);
        const DWORD took = ::GetTickCount() - start;
        EXPECT_EQ(terminated, WorkerThread::forcedTerminations());
        // Below the 5000 handed to the stop, so a stop that merely used up its waiting time would
        // fail here.
        EXPECT_LT(took, 4000u);
        EXPECT_FALSE(qxtest::fileExists(WJDownloaderModel::artFolder() + L"\\" + stuck.openId + L"_bg.jpg"));
        // With WinINet stalled one request is the right count: a stop must not be taken for a
        // failed download that libcurl should repeat.
        EXPECT_EQ(service().requests(path).size(), fallback ? 2u : 1u) << "no fallback after the stop";
        service().setFault(path, "null");
    }
}

// Other markets read the result list and the presentation members; openid and package reach the service
// percent-encoded, so a package with "&", "#" or blanks cannot add or cut parameters.
TEST_F(GameAddOnDocuments, OtherMarketsReadTheResultListWithEncodedValues) {
    // The profile is shared by the whole process, and the fixture does not put the language back.
    ProductProfile::instance().setLanguage(L"kr");
    model.package = L"com.x&openid=1#frag y";
    // "&" becomes %26, "=" %3D, "#" %23 and the blank %20. Unencoded, the package would bring a
    // second openid parameter and cut the query at the "#".
    const std::string path = "/ruv/properties?openid=" + utf8(model.openId) + "&packageName=com.x%26openid%3D1%23frag%20y";
    route(path, R"({"result":[{"app_package_name":"com.a","gamename":"A","app_download_url":"https://h/a.apk"}],)"
                R"("title":"Kr","root":false,"ad":0})");
    fetch();
    // Set back straight after the fetch, before the first ASSERT that could leave the test and
    // pass "kr" on to the next one.
    ProductProfile::instance().setLanguage(L"cn");
    EXPECT_EQ(service().requests(path).size(), 1u);
    ASSERT_EQ(model.gameAddOns.size(), 1u);
    EXPECT_EQ(model.gameAddOns[0].packageName, L"com.a");
    EXPECT_EQ(model.presentation.title, L"Kr");
    // An explicit false in the document gives Disabled, which is a state of its own beside
    // Enabled.
    EXPECT_EQ(model.presentation.root, RootSetting::Disabled);
    EXPECT_FALSE(model.presentation.adShown);
    EXPECT_EQ(model.package, L"com.x&openid=1#frag y") << "the list reader leaves the package";
}

// Documents are read up to 4 MiB and pictures up to 16 MiB on both stacks: a longer answer is cut off
// and counts as none.
TEST_F(GameAddOnDocuments, DocumentsAndPicturesAreReadWithASizeLimit) {
    // The text around the padding takes 8 characters in front and 2 behind, hence the 10 taken
    // off: the document is exactly 4194304 bytes long.
    const std::string atLimit = "{\"pad\":\"" + std::string(kMaxDocumentBytes - 10, 'x') + "\"}";
    ASSERT_EQ(atLimit.size(), kMaxDocumentBytes);
    // One blank more is still valid JSON, so nothing but the length can be the reason for the
    // refusal.
    const std::string beyond = atLimit + " ";
    const std::string atPath = MakerService::uniquePath("at.data"), beyondPath = MakerService::uniquePath("beyond.data");
    route(atPath, atLimit);
    route(beyondPath, beyond);
    utility::CHttpDownloader http;
    qxtest::LogCapture log;
    EXPECT_TRUE(fetchDocument(http, wide(address(atPath))) == atLimit);
    EXPECT_TRUE(fetchDocument(http, wide(address(beyondPath))).empty());
    // Both stacks must have met the limit: WinINet stopped first, then libcurl stopped at the same
    // size.
    EXPECT_TRUE(log.has(L"utility::CHttpDownload2MemSink::onHttpData|body beyond the limit refused"));
    EXPECT_TRUE(log.has(L"WriteMemoryCallback|body beyond 4194304 bytes refused"));

    // A picture beyond its limit, served from a file of the build machine (drive Z: is its root).
    const std::string big = "/tmp/qx-big-picture-" + std::to_string(::GetCurrentProcessId()) + ".png";
    ASSERT_TRUE(qxtest::writeFile(qxtest::hostPath(big), qxtest::testPicture(kMaxPictureBytes)));
    const std::string bigPath = MakerService::uniquePath("big.png");
    ASSERT_TRUE(service().setRoute(bigPath, "{\"file\":" + qxtest::jsonString(big) + "}"));
    EXPECT_FALSE(downloadPicture(http, wide(address(bigPath)), dir.file(L"big.png"), PictureFallback::Curl));
    EXPECT_FALSE(qxtest::fileExists(dir.file(L"big.png")));
    EXPECT_EQ(service().requests(bigPath).size(), 2u) << "WinINet stopped, then libcurl's copy was refused";
    // The picture check refuses the file on disk too, so the limit does not rest on the download
    // alone.
    EXPECT_FALSE(isPictureFile(qxtest::hostPath(big)));
    ::DeleteFileW(qxtest::hostPath(big).c_str());
}

// The per-campaign document is asked for only for openids longer than four characters, and for "123".
class GameAddOnServices : public AddOnTest {};

TEST_F(GameAddOnServices, OpenId1234SkipsTheCampaignDocument123And12345DoNot) {
    struct Row {
        const wchar_t* openId;
        bool asked;
    };
    // "1234" has four characters and falls below the rule, "12345" is just long enough, and "123"
    // is the exception to it.
    const Row rows[] = {{L"1234", false}, {L"123", true}, {L"12345", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(utf8(row.openId));
        model.openId = row.openId;
        // These openids are fixed, so an earlier run of the test against the same service may have
        // left requests; just the difference counts.
        const size_t before = service().requests(campaignPath()).size();
        route(campaignPath(), R"({"data":{"packageName":"com.p"}})");
        model.gameAddOns.clear();
        model.setPlayerConfig(PlayerConfig());
        qxtest::LogCapture log;
        fetch();
        EXPECT_EQ(service().requests(campaignPath()).size(), before + (row.asked ? 1 : 0));
        EXPECT_EQ(model.gameAddOns.size(), row.asked ? 1u : 0u);
        EXPECT_EQ(log.has(L"start get openid : "), row.asked);
        ASSERT_TRUE(service().setRoute(campaignPath(), "null"));
    }
}

// A "wx" package goes to the mini-game service only (a failed first try is repeated); its icon and name
// reach the window, and the game start writes the data file and opens the mini-game.
TEST_F(GameAddOnServices, AMiniGameGoesOnlyToTheMiniGameServiceAndWritesItsDataFileAtStart) {
    model.package = L"wx1234abcd";
    const std::string post = "/ruv/wx-mini-game/info";
    // The mini-game path is the same for every test, so requests are counted from here on.
    const size_t before = service().requests(post).size();
    route("POST " + post, "{\"code\":200,\"data\":{\"icon\":\"" + serve("mini.png", qxtest::testPicture()) +
                              "\",\"gameName\":\"\xe8\xb5\x9b\xe8\xbd\xa6\"}}");
    // Makes the first POST alone fail, without an answer, so that the second try gets the reply
    // routed above.
    ASSERT_TRUE(service().setFault("POST " + post, "{\"drop_after\":0,\"count\":1}"));
    qxtest::LogCapture log;
    fetch();
    ASSERT_TRUE(service().setRoute("POST " + post, "null"));
    const auto requests = service().requests(post);
    ASSERT_EQ(requests.size(), before + 2) << "the first try failed, the second was made";
    // The openid goes out as a number and the app id as text.
    EXPECT_EQ(requests.back().body, "{\"openId\":" + utf8(model.openId) + ",\"appId\":\"wx1234abcd\"}");
    EXPECT_EQ(service().requests(campaignPath()).size(), 0u) << "no campaign document for a mini-game";
    EXPECT_TRUE(log.has(L"_getWXAppidInfo|report: {\"openId\":"));
    EXPECT_TRUE(log.has(L"_getWXAppidInfo|start download png"));
    EXPECT_TRUE(log.has(L"_getWXAppidInfo|download sucess"));
    ASSERT_EQ(art.size(), 1u);
    EXPECT_EQ(art[0].icon, WJDownloaderModel::artFolder() + L"\\" + model.openId + L"_icon.png");
    EXPECT_EQ(art[0].name, L"\u8d5b\u8f66");
    EXPECT_TRUE(isPictureFile(art[0].icon));

    model.startGame();
    Journal records(dir.file(L"journal.jsonl"));
    auto emulator = starts(records, "ruvarevo.exe", 1);
    ASSERT_EQ(emulator.size(), 1u);
    EXPECT_EQ(qxtest::textOf(*emulator[0], "cmdline"), emulatorCommandLine(L"wxappid=wx1234abcd"));
    // The data file is one line of three fields, app id, name and icon, with "|" between them.
    const std::wstring text = L"wx1234abcd|\u8d5b\u8f66|" + model.presentation.miniGameIcon;
    // A wchar_t has two bytes on Windows, so the expected content is the text's memory of size * 2
    // bytes.
    EXPECT_TRUE(qxtest::readFile(model.installPath + L"data\\wx1234abcd.txt") ==
                std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2))
        << "UTF-16 without byte-order mark or terminator";
}

// The mini-game's icon is announced with its name even when it did not come; a name or data text longer
// than 255 characters is refused, not cut.
TEST_F(GameAddOnServices, AMiniGameTextTooLongForItsBufferIsRefusedNotCut) {
    model.package = L"wx1234abcd";
    const std::string post = "/ruv/wx-mini-game/info";
    // The name of 240 passes the limit of 255 by itself. In the data text the app id's 10, the
    // name and two separators already make 252, so an icon text of more than three characters goes
    // beyond it.
    route("POST " + post, "{\"data\":{\"icon\":\"" + address(MakerService::uniquePath("gone.png")) + "\",\"gameName\":\"" +
                              std::string(240, 'n') + "\"}}");
    qxtest::LogCapture log;
    fetch();
    ASSERT_TRUE(service().setRoute("POST " + post, "null"));
    ASSERT_EQ(art.size(), 1u);
    EXPECT_EQ(art[0].name, std::wstring(240, L'n'));
    // The announced path need not exist, so whoever receives the art must cope with a missing
    // file.
    EXPECT_FALSE(qxtest::fileExists(art[0].icon));
    EXPECT_TRUE(log.has(L"_getWXAppidInfo|use curl"));

    model.startGame();
    Journal records(dir.file(L"journal.jsonl"));
    // The refused data file does not hold up the launch: the emulator is started all the same.
    EXPECT_EQ(starts(records, "ruvarevo.exe", 1).size(), 1u);
    EXPECT_FALSE(qxtest::fileExists(model.installPath + L"data\\wx1234abcd.txt"));
    EXPECT_TRUE(log.has(L"WJDownloaderModel::startGame|mini-game data refused, longer than 255 characters"));
}

// A game id goes to the game service; its reply names the game, its icon and its package.
TEST_F(GameAddOnServices, AGameIdIsAskedOfTheGameService) {
    const std::string post = "/ruv/custom-game";
    route("POST " + post, "{\"data\":{\"icon\":\"" + serve("game.png", qxtest::testPicture()) +
                              "\",\"gameName\":\"Racing\",\"appPackageName\":\"com.g\",\"appDownloadUrl\":\"https://h/g.apk\"}}");
    struct Row {
        const wchar_t* gameId;
        const wchar_t* mode;
        bool asked;
        bool fromStore;
    };
    // The launch mode "2" marks the entry as one of the app store, "1" does not. The id "0" counts
    // as no id and sends no request.
    const Row rows[] = {{L"89", L"1", true, false}, {L"89", L"2", true, true}, {L"0", L"1", false, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(utf8(row.gameId) + " mode " + utf8(row.mode));
        model.gameId = row.gameId;
        model.launchMode = row.mode;
        // The row before left the package that the service named, "com.g"; without this the
        // package check could pass on the old value.
        model.package.clear();
        model.gameAddOns.clear();
        model.openId = uniqueOpenId();
        art.clear();
        model.setPlayerConfig(PlayerConfig());
        const size_t before = service().requests(post).size();
        fetch();
        const auto requests = service().requests(post);
        ASSERT_EQ(requests.size(), before + (row.asked ? 1 : 0));
        if (!row.asked) {
            EXPECT_TRUE(model.gameAddOns.empty());
            // Without a new request, requests.back() would be the row before's.
            continue;
        }
        EXPECT_EQ(requests.back().body, "{\"id\":89}");
        ASSERT_EQ(model.gameAddOns.size(), 1u);
        const GameAddOn& a = model.gameAddOns[0];
        // Four fields joined with "|" are checked in one comparison, and a failure shows them all.
        EXPECT_EQ(a.name + L"|" + a.packageName + L"|" + a.downloadUrl + L"|" + a.gameId,
                  L"Racing|com.g|https://h/g.apk|89");
        EXPECT_EQ(a.fromAppStore, row.fromStore);
        EXPECT_EQ(model.package, L"com.g");
        ASSERT_EQ(art.size(), 1u);
        EXPECT_EQ(art[0].name, L"Racing");
        EXPECT_TRUE(isPictureFile(art[0].icon));
    }
    ASSERT_TRUE(service().setRoute("POST " + post, "null"));
}

// ---- the customisation ----

// Keeps the emulator's autostart value as it was.
class SavedRunValue {
public:
    // Remembers whether there was a value at all, apart from its text, so that a missing value is
    // not brought back as an empty one.
    SavedRunValue() { m_had = read(m_old); }
    ~SavedRunValue() {
        // Either writes the old text back or removes the value, so the user's registry ends as it
        // began.
        if (m_had) {
            set(m_old);
        } else {
            remove();
        }
    }
    static bool read(std::wstring& text) {
        wchar_t buffer[512] = {};
        // One character less than the buffer holds, so the last one stays zero and ends the text.
        DWORD bytes = sizeof(buffer) - sizeof(wchar_t);
        // Also false for a value that is no string or does not fit. Such a value is treated as
        // absent, and the destructor removes what stands under the name.
        if (::RegGetValueW(HKEY_CURRENT_USER, kRun, L"VIDudu", RRF_RT_REG_SZ, nullptr, buffer, &bytes) != ERROR_SUCCESS) {
            return false;
        }
        text = buffer;
        return true;
    }
    // The size handed over is in bytes and includes the terminating zero, as a REG_SZ value needs.
    static void set(const std::wstring& text) {
        ::RegSetKeyValueW(HKEY_CURRENT_USER, kRun, L"VIDudu", REG_SZ, text.c_str(),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    static void remove() { ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kRun, L"VIDudu"); }

private:
    static constexpr const wchar_t* kRun = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    bool m_had = false;
    std::wstring m_old;
};

class GameCustomisation : public AddOnTest {
protected:
    void SetUp() override {
        AddOnTest::SetUp();
        dataFolder = model.installPath + L"data\\";
        ASSERT_TRUE(::CreateDirectoryW(dataFolder.c_str(), nullptr));
        // Puts an entry in place, so that a test can tell an entry that was removed from one that
        // was never there.
        SavedRunValue::set(L"C:\\emulator\\ruvarevo.exe -autostart");
    }
    std::string ini() { return qxtest::readFile(dataFolder + L"data.ini"); }
    std::wstring setting(const wchar_t* key) {
        wchar_t value[256] = {};
        ::GetPrivateProfileStringW(L"setting", key, L"<none>", value, 255, (dataFolder + L"data.ini").c_str());
        return value;
    }
    // Built with the fixture, before SetUp overwrites the entry, and destroyed after TearDown, so
    // the user's own value comes back even when a test fails.
    SavedRunValue savedRun;
    std::wstring dataFolder;
};

TEST_F(GameCustomisation, PicturesTheIconAndTheSettingsGoIntoTheDataFolder) {
    const std::string landscape = qxtest::testPicture(1), portrait = qxtest::testPicture(2), wallpaper = qxtest::testPicture(3);
    PresentationSettings& s = model.presentation;
    // The settings are filled in directly, without a fetch: this test covers what is written, not
    // how documents are read.
    s.launchH = wide(serve("h.jpg", landscape));
    s.launchV = wide(serve("v.jpg", portrait));
    s.wallpaperUrl = wide(serve("w.jpg", wallpaper));
    // The address ends in ".png" in lower case, which is what makes the customisation convert the
    // picture into an icon.
    s.shortcutUrl = wide(serve("icon.png", qxtest::testPicture()));
    s.shortcutName = L"\u9752\u69d0\u8d5b\u8f66";
    s.title = L"\u9752\u69d0 Title";
    s.heapSize = L"512";
    s.qqLink = L"https://q.example/1";
    s.runApp = L"com.example.racing";
    s.adShown = false;
    s.root = RootSetting::Disabled;
    s.runAppStore = false;
    qxtest::LogCapture log;
    model.applyCustomisation(dataFolder);

    // The horizontal picture belongs in launch_1920.jpg and the vertical one in launch_1080.jpg.
    EXPECT_TRUE(qxtest::readFile(dataFolder + L"launch_1920.jpg") == landscape);
    EXPECT_TRUE(qxtest::readFile(dataFolder + L"launch_1080.jpg") == portrait);
    EXPECT_TRUE(qxtest::readFile(dataFolder + L"wallpaper.jpg") == wallpaper);
    EXPECT_TRUE(qxtest::readFile(dataFolder + s.shortcutName + L".png") == qxtest::testPicture()) << "the .png stays";
    // Loading the file as an icon shows that it was converted; a PNG merely renamed to .ico would
    // not be enough of a check by its name.
    HICON icon = static_cast<HICON>(
        ::LoadImageW(nullptr, (dataFolder + s.shortcutName + L".ico").c_str(), IMAGE_ICON, 32, 32, LR_LOADFROMFILE));
    EXPECT_NE(icon, nullptr) << "a real icon made from the PNG";
    if (icon != nullptr) ::DestroyIcon(icon);
    EXPECT_TRUE(log.has(L"applyCustomisation|download game icon :http"));

    EXPECT_EQ(setting(L"adshow"), L"0");
    // Clean mode was left at its default, and a setting left so gets no key instead of a "0".
    EXPECT_EQ(setting(L"cleanmodel"), L"<none>");
    EXPECT_EQ(setting(L"useroot"), L"0");
    EXPECT_EQ(setting(L"runappstore"), L"0");
    EXPECT_EQ(setting(L"heapsize"), L"512");
    EXPECT_EQ(setting(L"qqlink"), L"https://q.example/1");
    EXPECT_EQ(setting(L"runapp"), L"com.example.racing");
    // Looked for in the file's bytes, because the profile functions read a file without a UTF-16
    // mark in the system's ANSI code page and would garble the title.
    EXPECT_NE(ini().find("title=" + utility::toUtf8(s.title)), std::string::npos) << "the title as UTF-8: " << ini();
    std::wstring run;
    EXPECT_FALSE(SavedRunValue::read(run)) << "no ads: the autostart entry goes";
}

// data.ini and a picture of the data folder planted as second names of another file: that file keeps its
// bytes, and each name becomes a file of its own with what the customisation writes.
TEST_F(GameCustomisation, NothingIsWrittenThroughAPlantedLink) {
    const std::wstring secret = dir.file(L"secret.txt");
    ASSERT_TRUE(qxtest::writeFile(secret, "someone else's"));
    for (const wchar_t* name : {L"data.ini", L"wallpaper.jpg"}) {
        // A hard link is a second name of the same file: writing into either name in place would
        // change secret.txt. The file has to be replaced under its name.
        ASSERT_TRUE(::CreateHardLinkW((dataFolder + name).c_str(), secret.c_str(), nullptr));
    }
    model.presentation.wallpaperUrl = wide(serve("w.jpg", qxtest::testPicture(3)));
    model.presentation.heapSize = L"512";
    model.applyCustomisation(dataFolder);
    EXPECT_EQ(qxtest::readFile(secret), "someone else's");
    // Reading the new value back shows that the link did not merely make the write fail.
    EXPECT_EQ(setting(L"heapsize"), L"512");
    EXPECT_TRUE(qxtest::readFile(dataFolder + L"wallpaper.jpg") == qxtest::testPicture(3));
}

// An icon address ending in ".PNG" is not taken for a PNG: the file is saved as the .ico as it came.
TEST_F(GameCustomisation, AnUpperCasePngIsSavedAsTheIconWithoutConversion) {
    model.presentation.shortcutUrl = wide(serve("ICON.PNG", qxtest::testPicture()));
    model.presentation.shortcutName = L"Racing";
    model.applyCustomisation(dataFolder);
    // The comparison of the extension is case-sensitive: ".PNG" misses the conversion, and the
    // downloaded bytes land unchanged under the .ico name.
    EXPECT_TRUE(qxtest::readFile(dataFolder + L"Racing.ico") == qxtest::testPicture());
    EXPECT_FALSE(qxtest::fileExists(dataFolder + L"Racing.png"));
}

// With nothing received nothing is written and the autostart entry stays; "useroot" only after a false.
TEST_F(GameCustomisation, NothingReceivedWritesNothingAndRootOnlyAfterFalse) {
    std::wstring run;
    // The presentation still has its defaults, as after a fetch that brought nothing.
    model.applyCustomisation(dataFolder);
    EXPECT_FALSE(qxtest::fileExists(dataFolder + L"data.ini"));
    EXPECT_TRUE(SavedRunValue::read(run));
    std::vector<std::wstring> files;
    // Passed without the trailing backslash, since listFiles adds its own.
    listFiles(model.installPath + L"data", files);
    EXPECT_TRUE(files.empty());

    model.presentation.root = RootSetting::Enabled;
    model.applyCustomisation(dataFolder);
    // Enabled root is not a setting to write; even the file is not created for it.
    EXPECT_FALSE(qxtest::fileExists(dataFolder + L"data.ini"));
    model.presentation.root = RootSetting::Disabled;
    model.presentation.cleanMode = true;
    model.applyCustomisation(dataFolder);
    EXPECT_EQ(setting(L"useroot"), L"0");
    EXPECT_EQ(setting(L"cleanmodel"), L"1");
    // Ads are shown by default and write no key, so the entry's removal below is due to clean mode
    // alone.
    EXPECT_EQ(setting(L"adshow"), L"<none>");
    EXPECT_FALSE(SavedRunValue::read(run)) << "clean mode: the autostart entry goes";
}

// ---- the launch ----

class GameLaunch : public AddOnTest {};

// Each launch text of the game start and of the decision after the installation reaches the emulator
// exactly as built; what the window is told matches.
TEST_F(GameLaunch, EachLaunchTextReachesTheEmulatorExactly) {
    // The four entries differ in the one property that decides: the app-store flag, a game id, a
    // package alone, and an address without the flag, which is the one that asks for a download.
    GameAddOn store;
    store.packageName = L"com.s";
    store.downloadUrl = L"https://h/s.apk";
    store.name = L"Racing";
    store.pictureUrl = L"https://h/p.png";
    store.fromAppStore = true;
    GameAddOn byId;
    byId.packageName = L"com.g";
    byId.gameId = L"7";
    GameAddOn byPackage;
    byPackage.packageName = L"com.o";
    GameAddOn download = byPackage;
    download.downloadUrl = L"https://h/d.apk";
    struct Row {
        const char* what;
        const wchar_t* package;
        const wchar_t* gameId;
        const wchar_t* mode;
        std::vector<GameAddOn> addOns;
        bool succeeded;
        AfterInstall outcome;
        // An empty text is something else than null: the emulator is started, but without an
        // argument.
        const wchar_t* text;  // null: no start
    };
    // The first rows set the model's own package and game id with no entries; a game id goes
    // before the package, and a "wx" package becomes a mini-game. The entry rows leave both empty.
    // In the last row the quote gets the text refused, yet the emulator still starts, plainly.
    const Row rows[] = {
        {"a game id", L"com.p", L"89", L"", {}, true, AfterInstall::Started, L"downloadgameid=89|package=com.p"},
        {"a package", L"com.p", L"", L"", {}, true, AfterInstall::Started, L"downloadpackage=com.p|package=com.p"},
        {"a mini-game", L"wx99", L"", L"", {}, true, AfterInstall::Started, L"wxappid=wx99"},
        {"nothing: the finish page", L"", L"", L"", {}, true, AfterInstall::FinishPage, L""},
        {"nothing and a failure", L"", L"", L"", {}, false, AfterInstall::Done, nullptr},
        {"app-store entry", L"", L"", L"", {store}, true, AfterInstall::Started,
         L"apk=|show=true|package=com.s|downloadapkurl=https://h/s.apk;S.package=com.s;S.appname=Racing;"
         L"S.appicon=https://h/p.png;S.appsize=96"},
        {"entry with a game id", L"", L"", L"", {byId}, true, AfterInstall::Started,
         L"apk=|show=true|package=com.g|downloadgameid=7"},
        {"entry with a package only", L"", L"", L"", {byPackage}, true, AfterInstall::Started,
         L"apk=|show=true|package=com.o|downloadpackage=com.o"},
        {"entry to download", L"", L"", L"", {download}, true, AfterInstall::DownloadPackages, nullptr},
        {"a quote in the package", L"com.p\" -evil", L"", L"", {}, true, AfterInstall::Started, L""},
    };
    // The journal grows over all rows, so this is a running total and the last record belongs to
    // the current row. A start too many makes the count fail, if need be in a later row.
    size_t expected = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        model.package = row.package;
        model.gameId = row.gameId;
        model.launchMode = row.mode;
        model.gameAddOns = row.addOns;
        // Compared as numbers, so that a failure prints readable values.
        EXPECT_EQ(static_cast<int>(model.launchAfterInstall(row.succeeded)), static_cast<int>(row.outcome));
        Journal records(dir.file(L"journal.jsonl"));
        if (row.text != nullptr) ++expected;
        auto emulator = starts(records, "ruvarevo.exe", expected, row.text != nullptr ? 15000 : 1000);
        ASSERT_EQ(emulator.size(), expected);
        if (row.text != nullptr && *row.text != L'\0') {
            EXPECT_EQ(qxtest::textOf(*emulator.back(), "cmdline"), emulatorCommandLine(row.text));
            // One argument exactly: the launch text is not quoted on the command line, so a blank
            // in it would split it.
            EXPECT_EQ(qxtest::textsOf(*emulator.back(), "args").size(), 1u);
        } else if (row.text != nullptr) {
            EXPECT_TRUE(qxtest::textsOf(*emulator.back(), "args").empty()) << "a plain start";
        }
    }
}

// The game's desktop shortcut: target, arguments, working folder and icon as built, and its name in
// "data.ini" as UTF-8. It is made after a start with a launch text, not without the icon.
TEST_F(GameLaunch, TheShortcutIsOnTheDesktopWithItsNameInTheSettings) {
    // Characters outside ASCII and a blank, to test the link's file name and the UTF-8 setting
    // together.
    const std::wstring name = L"\u9752\u69d0\u8d5b\u8f66 QX";
    const std::wstring link = desktopFolder() + L"\\" + name + L".lnk";
    ::DeleteFileW(link.c_str());
    model.presentation.shortcutName = name;
    model.presentation.runApp = L"com.example.racing";
    model.createApkShortCut();
    // The shortcut depends on the icon file in the data folder, which has not been made so far.
    EXPECT_FALSE(qxtest::fileExists(link)) << "no icon yet";

    const std::wstring data = model.installPath + L"data\\";
    ASSERT_TRUE(::CreateDirectoryW(data.c_str(), nullptr));
    ASSERT_TRUE(qxtest::writeFile(data + L"p.png", qxtest::testPicture()));
    // The icon must lie under the shortcut's name, since that is where the shortcut looks for it.
    ASSERT_TRUE(convertPictureToIcon(data + L"p.png", data + name + L".ico"));
    GameAddOn byPackage;
    byPackage.packageName = L"com.o";
    model.gameAddOns = {byPackage};
    qxtest::LogCapture log;
    // This time the shortcut is not asked for directly: the launch itself has to make it.
    EXPECT_EQ(static_cast<int>(model.launchAfterInstall(true)), static_cast<int>(AfterInstall::Started));
    ASSERT_TRUE(qxtest::fileExists(link));
    EXPECT_TRUE(log.has(L"createApkShortCut|start create shortcut"));

    {
        // Declared first and so destroyed last: the COM references below are released before the
        // apartment ends.
        utility::ComApartment com;
        utility::ComRef<IShellLinkW> shellLink;
        ASSERT_TRUE(SUCCEEDED(
            ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, shellLink.outVoid())));
        utility::ComRef<IPersistFile> file;
        ASSERT_TRUE(SUCCEEDED(shellLink->QueryInterface(IID_IPersistFile, file.outVoid())));
        ASSERT_TRUE(SUCCEEDED(file->Load(link.c_str(), STGM_READ)));
        wchar_t text[MAX_PATH * 2] = {};
        // SLGP_RAWPATH gives the target as it is stored, without expanding it.
        shellLink->GetPath(text, MAX_PATH * 2, nullptr, SLGP_RAWPATH);
        EXPECT_EQ(samePath(text), samePath(model.installPath + L"\\ruvarevo.exe"));
        shellLink->GetArguments(text, MAX_PATH * 2);
        // The argument comes from the runApp setting, not from the entry's package "com.o".
        EXPECT_EQ(std::wstring(text), L"package=com.example.racing");
        shellLink->GetWorkingDirectory(text, MAX_PATH * 2);
        EXPECT_EQ(samePath(text), samePath(model.installPath));
        // Starts at -1, so an index that was never filled in cannot pass for the expected 0.
        int index = -1;
        shellLink->GetIconLocation(text, MAX_PATH * 2, &index);
        EXPECT_EQ(samePath(text), samePath(model.installPath + L"\\data\\" + name + L".ico"));
        EXPECT_EQ(index, 0);
    }
    EXPECT_NE(qxtest::readFile(data + L"data.ini").find("shortcut=" + utility::toUtf8(name)), std::string::npos)
        << qxtest::readFile(data + L"data.ini");
    ::DeleteFileW(link.c_str());
}

// ---- the game packages ----

class GamePackages : public AddOnTest {
protected:
    // Runs the download and install of the model's entries to its end, with the events in order.
    void install() {
        // Local to this helper: the callbacks are set before start, and the installer lives until
        // the finished event has come, or until the wait of 120 seconds fails.
        GamePackageInstaller installer(model);
        installer.events.entryStarted = [this](size_t number, size_t count, std::wstring name) {
            events.push_back(L"entry " + std::to_wstring(number) + L"/" + std::to_wstring(count) + L" " + name);
        };
        installer.events.progress = [this](int64_t downloaded, int64_t total) {
            // The number of events so far tells which entry the report belongs to: 1 after the
            // first entry has started, 2 after the second.
            progress.push_back({::GetTickCount(), downloaded, total, events.size()});
            if (onProgress) onProgress(downloaded, total);
        };
        installer.events.installBegins = [this] { events.push_back(L"install"); };
        installer.events.finished = [this](std::wstring package) { events.push_back(L"finished " + package); };
        ASSERT_TRUE(installer.start());
        // Compares the first 8 letters, the length of "finished", because the package name follows
        // them.
        ASSERT_TRUE(qxtest::pumpUntil([&] { return !events.empty() && events.back().compare(0, 8, L"finished") == 0; },
                                      120000));
    }
    std::string servePackage(const char* name, const std::string& fault = "") {
        const std::string path = MakerService::uniquePath(name);
        EXPECT_TRUE(service().setRoute(path, "{\"file\":" + qxtest::jsonString(std::string(QX_SIGNING_DIR) +
                                                                              "/qxinst_signed.exe") + "}"));
        if (!fault.empty()) {
            EXPECT_TRUE(service().setFault("GET " + path, fault));
        }
        // The path, not the address: faults and request counts go by path, and entry turns it into
        // an address.
        return path;
    }
    GameAddOn entry(const wchar_t* name, const wchar_t* package, const std::string& path) {
        GameAddOn a;
        a.name = name;
        a.packageName = package;
        a.downloadUrl = wide(address(path));
        return a;
    }
    std::vector<const rapidjson::Value*> consoleRecords(Journal& records, const char* event) {
        // Reads the journal again and thereby ends the life of earlier pointers into the same
        // object. Finish with one result before asking for the next.
        records = Journal(dir.file(L"journal.jsonl"));
        return records.all(event);
    }

    struct Progress {
        DWORD tick;
        int64_t downloaded, total;
        size_t afterEvents;
    };
    std::vector<std::wstring> events;
    std::vector<Progress> progress;
    std::function<void(int64_t, int64_t)> onProgress;
};

TEST_F(GamePackages, TwoEntriesAreDownloadedThroughTmpFilesAndInstalledInOrder) {
    // The limited rate stretches the first download, so that progress is reported while it still
    // runs.
    const std::string first = servePackage("one.apk", "{\"rate\":4000000}");
    const std::string second = servePackage("two.apk");
    GameAddOn two = entry(L"Game Two", L"com.two", second);
    two.resolution = L"1280x720";
    two.xapk = true;
    model.gameAddOns = {entry(L"Game One", L"com.one", first), two};
    // Two backslashes on purpose: the log line and the console tool's journal are compared with
    // these paths as plain text. The xapk flag changes the extension of the second file.
    const std::wstring file1 = model.installPath + L"\\Game One.apk", file2 = model.installPath + L"\\Game Two.xapk";
    bool tmpWhileDownloading = false, finalWhileDownloading = false;
    onProgress = [&](int64_t downloaded, int64_t total) {
        // One event means that the first entry is still downloading. Both flags start as false, so
        // the .tmp file must really have been seen for the test to pass.
        if (events.size() == 1 && downloaded < total) {
            tmpWhileDownloading = qxtest::fileExists(file1 + L".tmp");
            finalWhileDownloading = qxtest::fileExists(file1);
        }
    };
    qxtest::LogCapture log;
    install();

    // All downloads end before the installation begins, and the finished event names the last
    // entry's package.
    EXPECT_EQ(events, (std::vector<std::wstring>{L"entry 1/2 Game One", L"entry 2/2 Game Two", L"install",
                                                 L"finished com.two"}));
    EXPECT_TRUE(tmpWhileDownloading);
    EXPECT_FALSE(finalWhileDownloading);
    const std::string package = qxtest::readFile(qxtest::signingFile(L"qxinst_signed.exe"));
    EXPECT_TRUE(qxtest::readFile(file1) == package);
    EXPECT_TRUE(qxtest::readFile(file2) == package);
    EXPECT_FALSE(qxtest::fileExists(file1 + L".tmp"));
    EXPECT_FALSE(qxtest::fileExists(file2 + L".tmp"));
    EXPECT_TRUE(log.has(L"_threadDownloadApk|apkPath:" + file1));
    EXPECT_TRUE(log.has(L"_threadDownloadApk|setup resolution 1280x720"));

    // Progress: at most once a second while running, and once complete with the size that arrived.
    const int64_t size = static_cast<int64_t>(package.size());
    // Three reports are expected of the slow download and at least the closing one of the second,
    // which makes four.
    ASSERT_GE(progress.size(), 4u);
    for (size_t entryEvents : {1u, 2u}) {
        std::vector<Progress> mine;
        for (const Progress& p : progress) {
            if (p.afterEvents == entryEvents) mine.push_back(p);
        }
        ASSERT_FALSE(mine.empty());
        EXPECT_EQ(mine.back().downloaded, size);
        EXPECT_EQ(mine.back().total, size);
        // The last report is left out, because completion may follow the one before it at once.
        // 900 ms instead of 1000 leaves room for the timer's grain.
        for (size_t i = 1; i + 1 < mine.size(); ++i) EXPECT_GE(mine[i].tick - mine[i - 1].tick, 900u);
    }
    EXPECT_GE(std::count_if(progress.begin(), progress.end(), [](const Progress& p) { return p.afterEvents == 1; }), 3)
        << "the slow first download reported while running";

    Journal records(dir.file(L"journal.jsonl"));
    const auto modify = consoleRecords(records, "modify");
    // One command for two entries: the resolution is set just for the entry that has one.
    ASSERT_EQ(modify.size(), 1u);
    EXPECT_EQ(qxtest::textOf(*modify[0], "resolution"), "1280x720");
    const auto installs = consoleRecords(records, "installapk");
    ASSERT_EQ(installs.size(), 2u);
    EXPECT_EQ(qxtest::textOf(*installs[0], "filename"), utf8(file1));
    EXPECT_EQ(qxtest::textOf(*installs[1], "filename"), utf8(file2));
    for (const auto* record : installs) {
        EXPECT_EQ(qxtest::numberOf(*record, "exit"), 0);
        EXPECT_TRUE(qxtest::flagOf(*record, "wait") && qxtest::flagOf(*record, "hide"));
        EXPECT_TRUE(qxtest::textsOf(*record, "unknown").empty());
    }
    auto emulator = starts(records, "ruvarevo.exe", 1);
    ASSERT_EQ(emulator.size(), 1u);
    // The emulator is opened once, with the last entry's package, and not once for each package.
    EXPECT_EQ(qxtest::textOf(*emulator[0], "cmdline"), emulatorCommandLine(L"package=com.two"));
}

// The console tool runs elevated from a folder anyone can write to: one without the maker's signature is
// never started, and its step fails as a start that failed; the packages stay where they were downloaded.
TEST_F(GamePackages, AConsoleToolWithoutTheMakersSignatureIsNotStarted) {
    for (const wchar_t* planted : {L"unsigned", L"other publisher"}) {
        SCOPED_TRACE(utf8(planted));
        const std::wstring source = std::wstring(planted) == L"unsigned" ? qxtest::standinProgram(L"wjconsole.exe")
                                                                          : qxtest::signingFile(L"qxinst_other.exe");
        // FALSE lets the copy overwrite the signed tool that SetUp put there.
        ASSERT_TRUE(::CopyFileW(source.c_str(), (installFolder + L"\\wjconsole.exe").c_str(), FALSE));
        ::DeleteFileW(dir.file(L"journal.jsonl").c_str());
        events.clear();
        GameAddOn one = entry(L"Game One", L"com.one", servePackage("one.apk"));
        // With a resolution the installer would run two commands, modify and installapk, so both
        // refusals are covered.
        one.resolution = L"1280x720";
        model.gameAddOns = {one};
        qxtest::LogCapture log;
        install();
        EXPECT_TRUE(log.has(L"_threadDownloadApk|console tool refused: "));
        Journal records(dir.file(L"journal.jsonl"));
        EXPECT_TRUE(consoleRecords(records, "modify").empty());
        EXPECT_TRUE(consoleRecords(records, "installapk").empty());
        // A count of 0 is met at the first look, so this does not wait; the installer had finished
        // by then.
        EXPECT_TRUE(starts(records, "wjconsole.exe", 0).empty()) << "nothing was started";
        EXPECT_TRUE(qxtest::fileExists(model.installPath + L"\\Game One.apk"));
    }
}

// WinINet twice, then libcurl; a download under 1 MiB is no package and stays a .tmp file, whose
// installation the console tool refuses.
TEST_F(GamePackages, WinInetTwiceThenLibcurlAndASmallDownloadStaysATmpFile) {
    // The fault has no count and hits each request with the header: both WinINet tries fail, and
    // libcurl's request without it gets the package.
    const std::string refused =
        servePackage("refused.apk", "{\"status\":500,\"if_header\":[\"Content-Type\",\"x-www-form-urlencoded\"]}");
    const std::string small = MakerService::uniquePath("small.apk");
    // One byte short of 1 MiB, 1048576 - 1, so just under the smallest size taken for a package.
    bytesRoute(small, std::string(1048575, 'k'));
    model.gameAddOns = {entry(L"Big", L"com.big", refused), entry(L"Small", L"com.small", small)};
    qxtest::LogCapture log;
    install();

    const auto requests = service().requests(refused);
    // Checked with ASSERT, as the three requests are indexed next.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].header("Content-Type").size(), 1u);
    EXPECT_EQ(requests[1].header("Content-Type").size(), 1u);
    EXPECT_EQ(requests[2].header("Content-Type").size(), 0u) << "libcurl's";
    EXPECT_TRUE(log.has(L"_threadDownloadApk|download apk error. try"));
    EXPECT_TRUE(log.has(L"_threadDownloadApk|download apk by qxcurl"));
    EXPECT_TRUE(qxtest::readFile(model.installPath + L"\\Big.apk") ==
                qxtest::readFile(qxtest::signingFile(L"qxinst_signed.exe")));

    EXPECT_FALSE(qxtest::fileExists(model.installPath + L"\\Small.apk"));
    EXPECT_EQ(qxtest::readFile(model.installPath + L"\\Small.apk.tmp").size(), 1048575u);
    EXPECT_TRUE(log.has(L"_threadDownloadApk|apk size:1048575"));
    Journal records(dir.file(L"journal.jsonl"));
    const auto installs = consoleRecords(records, "installapk");
    ASSERT_EQ(installs.size(), 2u);
    EXPECT_EQ(qxtest::numberOf(*installs[0], "exit"), 0);
    // The tool is asked for the final name, which was never created, and so ends with exit code 3.
    EXPECT_FALSE(qxtest::flagOf(*installs[1], "exists"));
    EXPECT_EQ(qxtest::numberOf(*installs[1], "exit"), 3);
    EXPECT_TRUE(consoleRecords(records, "modify").empty()) << "no resolution was given";
    auto emulator = starts(records, "ruvarevo.exe", 1);
    ASSERT_EQ(emulator.size(), 1u);
    // A failed installation does not stop the sequence: the emulator is still opened with the last
    // entry's package.
    EXPECT_EQ(qxtest::textOf(*emulator[0], "cmdline"), emulatorCommandLine(L"package=com.small"));
}

// The window closes while a package download is stuck, in WinINet and in its libcurl fallback: the stop
// ends it without a thread ended by force, and no package is left under its final name.
TEST_F(GamePackages, AStuckDownloadEndsOnStop) {
    for (bool fallback : {false, true}) {
        SCOPED_TRACE(fallback ? "libcurl fallback stalled" : "WinINet stalled");
        const std::string path = servePackage("stuck.apk");
        if (fallback) {
            // Two refusals, one for each WinINet try, so that the stall meets libcurl as the third
            // request. The picture download needs just one.
            ASSERT_TRUE(service().setFault("GET " + path, "{\"status\":500,\"count\":2}"));
        }
        ASSERT_TRUE(service().setFault(path, "{\"stall\":60}"));
        model.gameAddOns = {entry(L"Stuck", L"com.stuck", path)};
        GamePackageInstaller installer(model);
        ASSERT_TRUE(installer.start());
        // Counting the requests makes sure that the stop meets the intended stack: the first
        // request is WinINet's, the third libcurl's.
        ASSERT_TRUE(service().waitForRequests(path, fallback ? 3 : 1));
        ::Sleep(300);  // inside the blocked call
        const unsigned long terminated = WorkerThread::forcedTerminations();
        const DWORD start = ::GetTickCount();
        // Called from the test's thread without pumping, so the stop must not depend on messages
        // being handled meanwhile.
        installer.stop();
        EXPECT_LT(::GetTickCount() - start, 4000u);
        EXPECT_EQ(terminated, WorkerThread::forcedTerminations());
        EXPECT_FALSE(qxtest::fileExists(model.installPath + L"\\Stuck.apk"));
        service().setFault(path, "null");
    }
}

// ---- hostile documents ----

// Documents that try to place files elsewhere, add arguments, or that are no documents at all: nothing
// crashes, no file lands outside the install and application-data folders, no started program gets an
// argument of its own, and the emulator is still started (plainly when its text was refused).
class GameAddOnHostile : public AddOnTest {
protected:
    struct Row {
        const char* what;
        std::string document;
        const wchar_t* logged;  // a line that shows the refusal, or null
    };
    // Puts the members into the "data" object that the campaign reader expects.
    static std::string data(const std::string& members) { return "{\"data\":{" + members + "}}"; }

    // Each document goes the whole way: fetch, customisation, decision after the installation, packages.
    void runAll(const std::vector<Row>& rows) {
        ASSERT_TRUE(::CreateDirectoryW((model.installPath + L"data").c_str(), nullptr));
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            model.openId = uniqueOpenId();
            model.package.clear();
            model.gameAddOns.clear();
            // Everything a document can fill is reset, along with the package and the entries, so
            // that a refusal in one row is not hidden by values of the row before.
            model.presentation = PresentationSettings();
            model.setPlayerConfig(PlayerConfig());
            route(campaignPath(), row.document);
            qxtest::LogCapture log;
            fetch();
            model.applyCustomisation(model.installPath + L"data\\");
            // The launch either starts the emulator itself or leaves that to the package
            // installer. Both ways end in one start for each document, which is what the final
            // count relies on.
            if (model.launchAfterInstall(true) == AfterInstall::DownloadPackages) {
                GamePackageInstaller installer(model);
                bool finished = false;
                installer.events.finished = [&](std::wstring) { finished = true; };
                ASSERT_TRUE(installer.start());
                ASSERT_TRUE(qxtest::pumpUntil([&] { return finished; }, 60000));
            }
            if (row.logged != nullptr) {
                EXPECT_TRUE(log.has(row.logged)) << utf8(row.logged);
            }
        }
        // The check comes once, after all rows, over what they left on disk and in the journal
        // together.
        checkEverythingStayedInPlace(rows.size());
    }

    // Only the install folder, the journal and the configuration file are below the test's folder; nothing
    // named evil beside it, in the application data, the pictures' folder or on the desktop. Every program
    // that was started got only what it was meant to get, and the emulator was started once per document
    // (plainly where its text was refused).
    void checkEverythingStayedInPlace(size_t documents) {
        Journal records(dir.file(L"journal.jsonl"));
        // This call also fills the journal object that is read further down, so it has to come
        // before those checks.
        EXPECT_EQ(starts(records, "ruvarevo.exe", documents).size(), documents);
        std::vector<std::wstring> files;
        listFiles(dir.path(), files);
        for (const std::wstring& file : files) {
            const bool allowed = file.compare(0, installFolder.size(), installFolder) == 0 ||
                                 file == dir.file(L"journal.jsonl") || file == dir.file(L"tolmiraex");
            EXPECT_TRUE(allowed) << utf8(file);
            // "evil" is the marker that the documents put into each name and argument they try to
            // bring in, so finding it in a path shows that a name got through.
            EXPECT_EQ(utility::toLower(file).find(L"evil"), std::wstring::npos) << utf8(file);
        }
        // The parent of the test's folder, where a name with one "..\" too many would land.
        const std::wstring temp = dir.path().substr(0, dir.path().rfind(L'\\'));
        for (const std::wstring& folder : {temp, qxtest::appDataFolder(), WJDownloaderModel::artFolder(), desktopFolder()}) {
            std::vector<std::wstring> around;
            // Not recursive: these folders are shared with other programs, and a file placed by
            // such a name would lie directly in them.
            listFiles(folder, around, false);
            for (const std::wstring& file : around) {
                EXPECT_EQ(utility::toLower(file).find(L"evil"), std::wstring::npos) << utf8(file);
            }
        }
        ASSERT_TRUE(records.parsed()) << records.raw();
        for (const auto* record : records.all("start")) {
            for (const std::string& arg : qxtest::textsOf(*record, "args")) {
                EXPECT_EQ(arg.find("evil"), std::string::npos) << qxtest::textOf(*record, "cmdline");
            }
            if (qxtest::textOf(*record, "program") == "ruvarevo.exe") {
                // At most one: a plain start has no argument and a launch text is one, so a second
                // argument would have been added by a document.
                EXPECT_LE(qxtest::textsOf(*record, "args").size(), 1u) << qxtest::textOf(*record, "cmdline");
            }
        }
        for (const char* event : {"modify", "installapk"}) {
            for (const auto* record : records.all(event)) {
                EXPECT_TRUE(qxtest::textsOf(*record, "unknown").empty()) << qxtest::textOf(*record, "filename");
            }
        }
    }
};

TEST_F(GameAddOnHostile, NamesFromDocumentsNeverPlaceFilesElsewhere) {
    // A real picture, so that in the shortcut row the name is the one thing left to refuse.
    const std::string icon = serve("icon.png", qxtest::testPicture());
    const std::string apk = serve("evil.apk", "a small package");
    // The backslashes are escaped twice, for C++ and for JSON: four in the source are one in the
    // name, which arrives as "..\..\evil". A colon makes a name relative to a drive or names a
    // stream of a file, and CON is a device whatever the folder.
    runAll({
        {"a package name that climbs out",
         data("\"packageName\":\"com.p\",\"installFileName\":\"..\\\\..\\\\evil\",\"installApkUrl\":\"" + apk + "\""),
         L"_threadDownloadApk|package name refused: [..\\..\\evil]"},
        {"a package name with a drive",
         data("\"packageName\":\"com.p\",\"installFileName\":\"C:evil\",\"installApkUrl\":\"" + apk + "\""),
         L"package name refused: [C:evil]"},
        {"a package name with a stream",
         data("\"packageName\":\"com.p\",\"installFileName\":\"evil:stream\",\"installApkUrl\":\"" + apk + "\""),
         L"package name refused"},
        {"a device name", data("\"packageName\":\"com.p\",\"installFileName\":\"CON\",\"installApkUrl\":\"" + apk + "\""),
         L"package name refused: [CON]"},
        {"a shortcut name that climbs out",
         data("\"packageName\":\"com.p\",\"desktopGameName\":\"..\\\\..\\\\evil\",\"desktopGameIco\":\"" + icon + "\""),
         L"applyCustomisation|shortcut name refused"},
    });
}

TEST_F(GameAddOnHostile, TextsFromDocumentsAddNoArguments) {
    const std::string apk = serve("evil.apk", "a small package");
    // The quote would end a quoted argument and the blank would begin a new one. The line break in
    // the title would add a line to data.ini, "runapp=evil", and so a second setting.
    runAll({
        // A package that is no package name is not even read: nothing of it reaches a launch text.
        {"a quote in the package", data("\"packageName\":\"com.p\\\" -evil\""), nullptr},
        {"a line break in the package", data("\"packageName\":\"com.p\\r\\n-evil\""), nullptr},
        {"a blank in the package", data("\"packageName\":\"com.p -evil\""), nullptr},
        {"a quote in the entry's address", data("\"packageName\":\"com.p\",\"installApkUrl\":\"\\\" -evil\""),
         L"download apk by qxcurl"},
        {"a quote in the app-store name", data("\"packageName\":\"com.p\",\"installFileName\":\"x\\\" -evil\""),
         L"launch text refused"},
        {"a resolution with arguments",
         data("\"packageName\":\"com.p\",\"resolution\":\"1280x720 --index 9 -evil\",\"installApkUrl\":\"" + apk + "\""),
         L"resolution refused: [1280x720 --index 9 -evil]"},
        {"a line break in the title", data("\"packageName\":\"com.p\",\"startupTitle\":\"t\\r\\nrunapp=evil\""),
         L"setting title refused"},
    });
}

TEST_F(GameAddOnHostile, BrokenDocumentsAreIgnored) {
    // The last document is valid JSON with 5 MiB of blanks behind it, so it is refused for its
    // length alone. The one with wrong member types is read as an object, and its ad setting keeps
    // the default of 1.
    runAll({
        {"wrong member types", R"({"data":{"packageName":["com.p"],"installFileName":7,"gameid":"x","installBg":{}}})",
         L"_initAppInfoForCN|ad suport 1"},
        {"no data", R"({"packageName":"com.p"})", L"_initAppInfoForCN|no data"},
        {"data that is no object", R"({"data":"com.p"})", L"data is not object"},
        {"truncated", R"({"data":{"packageName":"com.p","installApkUrl":")", L"_initAppInfoForCN|not object"},
        {"no JSON at all", "<html><body>502 Bad Gateway</body></html>", L"not object"},
        {"huge", data("\"packageName\":\"com.p\"") + std::string(5 * 1024 * 1024, ' '),
         L"WriteMemoryCallback|body beyond 4194304 bytes refused"},
    });
    // runAll clears the model for each row, so this state is the last row's, and the huge document
    // has to stay last.
    EXPECT_TRUE(model.gameAddOns.empty()) << "the huge document was not read";
    EXPECT_EQ(model.package, L"");
}

}  // namespace
