// The segmented downloaders: layout, part-file and count rules, join, and both stacks against the stand-in's faults.
#include "net/CurlOptions.h"

#include "net/QXMulCurlDownloader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "net/QXMulHttpDownloader.h"
#include "model/WJDownloaderModel.h"
#include "net/SegmentedDownload.h"
#include "support/log_capture.h"
#include "support/maker_service.h"
#include "support/test_support.h"
#include "utility/UiTaskDispatcher.h"
#include "utility/ustring.h"

namespace {

using qxseg::PartState;
using qxseg::SegmentRange;
using qxtest::MakerService;

constexpr uint32_t kMiB = 1048576;

std::string patternBytes(size_t size, unsigned salt = 0) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251 + salt) & 0xFF);
    return bytes;
}

std::wstring wide(const std::string& text) { return utility::multiByteToWide(text.c_str(), -1, CP_UTF8); }

// Range headers of the GET requests for a path, in the order received.
std::vector<std::string> rangesAsked(const std::string& path) {
    std::vector<std::string> ranges;
    for (const auto& request : MakerService::instance().requests(path)) {
        if (request.method != "GET") continue;
        auto values = request.header("Range");
        ranges.push_back(values.empty() ? "" : values.front());
    }
    return ranges;
}

// A fixed segment count, kept in memory only.
struct FixedCount : qxseg::ThreadCountFile {
    explicit FixedCount(int count) : qxseg::ThreadCountFile(L"", L"") { setThreadCount(count); }
};

// Makes path a host link to /dev/full, where every write fails with "disk full". Wine starts host
// programs but does not hand back their exit code, so the link itself is waited for.
bool linkToFullDevice(const std::wstring& path) {
    const std::string unix = qxtest::unixPathOf(path);
    if (unix.empty() || unix.find('"') != std::string::npos) return false;
    if (!qxtest::runHostProgram(L"Z:\\bin\\ln", L"-sf /dev/full \"" + wide(unix) + L"\"")) return false;
    // The link's target is a device that Wine does not describe, so the name is looked for.
    for (int i = 0; i < 100; ++i) {
        WIN32_FIND_DATAW found;
        HANDLE search = ::FindFirstFileW(path.c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            ::FindClose(search);
            return true;
        }
        ::Sleep(50);
    }
    return false;
}

// ---- pure rules ----

