// Shared string functions as tables of cases.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "utility/ustring.h"

namespace {

using Pieces = std::vector<std::wstring>;

// Runs the shared string helpers over small inputs and compares each result with an exact expected
// value. The tests share no state, so their order does not matter. Where a table is used, a loop
// feeds its rows to one helper, or to an encoder and its decoder. The rows fix the edge behaviour
// that callers see, above all for empty input and separators.
TEST(StringFunctions, SplitKeepsEmptyPiecesAndTrimsSpaces) {
    struct Case {
        const wchar_t* text;
        const wchar_t* separator;
        Pieces expected;
    };
    // Each separator closes a piece, so the three in a__b_ give four pieces, two of them empty,
    // while an empty text or separator gives none at all. Trimming takes spaces but leaves tabs.
    const Case cases[] = {
        {L"a__b_", L"_", {L"a", L"", L"b", L""}},
        {L" a | b ", L"|", {L"a", L"b"}},
        {L"abc", L"_", {L"abc"}},
        {L"_", L"_", {L"", L""}},
        {L"a<>b<>", L"<>", {L"a", L"b", L""}},
        {L"", L"_", {}},
        {L"abc", L"", {}},
        {L"\ta\t", L"_", {L"\ta\t"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utility::split(c.text, c.separator), c.expected) << std::wstring(c.text).size();
    }
}

TEST(StringFunctions, TrimLowerDigitsEndsWith) {
    EXPECT_EQ(utility::trim(std::wstring(L"  a b  ")), L"a b");
    EXPECT_EQ(utility::trim(std::wstring(L"    ")), L"");
    EXPECT_EQ(utility::toLower(std::wstring(L"QXPlayer5(64)")), L"qxplayer5(64)");
    EXPECT_TRUE(utility::isDigits(L"007"));
    EXPECT_TRUE(utility::isDigits(L""));
    EXPECT_FALSE(utility::isDigits(L"12a"));
    EXPECT_FALSE(utility::isDigits(L"\uff11"));  // a full-width digit is no decimal digit here
    EXPECT_TRUE(utility::endsWith(L"file.LNK", L".LNK"));
    EXPECT_FALSE(utility::endsWith(L"nk", L".lnk"));
    EXPECT_EQ(utility::removeSpaces(" a b  c "), "abc");
}

TEST(StringFunctions, PathPrefixIgnoresSeparators) {
    struct Case {
        const wchar_t* prefix;
        const wchar_t* path;
        bool expected;
    };
    const Case cases[] = {
        {L"C:\\a\\b", L"C:\\a\\b\\c", true},
        {L"C:\\a\\b\\", L"C:/a/b", true},
        {L"C:\\a\\b", L"C:\\a\\bc", true},  // a character comparison, not a folder one
        {L"C:\\a\\b", L"c:\\a\\b", false},
        {L"C:\\a\\b\\c", L"C:\\a\\b", false},
        {L"", L"C:\\x", true},
    };
    for (const auto& c : cases) EXPECT_EQ(utility::isPathPrefix(c.prefix, c.path), c.expected) << c.prefix;
}

TEST(StringFunctions, KeyValuesCutAtTheFirstSeparator) {
    auto values = utility::parseKeyValues({L"ApkUrl = a=b", L" =x", L"k=1", L"K=2", L"plain"}, L"=");
    // Checked before the lookups, because operator[] adds a missing key. Five lines leave two
    // entries: the blank key and the line without a separator are dropped, and K=2 replaces k=1.
    EXPECT_EQ(values.size(), 2u);
    EXPECT_EQ(values[L"apkurl"], L"a=b");
    EXPECT_EQ(values[L"k"], L"2");
}

TEST(StringFunctions, CodePageConversionsRoundTrip) {
    const std::wstring text = L"\u9752\u69d0 QX";
    EXPECT_EQ(utility::toUtf8(text), "\xe9\x9d\x92\xe6\xa7\x90 QX");
    EXPECT_EQ(utility::fromUtf8(utility::toUtf8(text)), text);
    // A length of -1 reads up to the terminator and 2 takes two characters; a null pointer or a
    // length of -2 gives an empty string.
    EXPECT_EQ(utility::multiByteToWide("abc", -1, CP_UTF8), L"abc");
    EXPECT_EQ(utility::multiByteToWide("abc", 2, CP_UTF8), L"ab");
    EXPECT_EQ(utility::multiByteToWide(nullptr, -1, CP_UTF8), L"");
    EXPECT_EQ(utility::multiByteToWide("abc", -2, CP_UTF8), L"");
    EXPECT_EQ(utility::wideToMultiByte(L"abc", -1, CP_UTF8), "abc");
    EXPECT_EQ(utility::ansiToUtf8("plain"), "plain");
}

TEST(StringFunctions, Base64RoundTripsAnyBytes) {
    struct Case {
        std::string bytes;
        const char* text;
    };
    // Lengths 0 to 6 cover each remainder of three: one byte left over gives two padding signs,
    // two give one. The last row needs its explicit length because it holds a zero byte.
    const Case cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xfb\xff\x00\xfe", 4), "+/8A/g=="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utility::base64Encode(c.bytes), c.text);
        EXPECT_EQ(utility::base64Decode(c.text), c.bytes) << c.text;
    }
    // 256 bytes are 85 groups of three and one byte over, so the padded ending is covered too.
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    EXPECT_EQ(utility::base64Decode(utility::base64Encode(all)), all);
}

TEST(StringFunctions, Base64DecodingStopsAtPaddingOrAStranger) {
    struct Case {
        const char* text;
        std::string bytes;
    };
    // What was decoded before the stop is kept and the rest is ignored, so a second Zm9v adds
    // nothing.
    const Case cases[] = {
        {"Zm9v=Zm9v", "foo"},
        {"Zm9v!Zm9v", "foo"},
        {"Zm9v\r\nYmFy", "foo"},  // line breaks are strangers too
        {"Zm9v Zm9v", "foo"},
        {"Zm9vYg", "foob"},  // a last group without padding still counts
        {"Zm9vY", "foo"},    // six bits make no byte
        {"=Zm9v", ""},
        {"-_8A", ""},        // the URL alphabet is not this one
    };
    for (const auto& c : cases) EXPECT_EQ(utility::base64Decode(c.text), c.bytes) << c.text;
}

}  // namespace
