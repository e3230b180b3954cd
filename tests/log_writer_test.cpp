// The log file writer against real files: appending, the UTF-16 reset, the size cut, batching.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "utility/handle.h"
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

// Closed before the process exits: what was pending is in the file and its thread is gone, so a line
// logged later (from a static destructor) is refused instead of racing the exit.
TEST(LogFileWriter, CloseWritesWhatIsPendingAndRefusesLaterLines) {
    TempDir dir;
    LogFileWriter writer(dir.file(L"closed.log"));
    EXPECT_TRUE(writer.append("last\r\n", 6));
    writer.close();
    EXPECT_EQ(readFile(dir.file(L"closed.log")), "last\r\n");
    EXPECT_FALSE(writer.append("late\r\n", 6));
    writer.close();
    EXPECT_EQ(readFile(dir.file(L"closed.log")), "last\r\n");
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

// A log "file" that the test reads as the writer writes it: a named pipe whose first two bytes the writer
// waits for when it starts (the check for an old UTF-16 log), before it takes any line. Until the test
// sends them the writer stands still, so the test knows exactly which lines it must keep and drop.
class StalledLog {
public:
    StalledLog()
        : m_path(L"\\\\.\\pipe\\qxtest_log_" + std::to_wstring(::GetCurrentProcessId()) + L"_" +
                 std::to_wstring(::GetTickCount())),
          m_pipe(::CreateNamedPipeW(m_path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                    PIPE_TYPE_BYTE | PIPE_WAIT, 1, 1 << 20, 1 << 20, 0, nullptr)),
          m_event(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    const std::wstring& path() const { return m_path; }
    bool ok() const { return m_pipe.valid(); }
    // Waits for the writer to open the log; from here on it waits for its first two bytes.
    bool opened() {
        OVERLAPPED overlapped = {};
        overlapped.hEvent = m_event.get();
        if (::ConnectNamedPipe(m_pipe.get(), &overlapped)) return true;
        if (::GetLastError() == ERROR_PIPE_CONNECTED) return true;
        return finish(overlapped, 5000) != kFailed;
    }
    // Ends the pipe: a writer still waiting for its first bytes goes on without its file.
    void close() { m_pipe.reset(); }
    bool release() {
        OVERLAPPED overlapped = {};
        overlapped.hEvent = m_event.get();
        return (::WriteFile(m_pipe.get(), "ok", 2, nullptr, &overlapped) || ::GetLastError() == ERROR_IO_PENDING) &&
               finish(overlapped, 5000) == 2;
    }
    // What the writer wrote, once `count` bytes arrived or the time is up.
    std::string read(size_t count, DWORD timeoutMs = 5000) {
        DWORD begin = ::GetTickCount();
        while (m_read.size() < count && ::GetTickCount() - begin < timeoutMs) {
            DWORD available = 0;
            if (!::PeekNamedPipe(m_pipe.get(), nullptr, 0, nullptr, &available, nullptr)) break;
            if (available == 0) {
                ::Sleep(10);
                continue;
            }
            std::string chunk(available, '\0');
            OVERLAPPED overlapped = {};
            overlapped.hEvent = m_event.get();
            if (!::ReadFile(m_pipe.get(), &chunk[0], available, nullptr, &overlapped) &&
                ::GetLastError() != ERROR_IO_PENDING) {
                break;
            }
            DWORD got = finish(overlapped, 5000);
            if (got == kFailed) break;
            m_read.append(chunk, 0, got);
        }
        return m_read;
    }

private:
    static constexpr DWORD kFailed = static_cast<DWORD>(-1);
    // Bytes moved by an operation started on the pipe, or kFailed; one that is not over in time is cancelled.
    DWORD finish(OVERLAPPED& overlapped, DWORD timeoutMs) {
        if (::WaitForSingleObject(m_event.get(), timeoutMs) != WAIT_OBJECT_0) ::CancelIo(m_pipe.get());
        DWORD moved = 0;
        return ::GetOverlappedResult(m_pipe.get(), &overlapped, &moved, TRUE) ? moved : kFailed;
    }

    std::wstring m_path;
    utility::UniqueHandle m_pipe;
    utility::UniqueHandle m_event;
    std::string m_read;
};

// 80 burst lines make exactly one batch (10240 bytes).
constexpr size_t kBurstLine = 128;

std::string burstLine(int i) {
    std::string number = std::to_string(1000 + i);
    return "line " + number + " " + std::string(kBurstLine - 6 - number.size() - 2, 'x') + "\r\n";
}

// The numbers of the burst lines in a text, in order; -1 for anything that is not a whole burst line.
std::vector<int> burstNumbers(const std::string& text) {
    std::vector<int> numbers;
    for (size_t at = 0; at < text.size(); at += kBurstLine) {
        int i = std::atoi(text.c_str() + at + 5) - 1000;
        numbers.push_back(text.compare(at, kBurstLine, burstLine(i)) == 0 ? i : -1);
    }
    return numbers;
}

std::vector<int> numbersFrom(int first, int last) {
    std::vector<int> numbers;
    for (int i = first; i <= last; ++i) numbers.push_back(i);
    return numbers;
}

TEST(LogFileWriter, ABurstWhileTheWriterIsBehindKeepsTheFirstBatchAndDropsTheRest) {
    StalledLog log;
    ASSERT_TRUE(log.ok());
    LogFileWriter writer(log.path());
    // Whatever fails below, the writer must not wait for its first bytes when it is stopped.
    struct Unstall {
        StalledLog& log;
        ~Unstall() { log.close(); }
    } unstall{log};
    ASSERT_TRUE(log.opened());
    ASSERT_EQ(burstLine(0).size() * 80, LogBatch::kThreshold);

    // A line is kept while at most 10240 bytes wait: the first 80 make exactly 10240, so the 81st is
    // still kept, and every later one is dropped until the writer takes the batch.
    std::vector<int> kept, dropped;
    for (int i = 0; i < 300; ++i) {
        std::string line = burstLine(i);
        (writer.append(line.data(), line.size()) ? kept : dropped).push_back(i);
    }
    EXPECT_EQ(kept, numbersFrom(0, 80)) << kept.size() << " lines kept";
    EXPECT_EQ(dropped, numbersFrom(81, 299)) << dropped.size() << " lines dropped";

    // Once the writer moves, it writes exactly the kept lines, and takes new ones again.
    ASSERT_TRUE(log.release());
    EXPECT_EQ(burstNumbers(log.read(81 * kBurstLine)), numbersFrom(0, 80));
    const std::string after = burstLine(300);
    EXPECT_TRUE(writer.append(after.data(), after.size())) << "the writer caught up";
    std::vector<int> written = numbersFrom(0, 80);
    written.push_back(300);
    EXPECT_EQ(burstNumbers(log.read(82 * kBurstLine)), written);
}

}  // namespace
