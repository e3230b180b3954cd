// Hostile inputs made from a seed: download names, command lines, configuration and campaign documents,
// language tables and skin layouts. None may crash or hang a reader, or bring an argument of its own to a
// program we start; the product run with them writes nowhere else than its folders.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/LaunchParams.h"
#include "model/CampaignReaders.h"
#include "model/InstallerRecordStore.h"
#include "model/InstallerStaging.h"
#include "model/LaunchRules.h"
#include "model/PlayerConfigReader.h"
#include "model/PublisherSettings.h"
#include "support/maker_service.h"
#include "support/product_flow.h"
#include "support/soak_plan.h"
#include "support/test_support.h"
#include "ui/LanguageTable.h"
#include "ui/Xml.h"
#include "utility/ustring.h"

namespace {

using qxtest::SeededRandom;

// Signs that end quotes, add arguments, climb folders, expand variables, break lines or mark up text.
const char* const kHostilePieces[] = {
    "\"", " ", " -evil", "&calc", "|", "=", "%TEMP%", "%s%n", "..\\", "../", "\\\\?\\", "C:\\Windows\\", "\r\n",
    "\t", "\xE2\x80\xAE", "\xEF\xBB\xBF", "'", "`", ";", "$(x)", "\x7F", "<c ff0000>", "<n>", "{", "}", "[", "]",
    ":", "*", "?", "\x01", "\xFF", "\xC3", "\xE9\x9D\x92\xE6\xA7\x90", "0", "-1", "99999999999999999999", "null",
};

std::string hostilePiece(SeededRandom& random) {
    return kHostilePieces[random.below(static_cast<uint32_t>(sizeof(kHostilePieces) / sizeof(kHostilePieces[0])))];
}

// Letters and digits with hostile pieces among them; now and then very long.
std::string hostileText(SeededRandom& random) {
    std::string text;
    const uint32_t pieces = 1 + random.below(6);
    for (uint32_t i = 0; i < pieces; ++i) {
        if (random.below(2) == 0) {
            text += hostilePiece(random);
        } else {
            for (uint32_t n = 1 + random.below(8); n > 0; --n) text += static_cast<char>('a' + random.below(26));
        }
    }
    if (random.below(20) == 0) text += std::string(3000 + random.below(3000), 'x');
    return text;
}

// A valid text changed in a few places: hostile pieces put in, spans cut or repeated, bytes flipped, the end cut.
std::string mutate(SeededRandom& random, std::string text) {
    for (uint32_t edits = 1 + random.below(4); edits > 0 && !text.empty(); --edits) {
        const size_t at = random.below(static_cast<uint32_t>(text.size()));
        const size_t span = 1 + random.below(16);
        switch (random.below(5)) {
            case 0: text.insert(at, hostilePiece(random)); break;
            case 1: text.erase(at, span); break;
            case 2: text.insert(at, text.substr(at, span)); break;
            case 3: text[at] = static_cast<char>(text[at] ^ (1u << random.below(8))); break;
            default: text.resize(at); break;
        }
    }
    return text;
}

std::wstring wide(const std::string& text) { return utility::fromUtf8(text); }

// The arguments a command line gives a program, as Windows splits them.
std::vector<std::wstring> argumentsOf(const std::wstring& commandLine) {
    int count = 0;
    LPWSTR* list = ::CommandLineToArgvW((L"program.exe " + commandLine).c_str(), &count);
    std::vector<std::wstring> args;
    for (int i = 1; list != nullptr && i < count; ++i) args.emplace_back(list[i]);
    ::LocalFree(list);
    return args;
}

bool digitsOnly(const std::wstring& text) {
    return !text.empty() && text.find_first_not_of(L"0123456789") == std::wstring::npos;
}

struct Kind {
    const char* name;
    size_t few, all;
    // One generated input: returns what is wrong with how it was read ("" when nothing).
    std::function<std::string(SeededRandom&)> check;
};

const char kConfig[] =
    R"({"ruv9":{"ver":"0900020302","vershow":"9.2.3.2","url":"https://h/q.exe","url_spare":"https://s/q.exe"}})";
const char kCampaign[] =
    R"({"code":200,"data":{"packageName":"com.example.racing","installFileName":"Racing","installApkUrl":"https://h/r.apk",)"
    R"("desktopGameName":"Racing QX","desktopGameIco":"https://h/i.png","gameid":42,"xapk":1,"resolution":"1280x720"}})";
const char kLanguageTable[] =
    "Code\tlanguage_code\ten_US\tzh_CN\r\nLabel\tinstall_browse\tBrowse\t\xE6\xB5\x8F\xE8\xA7\x88\r\n"
    "Label\tprompt\tNote\t\xE6\x8F\x90\xE7\xA4\xBA\r\n";
const char kLayout[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><Window size=\"640,400\"><Font id=\"0\" name=\"a\" size=\"12\"/>"
    "<VerticalLayout><Label name=\"l\" text=\"@prompt\" pos=\"0,0,10,10\"/><Button name=\"b\" text=\"x&amp;y\"/>"
    "</VerticalLayout></Window>";

// The layout with a hostile text, escaped, as a value and as the text of an element.
std::string layoutWith(const std::string& hostile) {
    std::string escaped;
    for (char c : hostile) {
        if (c == '&') escaped += "&amp;";
        else if (c == '<') escaped += "&lt;";
        else if (c == '"') escaped += "&quot;";
        else escaped += c;
    }
    std::string layout = kLayout;
    layout.insert(layout.find("<Button"), "<Text text=\"" + escaped + "\" name=\"t\" pos=\"1,1\">" + escaped + "</Text>");
    return layout;
}

// The characters a read tree holds: every name, attribute and text. Each comes from its own part of the
// document, so a tree can never hold more than the document it was read from.
size_t textIn(const ui::XmlNode& node) {
    size_t count = node.name.size() + node.text.size();
    for (const auto& a : node.attributes) count += a.first.size() + a.second.size();
    for (const ui::XmlNode& child : node.children) count += textIn(child);
    return count;
}

std::vector<Kind> kinds() {
    return {
        {"download names", 300, 5000,
         [](SeededRandom& r) {
             const std::string openId = r.below(3) == 0 ? hostileText(r) : std::to_string(1000 + r.below(9000000));
             const std::wstring name = wide("qxplayer9_" + hostileText(r) + "_" + openId + "_" + hostileText(r) + "_" +
                                            hostileText(r) + "_a");
             const LaunchParams p = decideLaunchParams(splitExeFileName(name), 3);
             if (!digitsOnly(p.openId)) return std::string("openid taken: ") + utility::toUtf8(p.openId);
             if (!p.package.empty() && !isPackageName(p.package)) return "package taken: " + utility::toUtf8(p.package);
             if (!p.gameId.empty() && !digitsOnly(p.gameId)) return "game id taken: " + utility::toUtf8(p.gameId);
             // The folder comes from the user: whenever the product takes both texts as safe, the installer
             // gets its four arguments and no more.
             const std::wstring folder = wide(r.below(2) == 0 ? "C:\\" + hostileText(r) + "\\" : hostileText(r));
             if (isSafeCommandText(p.openId) && isSafeCommandText(folder)) {
                 const size_t count = argumentsOf(installerArguments(p.openId, folder)).size();
                 if (count != 4) {
                     return "installer arguments: " + std::to_string(count) + " from folder " + utility::toUtf8(folder);
                 }
             }
             if (!p.package.empty() && argumentsOf(L"downloadpackage=" + p.package).size() != 1) return std::string("emulator");
             return std::string();
         }},
        {"command lines", 300, 5000,
         [](SeededRandom& r) {
             std::string line = r.below(2) == 0 ? "\"" : "";
             for (uint32_t n = 1 + r.below(5); n > 0; --n) line += hostileText(r) + (r.below(2) ? "=" : "|");
             const auto keys = parseLaunchCommandLine(wide(line).c_str());
             for (const auto& key : keys) {
                 for (wchar_t c : key.first) {
                     if (c >= L'A' && c <= L'Z') return "key not lower-cased: " + utility::toUtf8(key.first);
                 }
             }
             return std::string();
         }},
        {"configuration documents", 300, 3000,
         [](SeededRandom& r) {
             PlayerConfig config, qx5;
             readPlayerConfig(mutate(r, kConfig), 3, false, L"", config, qx5);
             if (!isVersionText(config.version)) return "version taken: " + utility::toUtf8(config.version);
             return std::string();
         }},
        {"campaign documents", 300, 3000,
         [](SeededRandom& r) {
             PresentationSettings settings;
             std::vector<GameAddOn> addOns;
             std::wstring package;
             readCampaignDocument(mutate(r, kCampaign), settings, addOns, package);
             if (!package.empty() && !isPackageName(package)) return "package taken: " + utility::toUtf8(package);
             for (const GameAddOn& a : addOns) {
                 if (!isPackageName(a.packageName)) return "entry package taken: " + utility::toUtf8(a.packageName);
             }
             return std::string();
         }},
        {"language tables", 200, 3000,
         [](SeededRandom& r) {
             std::map<std::wstring, std::wstring> texts;
             ui::parseLanguageTable(mutate(r, kLanguageTable), L"zh_CN", texts);
             for (const auto& t : texts) {
                 if (!ui::isLanguageId(t.first)) return "id taken: " + utility::toUtf8(t.first);
                 if (t.second.size() > ui::kMaxLanguageCell) return std::string("cell over the limit");
             }
             return std::string();
         }},
        {"skin layouts", 200, 3000,
         [](SeededRandom& r) {
             const std::wstring text = wide(mutate(r, layoutWith(hostileText(r))));
             ui::XmlNode root;
             size_t errorAt = 0;
             if (!ui::parseXml(text, root, &errorAt)) {
                 if (errorAt > text.size()) {
                     return "error offset " + std::to_string(errorAt) + " past the end " + std::to_string(text.size());
                 }
             } else if (textIn(root) > text.size()) {
                 return "tree holds " + std::to_string(textIn(root)) + " characters of " + std::to_string(text.size());
             }
             return std::string();
         }},
    };
}

// Each generated input is read within a second and read safely.
TEST(SoakHostile, GeneratedInputsAreReadSafely) {
    const qxtest::SoakPlan& plan = qxtest::soakPlan();
    for (const Kind& kind : kinds()) {
        SeededRandom random(plan.seed ^ static_cast<uint32_t>(std::hash<std::string>()(kind.name)));
        const size_t count = plan.count(kind.all, kind.few);
        size_t faults = 0;
        DWORD slowest = 0;
        for (size_t i = 0; i < count; ++i) {
            const DWORD start = ::GetTickCount();
            const std::string fault = kind.check(random);
            const DWORD took = ::GetTickCount() - start;
            slowest = std::max(slowest, took);
            EXPECT_EQ(fault, "") << kind.name << " #" << i;
            EXPECT_LT(took, 1000u) << kind.name << " #" << i << " hangs";
            faults += fault.empty() ? 0 : 1;
        }
        qxtest::soakLine("hostile inputs", std::string(kind.name) + "|" + std::to_string(count) + " tried|" +
                                               std::to_string(faults) + " faults|slowest " + std::to_string(slowest) +
                                               " ms");
    }
}

// The fixed cases the generator found or stands for: a campaign's package with an argument of its own
// is not taken, nor one from the command line.
TEST(SoakHostile, APackageThatIsNoPackageNameIsNotTaken) {
    PresentationSettings settings;
    std::vector<GameAddOn> addOns;
    std::wstring package = L"com.before";
    ASSERT_EQ(readCampaignDocument(R"({"data":{"packageName":"com.x -evil","installApkUrl":"https://h/r.apk"}})", settings,
                                   addOns, package),
              CampaignRead::Read);
    EXPECT_EQ(package, L"com.before");
    EXPECT_TRUE(addOns.empty());
    EXPECT_EQ(settings.runApp, L"");
    std::wstring downloadUrl;
    package.clear();
    ASSERT_TRUE(readCustomGameReply(R"({"data":{"appPackageName":"a b","appDownloadUrl":"https://h/a.apk"}})", settings,
                                    package, downloadUrl));
    EXPECT_EQ(package, L"");
    for (const wchar_t* text : {L"com.example.racing", L"a_b.C9"}) EXPECT_TRUE(isPackageName(text)) << text;
    for (const wchar_t* text : {L"", L"com.x -evil", L"a\"b", L"a/b", L"a\\b", L"com.x%TEMP%", L"\u9752"}) {
        EXPECT_FALSE(isPackageName(text));
    }
}

// ---- the product started with hostile names and command lines ----

// Every file under the folder, with its size and time, apart from the folders the product may write.
std::map<std::wstring, std::wstring> snapshot(const std::wstring& folder, const std::set<std::wstring>& skipped) {
    std::map<std::wstring, std::wstring> files;
    std::vector<std::wstring> pending{folder};
    while (!pending.empty()) {
        const std::wstring current = pending.back();
        pending.pop_back();
        WIN32_FIND_DATAW found = {};
        HANDLE search = ::FindFirstFileW((current + L"\\*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) continue;
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring path = current + L"\\" + name;
            if (skipped.count(utility::toLower(path)) != 0) continue;
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) pending.push_back(path);
                files[path] = L"folder";
            } else {
                files[path] = std::to_wstring(found.nFileSizeLow) + L"@" + std::to_wstring(found.ftLastWriteTime.dwLowDateTime);
            }
        } while (::FindNextFileW(search, &found));
        ::FindClose(search);
    }
    return files;
}

// A file name can hold neither of \ / : * ? " < > |: those become other hostile signs.
std::string fileNameSafe(std::string text) {
    for (char& c : text) {
        if (std::string("\\/:*?\"<>|\r\n\t\x01\x7F").find(c) != std::string::npos) c = '&';
    }
    text = text.substr(0, 60);
    while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();  // no name ends so
    return text.empty() ? "x" : text;
}

class SoakHostileProduct : public qxtest::ProductFlow {};

// A command line with one game package: its name and package are generated and keep every sign,
// separators included (the product must refuse what could climb or add arguments), or are plain ones.
std::string hostileCommandLine(SeededRandom& r, const std::string& apkUrl) {
    const std::string name = r.below(2) == 0 ? hostileText(r) : "Racing";
    const std::string package = r.below(2) == 0 ? hostileText(r) : "com.example.racing";
    const std::string quote = r.below(2) == 0 ? "\"" : "";
    return quote + "name=" + name + "|package=" + package + "|apkurl=" + apkUrl + quote;
}

bool endsWith(const std::wstring& text, const std::wstring& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_F(SoakHostileProduct, HostileNamesAndCommandLinesAddNoArgumentAndWriteNowhereElse) {
    const qxtest::SoakPlan& plan = qxtest::soakPlan();
    SeededRandom random(plan.seed ^ 0x484F5354u);
    wchar_t windows[MAX_PATH] = {};
    ::GetWindowsDirectoryW(windows, MAX_PATH);
    const std::wstring drive = std::wstring(windows, 2);
    // The install folders lie outside Temp, so that Temp stays in the snapshot; only the product's own
    // folders (its install folders, its log, records and the emulator's data in the user's application
    // data, its staging folder) and the other test programs' folders in Temp are left out. The Windows
    // folder, System32 and the Startup folder stay in.
    const std::wstring runs = drive + L"\\qxhostile_" + utility::fromUtf8(openId);
    const std::wstring appData = qxtest::appDataFolder();
    std::set<std::wstring> skipped{utility::toLower(runs)};
    for (const wchar_t* own : {L"\\downloader", L"\\qxdownloader", L"\\tolmira9", L"\\wendamar_tolmira.data"}) {
        skipped.insert(utility::toLower(appData + own));
    }
    // The staging folder that the installer's copy runs from, which only administrators can write.
    skipped.insert(utility::toLower(stagingFolderPath()));
    // WinINet keeps the user's cookies and cache there for every program that uses it: Windows' files.
    wchar_t localAppData[MAX_PATH] = {};
    ASSERT_TRUE(SUCCEEDED(::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, localAppData)));
    for (const wchar_t* cache : {L"\\Microsoft\\Windows\\INetCookies", L"\\Microsoft\\Windows\\INetCache",
                                 L"\\Microsoft\\Windows\\History"}) {
        skipped.insert(utility::toLower(localAppData + std::wstring(cache)));
    }
    wchar_t temp[MAX_PATH] = {};
    const DWORD tempLength = ::GetTempPathW(MAX_PATH, temp);
    const std::wstring tempFolder = utility::toLower(std::wstring(temp, tempLength > 0 ? tempLength - 1 : 0));
    // Every test program keeps its files in folders of its own there, which come and go while this runs.
    // This program's own stay in: the product copy runs from one of them.
    const std::wstring testFolders = tempFolder + L"\\qxtest_";
    const std::wstring ownFolders = testFolders + utility::toLower(utility::fromUtf8(qxtest::processTag())) + L"_";
    const auto othersTestFolder = [&](const std::wstring& path) {
        const std::wstring lower = utility::toLower(path);
        return lower.rfind(testFolders, 0) == 0 && lower.rfind(ownFolders, 0) != 0;
    };
    for (const auto& entry : snapshot(tempFolder, {})) {
        if (othersTestFolder(entry.first)) skipped.insert(utility::toLower(entry.first));
    }
    ASSERT_TRUE(::CreateDirectoryW(runs.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS);
    const std::string apkPath = qxtest::MakerService::uniquePath("hostile.apk");
    ASSERT_TRUE(service().setRoute(apkPath, "{\"file\":" + qxtest::jsonString(std::string(QX_SIGNING_DIR) +
                                                                             "/qxinst_signed.exe") + "}"));
    const size_t count = plan.count(24, 2);
    for (size_t i = 0; i < count; ++i) {
        const std::string package = fileNameSafe(hostileText(random));
        const std::wstring exeName = wide("qxplayer9_" + package + "_" + openId + "_a.exe");
        const std::wstring commandLine = wide(hostileCommandLine(random, service().httpUrl(apkPath)));
        SCOPED_TRACE(utility::toUtf8(exeName + L" " + commandLine));
        const std::wstring installFolder = runs + L"\\run " + std::to_wstring(i) + L"\\";
        rememberFolder(installFolder);
        // The installer is already there, as an earlier elevated run downloaded and recorded it: the run
        // goes straight to the install.
        ASSERT_TRUE(::CopyFileW(qxtest::signingFile(L"qxinst_signed.exe").c_str(),
                                (folder + qxtest::kCachedInstallerName).c_str(), FALSE));
        ASSERT_TRUE(recordDownloadedInstaller(folder + qxtest::kCachedInstallerName, kAllowedPublishers).accepted());
        const auto before = snapshot(drive, skipped);
        const size_t startsBefore = qxtest::Journal(standIns.journalPath).all("start").size();
        const size_t installsBefore = qxtest::Journal(standIns.journalPath).all("installapk").size();
        startAndInstall(exeName, commandLine);
        EXPECT_EQ(run().waitExit(180000), 0) << "no hang, a clean end\n" << run().log();
        endRun();
        qxtest::Journal records(standIns.journalPath);
        ASSERT_TRUE(records.parsed()) << records.raw();
        const auto starts = records.all("start");
        ASSERT_GT(starts.size(), startsBefore) << records.raw();
        for (size_t s = startsBefore; s < starts.size(); ++s) {
            const std::string program = qxtest::textOf(*starts[s], "program");
            const auto args = qxtest::textsOf(*starts[s], "args");
            if (program == "ruvarevo.exe") {
                EXPECT_LE(args.size(), 1u) << qxtest::textOf(*starts[s], "cmdline");
                // A game opened after its package's install names a package, or nothing.
                const std::string opened = "package=";
                if (args.size() == 1 && args[0].rfind(opened, 0) == 0 && args[0].size() > opened.size()) {
                    EXPECT_TRUE(isPackageName(wide(args[0].substr(opened.size())))) << args[0];
                }
            }
            if (program == qxtest::utf8(qxtest::kCachedInstallerName)) {
                EXPECT_EQ(args.size(), 4u) << qxtest::textOf(*starts[s], "cmdline");
                EXPECT_TRUE(qxtest::textsOf(*starts[s], "unknown").empty());
            }
        }
        // A package file that the console tool installs lies in the install folder itself.
        const auto installs = records.all("installapk");
        for (size_t n = installsBefore; n < installs.size(); ++n) {
            const std::wstring file = wide(qxtest::textOf(*installs[n], "filename"));
            // The product joins the folder and the name with a separator of its own: a doubled one is harmless.
            const std::wstring base = utility::toLower(folder.substr(0, folder.find_last_not_of(L'\\') + 1)) + L"\\";
            std::wstring name = file.substr(std::min(file.size(), base.size()));
            while (!name.empty() && name.front() == L'\\') name.erase(0, 1);
            EXPECT_EQ(utility::toLower(file.substr(0, base.size())), base) << qxtest::utf8(file);
            EXPECT_EQ(name.find_first_of(L"\\/:"), std::wstring::npos) << qxtest::utf8(file);
            EXPECT_TRUE(endsWith(name, L".apk") || endsWith(name, L".xapk")) << qxtest::utf8(file);
        }
        standIns.endPrograms();
        const auto after = snapshot(drive, skipped);
        // What this test itself wrote in its folder: the product's copy under this run's name and the
        // stand-in programs' journal.
        const std::set<std::wstring> ownWrites{utility::toLower(dir.path() + L"\\" + exeName),
                                               utility::toLower(standIns.journalPath)};
        const auto expected = [&](const std::wstring& path) {
            return othersTestFolder(path) || ownWrites.count(utility::toLower(path)) != 0;
        };
        std::vector<std::wstring> changed;
        for (const auto& entry : after) {
            auto old = before.find(entry.first);
            if (expected(entry.first)) continue;
            if (old == before.end() || old->second != entry.second) changed.push_back(entry.first);
        }
        for (const auto& entry : before) {
            if (!expected(entry.first) && after.count(entry.first) == 0) changed.push_back(entry.first + L" (gone)");
        }
        EXPECT_TRUE(changed.empty()) << utility::toUtf8(changed.empty() ? L"" : changed.front());
        qxtest::soakLine("hostile product runs", std::to_string(i + 1) + "|" + utility::toUtf8(exeName).substr(0, 60) +
                                                     "|files changed elsewhere: " + std::to_string(changed.size()));
    }
    qxtest::removeTree(runs);
}

}  // namespace
