// Log line format: header bytes, UTF-8 text, CR LF, the sink rule and the size limits.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "utility/log.h"

namespace {

// Follows a log message along its two steps: writeLog formats it and hands the text to the
// installed sink, and fileLogSink turns a text into one line of header, UTF-8 and CR LF for the
// stream's target. Capturing functions take the place of sink and target and store into two
// globals, so the fixture clears these before each test and removes both hooks after it.
struct HeaderCase {
    common::LogClock clock;
    unsigned long thread;
    const char* function;
    int line;
    const char* expected;
};

TEST(LogHeader, FormatsEveryFieldWithItsPadding) {
    const HeaderCase cases[] = {
        {{3, 7, 9, 5, 2, 45}, 812, "wWinMain", 74, "03-07\t09:05:02.045\t0812\twWinMain\t(74):"},
        {{12, 31, 23, 59, 59, 999}, 12345, "WJDownloaderModel::init", 1, "12-31\t23:59:59.999\t12345\tWJDownloaderModel::init\t(1):"},
        {{1, 1, 0, 0, 0, 0}, 7, "f", 0, "01-01\t00:00:00.000\t0007\tf\t(0):"},
    };
    for (const auto& c : cases) {
        char out[256];
        size_t n = common::formatLogHeader(out, sizeof(out), c.clock, c.thread, c.function, c.line);
        EXPECT_EQ(std::string(out, n), c.expected);
    }
    char tiny[8];
    // A header that does not fit yields 0, not a shortened one.
    EXPECT_EQ(common::formatLogHeader(tiny, sizeof(tiny), {1, 1, 0, 0, 0, 0}, 1, "f", 1), 0u);
}

std::vector<std::string> g_lines;
void captureLine(const char* bytes, size_t count) { g_lines.emplace_back(bytes, count); }

std::vector<std::wstring> g_texts;
void captureText(const char*, int, const wchar_t* text) { g_texts.emplace_back(text); }

class LogLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_lines.clear();
        g_texts.clear();
        common::LogStream::setTarget(&captureLine);
    }
    // Runs even after a failed ASSERT, so no capturing function stays installed for later tests.
    void TearDown() override {
        common::LogStream::setTarget(nullptr);
        setLogSink(nullptr);
    }
};

TEST_F(LogLineTest, FileSinkWritesHeaderUtf8TextAndCrLf) {
    fileLogSink("wWinMain", 74, L"\u9752\u69d0 start");
    ASSERT_EQ(g_lines.size(), 1u);
    const std::string& line = g_lines[0];
    // The clock is read inside the stream, so the fixed tail of the line is compared whole.
    const std::string tail = "\twWinMain\t(74):\xe9\x9d\x92\xe6\xa7\x90 start\r\n";
    ASSERT_GE(line.size(), tail.size());
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
    EXPECT_EQ(line[2], '-');
    EXPECT_EQ(line[5], '\t');
    char expectedThread[16];
    // Four digits is the least width: 812 becomes 0812, but 12345 stays whole.
    snprintf(expectedThread, sizeof(expectedThread), "\t%04lu\t", ::GetCurrentThreadId());
    EXPECT_NE(line.find(expectedThread), std::string::npos);
}

TEST_F(LogLineTest, NothingIsFormattedBeforeASinkIsInstalled) {
    setLogSink(nullptr);
    writeLog("f", 1, L"lost %d", 1);
    EXPECT_TRUE(g_texts.empty());
    setLogSink(&captureText);
    writeLog("f", 1, L"kept %d %s", 7, L"wide");
    // Exactly one text also proves that the earlier message was not held back and delivered later.
    ASSERT_EQ(g_texts.size(), 1u);
    EXPECT_EQ(g_texts[0], L"kept 7 wide");
}

TEST_F(LogLineTest, OverlongMessageIsCutNotFatal) {
    setLogSink(&captureText);
    std::wstring huge(20000, L'x');
    writeLog("f", 1, L"%s", huge.c_str());
    ASSERT_EQ(g_texts.size(), 1u);
    // The limit counts the terminator, hence one character less.
    EXPECT_EQ(g_texts[0].size(), common::kLogFormatChars - 1);
}

TEST_F(LogLineTest, LineLongerThanItsBufferIsDroppedWhole) {
    // 8000 three-byte characters do not fit a 10240-byte line.
    fileLogSink("f", 1, std::wstring(8000, L'\u9752').c_str());
    // A message that just fits is kept.
    fileLogSink("f", 2, std::wstring(10000, L'a').c_str());
    // The first text needs 24000 bytes and leaves nothing behind, not even a cut line. The second
    // takes 10000 plus a header of about 30 and CR LF, which stays under 10240.
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_NE(g_lines[0].find("\t(2):aaaa"), std::string::npos);
    EXPECT_LE(g_lines[0].size(), common::kLogLineBytes);
}

}  // namespace
