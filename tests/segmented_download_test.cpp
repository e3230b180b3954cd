// The segmented downloaders: layout, part-file and count rules, join, and both stacks against the stand-in's faults.
#include "net/CurlOptions.h"

#include "net/QXMulCurlDownloader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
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
#include "utility/handle.h"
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

// Range headers of the GET requests for a path, in the order received, without the one-byte size
// probes, of which there must be exactly one for each of the downloads made from the path so far.
std::vector<std::string> rangesAsked(const std::string& path, size_t downloads) {
    std::vector<std::string> ranges;
    size_t probes = 0;
    for (const auto& request : MakerService::instance().requests(path)) {
        if (request.method != "GET") continue;
        auto values = request.header("Range");
        if (values == std::vector<std::string>{"bytes=0-0"}) {
            ++probes;
            continue;
        }
        ranges.push_back(values.empty() ? "" : values.front());
    }
    EXPECT_EQ(downloads, probes) << path << ": one size probe for each download";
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
        {206, " bytes 100-199/1000", true},  {200, " bytes 100-199/1000", false}, {206, "bytes 0-199/1000", false},
        {206, "bytes 100-999/1000", false},  {206, "", false},                     {206, "bytes */1000", false},
        // The range of a file of another size, or of one whose size nobody can check.
        {206, "bytes 100-199/999", false},   {206, "bytes 100-199/*", false},     {206, "bytes 100-199/1000x", false},
        {206, "bytes 100-199/1000\r\n", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, qxseg::answerCoversRange(c.status, c.contentRange, 100, 199, 1000)) << c.contentRange;
    }
}

// The one-byte size probe: a range answer's total is the size; a whole-file answer's length is.
TEST(SegmentedRules, SizeProbeReadsTheRangeTotalOrTheWholeLength) {
    struct Case {
        long status;
        const char* contentLength;
        const char* contentRange;
        long long expected;
    };
    const Case cases[] = {
        {206, "1", "bytes 0-0/10485761", 10485761},  {206, "", "bytes 0-0/4294967296", 4294967296LL},
        // The range total wins over the body's length.
        {206, "1", "bytes 0-0/5", 5},                  {206, "1", "bytes 0-0/*", 0},
        {206, "1", "", 0},                             {206, "10", "bytes 5-5/10", 0},
        // A server that ignores ranges sends the whole file; without a length nothing tells the size.
        {200, "2097155", "", 2097155},                 {200, "", "", 0},
        {200, "12x", "", 0},                           {200, "-5", "", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, qxseg::probedLength(c.status, c.contentLength, c.contentRange))
            << c.status << " " << c.contentLength << " " << c.contentRange;
    }
}

// A server that ignores ranges gets one connection, which takes only a 200 of exactly the probed size.
TEST(SegmentedRules, WithoutRangesOnlyTheWholeFileOfTheProbedSizeIsTaken) {
    struct Probe {
        long status;
        bool ignored;
    };
    const Probe probes[] = {{206, false}, {200, true}, {203, true}, {404, false}, {403, false}, {500, false}, {0, false}};
    for (const auto& p : probes) EXPECT_EQ(p.ignored, qxseg::probeShowsRangesIgnored(p.status)) << p.status;
    struct Answer {
        long status;
        const char* contentLength;
        bool taken;
    };
    const Answer answers[] = {
        {200, "1000", true}, {200, "999", false}, {200, "1001", false}, {200, "", false},   {200, "1000x", false},
        {206, "1000", false}, {203, "1000", false}, {404, "1000", false}, {200, " 1000", false},
    };
    for (const auto& a : answers) {
        EXPECT_EQ(a.taken, qxseg::answerIsWholeFile(a.status, a.contentLength, 1000)) << a.status << " " << a.contentLength;
    }
}

