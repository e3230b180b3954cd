// The configuration, presentation and add-on readers, the browser address, and the fetch's override file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ProductProfile.h"
#include "model/PlayerConfigReader.h"
#include "model/WJDownloaderModel.h"
#include "net/ServiceAddresses.h"
#include "support/log_capture.h"
#include "support/maker_service.h"
#include "support/standin_support.h"
#include "support/test_support.h"
#include "utility/ustring.h"
#include "utility/usystem.h"

namespace {

// Handed to readPlayerConfig as the Windows 7 address. It differs from every address in
// kAllEntries, so an expected text shows at once whether the fixed record or a document entry was
// used.
const std::wstring kWin7Address = L"https://dl.test/download/tolmira9/qxinst_9.2.3.2.exe";

// Flattens a record to version, display version, download address and spare address, split by
// bars. An untouched record becomes "|||", which the Fetch rows below also use as their sign of a
// failed document.
std::wstring describe(const PlayerConfig& c) {
    return c.version + L"|" + c.displayVersion + L"|" + c.downloadUrl + L"|" + c.spareUrl;
}

// Writes one bracketed group per add-on in list order, so a dropped, extra or reordered entry
// changes the text. An empty list gives an empty text.
std::wstring describe(const std::vector<GameAddOn>& addOns) {
    std::wstring text;
    for (const GameAddOn& a : addOns) {
        text += L"[" + a.name + L"," + a.packageName + L"," + a.downloadUrl + L"," + a.gameId + L"," + a.pictureUrl +
                L"," + a.resolution + L"," + (a.xapk ? L"xapk" : L"apk") + L"," + (a.fromAppStore ? L"store" : L"-") +
                L"]";
    }
    return text;
}

// Puts eight texts first and four flags after them, so default settings read
// "||||||||ad|full|store|unset". Root has three states: "unset" must stay distinct from "noroot",
// which only an explicit false produces.
std::wstring describe(const PresentationSettings& s) {
    const wchar_t* root = s.root == RootSetting::Unset ? L"unset" : s.root == RootSetting::Enabled ? L"root" : L"noroot";
    return s.launchH + L"|" + s.launchV + L"|" + s.title + L"|" + s.runApp + L"|" + s.qqLink + L"|" + s.shortcutName +
           L"|" + s.shortcutUrl + L"|" + s.heapSize + L"|" + (s.adShown ? L"ad" : L"noad") + L"|" +
           (s.cleanMode ? L"clean" : L"full") + L"|" + (s.runAppStore ? L"store" : L"nostore") + L"|" + root;
}

// Runs the real fetch with the document as the local override file; the network is never asked.
PlayerConfig fetchFromOverrideFile(const std::string& document, int variant, qxtest::LogCapture& log) {
    // Declared before the model and so destroyed after it: the folder with the override file
    // outlives the model that reads from it.
    qxtest::TempDir dir;
    qxtest::writeFile(dir.file(L"tolmiraex"), document);
    // Nothing listens there: reaching for the network would show as "error 1".
    qxtest::ScopedEnvironment service(kServiceOverrideVariable, L"https://127.0.0.1:9");
    // The variant is state of the whole process, not of the model. It must be set before the fetch
    // starts and is put back to QXPlayer9 only after the wait, so that neither a running fetch nor
    // a later test sees the wrong one.
    ProductProfile::instance().setVariant(variant);
    WJDownloaderModel model;
    model.setConfigOverrideFile(dir.file(L"tolmiraex"));
    model.getPlayerUrl();
    // The fetch runs on a thread of its own; the log and the record may be examined only once this
    // wait has returned.
    model.waitForPlayerUrl();
    ProductProfile::instance().setVariant(kVariantQX9);
    // Both checks together show where the record came from: the file was read, and no request was
    // tried and failed.
    EXPECT_TRUE(log.has(L"_threadGetPlayerUrl|read tolmiraex from cache"));
    EXPECT_FALSE(log.has(L"error 1"));
    // Returned by value, since the model ends with this function.
    return model.getPlayerConfig();
}

// Every value carries the number of its entry, so a result such as "4|4.0|u4|s4" tells which entry
// was read. The "ruv5(64)" line needs the raw string delimiter j: its key contains a closing
// parenthesis followed by a quote, which would end a plain raw string early.
const char kAllEntries[] =
    R"({"ruv":{"ver":"3","vershow":"3.0","url":"u3","url_spare":"s3"},)"
    R"("ruv4":{"ver":"4","vershow":"4.0","url":"u4","url_spare":"s4"},)"
    R"("ruv64":{"ver":"64","vershow":"6.4","url":"u64","url_spare":"s64"},)"
    R"("ruv5":{"ver":"5","vershow":"5.0","url":"u5","url_spare":"s5"},)"
    R"j("ruv5(64)":{"ver":"564","vershow":"5.64","url":"u564","url_spare":"s564"},)j"
    R"("ruv9":{"ver":"0900020400","vershow":"9.2.4.0","url":"u9","url_spare":"s9"}})";

// Every edge of the configuration record and of the per-openid readers, one row each.
TEST(PlayerConfigReader, EdgeCases) {
    // Config calls the reader directly with the row's variant and win7 flag. Fetch goes through
    // the model and its thread, where the system itself decides about Windows 7, so the row's flag
    // is not used. AddOns and Presentation ignore both the variant and the flag.
    enum Reader { Config, Fetch, AddOns, Presentation };
    struct Row {
        const char* what;
        Reader reader;
        int variant;
        bool win7;
        std::string document;
        // The text that the matching describe overload must return.
        std::wstring expected;
    };
    // Version and display version are fixed for Windows 7, and the one address serves as both
    // download and spare address.
    const std::wstring win7Record = std::wstring(L"0900020302|9.2.3.2|") + kWin7Address + L"|" + kWin7Address;
    // The Windows 7 address as the model builds it: its base is the service override that
    // fetchFromOverrideFile sets, not kWin7Address.
    const std::wstring win7Here = L"https://127.0.0.1:9/download/tolmira9/qxinst_9.2.3.2.exe";
    // The same Fetch row has two right answers, depending on the machine: the fixed record on
    // Windows 7, the ruv9 entry elsewhere.
    const std::wstring qx9HereRecord = utility::usystem::isWin7()
                                           ? L"0900020302|9.2.3.2|" + win7Here + L"|" + win7Here
                                           : L"0900020400|9.2.4.0|u9|s9";
    // Filling the spare address works one way only. A ruv9 entry with ver "9" and url "u9" ends as
    // "9||u9|u9", while one whose sole usable member is url_spare ends as "|||s9", with the
    // download address still empty. Types are strict throughout: the number 0 for "ad" gives
    // "noad", but the text "0" leaves the default "ad", and 0.0 for "runappstore" does not count
    // as an integer.
    const Row rows[] = {
        {"each variant reads its own entry", Config, kVariantQX4, false, kAllEntries, L"4|4.0|u4|s4"},
        {"QXPlayer64", Config, kVariantQX64, false, kAllEntries, L"64|6.4|u64|s64"},
        {"QXPlayer9", Config, kVariantQX9, false, kAllEntries, L"0900020400|9.2.4.0|u9|s9"},
        {"QXPlayer5(64)", Config, kVariantQX5_64, false, kAllEntries, L"564|5.64|u564|s564"},
        {"QXPlayer3", Config, kVariantQX3, false, kAllEntries, L"3|3.0|u3|s3"},
        {"unknown variants read ruv", Config, 7, false, kAllEntries, L"3|3.0|u3|s3"},
        {"variant 4 takes ruv5 even beside ruv", Config, kVariantQX5, false, kAllEntries, L"5|5.0|u5|s5"},
        {"variant 4 without ruv5", Config, kVariantQX5, false, R"({"ruv":{"url":"u3"}})", L"|||"},
        {"missing variant entry leaves all empty, spare too", Config, kVariantQX9, false,
         R"({"ruv":{"ver":"3","url":"u3"}})", L"|||"},
        {"url without url_spare", Config, kVariantQX9, false, R"({"ruv9":{"ver":"9","url":"u9"}})", L"9||u9|u9"},
        {"wrong-typed members and entries are skipped", Config, kVariantQX9, false,
         R"({"ruv9":{"ver":9,"vershow":null,"url":["u"],"url_spare":"s9"}})", L"|||s9"},
        {"entry that is no object", Config, kVariantQX9, false, R"({"ruv9":"u9"})", L"|||"},
        {"Windows 7 ignores ruv9", Config, kVariantQX9, true, kAllEntries, win7Record},
        {"Windows 7 with an empty object", Config, kVariantQX9, true, "{}", win7Record},
        {"Windows 7 only when the document parsed", Config, kVariantQX9, true, "not json", L"|||"},
        {"Windows 7 only for QXPlayer9", Config, kVariantQX4, true, kAllEntries, L"4|4.0|u4|s4"},
        {"override file with a document", Fetch, kVariantQX4, false, kAllEntries, L"4|4.0|u4|s4"},
        {"QXPlayer9 on this system", Fetch, kVariantQX9, false, kAllEntries, qx9HereRecord},
        // Wine poses as Windows 7: these two also show that the fixed values need a parsed document.
        {"override file with invalid JSON", Fetch, kVariantQX9, false, R"({"ruv9":{"url":"u9"})", L"|||"},
        {"override file with a JSON array", Fetch, kVariantQX9, false, R"([{"ruv9":{"url":"u9"}}])", L"|||"},
        {"only gamename is dropped, only gameid kept as app", AddOns, 0, false,
         R"({"result":[{"gamename":"G"},{"gameid":"42"}]})", L"[app,,,42,,,apk,-]"},
        {"xapk true is no xapk, only 1 is", AddOns, 0, false,
         R"({"result":[{"app_package_name":"p1","xapk":"true","from_appstore":"true"},)"
         R"({"app_package_name":"p2","xapk":"1","from_appstore":"1"},{"app_package_name":"p3","xapk":1}]})",
         L"[app,p1,,,,,apk,-][app,p2,,,,,xapk,store][app,p3,,,,,apk,-]"},
        {"every member of an entry", AddOns, 0, false,
         "{\"result\":[{\"app_download_url\":\"https://h/a.apk\",\"app_package_name\":\"com.a\",\"gamename\":"
         "\"\xe8\xb5\x9b\xe8\xbd\xa6\",\"game_slt_url\":\"https://h/p.png\",\"resolution\":\"1280x720\",\"gameid\":\"7\"}]}",
         L"[\u8d5b\u8f66,com.a,https://h/a.apk,7,https://h/p.png,1280x720,apk,-]"},
        {"wrong-typed members count as absent", AddOns, 0, false,
         R"({"result":[{"gameid":42,"app_package_name":null,"gamename":"G"},7,"x",{"app_download_url":"d"}]})",
         L"[app,,d,,,,apk,-]"},
        {"result that is no array", AddOns, 0, false, R"({"result":{"gameid":"1"}})", L""},
        {"root 1 leaves the flag unset", Presentation, 0, false, R"({"root":1})",
         L"||||||||ad|full|store|unset"},
        {"root true", Presentation, 0, false, R"({"root":true})", L"||||||||ad|full|store|root"},
        {"root false", Presentation, 0, false, R"({"root":false})", L"||||||||ad|full|store|noroot"},
        {"every member", Presentation, 0, false,
         R"({"launch_h":"h","launch_V":"v","title":"t","runapp":"r","qqlink":"q","shortcutname":"n",)"
         R"("shortcuturl":"i","heapsize":"512","ad":0,"cleanmodel":3,"runappstore":0})",
         L"h|v|t|r|q|n|i|512|noad|clean|nostore|unset"},
        {"flags need integers, texts need strings", Presentation, 0, false,
         R"({"launch_h":1,"title":["t"],"ad":"0","cleanmodel":true,"runappstore":0.0,"launch_v":"lower-case v"})",
         L"||||||||ad|full|store|unset"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::wstring actual;
        if (row.reader == Config) {
            // The reader fills two records in one pass, the variant's and the QX5 one. Only the
            // first is compared here; the next test covers the second.
            PlayerConfig config, qx5;
            readPlayerConfig(row.document, row.variant, row.win7, kWin7Address, config, qx5);
            // A step of its own after the read: it copies the download address into an empty spare
            // address and leaves a spare address that was read, such as s9, alone.
            fillSpareUrl(config);
            actual = describe(config);
        } else if (row.reader == Fetch) {
            // A fresh capture for each row, so that an "error 2" from an earlier row cannot
            // satisfy or spoil this one.
            qxtest::LogCapture log;
            actual = describe(fetchFromOverrideFile(row.document, row.variant, log));
            // The error line must appear exactly when the document was no JSON object, which in
            // the Fetch rows is when all four fields stay empty.
            EXPECT_EQ(log.has(L"_threadGetPlayerUrl|error 2"), row.expected == L"|||");
            // The part before the first bar is the version: "4|4.0|u4|s4" gives "4". For a failed
            // document it is empty, and the version line must still be logged.
            EXPECT_TRUE(log.has(L"_threadGetPlayerUrl|version:" + actual.substr(0, actual.find(L'|'))));
        } else if (row.reader == AddOns) {
            std::vector<GameAddOn> addOns;
            // Success means that the document parsed to an object, not that add-ons were found:
            // the row whose "result" is no array also expects true, with an empty list.
            EXPECT_TRUE(readGameAddOns(row.document, addOns));
            actual = describe(addOns);
        } else {
            PresentationSettings settings;
            EXPECT_TRUE(readPresentationSettings(row.document, settings));
            actual = describe(settings);
        }
        EXPECT_EQ(actual, row.expected);
    }
}

// One pair of records goes through three reads in a row, because the point is what a later read
// leaves standing from an earlier one.
TEST(PlayerConfigReader, AFailedDocumentLeavesTheRecordAndQX5EntryAsTheyWere) {
    PlayerConfig config, qx5;
    ASSERT_TRUE(readPlayerConfig(kAllEntries, kVariantQX9, false, kWin7Address, config, qx5));
    const std::wstring before = describe(config), qx5Before = describe(qx5);
    EXPECT_EQ(qx5Before, L"5|5.0|u5|s5") << "ruv5 is kept whatever the variant";
    // An array root is refused even with the Windows 7 flag set. Had this call written the fixed
    // values, the version would now be 0900020302 and the comparison after the next read would
    // fail.
    EXPECT_FALSE(readPlayerConfig("[]", kVariantQX9, true, kWin7Address, config, qx5));
    // This document has only a url for ruv9 and only a ver for ruv5, so a single member of each
    // record may change.
    EXPECT_TRUE(readPlayerConfig(R"({"ruv9":{"url":"new"},"ruv5":{"ver":"55"}})", kVariantQX9, false, kWin7Address,
                                 config, qx5));
    EXPECT_EQ(describe(config), L"0900020400|9.2.4.0|new|s9") << "members missing now keep their earlier values";
    EXPECT_EQ(describe(qx5), L"55|5.0|u5|s5");

    // The list starts with one entry already in it, as after a command line with an add-on, to
    // show that the reader does not clear it.
    std::vector<GameAddOn> addOns(1);
    addOns[0].name = L"from the command line";
    ASSERT_TRUE(readGameAddOns(R"({"result":[{"gameid":"1"}]})", addOns));
    ASSERT_EQ(addOns.size(), 2u);
    EXPECT_EQ(addOns[0].name, L"from the command line") << "entries are appended";
}

// "ver" names the cached installer and the segment-count file in the install folder: only a
// version text is taken, anything else counts as absent.
TEST(PlayerConfigReader, VersionMustBeAVersionText) {
    struct Row {
        // Spelled as it stands inside the JSON text, so a backslash is escaped once for C++ and
        // once for JSON: four in the source are one in the parsed value.
        const char* ver;
        bool taken;
    };
    // The last two rows mark the length limit: 64 characters are taken, 65 are not. The empty text
    // counts as a version text, so it replaces an earlier version instead of leaving it.
    const Row rows[] = {
        {"0900020302", true},
        {"9.2.3.2", true},
        {"5.0-beta_2", true},
        {"", true},
        {"..", false},
        {"..\\\\..\\\\Windows\\\\x", false},
        {"9..2", false},
        {"a/b", false},
        {"a\\\\b", false},
        {"C:x", false},
        {"9.2 ", false},
        {"x.exe::$DATA", false},
        {"9*", false},
        {"\u0661\u0662", false},  // Arabic-Indic digits are no ASCII digits
        {"1234567890123456789012345678901234567890123456789012345678901234", true},
        {"12345678901234567890123456789012345678901234567890123456789012345", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.ver);
        const std::wstring ver = utility::fromUtf8(row.ver);
        EXPECT_EQ(isVersionText(ver), row.taken);
        // Both the variant's entry and the QX5 entry, read where the document is read.
        PlayerConfig config, qx5;
        // A starting value that no row uses keeps two outcomes apart: a refused version leaves
        // "before", while an accepted empty one yields an empty text.
        config.version = qx5.version = L"before";
        // The text is pasted in unescaped, once for ruv9 and once for ruv5, so both paths through
        // the reader get the same value.
        const std::string document = std::string(R"({"ruv9":{"ver":")") + row.ver + R"(","url":"u9"},"ruv5":{"ver":")" +
                                     row.ver + R"("}})";
        ASSERT_TRUE(readPlayerConfig(document, kVariantQX9, false, kWin7Address, config, qx5));
        EXPECT_EQ(config.version, row.taken ? ver : L"before");
        EXPECT_EQ(qx5.version, row.taken ? ver : L"before");
        EXPECT_EQ(config.downloadUrl, L"u9") << "the rest of the entry is still read";
    }
}

