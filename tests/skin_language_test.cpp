// The language table, string bundles, colour table, interface scale and the pure parts of the toolkit.
#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "app/ProductProfile.h"
#include "support/log_capture.h"
#include "support/skin_support.h"
#include "support/test_support.h"
#include "ui/ColorTable.h"
#include "ui/InterfaceScale.h"
#include "ui/LanguageTable.h"
#include "ui/RichText.h"
#include "ui/SkinArchive.h"
#include "ui/StringBundle.h"
#include "ui/Toolkit.h"
#include "ui/WJImageControl.h"
#include "ui/Xml.h"
#include "utility/ustring.h"

namespace {

using Texts = std::map<std::wstring, std::wstring>;

// The first two cells describe the row and the language columns follow, so zh_CN is the fifth cell
// and en_US, the fallback, the third.
const std::string kHeader = "Code\tlanguage_code\ten_US\tzh_TW\tzh_CN\r\n";
// This row has to come second, with language_name as its id. It is not stored as a text, which is
// why no expected map below contains it.
const std::string kNames = u8"Language\tlanguage_name\tEnglish\t繁體中文\t简体中文\r\n";

// Each case adds rows to a valid header and names the exact map that must result, so an unwanted
// extra entry fails as surely as a missing one.
TEST(SkinLanguage, TableParsingFollowsItsRules) {
    struct Case {
        const char* what;
        std::string bytes;
        const wchar_t* language;
        bool accepted;
        Texts expected;
    };
    // One unit over the limit, the shortest cell that must be emptied.
    const std::string longCell(ui::kMaxLanguageCell + 1, 'x');
    // With zh_CN the fifth cell is taken. "Label, gaps, empty, empty, c" therefore gives c, while
    // "Label, short, only" has three cells and is dropped. An overlong cell keeps its id with an
    // empty text. Rows may end in CR LF, in LF alone or with the data.
    const Case cases[] = {
        {"current language column", kHeader + kNames + u8"Label\tprompt\tNotice\t提示T\t提示\r\n", L"zh_CN", true,
         {{L"prompt", L"提示"}}},
        {"unknown language takes the first language", kHeader + kNames + u8"Label\tprompt\tNotice\tT\t提示\r\n",
         L"xx_XX", true, {{L"prompt", L"Notice"}}},
        {"second row must be language_name", kHeader + "Language\tname\ta\tb\tc\r\nLabel\tprompt\ta\tb\tc\r\n",
         L"zh_CN", false, {}},
        {"header needs two cells", "Code\r\n" + kNames + "Label\tprompt\ta\tb\tc\r\n", L"zh_CN", false, {}},
        {"ids are letters, digits and underscores",
         kHeader + kNames + "Menu\t0.5_time_accelerated\ta\tb\tc\r\nLabel\tbad-id\ta\tb\tc\r\nLabel\tok_1\ta\tb\tc\r\n",
         L"zh_CN", true, {{L"ok_1", L"c"}}},
        {"a row without the column is skipped", kHeader + kNames + "Label\tshort\tonly\r\nLabel\tfull\ta\tb\tc\r\n",
         L"zh_CN", true, {{L"full", L"c"}}},
        {"empty cells between tabs count", kHeader + kNames + "Label\tgaps\t\t\tc\r\n", L"zh_CN", true,
         {{L"gaps", L"c"}}},
        {"a later row replaces an earlier one", kHeader + kNames + "Label\tdup\ta\tb\tfirst\nLabel\tdup\ta\tb\tsecond",
         L"zh_CN", true, {{L"dup", L"second"}}},
        {"a cell over 512 units reads empty", kHeader + kNames + "Label\tlong\ta\tb\t" + longCell + "\r\n", L"zh_CN",
         true, {{L"long", L""}}},
        {"tabs and line ends at a line start are skipped", kHeader + kNames + "\r\n\r\n\t\tLabel\tlead\ta\tb\tc\r\n",
         L"zh_CN", true, {{L"lead", L"c"}}},
    };
    for (const Case& c : cases) {
        // The map is new for each case, and a refused table must leave it empty.
        Texts texts;
        EXPECT_EQ(ui::parseLanguageTable(c.bytes, c.language, texts), c.accepted) << c.what;
        EXPECT_EQ(texts, c.expected) << c.what;
    }
}

// A table file in the local folder wins over the one in the archive. When it is missing, empty or
// too large, the load still succeeds with the archive's text.
TEST(SkinLanguage, LocalTableOverridesTheArchiveUpTo4MiB) {
    ASSERT_TRUE(qxtest::openProductSkin());
    const std::string local = kHeader + kNames + "Label\tprompt\ta\tb\tLOCAL\r\n";
    // Fills up with line feeds, which the parser skips at a line start, so the table's content
    // stays the same and only its size varies.
    auto padded = [&](size_t size) { return local + std::string(size - local.size(), '\n'); };
    struct Case {
        const char* what;
        bool writeFile;
        std::string bytes;
        const wchar_t* expected;
    };
    // The limit is inclusive: 4194304 bytes are accepted and 4194305 are not.
    const Case cases[] = {
        {"small local table", true, local, L"LOCAL"},
        {"exactly 4 MiB", true, padded(4u * 1024 * 1024), L"LOCAL"},
        {"one byte over 4 MiB", true, padded(4u * 1024 * 1024 + 1), L"提示"},
        {"empty local file", true, std::string(), L"提示"},
        {"no local file", false, std::string(), L"提示"},
    };
    for (const Case& c : cases) {
        // A new folder for each case keeps the table of an earlier case from being found in the
        // case without a file.
        qxtest::TempDir dir;
        if (c.writeFile) {
            ASSERT_TRUE(qxtest::writeFile(dir.file(L"multi_language.tsv"), c.bytes));
        }
        ui::TextMap map;
        // The language is set before loading, because parsing keeps the texts of one column only.
        map.setLanguage(L"zh_CN", L"zh_CN");
        EXPECT_TRUE(map.load(dir.path() + L"\\", &ui::Toolkit::archive(), L"multi_language.tsv")) << c.what;
        std::wstring text;
        EXPECT_TRUE(map.find(L"prompt", text)) << c.what;
        EXPECT_EQ(text, c.expected) << c.what;
    }
}

// Reads the shared map as openProductSkin leaves it and compares the Chinese texts word for word.
TEST(SkinLanguage, ArchiveTableHasTheIdsTheWindowsUse) {
    ASSERT_TRUE(qxtest::openProductSkin());
    const std::map<std::wstring, std::wstring> expected = {
        {L"prompt", L"提示"},
        {L"confirm", L"确定"},
        {L"view_help", L"查看帮助"},
        {L"exist_wait", L"正在退出模拟器 ..."},
        {L"install_mainframe_running_notice", L"检测到模拟器正在运行，继续安装将会退出"},
        {L"install_confirm_protocol_header", L"已阅读并同意"},
        {L"install_user_defined_installation", L"自定义选项"},
        {L"install_browse", L"浏览"},
        {L"install_onekey_install", L"一键安装"},
        {L"wait_check_install_environ", L"正在准备安装环境 ..."},
        {L"install_run_player", L"立即体验"},
        {L"minimize_tip", L"最小化"},
        {L"close_tip", L"关闭"},
        {L"no_more_prompt_option", L"不再提示"},
    };
    for (const auto& entry : expected) {
        std::wstring text;
        EXPECT_TRUE(ui::TextMap::instance().find(entry.first, text)) << utility::toUtf8(entry.first);
        EXPECT_EQ(text, entry.second) << utility::toUtf8(entry.first);
    }
    // For these two ids only the presence of a text is required, not its wording.
    for (const wchar_t* id : {L"install_error_path_notice", L"download_close"}) {
        std::wstring text;
        EXPECT_TRUE(ui::TextMap::instance().find(id, text) && !text.empty()) << utility::toUtf8(id);
    }
    // Bundle-only ids and the dotted row are not in the map; the fallback shows an id as itself.
    std::wstring text;
    // find is used on the shared map because it reports a missing id without adding it.
    EXPECT_FALSE(ui::TextMap::instance().find(L"MsgBox_error", text));
    EXPECT_FALSE(ui::TextMap::instance().find(L"0.5_time_accelerated", text));
    // A separate map that has loaded nothing. text() returns the id itself and also stores it, so
    // the find that follows succeeds; the order of the two checks matters.
    ui::TextMap map;
    EXPECT_EQ(map.text(L"MsgBox_error"), L"MsgBox_error");
    EXPECT_TRUE(map.find(L"MsgBox_error", text));
}

// Follows the path from a product language code to its bundle file, through the archive and into
// parsed strings.
TEST(SkinLanguage, ProfileNamesBundlesThatLoad) {
    ASSERT_TRUE(qxtest::openProductSkin());
    struct Case {
        const wchar_t* code;
        const wchar_t* file;
        const wchar_t* acceptText;
    };
    // German and Turkish are both sent to the English bundle, while Traditional Chinese has its
    // own.
    const Case cases[] = {
        {L"cn", L"language\\downloader_cn.xml", L"必须接受协议才能安装！"},
        {L"tw", L"language\\downloader_tw.xml", L"必須接受協議才能安裝！"},
        {L"de", L"language\\downloader_en.xml", L"You must accept the licence to install."},
        {L"tr", L"language\\downloader_en.xml", L"You must accept the licence to install."},
    };
    for (const Case& c : cases) {
        ProductProfile profile;
        profile.setLanguage(c.code);
        EXPECT_EQ(profile.getLanguageFile(), c.file);
        std::string bytes;
        ASSERT_TRUE(ui::Toolkit::archive().read(profile.getLanguageFile(), bytes)) << utility::toUtf8(c.file);
        ui::StringMap strings;
        EXPECT_TRUE(ui::loadLanguage(utility::fromUtf8(bytes), strings));
        EXPECT_EQ(strings[L"MsgBox_accept_protocol"], c.acceptText);
        // Four strings in each bundle, so a bundle that gains or loses one needs this number
        // changed.
        EXPECT_EQ(strings.size(), 4u);
    }
    // Bundles exist for every code, although "de" and "tr" are never chosen.
    for (const wchar_t* code : {L"ar", L"cn", L"de", L"en", L"es", L"fa", L"fr", L"id", L"jp", L"kr", L"pt", L"ru",
                                L"th", L"tr", L"tw", L"vn"}) {
        // Asked for with forward slashes although the profile names its files with backslashes;
        // the archive treats both alike.
        EXPECT_TRUE(ui::Toolkit::archive().contains(std::wstring(L"language/downloader_") + code + L".xml"));
    }
}

// The log capture is created before the first call, since both the success and the failure message
// are checked.
TEST(SkinLanguage, BundleParsingKeepsOnlyCompleteStrings) {
    qxtest::LogCapture log;
    ui::StringMap strings;
    // The leading byte order mark is skipped and the entity becomes "&". An empty id, an empty
    // text and an element other than String each drop their entry, so only "a" remains.
    EXPECT_TRUE(ui::loadLanguage(L"\xFEFF<?xml version=\"1.0\"?><StringBundle ver=\"100\"><String id=\"a\">x &amp; y</String>"
                                 L"<String id=\"\">no id</String><String id=\"b\"></String><Other id=\"c\">z</Other>"
                                 L"</StringBundle>",
                                 strings));
    EXPECT_EQ(strings, (ui::StringMap{{L"a", L"x & y"}}));
    EXPECT_TRUE(log.has(L"load language length"));
    EXPECT_FALSE(ui::loadLanguage(L"not xml", strings));
    // The logged length counts characters of the input: "not xml" has 7.
    EXPECT_TRUE(log.has(L"language load from string error. length:7"));
}

// Takes one table through three states: as constructed, after a failed load and after a successful
// one.
TEST(SkinLanguage, ColorsIniRebuildsTheTableWithDefaults) {
    ui::ColorTable table;
    DWORD color = 0;
    EXPECT_TRUE(table.color(0, color));
    EXPECT_EQ(color, 0xFF1F1F29u);
    EXPECT_EQ(table.size(), 7u);
    qxtest::TempDir dir;
    // The file does not exist yet. The failed load must leave the seven built-in colours alone, as
    // entry 3 shows.
    EXPECT_FALSE(table.loadIni(dir.file(L"colors.ini")));
    EXPECT_TRUE(table.color(3, color));
    EXPECT_EQ(color, 0xFF36363Du);

    ASSERT_TRUE(qxtest::writeFile(dir.file(L"colors.ini"),
                                  "[setting]\r\nmainToolbar=FF010203\r\nmainContent=\r\ntoolbar=nonsense\r\n"
                                  "setupBottomBar=#80112233\r\n"));
    EXPECT_TRUE(table.loadIni(dir.file(L"colors.ini")));
    // The whole table is rebuilt, not patched: entry 3 is absent from the file, yet changes from
    // 0xFF36363D to 0xFF23232C. Absent, empty and unreadable values take the loader's own
    // defaults, and a leading "#" is optional.
    const DWORD expected[] = {0xFF010203, 0xFF20203A, 0xFF1F1F39, 0xFF23232C, 0xFF17171F, 0xFF20203A, 0x80112233};
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_TRUE(table.color(i, color));
        EXPECT_EQ(color, expected[i]) << i;
    }
    // Seven entries end at index 6, so 7 is the first index that must be refused.
    EXPECT_FALSE(table.color(7, color));
}