TEST(SegmentedRules, PartsRecordReadsBackOnlyWhatItWrote) {
    const qxseg::PartsOrigin origin = {4294967295u, 8, "ETag: W/\"a b=c\""};
    qxseg::PartsOrigin read;
    ASSERT_TRUE(qxseg::parsePartsOrigin(qxseg::formatPartsOrigin(origin), read));
    EXPECT_TRUE(read == origin);
    ASSERT_TRUE(qxseg::parsePartsOrigin("size=5\r\ncount=1\r\nvalidator=\r\n", read));
    EXPECT_TRUE(read == (qxseg::PartsOrigin{5, 1, ""}));
    const char* refused[] = {
        "",
        "size=5\r\ncount=1\r\n",
        "size=5\r\ncount=1\r\nvalidator=\r\nmore",
        "count=1\r\nsize=5\r\nvalidator=\r\n",
        "size=-5\r\ncount=1\r\nvalidator=\r\n",
        "size=4294967296\r\ncount=1\r\nvalidator=\r\n",
        "size=5\r\ncount=0\r\nvalidator=\r\n",
        "size=\r\ncount=1\r\nvalidator=\r\n",
        "size=5\ncount=1\nvalidator=\n",
    };
    for (const char* text : refused) EXPECT_FALSE(qxseg::parsePartsOrigin(text, read)) << text;

    EXPECT_EQ("ETag: \"1\"", qxseg::validatorOf("\"1\"", "Tue, 01 Dec 2026 10:00:00 GMT"));
    EXPECT_EQ("Last-Modified: Tue, 01 Dec 2026 10:00:00 GMT", qxseg::validatorOf("", "Tue, 01 Dec 2026 10:00:00 GMT"));
    EXPECT_EQ("", qxseg::validatorOf("", ""));
    EXPECT_TRUE(qxseg::validatorsAgree("", "ETag: \"1\""));
    EXPECT_TRUE(qxseg::validatorsAgree("ETag: \"1\"", "ETag: \"1\""));
    EXPECT_FALSE(qxseg::validatorsAgree("ETag: \"1\"", "ETag: \"2\""));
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

// A join that fails midway leaves no target under its name and loses no part.
TEST(SegmentedRules, AFailedJoinLeavesNoTargetAndEveryPart) {
    qxtest::TempDir dir;
    const std::wstring target = dir.file(L"out.bin");
    const std::vector<std::wstring> parts = {dir.file(L"out.bin.part0"), dir.file(L"out.bin.part1")};
    ASSERT_TRUE(qxtest::writeFile(parts[0], patternBytes(300000)));
    ASSERT_TRUE(qxtest::writeFile(parts[1], patternBytes(1000)));
    // Another program holds the second part alone, so that it cannot be opened for the join.
    utility::UniqueHandle held(::CreateFileW(parts[1].c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held.valid());
    int32_t code = 0, system = 0;
    EXPECT_FALSE(qxseg::joinParts(target, parts, 301000, {-20, -31, -32, -33}, code, system, "test"));
    EXPECT_EQ(-31, code);
    EXPECT_EQ(ERROR_SHARING_VIOLATION, system);
    EXPECT_FALSE(qxtest::fileExists(target));
    EXPECT_FALSE(qxtest::fileExists(target + L".join"));
    EXPECT_EQ(300000u, qxseg::fileSize64(parts[0]));
    EXPECT_EQ(1000u, qxseg::fileSize64(parts[1]));
}

// The join run in a child process of its own, which the next test ends at chosen moments.
TEST(SegmentedRules, DISABLED_JoinChild) {
    wchar_t folder[MAX_PATH] = {};
    ASSERT_NE(0u, ::GetEnvironmentVariableW(L"QX_JOIN_FOLDER", folder, MAX_PATH));
    const std::wstring target = std::wstring(folder) + L"\\kill.bin";
    int32_t code = 0, system = 0;
    // Small windows: the join takes long enough to be cut at many points.
    ASSERT_TRUE(qxseg::joinParts(target, {qxseg::partPath(target, 0), qxseg::partPath(target, 1)}, 16 * kMiB,
                                 {-20, -31, -32, -33}, code, system, "test", 65536))
        << code << " " << system;
}

// A join ended by a kill (a crash, a user ending the task) at any moment leaves the exact target, or no
// target and parts that the next run's preparation makes whole again.
TEST(SegmentedRules, AKilledJoinLeavesTheExactTargetOrEveryPart) {
    qxtest::TempDir dir;
    const std::wstring target = dir.file(L"kill.bin");
    const std::string first = patternBytes(8 * kMiB, 1), second = patternBytes(8 * kMiB, 2);
    const qxseg::PartsOrigin origin = {16 * kMiB, 2, "ETag: \"k\""};
    ASSERT_TRUE(::SetEnvironmentVariableW(L"QX_JOIN_FOLDER", dir.path().c_str()));
    int cutMidway = 0;
    for (DWORD delayMs : {0u, 5u, 20u, 60u, 150u, 400u, 60000u}) {
        ::DeleteFileW(target.c_str());
        ASSERT_TRUE(qxtest::writeFile(qxseg::partPath(target, 0), first));
        ASSERT_TRUE(qxtest::writeFile(qxseg::partPath(target, 1), second));
        ASSERT_TRUE(qxtest::writeFile(qxseg::partsRecordPath(target), qxseg::formatPartsOrigin(origin)));
        utility::UniqueHandle process(qxtest::startChildTests(L"SegmentedRules.DISABLED_JoinChild"));
        ASSERT_TRUE(process);
        // The join has begun once the first part grows.
        const DWORD begun = ::GetTickCount();
        while (qxseg::fileSize64(qxseg::partPath(target, 0)) == first.size() && !qxtest::fileExists(target) &&
               ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT && ::GetTickCount() - begun < 30000) {
            ::Sleep(1);
        }
        if (::WaitForSingleObject(process.get(), delayMs) == WAIT_TIMEOUT) ::TerminateProcess(process.get(), 9);
        ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(process.get(), 30000));
        const std::string what = "killed " + std::to_string(delayMs) + " ms into the join";
        if (qxtest::fileExists(target)) {
            EXPECT_TRUE(qxtest::readFile(target) == first + second) << what;
            continue;
        }
        ++cutMidway;
        qxseg::prepareParts(target, origin, true, "test");
        EXPECT_TRUE(qxtest::readFile(qxseg::partPath(target, 0)) == first) << what;
        EXPECT_TRUE(qxtest::readFile(qxseg::partPath(target, 1)) == second) << what;
    }
    ::SetEnvironmentVariableW(L"QX_JOIN_FOLDER", nullptr);
    // The last round runs to the end; at least the first is cut before the rename.
    EXPECT_TRUE(qxtest::fileExists(target));
    EXPECT_GE(cutMidway, 1);
}

// Parts are mapped a window at a time (a 32-bit process cannot map a segment of a gigabyte whole).
TEST(SegmentedRules, JoinMapsEachPartAWindowAtATime) {
    qxtest::TempDir dir;
    const std::wstring target = dir.file(L"big.bin");
    const std::vector<std::string> contents = {patternBytes(3 * 65536 + 1, 1), "", patternBytes(65536, 2),
                                               patternBytes(200000, 3)};
    std::vector<std::wstring> parts;
    std::string whole;
    for (size_t i = 0; i < contents.size(); ++i) {
        parts.push_back(qxseg::partPath(target, static_cast<int>(i)));
        ASSERT_TRUE(qxtest::writeFile(parts.back(), contents[i]));
        whole += contents[i];
    }
    int32_t code = 0, system = 0;
    ASSERT_TRUE(qxseg::joinParts(target, parts, static_cast<uint32_t>(whole.size()), {-20, -31, -32, -33}, code,
                                 system, "test", 65536))
        << code << " " << system;
    EXPECT_TRUE(qxtest::readFile(target) == whole);
}

// ---- against the stand-in ----

// The route's extra members that make it answer with an ETag.
std::string withEtag(const std::string& etag) { return ",\"headers\":[[\"ETag\"," + qxtest::jsonString(etag) + "]]"; }

class SegmentedDownload : public qxtest::ServiceTest {
protected:
    std::string serve(const std::string& name, const std::string& body, const std::string& extraMembers = "") {
        std::string path = MakerService::uniquePath(name);
        EXPECT_TRUE(service().setRoute(path, qxtest::bytesRoute(body, 200, extraMembers)));
        return path;
    }
    // A count kept in memory and, when given, a stop flag that the test sets.
    static qxseg::SegmentedSettings settingsWith(qxseg::SegmentCountCache& count,
                                                 const std::atomic<bool>* stop = nullptr) {
        qxseg::SegmentedSettings settings;
        settings.countCache = &count;
        settings.stopFlag = stop;
        return settings;
    }
    // One download on either stack; the WinINet one keeps its part files (cache flag true).
    bool download(bool curl, const qxseg::SegmentedSettings& settings, const std::string& path,
                  const std::wstring& target, int32_t& code, int32_t& system) {
        const std::wstring url = wide(service().httpUrl(path));
        return curl ? QXMulCurlDownloader(settings).downloadFile(url, target, code, system)
                    : QXMulHttpDownloader(settings).downloadFile(url, target, true, code, system);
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
    EXPECT_TRUE(rangesAsked(path, 1).empty());
}

// The libcurl size probe is a GET for one byte: a link signed for GET only refuses HEAD, and a server
// that ignores the range gets the transfer cut at its first bytes rather than read to the end.
TEST_F(SegmentedDownload, CurlProbesWithAOneByteGet) {
    const std::string body = patternBytes(2 * kMiB + 3);
    {
        const std::string path = serve("gethead.bin", body);
        ASSERT_TRUE(service().setFault(path, "{\"refuse_head\":true}"));
        FixedCount count(2);
        const std::wstring target = dir.file(L"gethead.bin");
        int32_t code = 0, system = 0;
        EXPECT_TRUE(download(true, settingsWith(count), path, target, code, system)) << code << " " << system;
        EXPECT_TRUE(qxtest::readFile(target) == body);
        for (const auto& request : service().requests(path)) EXPECT_EQ("GET", request.method);
        EXPECT_EQ("bytes=0-0", service().requests(path).front().header("Range").at(0));
        ::DeleteFileW(target.c_str());
    }
    {
        // The whole file under a length 7 bytes beyond it: read to the end, the probe would fail short
        // and leave the caller's codes; cut at once, it tells that length, which no answer then matches.
        const std::string path = serve("cutprobe.bin", body);
        ASSERT_TRUE(service().setFault(
            "GET " + path, "{\"ignore_range\":true,\"content_length\":" + std::to_string(body.size() + 7) + ",\"count\":1}"));
        FixedCount count(2);
        QXMulCurlDownloader downloader(settingsWith(count));
        int32_t code = 7, system = 8;
        EXPECT_FALSE(downloader.downloadFile(wide(service().httpUrl(path)), dir.file(L"cutprobe.bin"), code, system));
        EXPECT_EQ(body.size() + 7, downloader.totalSize());
        EXPECT_EQ(QXMulCurlDownloader::kRangeNotServed, code) << system;
    }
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
    std::vector<std::string> ranges = rangesAsked(path, 1);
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
        // The record of the run that left the part: this size, one segment, no validator from the server.
        ASSERT_TRUE(qxtest::writeFile(qxseg::partsRecordPath(target), qxseg::formatPartsOrigin({6 * kMiB, 1, ""})));
        FixedCount count(1);
        qxseg::SegmentedSettings settings;
        settings.countCache = &count;
        QXMulCurlDownloader downloader(settings);
        int32_t code = 0, system = 0;
        ASSERT_TRUE(downloader.downloadFile(wide(service().httpUrl(path)), target, code, system)) << c.what;
        EXPECT_TRUE(qxtest::readFile(target) == body) << c.what;
        EXPECT_EQ(c.ranges, rangesAsked(path, 1)) << c.what;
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
    // The segment asks from the start again.
    EXPECT_EQ((std::vector<std::string>{"bytes=0-6291455"}), rangesAsked(path, 1));
    // Our three lines, told from the stack's own agent line by their values.
    std::vector<std::string> order;
    for (const auto& request : service().requests(path)) {
        if (request.header("Range") == std::vector<std::string>{"bytes=0-0"}) continue;  // the size probe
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
        const char* fault;  // on the GET requests
        bool curlOk, inetOk;
        int32_t curlCode, curlSystem, inetCode, inetSystem;
    };
    const Case cases[] = {
        // The probe sees the whole file: one connection fetches it.
        {"range ignored", "{\"ignore_range\":true}", true, true, 0, 0, 0, 0},
        // Ranges honoured by the probe, not by the segments: no segment may take the whole file.
        {"range ignored by segments", "{\"ignore_range\":true,\"only_segments\":true}", false, false,
         QXMulCurlDownloader::kRangeNotServed, 200, QXMulHttpDownloader::kRangeNotServed, 200},
        {"404 on segments", "{\"status\":404,\"only_segments\":true}", false, false, -103, 404, -9, 404},
        {"dropped once", "{\"drop_after\":100000,\"count\":1}", true, true, 0, 0, 0, 0},
        // Both probes find the size (the range total, the HEAD's length); segments read to the end.
        {"no length", "{\"no_content_length\":true}", true, true, 0, 0, 0, 0},
        {"stalls once per segment", "{\"stall\":4,\"count\":2,\"only_segments\":true}", true, true, 0, 0, 0, 0},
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
            bool ok = download(curl, settings, path, target, code, system);
            service().setFault("GET " + path, "null");
            // The stalled segments must have been given up and asked again, not waited out.
            if (curl && std::string(c.what) == "stalls once per segment") {
                EXPECT_EQ(4u, rangesAsked(path, 1).size());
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

// Ranges of another file than the probed one (another size, or another version by its ETag) are
// refused: the download fails with the stack's code for a range not served, and leaves no file.
TEST_F(SegmentedDownload, RangesOfAnotherFileAreRefused) {
    const std::pair<const char*, const char*> faults[] = {
        {"another size", "{\"range_total\":12345,\"only_segments\":true}"},
        {"another version", "{\"etag\":\"\\\"v9\\\"\",\"only_segments\":true}"},
    };
    const std::string path = serve("other.bin", patternBytes(kMiB + 3), withEtag("\"v1\""));
    for (const auto& fault : faults) {
        for (bool curl : {true, false}) {
            const std::string what = std::string(fault.first) + (curl ? " (curl)" : " (WinINet)");
            ASSERT_TRUE(service().setFault("GET " + path, fault.second)) << what;
            const std::wstring target = dir.file(curl ? L"other-curl.bin" : L"other-inet.bin");
            FixedCount count(2);
            qxseg::SegmentedSettings settings;
            settings.countCache = &count;
            int32_t code = 0, system = 0;
            EXPECT_FALSE(download(curl, settings, path, target, code, system)) << what;
            EXPECT_EQ(curl ? QXMulCurlDownloader::kRangeNotServed : QXMulHttpDownloader::kRangeNotServed, code) << what;
            EXPECT_EQ(206, system) << what;
            EXPECT_FALSE(qxtest::fileExists(target)) << what;
            service().setFault("GET " + path, "null");
        }
    }
}

// Segments still running when the long wait ends are stopped; their retry then has the part file alone.
TEST_F(SegmentedDownload, CurlStopsSegmentsStillRunningAfterTheWaitBeforeTheRetry) {
    const std::string body = patternBytes(2 * kMiB);
    const std::string path = serve("late.bin", body);
    ASSERT_TRUE(service().setFault("GET " + path, "{\"rate\":1048576,\"count\":2,\"only_segments\":true}"));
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
    EXPECT_EQ(4u, rangesAsked(path, 1).size());
}

TEST_F(SegmentedDownload, StopFlagEndsEverySegmentWithinOneRead) {
    for (bool curl : {true, false}) {
        const char* what = curl ? "curl" : "WinINet";
        const std::string path = serve("stop.bin", patternBytes(4 * kMiB));
        // Only the segments are slow: a slow body behind WinINet's size probe would hold up the segment
        // that reuses its connection.
        ASSERT_TRUE(service().setFault("GET " + path, "{\"rate\":262144,\"only_segments\":true}"));
        const std::wstring target = dir.file(curl ? L"stop-curl.bin" : L"stop-inet.bin");
        std::atomic<bool> stop{false};
        FixedCount count(2);
        const qxseg::SegmentedSettings settings = settingsWith(count, &stop);
        int32_t code = 0, system = 0;
        std::atomic<bool> finished{false};
        bool ok = true;
        std::thread worker([&] {
            ok = download(curl, settings, path, target, code, system);
            finished = true;
        });
        // Both segments under way, so that each has something to keep.
        for (int i = 0; i < 200 && (qxseg::fileSize64(target + L".part0") == 0 ||
                                    qxseg::fileSize64(target + L".part1") == 0); ++i) {
            ::Sleep(50);
        }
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
        EXPECT_EQ(2u, rangesAsked(path, 1).size()) << what << ": no retry after the stop";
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
        bool ok = download(curl, settings, path, target, code, system);
        EXPECT_FALSE(ok) << what;
        EXPECT_EQ(curl ? QXMulCurlDownloader::kWritePartFailed : QXMulHttpDownloader::kWritePartFailed, code) << what;
        EXPECT_EQ(ERROR_DISK_FULL, system) << what;
        EXPECT_FALSE(qxtest::fileExists(target)) << what;
        EXPECT_EQ(2u, rangesAsked(path, 1).size()) << what << ": the segment and its one retry";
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

// Part files are resumed only when the record beside them names the probed file: its size, the
// count that laid them out and the server's validator. Anything else starts over.
TEST_F(SegmentedDownload, OnlyPartsOfTheProbedFileAreResumed) {
    const std::string body = patternBytes(6 * kMiB);
    const std::string etag = "ETag: \"v2\"";
    const std::string foreign = patternBytes(5 * kMiB, 99);
    struct Case {
        const char* what;
        std::string part;
        bool record;
        uint32_t size;  // the record's
        int count;
        std::string validator;
        std::string range;
    };
    const Case cases[] = {
        {"no record", foreign, false, 0, 0, "", "bytes=0-6291455"},
        {"a file of another size", foreign, true, 7 * kMiB, 1, etag, "bytes=0-6291455"},
        {"another version", foreign, true, 6 * kMiB, 1, "ETag: \"v1\"", "bytes=0-6291455"},
        {"another layout", foreign, true, 6 * kMiB, 2, etag, "bytes=0-6291455"},
        {"its own", body.substr(0, 5 * kMiB), true, 6 * kMiB, 1, etag, "bytes=5242880-6291455"},
    };
    for (bool curl : {true, false}) {
        const std::string path = serve("origin.bin", body, withEtag("\"v2\""));
        size_t downloads = 0;
        for (const Case& c : cases) {
            const std::string what = std::string(c.what) + (curl ? " (curl)" : " (WinINet)");
            const std::wstring target = dir.file(L"origin.bin");
            ASSERT_TRUE(qxtest::writeFile(target + L".part0", c.part));
            ASSERT_TRUE(qxtest::writeFile(target + L".part3", "left by a run of four segments"));
            if (c.record) {
                qxseg::PartsOrigin origin;
                origin.size = c.size;
                origin.count = c.count;
                origin.validator = c.validator;
                ASSERT_TRUE(qxtest::writeFile(qxseg::partsRecordPath(target), qxseg::formatPartsOrigin(origin)));
            }
            FixedCount count(1);
            qxseg::SegmentedSettings settings;
            settings.countCache = &count;
            int32_t code = 0, system = 0;
            ASSERT_TRUE(download(curl, settings, path, target, code, system)) << what << " " << code << " " << system;
            EXPECT_TRUE(qxtest::readFile(target) == body) << what;
            const std::vector<std::string> ranges = rangesAsked(path, ++downloads);
            ASSERT_FALSE(ranges.empty()) << what;
            EXPECT_EQ(c.range, ranges.back()) << what;
            EXPECT_FALSE(qxtest::fileExists(target + L".part3")) << what;
            EXPECT_FALSE(qxtest::fileExists(qxseg::partsRecordPath(target))) << what << ": the record goes with the parts";
            ::DeleteFileW(target.c_str());
        }
    }
}

// A transfer stopped at about three quarters and started again fetches only what is missing.
TEST_F(SegmentedDownload, AStopAndARestartFetchOnlyTheRest) {
    const std::string body = patternBytes(12 * kMiB);
    const std::string path = serve("restart.bin", body, withEtag("\"r1\""));
    for (bool curl : {true, false}) {
        const char* what = curl ? "curl" : "WinINet";
        // 1 MiB/s per part: the stop has about 1.5 s to land between 4.5 MiB and the end of a part, which a
        // loaded machine still meets.
        ASSERT_TRUE(service().setFault("GET " + path, "{\"rate\":1048576,\"only_segments\":true}"));
        const std::wstring target = dir.file(curl ? L"restart-curl.bin" : L"restart-inet.bin");
        std::atomic<bool> stop{false};
        FixedCount count(2);
        const qxseg::SegmentedSettings settings = settingsWith(count, &stop);
        int32_t code = 0, system = 0;
        bool stopped = true;
        std::thread worker([&] { stopped = download(curl, settings, path, target, code, system); });
        const auto enough = [&] {
            return qxseg::fileSize64(target + L".part0") >= 4.5 * kMiB && qxseg::fileSize64(target + L".part1") >= 4.5 * kMiB;
        };
        for (int i = 0; i < 400 && !enough(); ++i) ::Sleep(50);
        stop = true;
        worker.join();
        EXPECT_FALSE(stopped) << what;
        const unsigned long long kept = qxseg::fileSize64(target + L".part0") + qxseg::fileSize64(target + L".part1");
        EXPECT_GE(kept, 9u * kMiB) << what;
        // Each stack's stopped download and its restart, curl's first.
        const size_t asked = rangesAsked(path, curl ? 1 : 3).size();

        service().setFault("GET " + path, "null");
        stop = false;
        ASSERT_TRUE(download(curl, settings, path, target, code, system)) << what << " " << code << " " << system;
        EXPECT_TRUE(qxtest::readFile(target) == body) << what;
        unsigned long long fetched = 0;
        const std::vector<std::string> ranges = rangesAsked(path, curl ? 2 : 4);
        for (size_t i = asked; i < ranges.size(); ++i) {
            unsigned long long first = 0, last = 0;
            if (std::sscanf(ranges[i].c_str(), "bytes=%llu-%llu", &first, &last) == 2) fetched += last - first + 1;
        }
        EXPECT_EQ(body.size() - kept, fetched) << what;
    }
}

// A stop that comes after the last byte (here: before the segments, whose parts are complete) still
// means no file: a stopped transfer never reports success.
TEST_F(SegmentedDownload, AStoppedTransferNeverReportsSuccess) {
    // Asked for the count after the size probe: the stop lands between the probe and the segments.
    struct StopWhenCounted : qxseg::SegmentCountCache {
        std::atomic<bool> stop{false};
        int getThreadCount() override {
            stop = true;
            return 1;
        }
        void setThreadCount(int) override {}
    };
    const std::string body = patternBytes(5 * kMiB);
    const std::string path = serve("stopped.bin", body);
    for (bool curl : {true, false}) {
        const char* what = curl ? "curl" : "WinINet";
        const std::wstring target = dir.file(L"stopped.bin");
        ASSERT_TRUE(qxtest::writeFile(target + L".part0", body));
        ASSERT_TRUE(qxtest::writeFile(qxseg::partsRecordPath(target), qxseg::formatPartsOrigin({5 * kMiB, 1, ""})));
        StopWhenCounted count;
        const qxseg::SegmentedSettings settings = settingsWith(count, &count.stop);
        int32_t code = 0, system = 0;
        EXPECT_FALSE(download(curl, settings, path, target, code, system)) << what;
        EXPECT_TRUE(count.stop.load()) << what;
        EXPECT_FALSE(qxtest::fileExists(target)) << what;
        EXPECT_EQ(5u * kMiB, qxseg::fileSize64(target + L".part0")) << what << ": kept for the next run";
    }
}

// The bytes of a try that failed midway are taken back before the retry counts its part file again,
// so the progress never passes the total.
TEST_F(SegmentedDownload, ARetriedSegmentIsCountedOnce) {
    const std::string body = patternBytes(6 * kMiB);
    const std::string path = serve("retried.bin", body);
    for (bool curl : {true, false}) {
        const char* what = curl ? "curl" : "WinINet";
        const size_t asked = rangesAsked(path, curl ? 0 : 1).size();  // curl's download came first
        // The first range breaks off at 5 MiB; the retry of the last MiB is slow enough to be watched.
        ASSERT_TRUE(service().setFault("GET " + path, "{\"drop_after\":5242880,\"count\":1,\"only_segments\":true}"));
        ASSERT_TRUE(service().setFault(path, "{\"rate\":1048576,\"only_segments\":true}"));
        UiTaskDispatcher dispatcher;
        FixedCount count(1);
        qxseg::SegmentedSettings settings;
        settings.countCache = &count;
        settings.dispatcher = &dispatcher;
        settings.heartbeatMs = 100;
        std::atomic<uint32_t> most{0};
        std::atomic<int> reports{0}, highestPercent{0};
        const std::wstring url = wide(service().httpUrl(path));
        const std::wstring target = dir.file(curl ? L"retried-curl.bin" : L"retried-inet.bin");
        const qxseg::ProgressFunc progress = [&](int percent, uint32_t, uint32_t downloaded) {
            ++reports;
            if (downloaded > most) most = downloaded;
            if (percent > highestPercent) highestPercent = percent;
        };
        int32_t code = 0, system = 0;
        std::atomic<bool> finished{false};
        bool ok = false;
        std::thread worker([&] {
            if (curl) {
                QXMulCurlDownloader downloader(settings);
                downloader.setProgress(progress);
                ok = downloader.downloadFile(url, target, code, system);
            } else {
                QXMulHttpDownloader downloader(settings);
                downloader.setProgress(progress);
                ok = downloader.downloadFile(url, target, true, code, system);
            }
            finished = true;
        });
        EXPECT_TRUE(qxtest::pumpUntil([&] { return finished.load(); }, 30000)) << what;
        worker.join();
        service().setFault(path, "null");
        EXPECT_TRUE(ok) << what << " " << code << " " << system;
        // The try and its retry.
        EXPECT_EQ(2u, rangesAsked(path, curl ? 1 : 2).size() - asked) << what;
        EXPECT_GE(reports.load(), 3) << what;
        EXPECT_LE(most.load(), body.size()) << what;
        EXPECT_LE(highestPercent.load(), 100) << what;
        EXPECT_GT(most.load(), 5u * kMiB) << what << ": the retry was seen";
    }
}

}  // namespace