// Documents of any shape and size end as "not a document" or as a partial read, never a crash.
TEST(PlayerConfigReader, BadInputNeverCrashesAndChangesNothingUnlessAnObjectParsed) {
    // The brackets are never closed, so this must fail as malformed, and without using up the
    // stack on the way.
    const std::string deepArrays = std::string(1000000, '[');
    std::string deepObject;
    // 200000 nested objects, closed by as many braces below, make a valid document. A parser or a
    // clean-up that called itself once per level would need 200000 frames for it.
    for (int i = 0; i < 200000; ++i) deepObject += "{\"a\":";
    deepObject += "1" + std::string(200000, '}');
    const std::string entry = R"("ruv9":{"url":"u9"})";
    // Blanks after the root are legal JSON, so a document with this padding can be refused only
    // for its size.
    const std::string padding(kMaxDocumentBytes, ' ');
    struct Row {
        const char* what;
        std::string document;
        // The expected result of all three readers, which share the rule that the root must be an
        // object.
        bool parses;
        std::wstring url;  // of variant 9 after the read
    };
    // The huge text leaves 64 bytes for the rest of its document, which takes 28, so it ends 36
    // bytes below the limit. The escaped zero needs the expected text built with its length of 3,
    // as a plain literal would stop after "a". Three bytes that are no UTF-8 come back as three
    // replacement characters.
    const Row rows[] = {
        {"empty", "", false, L""},
        {"malformed", R"({"ruv9":{"url":"u9",}})", false, L""},
        {"truncated", std::string(kAllEntries).substr(0, 100), false, L""},
        {"unterminated string", R"({"ruv9":{"url":"u9)", false, L""},
        {"a million open arrays", deepArrays, false, L""},
        {"deep nesting closed properly", deepObject, true, L""},
        {"deep nesting beside the entry", "{" + entry + ",\"x\":" + deepObject + "}", true, L"u9"},
        {"scalar root", "\"ruv9\"", false, L""},
        {"number root", "17", false, L""},
        {"null root", "null", false, L""},
        {"trailing garbage", "{" + entry + "} x", false, L""},
        {"bytes that are no UTF-8", "{\"ruv9\":{\"url\":\"\xff\xfe\x80\"}}", true, L"\ufffd\ufffd\ufffd"},
        {"escaped zero inside a text", R"({"ruv9":{"url":"a\u0000b"}})", true, std::wstring(L"a\0b", 3)},
        {"a huge text member within the limit", "{\"x\":\"" + std::string(kMaxDocumentBytes - 64, 'x') + "\"," + entry + "}",
         true, L"u9"},
        {"beyond the limit even when valid", "{" + entry + "}" + padding, false, L""},
        {"many members", "{" + [] {
             std::string members;
             for (int i = 0; i < 100000; ++i) members += "\"m" + std::to_string(i) + "\":[1,{}],";
             return members;
         }() + entry + "}",
         true, L"u9"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        PlayerConfig config, qx5;
        // No row has a "ver" member, so this value must survive successful and failed reads alike.
        config.version = L"kept";
        EXPECT_EQ(readPlayerConfig(row.document, kVariantQX9, false, kWin7Address, config, qx5), row.parses);
        EXPECT_EQ(config.version, L"kept");
        EXPECT_EQ(config.downloadUrl, row.url);
        PresentationSettings settings;
        settings.title = L"kept";
        EXPECT_EQ(readPresentationSettings(row.document, settings), row.parses);
        EXPECT_EQ(settings.title, L"kept");
        std::vector<GameAddOn> addOns;
        EXPECT_EQ(readGameAddOns(row.document, addOns), row.parses);
        // No row has a "result" member, so the list stays empty even where the document parses.
        EXPECT_TRUE(addOns.empty());
    }
}

// The address is chosen in the order spare, download, fallback, and without an openid it is
// returned unchanged.
TEST(PlayerConfigReader, BrowserDownloadAddress) {
    const std::wstring fallback = L"https://res.test/download/release/qxinst9.0.exe";
    struct Row {
        std::wstring spare, url, openId, expected;
    };
    const Row rows[] = {
        {L"https://h/d/qxinst9.0.exe", L"https://u/x.exe", L"123456", L"https://h/d/qxinst9.0.exe?n=qxinst9.0_qx_123456_qx.exe"},
        {L"https://h/d/qx_inst.exe?ch=7", L"", L"123456", L"https://h/d/qx_inst.exe?ch=7&n=qx-inst_qx_123456_qx.exe"},
        {L"", L"https://u/x.exe?a=1?b", L"", L"https://u/x.exe?a=1?b"},
        {L"", L"", L"", fallback},
        {L"", L"", L"77", fallback + L"?n=qxinst9.0_qx_77_qx.exe"},
        {L"", L"https://u/a_b_c", L"9", L"https://u/a_b_c?n=a-b-c_qx_9_qx.exe"},
        {L"noslash.exe.exe", L"", L"9", L"noslash.exe.exe?n=noslash_qx_9_qx.exe"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(browserDownloadAddress(row.spare, row.url, fallback, row.openId), row.expected) << row.expected;
    }

    qxtest::ScopedEnvironment service(kServiceOverrideVariable, L"https://127.0.0.1:9443");
    // This model has no configuration, so both addresses are empty and the fallback is taken,
    // built on the service base set just above.
    WJDownloaderModel model;
    model.openId = L"999";
    EXPECT_EQ(model.getBrowserDownloadUrl(), L"https://127.0.0.1:9443/download/release/qxinst9.0.exe?n=qxinst9.0_qx_999_qx.exe");
}

TEST(PlayerConfigFetch, RunsOnlyWhileNoDownloadAddressIsKnown) {
    qxtest::LogCapture log;
    WJDownloaderModel model;
    PlayerConfig known;
    // A download address alone is enough to hold the fetch back; the other fields stay empty.
    known.downloadUrl = L"https://h/known.exe";
    model.setPlayerConfig(known);
    model.setConfigOverrideFile(L"C:\\no such folder\\tolmiraex");
    model.getPlayerUrl();
    // Must also return when getPlayerUrl started nothing.
    model.waitForPlayerUrl();
    EXPECT_FALSE(log.has(L"start get config"));
    EXPECT_EQ(model.getPlayerConfig().spareUrl, L"") << "nothing ran, so nothing was filled in";
}

class PlayerConfigService : public qxtest::ServiceTest {};

// The real fetch from the stand-in service. Over HTTPS WinINet refuses the test certificate (its
// root is not trusted here), so the document must come through libcurl; over HTTP WinINet has it.
TEST_F(PlayerConfigService, FetchesTheDocumentAndFailsOverFromWinInetToLibcurl) {
    struct Row {
        const char* what;
        std::string base;
        int variant;
        std::wstring expected;
        // Whether the document is expected through libcurl after WinINet failed.
        bool failover;
    };
    // The service's document is expected to name one form of its address as url and the other as
    // url_spare, so a mix-up of the two fields would show.
    const std::wstring https = utility::fromUtf8(service().httpsAddressUrl("/download/release/qxinst"));
    const std::wstring named = utility::fromUtf8(service().httpsUrl("/download/release/qxinst"));
    const Row rows[] = {
        {"WinINet over HTTP", service().httpUrl(""), kVariantQX4,
         L"0400000000|4.0.0.0|" + https + L"4.0.exe|" + named + L"4.0.exe", false},
        {"libcurl after WinINet refused the certificate", service().httpsAddressUrl(""), kVariantQX5,
         L"0500000000|5.0.0.0|" + https + L"5.0.exe|" + named + L"5.0.exe", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Set before the model is used and restored at the end of each pass, so every row fetches
        // from its own base.
        qxtest::ScopedEnvironment base(kServiceOverrideVariable, utility::fromUtf8(row.base).c_str());
        qxtest::LogCapture log;
        ProductProfile::instance().setVariant(row.variant);
        WJDownloaderModel model;
        model.setConfigOverrideFile(L"C:\no such folder\tolmiraex");
        model.getPlayerUrl();
        model.waitForPlayerUrl();
        ProductProfile::instance().setVariant(kVariantQX9);
        EXPECT_EQ(describe(model.getPlayerConfig()), row.expected);
        // "error 1" marks the failed WinINet request and the downloadMemory line the libcurl one.
        // Both must appear in the failover row and neither in the other, which shows which client
        // delivered the document.
        EXPECT_EQ(log.has(L"WJDownloaderModel::_threadGetPlayerUrl|error 1"), row.failover);
        EXPECT_EQ(log.has(L"QXCurlDownloader::downloadMemory|"), row.failover);
        EXPECT_FALSE(log.has(L"read tolmiraex from cache"));
        // A document that arrived but did not parse would be logged as "error 2".
        EXPECT_FALSE(log.has(L"error 2"));
        EXPECT_TRUE(log.has(L"WJDownloaderModel::_threadGetPlayerUrl|get config end"));
    }
}

}  // namespace