// Height sets the ceiling: 1.0 below 1080, 1.5 from 1080 and 2.0 from 1440. The DPI then decides
// whether to enlarge at all, so 2160 at 96 DPI stays at 1.0, while 1080 at 120 DPI already gets
// 1.5.
TEST(SkinLanguage, InterfaceScaleRule) {
    struct Case {
        int height;
        unsigned dpi;  // 0: the DPI cannot be read
        float scale;
        int offset;
        bool dpiRead;
    };
    const Case cases[] = {
        {1079, 192, 1.0f, 0, false}, {1080, 144, 1.5f, 3, true}, {1080, 120, 1.5f, 3, true},
        {1200, 192, 1.5f, 3, true},  {1440, 192, 2.0f, 6, true}, {1080, 0, 1.0f, 0, true},
        {2160, 96, 1.0f, 0, true},   {1439, 240, 1.5f, 3, true}, {2160, 145, 2.0f, 6, true},
    };
    for (const Case& c : cases) {
        bool read = false;
        // The DPI is passed as a callback so that it is fetched only when needed. The flag records
        // the call, and at a height of 1079 it must stay false.
        ui::InterfaceScale scale = ui::chooseInterfaceScale(c.height, [&] {
            read = true;
            return c.dpi;
        });
        // Exact comparison works here because 1.0, 1.5 and 2.0 have exact float forms.
        EXPECT_EQ(scale.scale, c.scale) << c.height << " " << c.dpi;
        EXPECT_EQ(scale.fontOffset, c.offset) << c.height << " " << c.dpi;
        EXPECT_EQ(scale.scaling(), c.scale > 1.0f);
        EXPECT_EQ(read, c.dpiRead) << c.height;
    }
}

