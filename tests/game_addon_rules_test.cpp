// The game add-ons' rules, readers, address encoding and icon file as tables.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "app/ProductProfile.h"
#include "model/AddOnRules.h"
#include "model/CampaignReaders.h"
#include "model/PictureFiles.h"
#include "model/PlayerConfigReader.h"
#include "net/ServiceAddresses.h"
#include "support/pictures.h"
#include "support/standin_support.h"
#include "support/test_support.h"
#include "utility/ustring.h"

namespace {

using qxtest::utf8;

// A name is refused when Windows would read it as something other than one plain file in the
// folder: a path, a drive, a stream, a device or a wildcard. Control characters, a closing dot or
// space and the empty name are refused too.
TEST(AddOnRules, NamesThatCouldLeaveTheirFolderAreRefused) {
    struct Row {
        const wchar_t* name;
        bool safe;
    };
    // A device name counts in upper or lower case, with an extension and with a space before it,
    // so con.apk and "aux .txt" are refused. COM and LPT take a single digit, a superscript one
    // included, which leaves COM10 an ordinary name. The literals with \x7f and \x85 are split
    // because a hex escape would swallow the following b as another digit.
    const Row rows[] = {
        {L"app", true},
        {L"\u8d5b\u8f66 Racing 2", true},
        {L"a..b", true},  // dots inside a name stay in the folder
        {L"con game", true},
        {L"COM10", true},
        {L"..", false},
        {L".", false},
        {L"...", false},
        {L". .", false},
        {L"..\\..\\evil", false},
        {L"../evil", false},
        {L"sub\\game", false},
        {L"C:evil", false},
        {L"game:stream", false},
        {L"\\\\server\\share", false},
        {L"game.", false},
        {L"game ", false},
        {L"CON", false},
        {L"con.apk", false},
        {L"Nul", false},
        {L"aux .txt", false},
        {L"COM1", false},
        {L"lpt9.x", false},
        {L"COM\u00b9", false},
        {L"CONOUT$", false},
        {L"a\tb", false},
        {L"a\nb", false},
        {L"a\x7f" L"b", false},
        {L"a\x85" L"b", false},
        {L"a\"b", false},
        {L"a*b", false},
        {L"a?b", false},
        {L"a<b>", false},
        {L"a|b", false},
        {L"", false},
    };
    for (const Row& row : rows) EXPECT_EQ(isSafeFileName(row.name), row.safe) << utf8(row.name);
}

TEST(AddOnRules, ConsoleValuesOpenIdsPackagesAndNumbers) {
    // The value is placed unquoted in a command line, as resolutionArguments shows below, so a
    // space, tab, quote or line break could add arguments of its own. An empty value is accepted.
    EXPECT_TRUE(isSafeConsoleValue(L"1280x720"));
    EXPECT_TRUE(isSafeConsoleValue(L""));
    EXPECT_FALSE(isSafeConsoleValue(L"1280x720 --index 1"));
    EXPECT_FALSE(isSafeConsoleValue(L"1280x720\t--hide"));
    EXPECT_FALSE(isSafeConsoleValue(L"1280\"x720"));
    EXPECT_FALSE(isSafeConsoleValue(L"1280x720\r\n"));

    struct OpenId {
        const wchar_t* openId;
        bool fetched;
    };
    // Neither length nor digits decide alone: 123, 12345 and abcde are fetched, while 1234, 999
    // and 0123 are not, although they are just as long or longer than 123. Two characters or fewer
    // are not fetched.
    const OpenId openIds[] = {{L"1234", false}, {L"123", true}, {L"12345", true}, {L"12", false},
                              {L"", false},     {L"999", false}, {L"0123", false}, {L"abcde", true}};
    for (const OpenId& row : openIds) EXPECT_EQ(wantsCampaignDocument(row.openId), row.fetched) << utf8(row.openId);

    // The prefix must be lower case and at the very start; wx with nothing after it is enough.
    EXPECT_TRUE(isMiniGamePackage(L"wx1234abcd"));
    EXPECT_TRUE(isMiniGamePackage(L"wx"));
    EXPECT_FALSE(isMiniGamePackage(L"WX1234"));
    EXPECT_FALSE(isMiniGamePackage(L"com.wx"));
    EXPECT_FALSE(isMiniGamePackage(L"w"));

    struct Number {
        const wchar_t* text;
        int64_t value;
    };
    // Digits are read up to the first other character, so 12a3 gives 12, and a sign is no digit,
    // so -5 gives 0. A number too large for 64 bits stops at INT64_MAX instead of wrapping round.
    const Number numbers[] = {{L"1234567", 1234567}, {L"007", 7},   {L"", 0},         {L"abc", 0},
                              {L"12a3", 12},         {L"-5", 0},    {L"9223372036854775807", INT64_MAX},
                              {L"99999999999999999999999", INT64_MAX}};
    for (const Number& row : numbers) EXPECT_EQ(leadingNumber(row.text), row.value) << utf8(row.text);
}

TEST(AddOnRules, GameStartTexts) {
    struct Row {
        const wchar_t* package;
        const wchar_t* gameId;
        const wchar_t* text;
    };
    // The order of choice: a package starting with wx wins even over a game id, then the game id,
    // then the package alone. With a game id the package part is written even when it is empty;
    // with neither value the text is empty.
    const Row rows[] = {
        {L"wx1234abcd", L"89", L"wxappid=wx1234abcd"},
        {L"com.example.racing", L"89", L"downloadgameid=89|package=com.example.racing"},
        {L"", L"89", L"downloadgameid=89|package="},
        {L"", L"", L""},
        {L"com.example.racing", L"", L"downloadpackage=com.example.racing|package=com.example.racing"},
    };
    for (const Row& row : rows) EXPECT_EQ(gameStartText(row.package, row.gameId), row.text) << utf8(row.package);
}

// Builds an entry from the members that the decision depends on. The name and the picture are the
// same for all entries, because the expected app-store text contains them.
GameAddOn entry(const wchar_t* package, const wchar_t* url, const wchar_t* gameId, bool store) {
    GameAddOn a;
    a.packageName = package;
    a.downloadUrl = url;
    a.gameId = gameId;
    a.fromAppStore = store;
    a.name = L"Racing";
    a.pictureUrl = L"https://h/p.png";
    return a;
}

TEST(AddOnRules, TheDecisionAfterTheInstallation) {
    // The inputs come first; step and text are the plan expected from them.
    struct Row {
        const char* what;
        const wchar_t* gameId;
        const wchar_t* mode;
        const wchar_t* package;
        std::vector<GameAddOn> addOns;
        bool succeeded;
        LaunchStep step;
        std::wstring text;
    };
    const GameAddOn store = entry(L"com.s", L"https://h/s.apk", L"", true);
    // A game id goes before the entries unless the mode is 1 and there is an entry. Then the first
    // entry decides: an app-store entry and one with a game id give a start text, but in mode 1
    // the entry with a game id is downloaded, as are entries with an address or without a package.
    // The installation's success matters only when there is nothing to start: it chooses between
    // FinishPage and NoteDone.
    const Row rows[] = {
        {"a game id starts the game", L"89", L"", L"", {store}, true, LaunchStep::StartGame, L""},
        {"also in mode 2", L"89", L"2", L"com.p", {}, false, LaunchStep::StartGame, L""},
        {"nothing at all: finish page", L"", L"", L"", {}, true, LaunchStep::FinishPage, L""},
        {"nothing, installation failed", L"", L"", L"", {}, false, LaunchStep::NoteDone, L""},
        {"a package alone", L"", L"", L"com.p", {}, false, LaunchStep::StartGame, L""},
        {"a game id in mode 1 without entries", L"89", L"1", L"", {}, true, LaunchStep::StartGame, L""},
        {"app-store entry", L"", L"", L"com.p", {store}, true, LaunchStep::StartText,
         L"apk=|show=true|package=com.s|downloadapkurl=https://h/s.apk;S.package=com.s;S.appname=Racing;"
         L"S.appicon=https://h/p.png;S.appsize=96"},
        {"entry with a game id", L"", L"", L"", {entry(L"com.g", L"https://h/g.apk", L"7", false)}, true,
         LaunchStep::StartText, L"apk=|show=true|package=com.g|downloadgameid=7"},
        {"entry with a game id in mode 1 is downloaded", L"89", L"1", L"",
         {entry(L"com.g", L"https://h/g.apk", L"7", false)}, true, LaunchStep::DownloadPackages, L""},
        {"entry with a download", L"", L"", L"", {entry(L"com.d", L"https://h/d.apk", L"", false)}, true,
         LaunchStep::DownloadPackages, L""},
        {"entry without a package", L"", L"", L"", {entry(L"", L"", L"", false)}, true, LaunchStep::DownloadPackages,
         L""},
        {"entry with only a package", L"", L"", L"", {entry(L"com.o", L"", L"", false)}, false, LaunchStep::StartText,
         L"apk=|show=true|package=com.o|downloadpackage=com.o"},
        {"only the first entry counts", L"", L"", L"",
         {entry(L"com.o", L"", L"", false), store}, true, LaunchStep::StartText,
         L"apk=|show=true|package=com.o|downloadpackage=com.o"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const LaunchPlan plan = planAfterInstall(row.gameId, row.mode, row.package, row.addOns, row.succeeded);
        // Compared as int so that a failure prints the two steps as numbers.
        EXPECT_EQ(static_cast<int>(plan.step), static_cast<int>(row.step));
        EXPECT_EQ(plan.text, row.text);
    }
}

TEST(AddOnRules, MiniGameBufferIconKindAndConsoleTexts) {
    EXPECT_EQ(miniGameDataText(L"wx12", L"\u8d5b\u8f66", L"https://h/i.png"), L"wx12|\u8d5b\u8f66|https://h/i.png");
    // 255 characters are the most that fit; 256 are already too many.
    EXPECT_TRUE(fitsMiniGameBuffer(std::wstring(255, L'x')));
    EXPECT_FALSE(fitsMiniGameBuffer(std::wstring(256, L'x')));

    struct Icon {
        const wchar_t* address;
        IconKind kind;
    };
    const Icon icons[] = {{L"", IconKind::None},
                          {L"https://h.", IconKind::None},  // ten characters
                          {L"h://i/a.png", IconKind::Png},
                          {L"https://h/icon.PNG", IconKind::Ico},
                          {L"https://h/icon.ico", IconKind::Ico},
                          {L"https://h/icon.png?x=1", IconKind::Ico}};
    for (const Icon& row : icons) EXPECT_EQ(static_cast<int>(shortcutIconKind(row.address)), static_cast<int>(row.kind))
                                      << utf8(row.address);

    // The folder already ends in a backslash and another is added. The doubled separator is part
    // of the expected text, and Windows reads it as one.
    EXPECT_EQ(packageFilePath(L"D:\\QX\\", L"Racing", false), L"D:\\QX\\\\Racing.apk");
    EXPECT_EQ(packageFilePath(L"D:\\QX\\", L"Racing", true), L"D:\\QX\\\\Racing.xapk");
    EXPECT_EQ(resolutionArguments(L"1280x720"), L"modify --index 0 --resolution 1280x720");
    // The path is quoted because it may contain spaces, as D:\Q X does here.
    EXPECT_EQ(installPackageArguments(L"D:\\Q X\\a.apk"), L"installapk --index 0 --filename \"D:\\Q X\\a.apk\" --wait --hide");
}

// Writes the plan as one line, so a single comparison covers keys, values, their order and their
// encoding. Each write ends in a space, and -run at the end stands for the deletion of the Run
// value.
std::wstring describe(const CustomisationPlan& plan) {
    std::wstring text;
    for (const ProfileWrite& w : plan.writes) text += w.key + L"=" + w.value + (w.utf8 ? L"(utf8) " : L" ");
    return text + (plan.deleteRunValue ? L"-run" : L"");
}

TEST(AddOnRules, TheCustomisationWritesOnlyWhatADocumentChanged) {
    PresentationSettings nothing;
    PresentationSettings rootTrue;
    rootTrue.root = RootSetting::Enabled;
    PresentationSettings rootFalse;
    rootFalse.root = RootSetting::Disabled;
    PresentationSettings noAds;
    noAds.adShown = false;
    PresentationSettings clean;
    clean.cleanMode = true;
    PresentationSettings all;
    all.adShown = false;
    all.cleanMode = true;
    all.root = RootSetting::Disabled;
    all.runAppStore = false;
    all.title = L"\u9752\u69d0";
    all.heapSize = L"512";
    all.qqLink = L"https://q/1";
    all.runApp = L"com.r";
    // Set although no write may come from it: the expected text of the last row has no trace of
    // this name.
    all.shortcutName = L"not a key";
    // The row refers to its settings instead of copying them, so the objects above must live as
    // long as the table.
    struct Row {
        const char* what;
        const PresentationSettings& settings;
        std::wstring expected;
    };
    // Untouched settings write nothing, and neither does root set to true; only Disabled gives
    // useroot=0. Turning the ads off or clean mode on also deletes the Run value. Title and heap
    // size are written as UTF-8, the others are not.
    const Row rows[] = {
        {"nothing received", nothing, L""},
        {"root true writes nothing", rootTrue, L""},
        {"root false", rootFalse, L"useroot=0 "},
        {"ads off", noAds, L"adshow=0 -run"},
        {"clean mode", clean, L"cleanmodel=1 -run"},
        {"everything, in order", all,
         L"adshow=0 cleanmodel=1 useroot=0 runappstore=0 title=\u9752\u69d0(utf8) heapsize=512(utf8) qqlink=https://q/1 "
         L"runapp=com.r -run"},
    };
    for (const Row& row : rows) EXPECT_EQ(describe(planCustomisation(row.settings)), row.expected) << row.what;
}

TEST(AddOnRules, ProgressAtMostOnceASecondAndAlwaysWhenComplete) {
    // One object takes all the steps, since it remembers the last report; the order of the rows
    // therefore matters.
    ProgressPace pace;
    struct Step {
        DWORD tick;
        int64_t written, total;
        bool reported;
    };
    // At 5999 only 999 ms have passed since the report at 5000, at 6000 it is 1000 and a report is
    // due. The row at 7300 is due by time, 1100 ms after 6200, not because of its negative total.
    // After the wrap, 256 minus 7300 as a DWORD is 4294960252, far more than a second.
    const Step steps[] = {
        {5000, 10, 100, true},    // the first one
        {5500, 20, 100, false},
        {5999, 30, 100, false},
        {6000, 40, 100, true},    // a second later
        {6100, 100, 100, true},   // complete
        {6200, 100, 100, true},   // complete again
        {7300, 50, -1, true},
        {7400, 60, 0, false},     // no total: never complete
        {0x00000100, 70, 100, true},  // the tick count wrapped around
    };
    for (const Step& s : steps) EXPECT_EQ(pace.take(s.tick, s.written, s.total), s.reported) << s.tick;
}

// ---- readers ----

std::wstring describe(const PresentationSettings& s) {
    // Nine texts, each followed by a bar, then the two flags. Fresh settings therefore read as
    // nine bars and ad|full, and a value's place in the line shows which member it reached.
    return s.launchH + L"|" + s.launchV + L"|" + s.title + L"|" + s.runApp + L"|" + s.shortcutName + L"|" +
           s.shortcutUrl + L"|" + s.gamePictureUrl + L"|" + s.installBgUrl + L"|" + s.wallpaperUrl + L"|" +
           (s.adShown ? L"ad" : L"noad") + L"|" + (s.cleanMode ? L"clean" : L"full");
}

// One bracket per entry in list order. Empty members leave their commas, so
// [app,com.s,,,,apk,store] has no address, game id or resolution.
std::wstring describe(const std::vector<GameAddOn>& addOns) {
    std::wstring text;
    for (const GameAddOn& a : addOns) {
        text += L"[" + a.name + L"," + a.packageName + L"," + a.downloadUrl + L"," + a.gameId + L"," + a.resolution +
                L"," + (a.xapk ? L"xapk" : L"apk") + L"," + (a.fromAppStore ? L"store" : L"-") + L"]";
    }
    return text;
}

TEST(CampaignReaders, TheCnDocument) {
    // The name is spelled as UTF-8 bytes, the encoding of the documents; the expected texts below
    // hold the same characters as wide ones.
    const std::string everything =
        "{\"data\":{\"packageName\":\"com.example.racing\",\"installFileName\":\"\xe8\xb5\x9b\xe8\xbd\xa6\","
        "\"installApkUrl\":\"https://h/r.apk\",\"playerLoadingBgV\":\"v\",\"playerLoadingBgH\":\"h\","
        "\"startupTitle\":\"t\",\"desktopGameIco\":\"ico\",\"desktopGamePng\":\"png\",\"desktopGameName\":\"n\","
        "\"installBg\":\"bg\",\"desktopWallpaper\":\"w\",\"resolution\":\"1280x720\",\"gameid\":42,"
        "\"cleanmodel\":1,\"blockAds\":0,\"xapk\":1}}";
    struct Row {
        const char* what;
        std::string document;
        CampaignRead read;
        std::wstring settings, addOns, package;
    };
    const std::wstring untouched = L"|||||||||ad|full";
    // An entry needs a packageName; without an installFileName it is called app, and without an
    // installApkUrl it is marked for the app store. The ads end up hidden in the first row despite
    // blockAds 0, because a loading picture hides them too. A member of the wrong type counts as
    // absent, so blockAds true leaves the ads on. The last document is valid JSON padded with
    // spaces, so its size is the only ground for refusing it.
    const Row rows[] = {
        {"every member", everything, CampaignRead::Read,
         L"h|v|t|com.example.racing|n|ico|png|bg|w|noad|clean",
         L"[\u8d5b\u8f66,com.example.racing,https://h/r.apk,42,1280x720,xapk,-]", L"com.example.racing"},
        {"without installApkUrl the app store installs it", R"({"data":{"packageName":"com.s"}})", CampaignRead::Read,
         L"|||com.s||||||ad|full", L"[app,com.s,,,,apk,store]", L"com.s"},
        {"an empty installApkUrl too", R"({"data":{"packageName":"com.s","installApkUrl":""}})", CampaignRead::Read,
         L"|||com.s||||||ad|full", L"[app,com.s,,,,apk,store]", L"com.s"},
        {"blocked ads", R"({"data":{"blockAds":2}})", CampaignRead::Read, L"|||||||||noad|full", L"", L"kept"},
        {"a loading picture hides the ads", R"({"data":{"playerLoadingBgV":"v"}})", CampaignRead::Read,
         L"|v||||||||noad|full", L"", L"kept"},
        {"no package, no entry", R"({"data":{"installApkUrl":"https://h/a.apk"}})", CampaignRead::Read,
         L"|||||||||ad|full", L"", L"kept"},
        {"wrong member types are ignored",
         R"({"data":{"packageName":7,"installFileName":["x"],"gameid":"42","cleanmodel":"1","blockAds":true,"xapk":"1",)"
         R"("startupTitle":null,"installBg":{}}})",
         CampaignRead::Read, L"|||||||||ad|full", L"", L"kept"},
        {"gameid beyond 32 bits", R"({"data":{"packageName":"p","gameid":12345678901}})", CampaignRead::Read,
         L"|||p||||||ad|full", L"[app,p,,12345678901,,apk,store]", L"p"},
        {"no data", R"({"code":200})", CampaignRead::NoData, untouched, L"", L"kept"},
        {"data that is no object", R"({"data":[{"packageName":"p"}]})", CampaignRead::DataNotObject, untouched, L"",
         L"kept"},
        {"an array", R"([{"data":{}}])", CampaignRead::NotObject, untouched, L"", L"kept"},
        {"truncated", everything.substr(0, everything.size() / 2), CampaignRead::NotObject, untouched, L"", L"kept"},
        {"empty", "", CampaignRead::NotObject, untouched, L"", L"kept"},
        {"beyond the limit", "{\"data\":{\"packageName\":\"p\"}}" + std::string(kMaxDocumentBytes, ' '),
         CampaignRead::NotObject, untouched, L"", L"kept"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        PresentationSettings settings;
        std::vector<GameAddOn> addOns;
        // Starts with a marker, so a row shows whether the reader left the value alone; without a
        // usable packageName it has to.
        std::wstring package = L"kept";
        EXPECT_EQ(static_cast<int>(readCampaignDocument(row.document, settings, addOns, package)),
                  static_cast<int>(row.read));
        EXPECT_EQ(describe(settings), row.settings);
        EXPECT_EQ(describe(addOns), row.addOns);
        EXPECT_EQ(package, row.package);
    }
}

TEST(CampaignReaders, TheMiniGameAndGameIdReplies) {
    PresentationSettings settings;
    EXPECT_TRUE(readMiniGameReply("{\"data\":{\"icon\":\"https://h/i.png\",\"gameName\":\"\xe8\xb5\x9b\"}}", settings));
    EXPECT_EQ(settings.miniGameIcon, L"https://h/i.png");
    EXPECT_EQ(settings.miniGameName, L"\u8d5b");
    PresentationSettings untouched;
    // The result only says whether data was an object. Here it is a text, so the reply is refused,
    // while members of the wrong type two lines below still give true and are skipped.
    EXPECT_FALSE(readMiniGameReply(R"({"data":"x"})", untouched));
    EXPECT_FALSE(readMiniGameReply("<html>", untouched));
    EXPECT_TRUE(readMiniGameReply(R"({"data":{"icon":1,"gameName":null}})", untouched));
    EXPECT_EQ(untouched.miniGameIcon + untouched.miniGameName, L"");

    std::wstring package = L"kept", url;
    PresentationSettings game;
    // One icon fills both the shortcut's address and the game picture, and the package name goes
    // both to runApp and to the caller's variable.
    EXPECT_TRUE(readCustomGameReply(
        R"({"data":{"icon":"https://h/g.png","gameName":"G","appPackageName":"com.g","appDownloadUrl":"https://h/g.apk"}})",
        game, package, url));
    EXPECT_EQ(game.shortcutUrl + L"|" + game.gamePictureUrl + L"|" + game.shortcutName + L"|" + game.runApp,
              L"https://h/g.png|https://h/g.png|G|com.g");
    EXPECT_EQ(package, L"com.g");
    EXPECT_EQ(url, L"https://h/g.apk");
    package = L"kept";
    // Both variables are reset so that the next two replies can be seen to leave them as they are:
    // one has no data, the other has data with members of the wrong type.
    url.clear();
    EXPECT_FALSE(readCustomGameReply(R"({"code":500})", game, package, url));
    EXPECT_TRUE(readCustomGameReply(R"({"data":{"appPackageName":["x"],"appDownloadUrl":3}})", game, package, url));
    EXPECT_EQ(package, L"kept");
    EXPECT_EQ(url, L"");

    // The number is written without quotes. A quote inside the app id is escaped so that it cannot
    // end the JSON text, and Chinese characters go out as plain UTF-8 bytes.
    EXPECT_EQ(miniGameRequestBody(1234567, L"wx12\"ab"), "{\"openId\":1234567,\"appId\":\"wx12\\\"ab\"}");
    EXPECT_EQ(miniGameRequestBody(0, L"\u8d5b"), "{\"openId\":0,\"appId\":\"\xe8\xb5\x9b\"}");
    EXPECT_EQ(customGameRequestBody(89), "{\"id\":89}");
}

// ---- addresses ----

TEST(AddressValues, QueryValuesArePercentEncoded) {
    struct Row {
        const wchar_t* value;
        const wchar_t* encoded;
    };
    const Row rows[] = {
        {L"com.example.racing_2-x~", L"com.example.racing_2-x~"},
        {L"com.x&evil=1#frag y", L"com.x%26evil%3D1%23frag%20y"},
        {L"a/b?c%d+e", L"a%2Fb%3Fc%25d%2Be"},
        {L"\u8d5b", L"%E8%B5%9B"},
        {L"", L""},
    };
    for (const Row& row : rows) EXPECT_EQ(encodeAddressValue(row.value), row.encoded) << utf8(row.value);

    // In place before the profile is made, so the expected addresses start with this known base
    // and not with the product's own.
    qxtest::ScopedEnvironment base(kServiceOverrideVariable, L"https://127.0.0.1:9443");
    ProductProfile profile;
    profile.setLanguage(L"kr");
    // The & in the package is encoded, so the query still has one openid, and the # does not cut
    // the address off.
    EXPECT_EQ(profile.getOpenIdConfigAddress(L"1234567", L"com.x&openid=1#"),
              L"https://127.0.0.1:9443/ruv/properties?openid=1234567&packageName=com.x%26openid%3D1%23");
    profile.setLanguage(L"cn");
    // For cn the id is part of the path. Its slashes become %2F, so 12/../34 stays one file name
    // instead of climbing a folder; the package does not appear in this address.
    EXPECT_EQ(profile.getOpenIdConfigAddress(L"12/../34", L"p"),
              L"https://127.0.0.1:9443/player_files/openidconfig/12%2F..%2F34.data");
}

// ---- the icon file ----

TEST(IconFile, PicturesAreFittedIntoSquaresWithTheirAspect) {
    // 4 x 2: left half red, right half blue, premultiplied.
    const std::vector<DWORD> wide = {0xFFFF0000, 0xFFFF0000, 0xFF0000FF, 0xFF0000FF,
                                     0xFFFF0000, 0xFFFF0000, 0xFF0000FF, 0xFF0000FF};
    // A 4 x 2 picture fits a square of 2 as 2 x 1. The one spare row is below it, because half of
    // it rounds down to no row above.
    IconImage two = fitIntoSquare(wide, 4, 2, 2);
    EXPECT_EQ(two.pixels, (std::vector<DWORD>{0xFFFF0000, 0xFF0000FF, 0, 0})) << "top row, the rest transparent";
    // Enlarged to 8 x 4 and centred, the picture covers rows 2 to 5 of 8. The checks take its
    // first pixel, its last one and the empty rows on either side.
    IconImage eight = fitIntoSquare(wide, 4, 2, 8);
    EXPECT_EQ(eight.pixels[0], 0u);
    EXPECT_EQ(eight.pixels[2 * 8 + 0], 0xFFFF0000u);
    EXPECT_EQ(eight.pixels[5 * 8 + 7], 0xFF0000FFu);
    EXPECT_EQ(eight.pixels[6 * 8 + 3], 0u);
    // Half-transparent red averaged with transparent, then made straight again.
    const std::vector<DWORD> half = {0x80800000, 0x00000000};
    // The average of 80800000 and 0 has alpha 40 and premultiplied red 40. Dividing the red by the
    // alpha gives full red, hence 40FF0000. The half row of height is raised to one, or nothing
    // would be drawn.
    EXPECT_EQ(fitIntoSquare(half, 2, 1, 1).pixels, (std::vector<DWORD>{0x40FF0000}));
    // A picture without pixels gives a fully transparent square instead of a division by zero.
    EXPECT_EQ(fitIntoSquare({}, 0, 0, 4).pixels, std::vector<DWORD>(16, 0));
}

TEST(IconFile, TheDirectoryAndImagesFollowTheIconFormat) {
    IconImage small;
    small.size = 16;
    small.pixels.assign(256, 0xFF00FF00);
    // The single transparent pixel shows below in which order the rows are stored.
    small.pixels[0] = 0;  // top-left transparent
    IconImage large;
    large.size = 256;
    large.pixels.assign(256 * 256, 0x80123456);
    const std::string file = buildIconFile({small, large});
    // The numbers in the file have their low byte first. The bytes are cast to unsigned char
    // because a plain char may be negative and would spread its sign over the higher bits.
    auto u16 = [&](size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(file[at]) | static_cast<unsigned char>(file[at + 1]) << 8); };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    EXPECT_EQ(u16(0), 0u);
    EXPECT_EQ(u16(2), 1u);
    EXPECT_EQ(u16(4), 2u);
    // The header takes 6 bytes and each directory entry 16, so the entries are at 6 and 22 and the
    // first image starts at 6 + 2 * 16 = 38.
    EXPECT_EQ(static_cast<unsigned char>(file[6]), 16);
    EXPECT_EQ(static_cast<unsigned char>(file[6 + 16]), 0) << "256 is written as 0";
    // An image is a 40-byte header, four bytes per pixel and a one-bit mask whose rows are padded
    // to four bytes: 16 pixels need 2 bytes and take 4, 256 take 32. That makes 40 + 1024 + 64 =
    // 1128 bytes for the small image and 40 + 262144 + 8192 = 270376 for the large one.
    const unsigned smallBytes = 40 + 16 * 16 * 4 + 4 * 16, largeBytes = 40 + 256 * 256 * 4 + 32 * 256;
    EXPECT_EQ(u32(6 + 8), smallBytes);
    EXPECT_EQ(u32(6 + 12), 38u);
    EXPECT_EQ(u32(22 + 8), largeBytes);
    // The second image follows the first without a gap, at 38 + 1128 = 1166.
    EXPECT_EQ(u32(22 + 12), 38u + smallBytes);
    EXPECT_EQ(file.size(), 38u + smallBytes + largeBytes);
    EXPECT_EQ(u32(38), 40u);
    EXPECT_EQ(u32(38 + 8), 32u) << "twice the height: colour and mask";
    EXPECT_EQ(u16(38 + 14), 32u);
    // The top-left pixel is the first of the last colour row; its mask bit is the top bit of the last mask row.
    EXPECT_EQ(u32(38 + 40 + 15 * 16 * 4), 0u);
    // Rows are stored bottom up, so the picture's top row is the sixteenth, 15 * 16 * 4 = 960
    // bytes into the colours. The pixel beside the transparent one is still green.
    EXPECT_EQ(u32(38 + 40 + 15 * 16 * 4 + 4), 0xFF00FF00u);
    EXPECT_EQ(static_cast<unsigned char>(file[38 + 40 + 1024 + 15 * 4]), 0x80);
    // The first mask row is the bottom of the picture, where all pixels are opaque and no bit is
    // set.
    EXPECT_EQ(static_cast<unsigned char>(file[38 + 40 + 1024]), 0x00);
}

// The colour Windows draws at a point of the icon over a white background.
COLORREF drawnPixel(HICON icon, int size, int x, int y) {
    HDC screen = ::GetDC(nullptr);
    HDC dc = ::CreateCompatibleDC(screen);
    // Made from the screen's context: a new memory context holds a monochrome bitmap, and a bitmap
    // compatible with that would have no colours.
    HBITMAP bitmap = ::CreateCompatibleBitmap(screen, size, size);
    // The former bitmap is kept so that it can be selected again before the deletion, as a bitmap
    // still selected into a context cannot be deleted.
    HGDIOBJ old = ::SelectObject(dc, bitmap);
    RECT all = {0, 0, size, size};
    ::FillRect(dc, &all, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
    ::DrawIconEx(dc, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL);
    const COLORREF colour = ::GetPixel(dc, x, y);
    ::SelectObject(dc, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(dc);
    ::ReleaseDC(nullptr, screen);
    return colour;
}

// A real PNG decoded by GDI+ becomes an icon that Windows itself loads, in each size, with its colours and
// its transparency; what is not a picture gives no icon.
TEST(IconFile, APngBecomesAnIconThatWindowsLoads) {
    qxtest::TempDir dir;
    const std::wstring png = dir.file(L"game.png"), ico = dir.file(L"game.ico");
    ASSERT_TRUE(qxtest::writeFile(png, qxtest::testPicture()));
    EXPECT_TRUE(isPictureFile(png));
    ASSERT_TRUE(convertPictureToIcon(png, ico));
    for (int size : {16, 32, 48, 256}) {
        SCOPED_TRACE(size);
        HICON icon = static_cast<HICON>(::LoadImageW(nullptr, ico.c_str(), IMAGE_ICON, size, size, LR_LOADFROMFILE));
        ASSERT_NE(icon, nullptr);
        ICONINFO info = {};
        // GetIconInfo makes new copies of the colour and mask bitmaps, which the caller has to
        // delete, as happens below.
        ASSERT_TRUE(::GetIconInfo(icon, &info));
        BITMAP bitmap = {};
        ::GetObjectW(info.hbmColor, sizeof(bitmap), &bitmap);
        EXPECT_EQ(bitmap.bmWidth, size);
        ::DeleteObject(info.hbmColor);
        ::DeleteObject(info.hbmMask);
        // 64 x 40 fitted into the square: a band in the middle, red on the left, blue on the right.
        EXPECT_EQ(drawnPixel(icon, size, size / 4, size / 2), RGB(255, 0, 0));
        // At size 16 the 64 x 40 picture is 16 x 10 and covers rows 3 to 12, so row 8 lies inside
        // the band and row 0 above it. Columns 4 and 12 fall in the middle of the red and the blue
        // half.
        EXPECT_EQ(drawnPixel(icon, size, size * 3 / 4, size / 2), RGB(0, 0, 255));
        EXPECT_EQ(drawnPixel(icon, size, size / 2, 0), RGB(255, 255, 255)) << "above the band: transparent";
        ::DestroyIcon(icon);
    }
    HICON extracted = ::ExtractIconW(::GetModuleHandleW(nullptr), ico.c_str(), 0);
    EXPECT_NE(extracted, nullptr);
    // ExtractIconW returns null when the file has no icon and 1 when it is no program, library or
    // icon file, so neither value is a handle. The cleanup below destroys nothing unless the value
    // is above 1.
    EXPECT_NE(extracted, reinterpret_cast<HICON>(1));
    if (extracted > reinterpret_cast<HICON>(1)) ::DestroyIcon(extracted);

    ASSERT_TRUE(qxtest::writeFile(dir.file(L"page.png"), "<html>not a picture</html>"));
    EXPECT_FALSE(isPictureFile(dir.file(L"page.png")));
    EXPECT_FALSE(convertPictureToIcon(dir.file(L"page.png"), dir.file(L"page.ico")));
    // A failed conversion must not leave an icon file behind, since a later look at the folder
    // could take it for a finished one.
    EXPECT_FALSE(qxtest::fileExists(dir.file(L"page.ico")));
    EXPECT_FALSE(isPictureFile(dir.file(L"missing.png")));
    // A picture that claims to be enormous is refused without taking the process down.
    const std::string huge = qxtest::withClaimedSize(qxtest::testPicture(), 60000, 60000);
    ASSERT_TRUE(qxtest::writeFile(dir.file(L"huge.png"), huge));
    // At four bytes per pixel the claimed 60000 x 60000 would need 14.4 billion bytes, so the
    // conversion must answer false instead of letting a failed allocation end the process.
    EXPECT_FALSE(convertPictureToIcon(dir.file(L"huge.png"), dir.file(L"huge.ico")));
}

}  // namespace
