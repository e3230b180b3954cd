// The log file writer against real files: appending, the UTF-16 reset, the size cut, batching.
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"
#include "utility/log_writer.h"

namespace {

using qxtest::readFile;
using qxtest::TempDir;
using qxtest::writeFile;

TEST(LogBatch, RefusesLinesOnlyWhenAlreadyBehindByMoreThanABatch) {
    LogBatch batch;
    std::string line(1000, 'x');
    int accepted = 0;
    for (int i = 0; i < 30; ++i) accepted += batch.offer(line.data(), line.size()) ? 1 : 0;
    // 10 lines make 10000 bytes (not full), the 11th makes 11000 (> threshold), then all refuse.
    EXPECT_EQ(accepted, 11);
    EXPECT_TRUE(batch.full());
    EXPECT_EQ(batch.take().size(), 11000u);
    EXPECT_TRUE(batch.empty());
    EXPECT_TRUE(batch.offer("a", 1));

    LogBatch exact;
    std::string block(LogBatch::kThreshold, 'y');
    EXPECT_TRUE(exact.offer(block.data(), block.size()));
    EXPECT_TRUE(exact.full());
    EXPECT_TRUE(exact.offer("z", 1)) << "exactly one batch is not yet behind";
    EXPECT_FALSE(exact.offer("z", 1));
}

TEST(LogFileWriter, AppendsToAnExistingLogAndCreatesAMissingOne) {
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file(L"old.log"), "old line\r\n"));
    {
        LogFileWriter writer(dir.file(L"old.log"));
        EXPECT_TRUE(writer.append("new line\r\n", 10));
        LogFileWriter fresh(dir.file(L"new.log"));
        EXPECT_TRUE(fresh.append("first\r\n", 7));
    }
    EXPECT_EQ(readFile(dir.file(L"old.log")), "old line\r\nnew line\r\n");
    EXPECT_EQ(readFile(dir.file(L"new.log")), "first\r\n");
}

TEST(LogFileWriter, TwoWritersOnOneFileNeverOverwriteEachOther) {
    // Two copies of the program share the log: each batch lands after what the other wrote.
    TempDir dir;
    {
        LogFileWriter first(dir.file(L"shared.log"));
        LogFileWriter second(dir.file(L"shared.log"));
        for (int i = 0; i < 3; ++i) {
            first.append("first\r\n", 7);
            ::Sleep(600);
            second.append("second\r\n", 8);
            ::Sleep(600);
        }
    }
    EXPECT_EQ(readFile(dir.file(L"shared.log")), "first\r\nsecond\r\nfirst\r\nsecond\r\nfirst\r\nsecond\r\n");
}

TEST(LogFileWriter, EmptiesALogLeftInUtf16) {
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file(L"u16.log"), std::string("\xFF\xFEo\0l\0d\0", 8)));
    // Two bytes that only look like the start of a mark are kept.
    ASSERT_TRUE(writeFile(dir.file(L"keep.log"), std::string("\xFF" "A", 2)));
    {
        LogFileWriter writer(dir.file(L"u16.log"));
        writer.append("utf8\r\n", 6);
        LogFileWriter keep(dir.file(L"keep.log"));
        keep.append("b", 1);
    }
    EXPECT_EQ(readFile(dir.file(L"u16.log")), "utf8\r\n");
    EXPECT_EQ(readFile(dir.file(L"keep.log")), "\xFF" "Ab");
}

TEST(LogFileWriter, CutsA50MiBLogToItsNewest2MiB) {
    TempDir dir;
    std::string big(static_cast<size_t>(kLogCutAt) - 4, '.');
    // Mark where the kept tail will begin, so that the cut position is checked exactly.
    const size_t keepFrom = big.size() + 11 - static_cast<size_t>(kLogKeepAfterCut);
    big.replace(keepFrom, 5, "BEGIN");
    ASSERT_TRUE(writeFile(dir.file(L"big.log"), big));
    {
        LogFileWriter writer(dir.file(L"big.log"));
        writer.append("last line\r\n", 11);
        // The writer goes on at the end of the shortened file.
        ::Sleep(1200);
        writer.append("after cut\r\n", 11);
    }
    std::string after = readFile(dir.file(L"big.log"));
    ASSERT_EQ(after.size(), kLogKeepAfterCut + 11);
    EXPECT_EQ(after.substr(0, 5), "BEGIN");
    EXPECT_EQ(after.substr(after.size() - 22), "last line\r\nafter cut\r\n");
}

TEST(LogFileWriter, KeepsEveryAcceptedLineWholeUnderABurst) {
    TempDir dir;
    std::string expected;
    {
        LogFileWriter writer(dir.file(L"burst.log"));
        for (int i = 0; i < 5000; ++i) {
            std::string line = "line " + std::to_string(i) + " " + std::string(90, 'x') + "\r\n";
            if (writer.append(line.data(), line.size())) expected += line;
        }
    }
    // Whatever was accepted arrives whole and in order; what was refused never appears.
    EXPECT_EQ(readFile(dir.file(L"burst.log")), expected);
    EXPECT_NE(expected.find("line 0 "), std::string::npos);
}

TEST(LogFileWriter, TakesLinesAndDropsThemWithoutItsFolder) {
    TempDir dir;
    LogFileWriter writer(dir.file(L"missing\\downloader.log"));
    std::string line(1000, 'x');
    // Past the threshold: a writer that never took its batch would now refuse every line.
    for (int i = 0; i < 30; ++i) writer.append(line.data(), line.size());
    ::Sleep(800);
    EXPECT_TRUE(writer.append(line.data(), line.size())) << "the batch must be taken although no file is open";
    EXPECT_FALSE(qxtest::fileExists(dir.file(L"missing\\downloader.log")));
}

}  // namespace