// Splits marked-up text into runs of one style. A colour written as b8b8ba becomes 0xFFB8B8BA,
// with full opacity added and "#" optional.
TEST(SkinLanguage, MarkupRuns) {
    const DWORD base = 0xFFFFFFFF;
    struct Run {
        std::wstring text;
        DWORD color;
        bool bold;
        bool lineBreak;
    };
    struct Case {
        const wchar_t* text;
        std::vector<Run> runs;
    };
    // A line break is a run of its own with no text. Unknown tags and unreadable colours stay in
    // the text as written, so "a<x>b<c zz>c" is a single run.
    const Case cases[] = {
        {L"plain", {{L"plain", base, false, false}}},
        {L"12M<c b8b8ba> / 450M</c>", {{L"12M", base, false, false}, {L" / 450M", 0xFFB8B8BA, false, false}}},
        {L"检测到未开启VT<n>推荐使用<b>青槐 5</b>，无需开启VT",
         {{L"检测到未开启VT", base, false, false},
          {L"", 0, false, true},
          {L"推荐使用", base, false, false},
          {L"青槐 5", base, true, false},
          {L"，无需开启VT", base, false, false}}},
        // The space box closes its colour with a bare "<c>".
        {L"或者 <c #6666FF>下载云游戏版本<c>", {{L"或者 ", base, false, false}, {L"下载云游戏版本", 0xFF6666FF, false, false}}},
        {L"a<x>b<c zz>c", {{L"a<x>b<c zz>c", base, false, false}}},
    };
    for (const Case& c : cases) {
        std::vector<ui::TextRun> runs = ui::parseMarkup(c.text, base);
        // The counts must match before the loop, which uses one index for both lists.
        ASSERT_EQ(runs.size(), c.runs.size()) << utility::toUtf8(c.text);
        for (size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].text, c.runs[i].text) << utility::toUtf8(c.text) << " " << i;
            EXPECT_EQ(runs[i].lineBreak, c.runs[i].lineBreak) << i;
            // For a line break the colour and weight carry no meaning, so the expected values in
            // its row are not compared.
            if (!runs[i].lineBreak) {
                EXPECT_EQ(runs[i].color, c.runs[i].color) << i;
                EXPECT_EQ(runs[i].bold, c.runs[i].bold) << i;
            }
        }
    }
}

