// Launch parameters from the executable's name and the command line, as tables of cases.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/LaunchParams.h"

namespace {

// Checks how start parameters are read from the program's own file name and from its command line.
// A path goes through exeFileNameFromPath, splitExeFileName and decideLaunchParams, each working
// on the result before it, and the last also takes the current variant as a fallback. The command
// line needs only parseLaunchCommandLine, whose whole map is compared.
struct NameCase {
    const wchar_t* path;
    int variant;
    const wchar_t* package;
    const wchar_t* openId;
    const wchar_t* gameId;
    const wchar_t* mode;
};

TEST(LaunchParams, ExecutableNameGivesVariantAndParameters) {
    // Underscores separate the pieces. The first row has six: keyword, package, 1234567, 89, 1 and
    // a closing piece. The second row lacks the closing piece, so its 1 is not taken as the mode.
    // Where the variant is 3 and no usable id is found, 999 is expected; under other variants the
    // id stays empty.
    const NameCase cases[] = {
        {L"C:\\d\\qxplayer9_com.example.racing_1234567_89_1_a.exe", 3, L"com.example.racing", L"1234567", L"89", L"1"},
        {L"C:\\d\\qxplayer9_com.example.racing_1234567_89_1.exe", 3, L"com.example.racing", L"1234567", L"89", L""},
        {L"C:\\d\\QXPlayer5(64)_com.example.app_abc_7.exe", 5, L"com.example.app", L"", L"", L""},
        {L"C:\\d\\qxplayer4_com.x_12_a.exe", 1, L"com.x", L"", L"", L""},
        {L"C:\\d\\qxplayer9_com.x_12_a.exe", 3, L"com.x", L"999", L"", L""},
        {L"C:\\d\\qxinst9.exe", 3, L"", L"999", L"", L""},
        {L"C:\\d\\qxplayer9_ab_1234_a.exe", 3, L"", L"1234", L"", L""},
        // three pieces carry nothing
        {L"C:\\d\\qxplayer4_com.example.app_123456.exe", 3, L"", L"999", L"", L""},
        {L"C:\\d\\QXPLAYER64_com.example.app_123456_a.exe", 2, L"com.example.app", L"123456", L"", L""},
        {L"C:\\d\\qxplayer7_com.example.app_123456_5_a.exe", 3, L"com.example.app", L"123456", L"5", L""},
        {L"C:\\d\\qxplayer4_com.example.app_007_a.exe", 1, L"com.example.app", L"007", L"", L""},
        {L"C:\\d\\qxplayer4_com.example.app_123_4_01_a.exe", 1, L"com.example.app", L"123", L"4", L""},
        {L"C:\\d\\qxplayer4_com.example.app_123_4_3_a.exe", 1, L"com.example.app", L"123", L"4", L""},
        {L"C:\\d\\qxplayer3_com.example.app_123_4_2_x_y_z.exe", 0, L"com.example.app", L"123", L"4", L"2"},
        // pieces are trimmed of spaces, empty pieces still count
        {L"C:\\d\\ qxplayer5 _ com.a.b _ 4321 __x.exe", 4, L"com.a.b", L"4321", L"", L""},
        {L"C:\\d\\qxplayer4____.exe", 1, L"", L"", L"", L""},
        {L"C:\\d\\qxplayer4_com.a_12a_9_1_t (1).exe", 1, L"com.a", L"", L"9", L"1"},
        // slashes, no folder at all, no extension
        {L"D:/dl/qxplayer64_comapp_5555_x", 2, L"comapp", L"5555", L"", L""},
        {L"D:/dl/qxplayer64_com.a.b_5555_x", 3, L"", L"999", L"", L""},
        {L"qxplayer4_com.a.b_5555_x.exe", 3, L"", L"999", L"", L""},
        {L"", 3, L"", L"999", L"", L""},
        // a package that could add arguments to the emulator's command line counts as absent
        {L"C:\\d\\qxplayer9_com.x -evil_1234567_a.exe", 3, L"", L"1234567", L"", L""},
        {L"C:\\d\\qxplayer9_com.x&calc_1234567_a.exe", 3, L"", L"1234567", L"", L""},
        {L"C:\\d\\qxplayer9_com.x%TEMP%_1234567_a.exe", 3, L"", L"1234567", L"", L""},
    };
    for (const auto& c : cases) {
        // A failed check does not end the loop, so the trace names the row. Narrowing character by
        // character works because the paths are ASCII.
        SCOPED_TRACE(testing::Message() << std::string(c.path, c.path + wcslen(c.path)));
        // The 3 is the current variant, expected back when the name has too few pieces, as with
        // qxinst9.
        LaunchParams p = decideLaunchParams(splitExeFileName(exeFileNameFromPath(c.path)), 3);
        EXPECT_EQ(p.variant, c.variant);
        EXPECT_EQ(p.package, c.package);
        EXPECT_EQ(p.openId, c.openId);
        EXPECT_EQ(p.gameId, c.gameId);
        EXPECT_EQ(p.launchMode, c.mode);
    }
}

TEST(LaunchParams, NameKeepsTextUpToTheLastFullStop) {
    EXPECT_EQ(exeFileNameFromPath(L"C:\\x\\qxplayer9_a.b.c_123_x.exe"), L"qxplayer9_a.b.c_123_x");
    // Without an extension the last full stop lies inside the package, so everything after it is
    // lost, the id included.
    EXPECT_EQ(exeFileNameFromPath(L"C:\\x\\qxplayer9_com.app_123_x"), L"qxplayer9_com");
    EXPECT_EQ(exeFileNameFromPath(L"C:\\x\\"), L"");
    // 5000 underscores make 5001 empty pieces; even such a name must split and count as present.
    std::wstring longName(5000, L'_');
    EXPECT_EQ(splitExeFileName(longName).present, true);
}

TEST(LaunchParams, TheVariantFromTheNameBeatsTheCurrentOneOnlyWhenItIsAKeyword) {
    EXPECT_EQ(decideLaunchParams(splitExeFileName(L"nokeyword_com.a.b_1234_x"), 4).variant, 4);
    EXPECT_EQ(decideLaunchParams(splitExeFileName(L"nokeyword_com.a.b_12_x"), 4).openId, L"");
    // The keyword replaces the current 4 with variant 3, so the too short 12 gives way to 999;
    // under variant 4 above it leaves the id empty.
    EXPECT_EQ(decideLaunchParams(splitExeFileName(L"qxplayer9_com.a.b_12_x"), 4).openId, L"999");
}

TEST(LaunchParams, CommandLineKeysAndValues) {
    using Map = std::map<std::wstring, std::wstring>;
    struct Case {
        const wchar_t* line;
        Map expected;
    };
    // Keys are lowercased and both sides trimmed, while values keep their case. Only the first
    // equals sign splits a piece. In a=1|a=2|=3|novalue|b= the later a wins, the pieces without a
    // key or an equals sign vanish, and b stays with an empty value.
    const Case cases[] = {
        {L"name=Racing|package=com.example.racing|apkurl=https://127.0.0.1/a.apk",
         {{L"name", L"Racing"}, {L"package", L"com.example.racing"}, {L"apkurl", L"https://127.0.0.1/a.apk"}}},
        {L"\"name=Racing|package=com.example.racing|apkurl=https://127.0.0.1/a.apk\"",
         {{L"name", L"Racing"}, {L"package", L"com.example.racing"}, {L"apkurl", L"https://127.0.0.1/a.apk"}}},
        {L"\"name=Racing|package=p\"", {{L"name", L"Racing"}, {L"package", L"p"}}},
        {L" ApkUrl = Http://X/Y.apk | NAME=Big Game ", {{L"apkurl", L"Http://X/Y.apk"}, {L"name", L"Big Game"}}},
        {L"apkurl=a=b", {{L"apkurl", L"a=b"}}},
        {L"a=1|a=2|=3|novalue|b=", {{L"a", L"2"}, {L"b", L""}}},
        // Five characters: the quote stays and becomes part of the key.
        {L"\"a=bc", {{L"\"a", L"bc"}}},
        {L"\"a=b\"", {{L"\"a", L"b\""}}},
        // Six: the enclosing quotes go.
        {L"\"a=bc\"", {{L"a", L"bc"}}},
        {L"\"", {}},
        {L"", {}},
        {L"|||", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.line, c.line + wcslen(c.line)));
        EXPECT_EQ(parseLaunchCommandLine(c.line), c.expected);
    }
    EXPECT_TRUE(parseLaunchCommandLine(nullptr).empty());
}

}  // namespace
