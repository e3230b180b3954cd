// The libcurl client: its option sets, header lines, progress rule and sink, and each operation against the stand-in.
#include "net/CurlOptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "net/QXCurlDownloader.h"
#include "net/QXMulCurlDownloader.h"
#include "support/log_capture.h"
#include "support/maker_service.h"
#include "support/test_support.h"
#include "utility/handle.h"
#include "utility/ustring.h"

namespace {

using qxcurl::Setting;
using qxcurl::Value;
using qxtest::MakerService;
using qxtest::ServiceRequest;

// The value without its header name, because it is compared both inside a whole header line and
// with the value the service received.
const std::string kUserAgent =
    "Mozilla/5.0 (Windows NT 6.1) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/69.0.2228.0 Safari/537.36";

// A root that signed nothing the stand-in serves.
const char kForeignRootPem[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBzjCCAXOgAwIBAgIUFH3Kjusbzjo3sjKAYFrbQJVQWq8wCgYIKoZIzj0EAwIw\n"
    "MzERMA8GA1UECgwIUVggdGVzdHMxHjAcBgNVBAMMFVFYIFRlc3RzIEZvcmVpZ24g\n"
    "Um9vdDAgFw0yNjEyMTMxOTU2NTBaGA8yMTI2MTExOTE5NTY1MFowMzERMA8GA1UE\n"
    "CgwIUVggdGVzdHMxHjAcBgNVBAMMFVFYIFRlc3RzIEZvcmVpZ24gUm9vdDBZMBMG\n"
    "ByqGSM49AgEGCCqGSM49AwEHA0IABP5XL6YnyuS76UZuGMnOrXah8C+n3ElqoMPh\n"
    "pzBwjPMMSP6tnMbFGtwyfYrMskQi8LNLi3NMs8pMW3C/oCCWp7ujYzBhMB0GA1Ud\n"
    "DgQWBBSebkM0uvi+oE61W/B0WjXeqOnNkzAfBgNVHSMEGDAWgBSebkM0uvi+oE61\n"
    "W/B0WjXeqOnNkzAPBgNVHRMBAf8EBTADAQH/MA4GA1UdDwEB/wQEAwIBBjAKBggq\n"
    "hkjOPQQDAgNJADBGAiEAruz4Ixn6zv8lsahEbA+EXMHx5y7gAPjDUeVb754ksYMC\n"
    "IQCgniX+Gq9HN0gfaxJ5mLgO/dZcXMN4qecsE/PyUJNF/Q==\n"
    "-----END CERTIFICATE-----\n";

// Makes repeatable contents in which a lost, repeated or misplaced block shows up. The i / 251
// term breaks the 256-byte period that i * 7 alone would have: byte 0 is 0, but byte 256 is (1792
// + 1) & 0xFF = 1.
std::string patternBytes(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

std::string narrow(const std::wstring& path) { return utility::wideToMultiByte(path.c_str(), -1, CP_ACP); }

// The request's headers among these names, in the order received.
std::vector<std::string> headerOrder(const ServiceRequest& request, const std::vector<std::string>& names) {
    // Walking the received headers in the outer loop keeps their arrival order, and a header sent
    // twice appears twice. Comparing the result with the full list of names therefore shows that
    // each came exactly once and in that order, while headers outside the list are ignored.
    std::vector<std::string> order;
    for (const auto& header : request.headers) {
        for (const auto& name : names) {
            if (header.first == name) order.push_back(name);
        }
    }
    return order;
}

// ---- option sets, header lines, progress rule, memory sink ----

TEST(CurlOptions, HeaderLinesPutTheFixedOnesFirst) {
    // The two content type lines differ in spacing after the colon, and both are compared
    // character by character.
    const std::string form = qxcurl::kFormContentTypeLine, json = qxcurl::kJsonContentTypeLine;
    const std::string ua = "User-Agent: " + kUserAgent;
    EXPECT_EQ("Content-Type: application/x-www-form-urlencoded", form);
    EXPECT_EQ("Content-Type:application/json;charset=UTF-8", json);
    EXPECT_EQ(ua, qxcurl::kUserAgentLine);

    // Callers' lines must follow the fixed ones in the order given. The later call with an empty
    // list shows that the fixed lines do not depend on them.
    const std::vector<std::string> extra = {"X-One: 1", "X-Two: 2"};
    EXPECT_EQ((std::vector<std::string>{form, ua, "X-One: 1", "X-Two: 2"}), qxcurl::memoryDownloadHeaders(extra));
    EXPECT_EQ((std::vector<std::string>{json, ua, "X-One: 1", "X-Two: 2"}), qxcurl::postHeaders(extra));
    EXPECT_EQ((std::vector<std::string>{form, ua}), qxcurl::memoryDownloadHeaders({}));
    EXPECT_EQ((std::vector<std::string>{"Content-Type: application/zip", ua}), qxcurl::uploadHeaders("application/zip"));
}

// Compares each operation's settings with a written-out list, including their order, so an option
// added, lost or changed fails here. Values known only at transfer time, such as the URL or the
// sink, appear as a kind with number 0.
TEST(CurlOptions, EachOperationHasItsExactOptionSet) {
    const Setting writeFn{CURLOPT_WRITEFUNCTION, Value::WriteFunction, 0};
    const Setting writeData{CURLOPT_WRITEDATA, Value::WriteData, 0};
    const Setting follow{CURLOPT_FOLLOWLOCATION, Value::Number, 1};
    const Setting noReuse{CURLOPT_FORBID_REUSE, Value::Number, 1};
    const Setting headers{CURLOPT_HTTPHEADER, Value::HeaderList, 0};
    const Setting connect8s{CURLOPT_CONNECTTIMEOUT_MS, Value::Number, 8000};
    const Setting noSignal{CURLOPT_NOSIGNAL, Value::Number, 1};
    const Setting verifyPeer{CURLOPT_SSL_VERIFYPEER, Value::Number, 1};
    // libcurl needs the value 2 here to require that the certificate matches the host name.
    const Setting verifyHost{CURLOPT_SSL_VERIFYHOST, Value::Number, 2};
    const Setting url{CURLOPT_URL, Value::Url, 0};
    // libcurl packs the lowest and highest TLS version into one number, so the two constants are
    // combined with OR.
    const Setting tlsFloor{CURLOPT_SSLVERSION, Value::Number, CURL_SSLVERSION_TLSv1_2 | CURL_SSLVERSION_MAX_TLSv1_3};

    struct Case {
        const char* what;
        std::vector<Setting> actual, expected;
    };
    // 20971520 is 20 × 1024 × 1024, a cap of 20 MiB per second.
    const Setting speedCap{CURLOPT_MAX_RECV_SPEED_LARGE, Value::Number, 20971520};
    const Setting fiveRedirects{CURLOPT_MAXREDIRS, Value::Number, 5};
    // libcurl leaves progress calls off by default, so the progress function would not be called
    // without this zero.
    const Setting progressOn{CURLOPT_NOPROGRESS, Value::Number, 0};
    const Setting progressFn{CURLOPT_XFERINFOFUNCTION, Value::ProgressFunction, 0};
    const Setting progressData{CURLOPT_XFERINFODATA, Value::ProgressData, 0};
    // A server silent for 15 s ends a POST or an upload.
    const Setting lowSpeed{CURLOPT_LOW_SPEED_LIMIT, Value::Number, 1};
    // Works together with the limit of 1 byte per second: a transfer slower than that for 15
    // seconds is ended, while a slow one that keeps moving may go on.
    const Setting silent15s{CURLOPT_LOW_SPEED_TIME, Value::Number, 15};
    // The memory download has a total time limit, whereas a POST and an upload have the low-speed
    // rule instead. The file download differs on Windows 7 just in leaving out the TLS version
    // setting. The upload size is above 4294967295, so a length cut to 32 bits would be noticed,
    // and the 17 given to the POST must come back as its field size.
    const Case cases[] = {
        {"memory", qxcurl::memoryDownloadSettings(),
         {writeFn, writeData, follow, noReuse, headers, connect8s, {CURLOPT_TIMEOUT_MS, Value::Number, 8000}, noSignal,
          verifyPeer, verifyHost, url}},
        {"post", qxcurl::postSettings(17),
         {writeFn, writeData, follow, noReuse, headers, {CURLOPT_POST, Value::Number, 1},
          {CURLOPT_POSTFIELDS, Value::PostFields, 0}, {CURLOPT_POSTFIELDSIZE, Value::Number, 17}, connect8s, lowSpeed,
          silent15s, noSignal, verifyPeer, verifyHost, url}},
        {"file off Windows 7", qxcurl::fileDownloadSettings(false),
         {writeFn, writeData, follow, speedCap, fiveRedirects, noReuse, tlsFloor, noSignal, progressOn, progressFn,
          progressData, verifyPeer, verifyHost, url}},
        {"file on Windows 7", qxcurl::fileDownloadSettings(true),
         {writeFn, writeData, follow, speedCap, fiveRedirects, noReuse, noSignal, progressOn, progressFn, progressData,
          verifyPeer, verifyHost, url}},
        {"upload", qxcurl::uploadSettings(123456789012LL),
         {url, {CURLOPT_UPLOAD, Value::Number, 1}, {CURLOPT_READDATA, Value::ReadData, 0},
          {CURLOPT_READFUNCTION, Value::ReadFunction, 0}, {CURLOPT_INFILESIZE_LARGE, Value::Number, 123456789012LL},
          headers, connect8s, lowSpeed, silent15s, noSignal, verifyPeer, verifyHost}},
    };
    for (const Case& c : cases) {
        // A different length ends the test before the loop could index past the shorter list.
        ASSERT_EQ(c.expected.size(), c.actual.size()) << c.what;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_TRUE(c.expected[i] == c.actual[i]) << c.what << ": setting " << i << " is option "
                                                      << c.actual[i].option << " = " << c.actual[i].number;
        }
    }
}

TEST(CurlOptions, ProgressNeedsALengthNeverSays100AndWaitsMoreThanASecond) {
    // The tick is a DWORD of milliseconds that wraps, like the value of GetTickCount, and the
    // steps depend on each other because the gate remembers its last report.
    struct Step {
        double now, total;
        DWORD tick;
        bool reported;
        int percent;  // when reported
    };
    // One gate through all steps, as libcurl calls it during one download.
    const Step steps[] = {
        {500, 0, 5000, false, 0},         // length unknown
        {500, 0.05, 5000, false, 0},      // still unknown
        {250, 1000, 5000, true, 25},      // the first report
        {600, 1000, 5900, false, 0},      // 900 ms later
        {700, 1000, 6000, false, 0},      // exactly 1000 ms later
        {999, 1000, 6001, true, 99},      // 1001 ms later
        {1000, 1000, 7002, true, 99},     // complete: 100 is never reported
        {1500, 1000, 8003, true, 99},     // more than announced
        {1000, 1000, 0xFFFFFF00, true, 99},
        {1000, 1000, 0x000002E8, false, 0},  // 1000 ms across the counter's wrap
        {1000, 1000, 0x000002E9, true, 99},
    };
    qxcurl::ProgressGate gate;
    // The wait is measured from the last report, not from the last call: after 5000, the calls at
    // 5900 and 6000 are refused and 6001 passes. Across the wrap, 0xFFFFFF00 to zero is 256 ms and
    // 0x2E8 is 744 ms more, which makes exactly 1000 and is refused; one tick later passes.
    for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i) {
        const Step& s = steps[i];
        // Starts at a value no step expects, so a gate that reports without setting the percentage
        // is caught.
        int percent = -1;
        EXPECT_EQ(s.reported, gate.take(s.now, s.total, s.tick, percent)) << "step " << i;
        if (s.reported) {
            EXPECT_EQ(s.percent, percent) << "step " << i;
        }
    }
    // The percentage is cut down, not rounded up: one third gives 33.
    EXPECT_EQ(33, qxcurl::progressPercent(1, 3));
    EXPECT_EQ(0, qxcurl::progressPercent(0, 3));
}

TEST(CurlOptions, MemorySinkGrowsExactlyAndRefusesToPassFourGigabytes) {
    qxtest::LogCapture log;
    qxcurl::MemorySink sink;
    // libcurl passes an item size and a count, and the callback must return their product: 1 × 3
    // here and 2 × 2 in the next call. Any other result tells libcurl that the write failed.
    EXPECT_EQ(3u, WriteMemoryCallback(const_cast<char*>("abc"), 1, 3, &sink));
    EXPECT_EQ(4u, WriteMemoryCallbackPost(const_cast<char*>("d\0ef"), 2, 2, &sink));
    ASSERT_EQ(7u, sink.size);
    // Both strings are built with an explicit length, since the data holds a NUL that would
    // otherwise end the comparison after four characters.
    EXPECT_EQ(std::string("abcd\0ef", 7), std::string(sink.data, sink.size));
    EXPECT_FALSE(log.has(L"not enough memory"));

    qxcurl::MemorySink huge;
    // 4294967293 + 3 is 4294967296, one more than 32 bits can hold, so the sum would wrap to zero
    // if it were not checked.
    huge.size = UINT32_MAX - 2;  // no bytes behind it: the check must come before any copy
    EXPECT_EQ(0u, WriteMemoryCallbackPost(const_cast<char*>("abc"), 1, 3, &huge));
    // A refused block must leave the recorded size as it was.
    EXPECT_EQ(UINT32_MAX - 2, huge.size);
    EXPECT_TRUE(log.has(L"WriteMemoryCallbackPost|not enough memory error "));
    // The made-up size is taken back before the sink goes out of scope, since no bytes stand
    // behind it.
    huge.size = 0;
}

// The scheme is recognised whatever its case. An https address allows https alone as the next
// step, while http may stay or move up to https; a null address gets the http list.
TEST(CurlOptions, RedirectsKeepToTheSchemeOrASaferOne) {
    EXPECT_STREQ("https", qxcurl::redirectProtocolsFor("https://host/a"));
    EXPECT_STREQ("https", qxcurl::redirectProtocolsFor("HTTPS://host/a"));
    EXPECT_STREQ("http,https", qxcurl::redirectProtocolsFor("http://host/a"));
    EXPECT_STREQ("http,https", qxcurl::redirectProtocolsFor(nullptr));
}

// ---- against the stand-in service ----

class CurlDownloaderTest : public qxtest::ServiceTest {};

// A 404 is not a failure for this operation: the call returns true and hands over the page, so
// callers must look at the contents themselves.
TEST_F(CurlDownloaderTest, DownloadMemoryTakesAnErrorPageAsTheBody) {
    qxtest::LogCapture log;
    const std::string path = MakerService::uniquePath("missing.json");
    const std::string page = "{\"code\":404,\"msg\":\"not here\"}";
    ASSERT_TRUE(service().setRoute(path, qxtest::bytesRoute(page, 404)));

    // The old text must be gone afterwards, which shows that the download overwrites the string
    // rather than appending to it.
    std::string body = "replaced";
    ASSERT_TRUE(QXCurlDownloader::downloadMemory(service().httpUrl(path), body, {"X-One: 1", "X-Two: 2"}));
    EXPECT_EQ(page, body);
    EXPECT_TRUE(log.has(L"QXCurlDownloader::downloadMemory|QXCurlDownloader::downloadMemory start"));
    EXPECT_TRUE(log.has(L"QXCurlDownloader::downloadMemory|curl download sucess " + std::to_wstring(page.size())));

    auto requests = service().requests(path);
    // The path is unique to this test, so a single entry means that the download made one request
    // without a retry.
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("GET", requests[0].method);
    const std::vector<std::string> order = {"Content-Type", "User-Agent", "X-One", "X-Two"};
    // The same list serves as filter and as expected result, so a missing, doubled or reordered
    // header fails.
    EXPECT_EQ(order, headerOrder(requests[0], order));
    EXPECT_EQ(std::vector<std::string>{"application/x-www-form-urlencoded"}, requests[0].header("Content-Type"));
    EXPECT_EQ(std::vector<std::string>{kUserAgent}, requests[0].header("User-Agent"));
}

TEST_F(CurlDownloaderTest, PostSendsUtf8JsonWithItsHeadersInOrder) {
    // The body is ANSI text; the service must see UTF-8.
    const std::string cafeAnsi = utility::wideToMultiByte(L"{\"name\":\"café\"}", -1, CP_ACP);
    // length is the expected Content-Length as text, counted after the conversion to UTF-8. The é
    // takes two bytes there, so the café body has 16 bytes, not the 15 characters it shows.
    struct Case {
        const char* what;
        std::string body, sent, length;
    };
    const Case cases[] = {
        {"json", "{\"id\":42}", "{\"id\":42}", "9"},
        {"ansi text", cafeAnsi, "{\"name\":\"caf\xc3\xa9\"}", "16"},
        {"empty", "", "", "0"},
    };
    for (const Case& c : cases) {
        const std::string path = MakerService::uniquePath("post");
        // The route is registered for POST, and the method is checked again from the recorded
        // request below.
        ASSERT_TRUE(service().setRoute("POST " + path, qxtest::bytesRoute("{\"code\":200}")));
        std::string reply;
        ASSERT_TRUE(QXCurlDownloader::postRequest(c.body, reply, service().httpUrl(path), {"X-Sign: s", "X-Time: t"}))
            << c.what;
        EXPECT_EQ("{\"code\":200}", reply) << c.what;

        auto requests = service().requests(path);
        ASSERT_EQ(1u, requests.size()) << c.what;
        const ServiceRequest& r = requests[0];
        EXPECT_EQ("POST", r.method) << c.what;
        EXPECT_EQ(c.sent, r.body) << c.what;
        // A length taken from the text before conversion would disagree with the bytes sent and
        // cut off or stall the body.
        EXPECT_EQ(std::vector<std::string>{c.length}, r.header("Content-Length")) << c.what;
        EXPECT_EQ(std::vector<std::string>{"application/json;charset=UTF-8"}, r.header("Content-Type")) << c.what;
        const std::vector<std::string> order = {"Content-Type", "User-Agent", "X-Sign", "X-Time"};
        EXPECT_EQ(order, headerOrder(r, order)) << c.what;
    }
}

// One progress call, with the tick count read inside the callback so that the spacing can be
// checked once the download is over.
struct Report {
    DWORD tick;
    int percent;
    double now, total;
};

TEST_F(CurlDownloaderTest, DownloadFileReportsAtMost99AtMostOnceASecond) {
    qxtest::LogCapture log;
    qxtest::TempDir dir;
    const std::string path = MakerService::uniquePath("player.bin");
    const std::string body = patternBytes(360 * 1024);
    ASSERT_TRUE(service().setRoute(path, qxtest::bytesRoute(body)));
    // 368640 bytes at 131072 bytes per second take about 2.8 seconds, which leaves time for
    // several reports more than a second apart.
    ASSERT_TRUE(service().setFault(path, "{\"rate\":131072}"));  // about 2.8 s

    std::vector<Report> reports;
    const std::wstring target = dir.file(L"player.bin");
    ASSERT_TRUE(QXCurlDownloader::downloadFile(target, service().httpUrl(path), [&](int p, double now, double total) {
        reports.push_back({::GetTickCount(), p, now, total});
    }));
    EXPECT_EQ(body, qxtest::readFile(target));
    EXPECT_TRUE(log.has(L"QXCurlDownloader::downloadFile|curl download  file sucess"));

    // The spacing check below needs at least two reports; with fewer it would pass without
    // comparing anything.
    ASSERT_GE(reports.size(), 2u);
    for (size_t i = 0; i < reports.size(); ++i) {
        EXPECT_LE(reports[i].percent, 99);
        // The share received, held at 99 when the last report comes with every byte in.
        EXPECT_EQ(std::min(99, static_cast<int>(reports[i].now / reports[i].total * 100)), reports[i].percent);
        EXPECT_EQ(static_cast<double>(body.size()), reports[i].total);
        if (i > 0) {
            // The unsigned subtraction gives the right distance even when the tick counter wraps
            // between two reports.
            EXPECT_GE(reports[i].tick - reports[i - 1].tick, 1000u) << "report " << i;
        }
    }
}

// Without a Content-Length there is no total to take a share of, so the callback must stay silent
// although the file arrives complete.
TEST_F(CurlDownloaderTest, DownloadFileWithoutALengthReportsNothing) {
    qxtest::TempDir dir;
    const std::string path = MakerService::uniquePath("nolength.bin");
    const std::string body = patternBytes(300 * 1024);
    ASSERT_TRUE(service().setRoute(path, qxtest::bytesRoute(body)));
    // Long enough that a known length would have been reported.
    ASSERT_TRUE(service().setFault(path, "{\"rate\":131072,\"no_content_length\":true}"));

    // Counts calls whatever their arguments, so even a report of zero percent would fail the test.
    int reports = 0;
    const std::wstring target = dir.file(L"nolength.bin");
    ASSERT_TRUE(QXCurlDownloader::downloadFile(target, service().httpUrl(path), [&](int, double, double) { ++reports; }));
    EXPECT_EQ(body, qxtest::readFile(target));
    EXPECT_EQ(0, reports);
}

TEST_F(CurlDownloaderTest, DownloadFileIntoAMissingFolderFailsBeforeAnyTraffic) {
    qxtest::LogCapture log;
    qxtest::TempDir dir;
    const std::string path = MakerService::uniquePath("never.bin");
    // The parent folder does not exist, and the download is expected not to create it.
    const std::wstring target = dir.file(L"no such folder\\never.bin");
    EXPECT_FALSE(QXCurlDownloader::downloadFile(target, service().httpUrl(path), nullptr));
    // The 3 at the end is the Windows error ERROR_PATH_NOT_FOUND.
    EXPECT_TRUE(log.has(L"QXCurlDownloader::downloadFile|openfile error path : " + target + L". 3"));
    // No recorded request shows that the target file is opened before the transfer begins.
    EXPECT_TRUE(service().requests(path).empty());
}

// A failed download does not remove what it has written, so a caller must go by the return value
// and not by the file's presence.
TEST_F(CurlDownloaderTest, FailedDownloadFileLeavesThePartBehind) {
    qxtest::LogCapture log;
    qxtest::TempDir dir;
    const std::string path = MakerService::uniquePath("dropped.bin");
    const std::string body = patternBytes(200000);
    ASSERT_TRUE(service().setRoute(path, qxtest::bytesRoute(body)));
    // The connection ends after 50000 of the 200000 announced bytes, which libcurl reports as an
    // incomplete transfer.
    ASSERT_TRUE(service().setFault(path, "{\"drop_after\":50000}"));
    const std::wstring target = dir.file(L"dropped.bin");
    ASSERT_TRUE(qxtest::writeFile(target, std::string(300000, 'z')));  // an older, longer file is replaced

    EXPECT_FALSE(QXCurlDownloader::downloadFile(target, service().httpUrl(path), nullptr));
    // The comparison is exact: had the old file not been truncated, its 'z' bytes would follow the
    // first 50000.
    EXPECT_EQ(body.substr(0, 50000), qxtest::readFile(target));
    EXPECT_TRUE(log.has(L"QXCurlDownloader::downloadFile|download error "));
    EXPECT_TRUE(log.has(L"QXCurlDownloader::downloadFile|curl download file error "));
}

TEST_F(CurlDownloaderTest, UploadFileCountsOnly200) {
    qxtest::TempDir dir;
    const std::wstring source = dir.file(L"logs.zip");
    const std::string bytes = patternBytes(70000);
    ASSERT_TRUE(qxtest::writeFile(source, bytes));
    // 201 and 204 are successes in HTTP too, but this operation accepts just 200.
    for (int status : {200, 201, 204}) {
        // A new capture for each status keeps a message logged in an earlier round from satisfying
        // this round's check.
        qxtest::LogCapture log;
        const std::string path = MakerService::uniquePath("upload.zip");
        ASSERT_TRUE(service().setRoute("PUT " + path, qxtest::bytesRoute("", status)));
        EXPECT_EQ(status == 200, QXCurlDownloader::uploadFile(source, service().httpUrl(path), "application/zip"))
            << status;
        EXPECT_TRUE(log.has(status == 200 ? L"QXCurlDownloader::uploadFile|request sucess"
                                          : L"QXCurlDownloader::uploadFile|request error code(" +
                                                std::to_wstring(status) + L")"))
            << status;

        // The whole file reaches the service in all three rounds, so the result depends on the
        // status alone and not on how much was sent.
        auto requests = service().requests(path);
        ASSERT_EQ(1u, requests.size()) << status;
        EXPECT_EQ("PUT", requests[0].method);
        EXPECT_EQ(bytes, requests[0].body);
        EXPECT_EQ(std::vector<std::string>{"application/zip"}, requests[0].header("Content-Type"));
        EXPECT_EQ(std::vector<std::string>{kUserAgent}, requests[0].header("User-Agent"));
    }

    qxtest::LogCapture log;
    const std::wstring missing = dir.file(L"missing.zip");
    // A source that cannot be opened is reported as a failure with its path in the log.
    EXPECT_FALSE(QXCurlDownloader::uploadFile(missing, service().httpUrl("/never"), "application/zip"));
    EXPECT_TRUE(log.has(L"QXCurlDownloader::uploadFile|failed to open file: " + missing));
}

// A stop flag ends a transfer that a server holds up, in each of the four operations: the progress
// function is asked often enough for a shutdown's one-second wait, and the transfer then fails.
TEST_F(CurlDownloaderTest, AStopFlagEndsAStalledTransfer) {
    enum class Op { Memory, File, Post, Upload };
    // method carries a trailing space because it is put straight in front of the path to form the
    // route's key.
    struct Case {
        const char* what;
        Op op;
        const char* method;
    };
    const Case cases[] = {
        {"downloadMemory", Op::Memory, "GET "},
        {"downloadFile", Op::File, "GET "},
        {"postRequest", Op::Post, "POST "},
        {"uploadFile", Op::Upload, "PUT "},
    };
    for (const Case& c : cases) {
        qxtest::TempDir dir;
        // Written for every operation to keep the rounds alike, though the upload alone reads it.
        const std::wstring source = dir.file(L"source.zip");
        ASSERT_TRUE(qxtest::writeFile(source, patternBytes(70000))) << c.what;
        const std::string path = MakerService::uniquePath("held.bin");
        ASSERT_TRUE(service().setRoute(c.method + path, qxtest::bytesRoute("held"))) << c.what;
        ASSERT_TRUE(service().setFault(path, "{\"stall\":30}")) << c.what;
        const std::string url = service().httpUrl(path);
        std::atomic<bool> stop{false};
        // Stays at -1 until the operation returns, then becomes 1 for success or 0 for failure.
        std::atomic<int> result{-1};
        // A manual-reset event stays signalled once set, so the two waits below do not take the
        // signal from each other.
        utility::UniqueHandle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        // The operation blocks, so it runs on its own thread. The lambda uses this round's locals
        // by reference, which is why the thread must be joined before the round ends.
        std::thread worker([&] {
            std::string body;
            // Starts as true, so an operation missing from the switch would count as a success and
            // fail the test.
            bool ok = true;
            switch (c.op) {
                case Op::Memory: ok = QXCurlDownloader::downloadMemory(url, body, {}, UINT32_MAX, &stop); break;
                case Op::File: ok = QXCurlDownloader::downloadFile(dir.file(L"held.bin"), url, nullptr, &stop); break;
                case Op::Post:
                    ok = QXCurlDownloader::postRequest("{}", body, url, {}, QXCurlDownloader::BodyText::Ansi,
                                                       UINT32_MAX, &stop);
                    break;
                case Op::Upload: ok = QXCurlDownloader::uploadFile(source, url, "application/zip", &stop); break;
            }
            result = ok ? 1 : 0;
            ::SetEvent(done.get());
        });
        // From here to the join the checks are EXPECT, not ASSERT: leaving the function with a
        // joinable thread would end the whole process.
        EXPECT_TRUE(service().waitForRequests(path, 1)) << c.what;
        ::Sleep(300);
        // A wait of zero just looks at the event. A transfer that had already ended would prove
        // nothing about the stop flag.
        EXPECT_EQ(WAIT_TIMEOUT, ::WaitForSingleObject(done.get(), 0)) << c.what << ": held up until the stop";
        stop = true;
        // The time limit covers the span from setting the flag to the operation's return, the same
        // second that a shutdown allows by default.
        const DWORD waited = ::WaitForSingleObject(done.get(), 1000);
        // The result is read after the join, and a transfer that missed the limit is still waited
        // for here before its locals go away.
        worker.join();
        EXPECT_EQ(WAIT_OBJECT_0, waited) << c.what;
        EXPECT_EQ(0, result.load()) << c.what;
        service().setFault(path, "null");
    }
}

// Under Wine, Schannel checks a server only against a CA file, so these tests hand libcurl one.
class CurlHttpsTest : public qxtest::ServiceTest {
protected:
    // The CA file setting outlasts a single test. Resetting it in the destructor also covers a
    // test that an ASSERT ended early.
    ~CurlHttpsTest() override { qxcurl::setTestCaFile(""); }
};

TEST_F(CurlHttpsTest, ServerCertificateAndNameAreChecked) {
    qxtest::TempDir dir;
    const std::wstring foreignRoot = dir.file(L"foreign.pem");
    // A valid root certificate that did not sign the service's own, so the refusal comes from the
    // missing trust and not from an unreadable file.
    ASSERT_TRUE(qxtest::writeFile(foreignRoot, kForeignRootPem));
    const std::string page = "{\"code\":200,\"over\":\"tls\"}";
    // Each refused row changes one thing from the accepted one: first the root, then the way the
    // server is addressed.
    struct Case {
        const char* what;
        std::wstring caFile;
        bool byName;
        bool accepted;
    };
    const Case cases[] = {
        {"the stand-in's root, by name", service().caCertPath(), true, true},
        {"another root", foreignRoot, true, false},
        // The certificate has 127.0.0.1 only as an IP address entry, which the name check does not take.
        {"the stand-in's root, by address", service().caCertPath(), false, false},
    };
    for (const Case& c : cases) {
        const std::string path = MakerService::uniquePath("tls.json");
        ASSERT_TRUE(service().setRoute(path, qxtest::bytesRoute(page)));
        // Set before the download of each round, because the rows use different roots.
        qxcurl::setTestCaFile(narrow(c.caFile));
        const std::string url = c.byName ? service().httpsUrl(path) : service().httpsAddressUrl(path);
        std::string body;
        EXPECT_EQ(c.accepted, QXCurlDownloader::downloadMemory(url, body)) << c.what;
        // After a refusal the string must still be empty, so no part of the page has reached the
        // caller.
        EXPECT_EQ(c.accepted ? page : "", body) << c.what;
        // A refused server never sees the request.
        EXPECT_EQ(c.accepted ? 1u : 0u, service().requests(path).size()) << c.what;
    }
}

// libcurl follows a redirect from https to plain http unless told not to: no operation that follows
// redirects may take an https request there, while the safe directions keep working.
TEST_F(CurlHttpsTest, RedirectsNeverLeadFromHttpsToHttp) {
    // With the service's root accepted, a refused redirect cannot be put down to a certificate
    // failure.
    qxcurl::setTestCaFile(narrow(service().caCertPath()));
    // 1048653 bytes, an odd number, so the two-thread download cannot split the body into equal
    // halves.
    const std::string body = patternBytes(1024 * 1024 + 77);
    struct Case {
        const char* what;
        bool fromHttps, toHttps, followed;
    };
    const Case cases[] = {
        {"https to http", true, false, false},
        {"https to https", true, true, true},
        {"http to https", false, true, true},
    };
    // Each operation runs through all three directions, which makes twelve combinations.
    const char* operations[] = {"memory", "post", "file", "segments"};
    // One target serves all combinations, so the checks compare its request count before and after
    // instead of expecting a fixed number.
    const std::string target = MakerService::uniquePath("moved-here.bin");
    ASSERT_TRUE(service().setRoute(target, qxtest::bytesRoute(body)));
    for (const Case& c : cases) {
        const std::string moved = MakerService::uniquePath("moved.bin");
        const std::string location = c.toHttps ? service().httpsUrl(target) : service().httpUrl(target);
        // The redirect itself has an empty body, so a reply equal to the pattern can come from the
        // target alone.
        ASSERT_TRUE(service().setRoute(moved, "{\"body\":\"\",\"status\":302,\"headers\":[[\"Location\"," +
                                                  qxtest::jsonString(location) + "]]}"));
        const std::string url = c.fromHttps ? service().httpsUrl(moved) : service().httpUrl(moved);
        for (const char* operation : operations) {
            const std::string what = std::string(c.what) + ", " + operation;
            // Taken just before the operation, so that requests from earlier combinations are not
            // counted.
            const size_t before = service().requests(target).size();
            qxtest::TempDir dir;
            const std::wstring file = dir.file(L"moved.bin");
            std::string reply;
            bool ok = false;
            if (std::string(operation) == "memory") {
                ok = QXCurlDownloader::downloadMemory(url, reply);
            } else if (std::string(operation) == "post") {
                // libcurl turns a POST into a GET when it follows a 302, so the target answers it
                // like the downloads.
                ok = QXCurlDownloader::postRequest("{}", reply, url);
            } else if (std::string(operation) == "file") {
                ok = QXCurlDownloader::downloadFile(file, url, nullptr);
                // The file is read after a success alone; otherwise reply stays empty and cannot
                // match the body.
                if (ok) reply = qxtest::readFile(file);
            } else {
                // settings keeps a pointer to this object, so it must outlive the download. The
                // count is set to two by hand so that the transfer is asked to use more than one
                // thread.
                qxseg::ThreadCountFile count(L"", L"");
                count.setThreadCount(2);
                qxseg::SegmentedSettings settings;
                settings.countCache = &count;
                int32_t code = 0, system = 0;
                ok = QXMulCurlDownloader(settings).downloadFile(utility::fromUtf8(url), file, code, system);
                if (ok) reply = qxtest::readFile(file);
            }
            // Three views must agree: the operation's result, the bytes received and the traffic
            // at the target. The last one catches a client that follows the redirect and then
            // reports a failure.
            EXPECT_EQ(c.followed, ok) << what;
            EXPECT_EQ(c.followed, reply == body) << what;
            EXPECT_EQ(c.followed, service().requests(target).size() > before) << what;
        }
    }
}

}  // namespace
