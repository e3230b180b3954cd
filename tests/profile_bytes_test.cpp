// Settings-file bytes edited key by key, and texts in a code page only when they fit it exactly.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "utility/ProfileBytes.h"
#include "utility/ustring.h"

namespace {

// Checks three helpers for settings files: setting one key in the raw bytes, telling the kind of
// file by its leading mark, and converting wide text to a code page only if nothing is lost. All
// inputs are literals in memory, so no file is involved. Expected results are whole byte strings,
// which makes a change to any neighbouring byte fail the comparison.
TEST(ProfileBytes, AKeyIsSetInItsSectionAndEveryOtherByteStays) {
    struct Case {
        const char* what;
        std::string file;
        std::string expected;  // after title=<v> in [setting], v being the UTF-8 bytes of 青槐模拟器
    };
    const std::string v = "\xE9\x9D\x92\xE6\xA7\x90\xE6\xA8\xA1\xE6\x8B\x9F\xE5\x99\xA8";
    const std::string bom = "\xEF\xBB\xBF";
    // In a replaced line only what follows the equals sign changes: "  Title = old " becomes "
    // Title =" plus the new value, with the old spelling and leading blanks kept. Section and key
    // names match without regard to case.
    const Case cases[] = {
        {"no file yet", "", "[setting]\r\ntitle=" + v + "\r\n"},
        {"the key is there", "[setting]\r\ntitle=old\r\nheapsize=512\r\n", "[setting]\r\ntitle=" + v + "\r\nheapsize=512\r\n"},
        {"names in another case, with blanks", "[ Setting ]\r\n  Title = old \r\n",
         "[ Setting ]\r\n  Title =" + v + "\r\n"},
        {"added after the section's last line, before blank lines and the next section",
         "[a]\r\nx=1\r\n[setting]\r\nk=1\r\n\r\n[b]\r\ny=2\r\n",
         "[a]\r\nx=1\r\n[setting]\r\nk=1\r\ntitle=" + v + "\r\n\r\n[b]\r\ny=2\r\n"},
        {"the same key in another section stays", "[other]\r\ntitle=o\r\n",
         "[other]\r\ntitle=o\r\n[setting]\r\ntitle=" + v + "\r\n"},
        {"the last line has no line end", "[setting]\r\nk=1", "[setting]\r\nk=1\r\ntitle=" + v + "\r\n"},
        {"a file without the section and without a last line end", "[a]\r\nx=1",
         "[a]\r\nx=1\r\n[setting]\r\ntitle=" + v + "\r\n"},
        {"line feeds alone stay", "[setting]\ntitle=old\nk=2\n", "[setting]\ntitle=" + v + "\nk=2\n"},
        {"a UTF-8 mark stays in front", bom + "[setting]\r\ntitle=a\r\n", bom + "[setting]\r\ntitle=" + v + "\r\n"},
        {"a UTF-8 mark alone", bom, bom + "[setting]\r\ntitle=" + v + "\r\n"},
        {"other keys' bytes stay as they were", "[setting]\r\nshortcut=\xE9\x9D\x92\xE5\x99\r\n",
         "[setting]\r\nshortcut=\xE9\x9D\x92\xE5\x99\r\ntitle=" + v + "\r\n"},
        {"a longer name is another key", "[setting]\r\ntitles=x\r\n", "[setting]\r\ntitles=x\r\ntitle=" + v + "\r\n"},
        {"a comment is no key", "[setting]\r\n;title=x\r\n", "[setting]\r\n;title=x\r\ntitle=" + v + "\r\n"},
        {"the first of two such sections", "[setting]\r\na=1\r\n[setting]\r\ntitle=2\r\n",
         "[setting]\r\na=1\r\ntitle=" + v + "\r\n[setting]\r\ntitle=2\r\n"},
        {"the first of two such keys", "[setting]\r\ntitle=1\r\ntitle=2\r\n", "[setting]\r\ntitle=" + v + "\r\ntitle=2\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utility::setProfileValue(c.file, "setting", "title", v), c.expected) << c.what;
    }
    // An empty value keeps the key with nothing after the equals sign; the line is not removed.
    EXPECT_EQ(utility::setProfileValue("[setting]\r\ntitle=old\r\n", "setting", "title", ""), "[setting]\r\ntitle=\r\n");
}

TEST(ProfileBytes, TheFilesKindIsToldByItsMark) {
    // The length is passed because the text contains zero bytes; without it the string would end
    // after three bytes.
    EXPECT_TRUE(utility::isWideProfile(std::string("\xFF\xFE[\0s\0", 6)));
    // The big-endian mark counts as wide as well.
    EXPECT_TRUE(utility::isWideProfile(std::string("\xFE\xFF\0[", 4)));
    EXPECT_FALSE(utility::isWideProfile("[setting]\r\n"));
    EXPECT_FALSE(utility::isWideProfile("\xFF"));
    EXPECT_FALSE(utility::isWideProfile(""));
    EXPECT_TRUE(utility::isUtf8Profile("\xEF\xBB\xBF[setting]"));
    // Two of the mark's three bytes are not enough.
    EXPECT_FALSE(utility::isUtf8Profile("\xEF\xBB"));
    EXPECT_FALSE(utility::isUtf8Profile("[setting]"));
}

TEST(ExactText, ATextGoesIntoACodePageOnlyWhenEveryCharacterHasItsOwnForm) {
    struct Case {
        const wchar_t* text;
        unsigned codePage;
        bool exact;
        const char* bytes;
    };
    // The same two Chinese characters take four bytes in code page 936 and have no form in 1252.
    // The empty text converts successfully to empty bytes, so only the return value tells success
    // from failure.
    const Case cases[] = {
        {L"C:\\QX Player\\", 936, true, "C:\\QX Player\\"},
        {L"C:\\QX Player\\", 1252, true, "C:\\QX Player\\"},
        {L"\u9752\u69d0", 936, true, "\xC7\xE0\xBB\xB1"},
        {L"\u9752\u69d0", 1252, false, ""},
        {L"caf\u00e9", 1252, true, "caf\xE9"},
        {L"\u0101", 1252, false, ""},  // a best fit would give "a": another name
        {L"\U00020BB7", 936, false, ""},
        {L"\U00020BB7", 1252, false, ""},
        {L"\U0001F3AE", 936, false, ""},
        {L"", 936, true, ""},
    };
    for (const Case& c : cases) {
        // Starts with content so that a failed conversion is seen to clear the output, not merely
        // leave it as it was.
        std::string out = "untouched";
        EXPECT_EQ(utility::toExactMultiByte(c.text, c.codePage, out), c.exact) << c.codePage << " " << utility::toUtf8(c.text);
        EXPECT_EQ(out, c.bytes) << c.codePage << " " << utility::toUtf8(c.text);
    }
}

}  // namespace