// Refused inputs include a mismatched end tag, an unquoted attribute value, a second root, an
// unknown entity, a cut-off tag and empty text.
TEST(SkinLanguage, XmlReader) {
    struct Case {
        const wchar_t* text;
        bool ok;
    };
    const Case cases[] = {
        {L"<a/>", true},
        {L"<?xml version=\"1.0\"?>\r\n<!-- c --><a x='1' y=\"&lt;&#65;&#x42;\"><b>t<![CDATA[<raw>]]></b></a>\n", true},
        {L"<a><b></a>", false},
        {L"<a x=1/>", false},
        {L"<a/><b/>", false},
        {L"<a>&bogus;</a>", false},
        {L"<a", false},
        {L"", false},
    };
    for (const Case& c : cases) {
        ui::XmlNode root;
        EXPECT_EQ(ui::parseXml(c.text, root), c.ok) << utility::toUtf8(c.text);
    }
    ui::XmlNode root;
    // Parses the second row again to look at its content, so that row must keep its place in the
    // table.
    ASSERT_TRUE(ui::parseXml(cases[1].text, root));
    // The three escapes decode to "<", decimal 65 as "A" and hexadecimal 42 as "B".
    EXPECT_EQ(root.attributeOr(L"y", L""), L"<AB");
    ASSERT_EQ(root.children.size(), 1u);
    // The CDATA content joins the text before it and is not parsed, so "<raw>" does not become a
    // child element.
    EXPECT_EQ(root.children[0].text, L"t<raw>");
}

// The crop is the part of the picture that fills the control without distortion. Only height is
// cut, evenly from top and bottom.
TEST(SkinLanguage, ImageControlCropsToItsAspectRatio) {
    struct Case {
        int pictureWidth, pictureHeight, controlWidth, controlHeight;
        RECT crop;
    };
    // For 640x400 in a 320x100 control the full width needs 640 * 100 / 320 = 200 rows, which
    // leaves 100 to cut above and below: 100 to 300. A picture proportionally wider than the
    // control, like 200x100 in a square, is kept whole.
    const Case cases[] = {
        {100, 300, 96, 96, {0, 100, 100, 200}},
        {200, 100, 96, 96, {0, 0, 200, 100}},
        {96, 96, 96, 96, {0, 0, 96, 96}},
        {640, 400, 320, 100, {0, 100, 640, 300}},
    };
    for (const Case& c : cases) {
        RECT crop = ui::cropForControl(c.pictureWidth, c.pictureHeight, c.controlWidth, c.controlHeight);
        EXPECT_TRUE(::EqualRect(&crop, &c.crop)) << c.pictureWidth << "x" << c.pictureHeight << ": " << crop.left
                                                 << "," << crop.top << "," << crop.right << "," << crop.bottom;
    }
}

}  // namespace