TEST(SegmentedRules, LayoutSplitsEvenlyAndTheLastSegmentTakesTheRest) {
    struct Case {
        uint32_t size;
        int count;
        std::vector<SegmentRange> expected;
    };
    const Case cases[] = {
        {10 * kMiB + 1, 2, {{0, 5242879}, {5242880, 10485760}}},
        {10, 3, {{0, 2}, {3, 5}, {6, 9}}},
        {5, 1, {{0, 4}}},
        {0xFFFFFFFFu, 2, {{0, 2147483646u}, {2147483647u, 0xFFFFFFFEu}}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, qxseg::segmentLayout(c.size, c.count)) << c.size;
}

TEST(SegmentedRules, PartFileDecision) {
    struct Case {
        unsigned long long part;
        SegmentRange range;
        PartState state;
        uint32_t size;
        bool discard;
    };
    const SegmentRange big = {0, 100 * kMiB - 1};
    const Case cases[] = {
        {0, big, PartState::Fresh, 0, false},
        {3 * kMiB, big, PartState::Fresh, 0, true},                 // below 4 MiB
        {4 * kMiB - 1, big, PartState::Fresh, 0, true},
        {4 * kMiB, big, PartState::Resume, 4 * kMiB, false},
        {5 * kMiB, big, PartState::Resume, 5 * kMiB, false},
        {100 * kMiB, big, PartState::Complete, 100 * kMiB, false},
        {2 * kMiB, {5, 2 * kMiB + 4}, PartState::Complete, 2 * kMiB, false},  // exact beats too small
        {100 * kMiB + 1, big, PartState::Fresh, 0, true},           // from another layout
    };
    for (const auto& c : cases) {
        qxseg::PartDecision d = qxseg::decidePart(c.part, c.range);
        EXPECT_EQ(c.state, d.state) << c.part;
        EXPECT_EQ(c.size, d.size) << c.part;
        EXPECT_EQ(c.discard, d.discard) << c.part;
    }
}

TEST(SegmentedRules, ThreadCountRule) {
    struct Case {
        int cached;
        DWORD probeMs;
        DWORD processors;
        int expected;
    };
    const Case cases[] = {
        {-1, 100, 4, 2}, {-1, 401, 4, 1}, {-1, 400, 4, 2}, {6, 900, 8, 6},
        {6, 10, 4, 4},   {3, 10, 1, 3},   {-1, 10, 1, 2},  {-1, 500, 1, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, qxseg::threadCountRule(c.cached, c.probeMs, c.processors))
            << c.cached << " " << c.probeMs << " " << c.processors;
    }
}

TEST(SegmentedRules, SizesOf4GiBAndMoreAreRefused) {
    EXPECT_FALSE(qxseg::probedSizeUsable(0, 1));
    EXPECT_FALSE(qxseg::probedSizeUsable(-1, 1));
    EXPECT_FALSE(qxseg::probedSizeUsable(kMiB - 1, kMiB));
    EXPECT_TRUE(qxseg::probedSizeUsable(kMiB, kMiB));
    EXPECT_TRUE(qxseg::probedSizeUsable(0xFFFFFFFFLL, kMiB));
    EXPECT_FALSE(qxseg::probedSizeUsable(0x100000000LL, kMiB));
}

TEST(SegmentedRules, AnswerMustBeTheRequestedRange) {
    struct Case {
        long status;
        const char* contentRange;
        bool expected;
    };
    const Case cases[] = {
        {206, " bytes 100-199/1000", true}, {206, "bytes 100-199/*", true},  {200, " bytes 100-199/1000", false},
        {206, "bytes 0-199/1000", false},   {206, "bytes 100-999/1000", false}, {206, "", false},
        {206, "bytes */1000", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, qxseg::answerCoversRange(c.status, c.contentRange, 100, 199)) << c.contentRange;
    }
}

TEST(SegmentedRules, CountCacheFileKeepsOnlyOneToEight) {
    qxtest::TempDir dir;
    {
        qxseg::ThreadCountFile file(dir.path(), L"9.0.1");
        EXPECT_EQ(-1, file.getThreadCount());
        file.setThreadCount(3);
    }
    EXPECT_TRUE(qxtest::fileExists(dir.file(L"th_count_9.0.1.ini")));
    EXPECT_EQ(3, qxseg::ThreadCountFile(dir.path(), L"9.0.1").getThreadCount());
    ASSERT_TRUE(qxtest::writeFile(dir.file(L"th_count_9.0.1.ini"), "[setting]\r\nthreadcount=9\r\n"));
    EXPECT_EQ(-1, qxseg::ThreadCountFile(dir.path(), L"9.0.1").getThreadCount());
}

TEST(SegmentedRules, JoinAppendsPartsAndRefusesAWrongTotal) {
    qxtest::TempDir dir;
    const std::wstring target = dir.file(L"out.bin");
    const std::vector<std::wstring> parts = {dir.file(L"out.bin.part0"), dir.file(L"out.bin.part1"),
                                             dir.file(L"out.bin.part2")};
    ASSERT_TRUE(qxtest::writeFile(parts[0], "abc"));
    ASSERT_TRUE(qxtest::writeFile(parts[1], ""));
    ASSERT_TRUE(qxtest::writeFile(parts[2], "defg"));
    const qxseg::JoinCodes codes = {-20, -31, -32, -33};
    int32_t code = 0, system = 0;
    EXPECT_FALSE(qxseg::joinParts(target, parts, 8, codes, code, system, "test"));
    EXPECT_EQ(-33, code);
    EXPECT_FALSE(qxtest::fileExists(target));
    EXPECT_TRUE(qxtest::fileExists(parts[0]));
    code = 0;
    ASSERT_TRUE(qxseg::joinParts(target, parts, 7, codes, code, system, "test"));
    EXPECT_EQ(0, code);
    EXPECT_EQ("abcdefg", qxtest::readFile(target));
    for (const auto& part : parts) EXPECT_FALSE(qxtest::fileExists(part));
}

// ---- against the stand-in ----

class SegmentedDownload : public qxtest::ServiceTest {
protected:
    std::string serve(const std::string& name, const std::string& body) {
        std::string path = MakerService::uniquePath(name);
        EXPECT_TRUE(service().setRoute(path, qxtest::bytesRoute(body)));
        return path;
    }
    qxtest::TempDir dir;
};

TEST_F(SegmentedDownload, CurlRefusesFilesBelowOneMiBWithTheCallersCodes) {
    const std::string path = serve("small.bin", patternBytes(kMiB - 1));
    FixedCount count(2);
    qxseg::SegmentedSettings settings;
    settings.countCache = &count;
    QXMulCurlDownloader downloader(settings);
    int32_t code = 7, system = 8;
    EXPECT_FALSE(downloader.downloadFile(wide(service().httpUrl(path)), dir.file(L"small.bin"), code, system));
    EXPECT_EQ(7, code);
    EXPECT_EQ(8, system);
    EXPECT_TRUE(rangesAsked(path).empty());
}

TEST_F(SegmentedDownload, CurlSplitsTenMiBAndOneByteAtTheMiddle) {
    const std::string body = patternBytes(10 * kMiB + 1);
    const std::string path = serve("split.bin", body);
    FixedCount count(2);
    qxseg::SegmentedSettings settings;
    settings.countCache = &count;
    QXMulCurlDownloader downloader(settings);
    int32_t code = 0, system = 0;
    const std::wstring target = dir.file(L"split.bin");
    ASSERT_TRUE(downloader.downloadFile(wide(service().httpUrl(path)), target, code, system)) << code << " " << system;
    EXPECT_TRUE(qxtest::readFile(target) == body);
    std::vector<std::string> ranges = rangesAsked(path);
    std::sort(ranges.begin(), ranges.end());
    EXPECT_EQ((std::vector<std::string>{"bytes=0-5242879", "bytes=5242880-10485760"}), ranges);
    EXPECT_FALSE(qxtest::fileExists(target + L".part0"));
    EXPECT_FALSE(qxtest::fileExists(target + L".part1"));
}

// One segment of 6 MiB and a part file left by an earlier run.
TEST_F(SegmentedDownload, CurlResumesFromPartFiles) {
    struct Case {
        const char* what;
        std::string part;
        std::vector<std::string> ranges;
    };
    const std::string body = patternBytes(6 * kMiB);
    const Case cases[] = {
        {"complete", body, {}},
        {"3 MiB", patternBytes(3 * kMiB, 99), {"bytes=0-6291455"}},
        {"5 MiB", body.substr(0, 5 * kMiB), {"bytes=5242880-6291455"}},
    };
    for (const auto& c : cases) {
        const std::string path = serve("resume.bin", body);
        const std::wstring target = dir.file(L"resume.bin");
        ASSERT_TRUE(qxtest::writeFile(target + L".part0", c.part));
        FixedCount count(1);
        qxseg::SegmentedSettings settings;
        settings.countCache = &count;
        QXMulCurlDownloader downloader(settings);
        int32_t code = 0, system = 0;
        ASSERT_TRUE(downloader.downloadFile(wide(service().httpUrl(path)), target, code, system)) << c.what;
        EXPECT_TRUE(qxtest::readFile(target) == body) << c.what;
        EXPECT_EQ(c.ranges, rangesAsked(path)) << c.what;
    }
}

TEST_F(SegmentedDownload, WinInetWithoutCacheDiscardsOldPartsAndSendsHeadersInOrder) {
    const std::string body = patternBytes(6 * kMiB);
    const std::string path = serve("nocache.bin", body);
    const std::wstring target = dir.file(L"nocache.bin");
    ASSERT_TRUE(qxtest::writeFile(target + L".part0", patternBytes(5 * kMiB, 99)));
    FixedCount count(1);
    qxseg::SegmentedSettings settings;
    settings.countCache = &count;
    QXMulHttpDownloader downloader(settings);
    int32_t code = 0, system = 0;
    ASSERT_TRUE(downloader.downloadFile(wide(service().httpUrl(path)), target, false, code, system))
        << code << " " << system;
    EXPECT_TRUE(qxtest::readFile(target) == body);
    // The size probe is a GET without a range; the segment asks from the start again.
    EXPECT_EQ((std::vector<std::string>{"", "bytes=0-6291455"}), rangesAsked(path));
    // Our three lines, told from the stack's own agent line by their values.
    std::vector<std::string> order;
    for (const auto& request : service().requests(path)) {
        for (const auto& header : request.headers) {
            if ((header.first == "Content-Type" && header.second == "application/x-www-form-urlencoded") ||
                (header.first == "Range" && header.second.compare(0, 6, "bytes=") == 0) ||
                (header.first == "User-Agent" && header.second.compare(0, 11, "Mozilla/5.0") == 0)) {
                order.push_back(header.first);
            }
        }
    }
    EXPECT_EQ((std::vector<std::string>{"Content-Type", "Range", "User-Agent"}), order);
}

// Every fault ends in the exact file or in false with the stack's code pair; never a wrong file.
TEST_F(SegmentedDownload, FaultsEndInTheExactFileOrTheRightCodes) {
    struct Case {
        const char* what;
        const char* fault;  // on the segments' GET requests only
        bool curlOk, inetOk;
        int32_t curlCode, curlSystem, inetCode, inetSystem;
    };
    const Case cases[] = {
        {"range ignored", "{\"ignore_range\":true}", false, false, QXMulCurlDownloader::kRangeNotServed, 200,
         QXMulHttpDownloader::kRangeNotServed, 200},
        {"404 on segments", "{\"status\":404}", false, false, -103, 404, -9, 404},
        {"dropped once", "{\"drop_after\":100000,\"count\":1}", true, true, 0, 0, 0, 0},
        // WinINet probes with a GET: without a length it stops before any segment, codes untouched.
        {"no length", "{\"no_content_length\":true}", true, false, 0, 0, 0, 0},
        {"stalls once per segment", "{\"stall\":4,\"count\":2}", true, true, 0, 0, 0, 0},
        {"always cut short", "{\"drop_after\":100000}", false, false, -102, CURLE_PARTIAL_FILE,
         QXMulHttpDownloader::kSegmentShort, ERROR_HANDLE_EOF},
    };
    const std::string body = patternBytes(2 * kMiB + 3);
    for (const auto& c : cases) {
        for (bool curl : {true, false}) {
            const std::string what = std::string(c.what) + (curl ? " (curl)" : " (WinINet)");
            const std::string path = serve("fault.bin", body);
            ASSERT_TRUE(service().setFault("GET " + path, c.fault)) << what;
            const std::wstring target = dir.file(L"fault.bin");
            FixedCount count(2);
            qxseg::SegmentedSettings settings;
            settings.countCache = &count;
            settings.stallMs = 1500;
            int32_t code = 0, system = 0;
            bool ok = curl ? QXMulCurlDownloader(settings).downloadFile(wide(service().httpUrl(path)), target, code,
                                                                        system)
                           : QXMulHttpDownloader(settings).downloadFile(wide(service().httpUrl(path)), target, true,
                                                                        code, system);
            service().setFault("GET " + path, "null");
            // The stalled segments must have been given up and asked again, not waited out.
            if (curl && std::string(c.what) == "stalls once per segment") {
                EXPECT_EQ(4u, rangesAsked(path).size());
            }
            if (curl ? c.curlOk : c.inetOk) {
                EXPECT_TRUE(ok) << what << " " << code << " " << system;
                EXPECT_TRUE(qxtest::readFile(target) == body) << what;
            } else {
                EXPECT_FALSE(ok) << what;
                EXPECT_EQ(curl ? c.curlCode : c.inetCode, code) << what;
                EXPECT_EQ(curl ? c.curlSystem : c.inetSystem, system) << what;
                EXPECT_FALSE(qxtest::fileExists(target)) << what;
            }
            ::DeleteFileW(target.c_str());
            ::DeleteFileW((target + L".part0").c_str());
            ::DeleteFileW((target + L".part1").c_str());
        }
    }
}

// Segments still running when the long wait ends are stopped; their retry then has the part file alone.
TEST_F(SegmentedDownload, CurlStopsSegmentsStillRunningAfterTheWaitBeforeTheRetry) {
    const std::string body = patternBytes(2 * kMiB);
    const std::string path = serve("late.bin", body);
    ASSERT_TRUE(service().setFault("GET " + path, "{\"rate\":1048576,\"count\":2}"));
    qxtest::LogCapture log;
    FixedCount count(2);
    qxseg::SegmentedSettings settings;
    settings.countCache = &count;
    settings.segmentWaitMs = 300;
    QXMulCurlDownloader downloader(settings);
    int32_t code = 0, system = 0;
    const std::wstring target = dir.file(L"late.bin");
    ASSERT_TRUE(downloader.downloadFile(wide(service().httpUrl(path)), target, code, system)) << code << " " << system;
    EXPECT_TRUE(qxtest::readFile(target) == body);
    EXPECT_TRUE(log.has(L"time out"));
    EXPECT_EQ(4u, rangesAsked(path).size());
}

TEST_F(SegmentedDownload, StopFlagEndsEverySegmentWithinOneRead) {
    for (bool curl : {true, false}) {
        const char* what = curl ? "curl" : "WinINet";
        const std::string path = serve("stop.bin", patternBytes(4 * kMiB));
        ASSERT_TRUE(service().setFault("GET " + path, "{\"rate\":262144}"));
        const std::wstring target = dir.file(curl ? L"stop-curl.bin" : L"stop-inet.bin");
        std::atomic<bool> stop{false};
        FixedCount count(2);
        qxseg::SegmentedSettings settings;
        settings.countCache = &count;
        settings.stopFlag = &stop;
        int32_t code = 0, system = 0;
        std::atomic<bool> finished{false};
        bool ok = true;
        std::thread worker([&] {
            ok = curl ? QXMulCurlDownloader(settings).downloadFile(wide(service().httpUrl(path)), target, code, system)
                      : QXMulHttpDownloader(settings).downloadFile(wide(service().httpUrl(path)), target, true, code,
                                                                   system);
            finished = true;
        });
        for (int i = 0; i < 100 && qxseg::fileSize64(target + L".part1") == 0; ++i) ::Sleep(50);
        stop = true;
        DWORD stoppedAt = ::GetTickCount();
        while (!finished && ::GetTickCount() - stoppedAt < 10000) ::Sleep(20);
        DWORD took = ::GetTickCount() - stoppedAt;
        worker.join();
        EXPECT_FALSE(ok) << what;
        // Segments left running would need about 7 s more at this rate; the margin is for a loaded machine.
        EXPECT_LT(took, 4000u) << what;
        EXPECT_FALSE(qxtest::fileExists(target)) << what;
        EXPECT_GT(qxseg::fileSize64(target + L".part0"), 0u) << what << ": kept for the next run";
        EXPECT_EQ(2u, rangesAsked(path).size() - (curl ? 0 : 1)) << what << ": no retry after the stop";
    }
}

TEST_F(SegmentedDownload, HeartbeatReportsProgressOnTheDispatcherThread) {
    const std::string body = patternBytes(2 * kMiB);
    const std::string path = serve("beat.bin", body);
    ASSERT_TRUE(service().setFault("GET " + path, "{\"rate\":524288}"));
    UiTaskDispatcher dispatcher;
    FixedCount count(2);
    qxseg::SegmentedSettings settings;
    settings.countCache = &count;
    settings.dispatcher = &dispatcher;
    settings.heartbeatMs = 200;
    QXMulCurlDownloader downloader(settings);
    const DWORD testThread = ::GetCurrentThreadId();
    std::atomic<int> reports{0}, otherThread{0};
    std::atomic<uint32_t> lastTotal{0};
    downloader.setProgress([&](int, uint32_t total, uint32_t) {
        ++reports;
        if (::GetCurrentThreadId() != testThread) ++otherThread;
        lastTotal = total;
    });
    int32_t code = 0, system = 0;
    std::atomic<bool> finished{false};
    bool ok = false;
    const std::wstring target = dir.file(L"beat.bin");
    std::thread worker([&] {
        ok = downloader.downloadFile(wide(service().httpUrl(path)), target, code, system);
        finished = true;
    });
    EXPECT_TRUE(qxtest::pumpUntil([&] { return finished.load(); }, 30000));
    worker.join();
    EXPECT_TRUE(ok);
    EXPECT_GE(reports.load(), 2);
    EXPECT_EQ(0, otherThread.load());
    EXPECT_EQ(body.size(), lastTotal.load());
}

// A part file that cannot take the bytes (a full disk) ends the download in its own code with the
// system's error, after the one retry, and never in a joined file.
TEST_F(SegmentedDownload, AFailedPartWriteEndsInItsOwnCodeNotInAFile) {
    const std::string body = patternBytes(2 * kMiB);
    for (bool curl : {true, false}) {
        const char* what = curl ? "curl" : "WinINet";
        const std::string path = serve("full.bin", body);
        const std::wstring target = dir.file(curl ? L"full-curl.bin" : L"full-inet.bin");
        ASSERT_TRUE(linkToFullDevice(target + L".part0")) << what;
        qxtest::LogCapture log;
        FixedCount count(1);
        qxseg::SegmentedSettings settings;
        settings.countCache = &count;
        int32_t code = 0, system = 0;
        bool ok = curl ? QXMulCurlDownloader(settings).downloadFile(wide(service().httpUrl(path)), target, code, system)
                       : QXMulHttpDownloader(settings).downloadFile(wide(service().httpUrl(path)), target, true, code,
                                                                    system);
        EXPECT_FALSE(ok) << what;
        EXPECT_EQ(curl ? QXMulCurlDownloader::kWritePartFailed : QXMulHttpDownloader::kWritePartFailed, code) << what;
        EXPECT_EQ(ERROR_DISK_FULL, system) << what;
        EXPECT_FALSE(qxtest::fileExists(target)) << what;
        EXPECT_EQ(2u, rangesAsked(path).size() - (curl ? 0 : 1)) << what << ": the segment and its one retry";
        ::DeleteFileW((target + L".part0").c_str());
    }
}

// The model as the downloaders' owner: the count goes to the install folder under the configured
// version, and the model's shutdown ends a running transfer.
TEST_F(SegmentedDownload, TheModelKeepsTheCountAndItsShutdownStopsTheTransfer) {
    WJDownloaderModel model;
    model.installPath = dir.path() + L"\\";
    PlayerConfig config;
    config.version = L"0900020302";
    model.setPlayerConfig(config);
    EXPECT_EQ(-1, model.getThreadCount());

    const std::string path = serve("owned.bin", patternBytes(4 * kMiB));
    ASSERT_TRUE(service().setFault("GET " + path, "{\"rate\":262144}"));
    qxseg::SegmentedSettings settings;
    settings.countCache = &model;
    settings.stopFlag = &model.stopFlag();
    QXMulHttpDownloader downloader(settings);
    const std::wstring target = dir.file(L"owned.bin");
    int32_t code = 0, system = 0;
    std::atomic<bool> finished{false};
    bool ok = true;
    std::thread worker([&] {
        ok = downloader.downloadFile(wide(service().httpUrl(path)), target, true, code, system);
        finished = true;
    });
    for (int i = 0; i < 100 && qxseg::fileSize64(target + L".part0") == 0; ++i) ::Sleep(50);
    model.clear();
    DWORD stoppedAt = ::GetTickCount();
    while (!finished && ::GetTickCount() - stoppedAt < 10000) ::Sleep(20);
    worker.join();
    EXPECT_FALSE(ok);
    EXPECT_FALSE(qxtest::fileExists(target));

    const int stored = model.getThreadCount();
    EXPECT_GE(stored, 1);
    EXPECT_LE(stored, 2);
    WJDownloaderModel later;
    later.installPath = model.installPath;
    later.setPlayerConfig(config);
    EXPECT_EQ(stored, later.getThreadCount()) << "read back from th_count_0900020302.ini";
    EXPECT_TRUE(qxtest::fileExists(dir.file(L"th_count_0900020302.ini")));
    config.version.clear();
    WJDownloaderModel noVersion;
    noVersion.installPath = model.installPath;
    noVersion.setPlayerConfig(config);
    EXPECT_EQ(-1, noVersion.getThreadCount()) << "without a version nothing is remembered";
}

}  // namespace
