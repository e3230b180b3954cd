// The WinINet client and sinks: header text, memory and file downloads, resume, stop, certificate checks.
#include <gtest/gtest.h>

#include <windows.h>
#include <wininet.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/HttpDownloader.h"
#include "net/QXMulHttpDownloader.h"
#include "support/log_capture.h"
#include "support/maker_service.h"
#include "support/test_support.h"
#include "support/trusted_roots.h"
#include "utility/handle.h"
#include "utility/ustring.h"

namespace {

using qxtest::MakerService;
using utility::CHttpDownload2FileSink;
using utility::CHttpDownloader;
using qxtest::TrustedRootsTurn;
using qxtest::TrustedUserRoot;

// The agent the tests expect when the caller supplies none. It is compared with the composed
// header text and, through toUtf8, with what the service received, so it must equal the client's
// own default character for character.
const std::wstring kUserAgent =
    L"Mozilla/5.0 (Windows NT 6.1) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/69.0.2228.0 Safari/537.36";

std::wstring wide(const std::string& text) { return utility::fromUtf8(text); }

// Byte i is (i * 13 + i / 509) mod 256. The first term alone repeats every 256 bytes, and i / 509
// shifts it by one for each further 509 bytes: bytes 0 and 256 are both 0, but byte 512 is 1. A
// piece written at the wrong offset, twice or not at all therefore shows up when the file is
// compared with the body.
std::string patternBytes(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 13 + i / 509) & 0xFF);
    return bytes;
}

// Two segments, remembered nowhere.
struct FixedSegments : qxseg::ThreadCountFile {
    FixedSegments() : qxseg::ThreadCountFile(L"", L"") { setThreadCount(2); }
};

// The thread that runs the download calls onProgress while the test thread reads calls(), so
// m_lock guards the vector. The event is manual-reset and stays signalled: a wait that begins
// after the threshold was passed still returns at once.
class ProgressRecorder : public CHttpDownloader::IHttpDownloadSink {
public:
    // written is the running total after this piece, so written - length is what had been counted
    // before it. The resume test uses that difference on the first call to see where counting
    // began.
    struct Call {
        DWORD length;
        int64_t written, total;
    };
    // Signalled once this many bytes have been reported.
    explicit ProgressRecorder(int64_t signalAt = 0) : m_signalAt(signalAt), m_reached(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    // Does not keep the data pointer, only the numbers, so nothing here depends on how long the
    // buffer lives.
    bool onProgress(const char*, DWORD length, int64_t written, int64_t total) override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_calls.push_back({length, written, total});
        // The event is set after the call is recorded and under the same lock, so a thread woken
        // by it finds that call in calls(). Setting it again on later pieces changes nothing.
        if (m_signalAt > 0 && written >= m_signalAt) ::SetEvent(m_reached.get());
        return true;
    }
    // Returns a copy made under the lock, so a test can walk the list while the download is still
    // adding to it.
    std::vector<Call> calls() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_calls;
    }
    // The recorder keeps ownership of the handle: it must outlive any wait on it, and the caller
    // must not close it.
    HANDLE reached() const { return m_reached.get(); }

private:
    // Zero switches the signal off, and the event then stays unset for the recorder's whole life.
    int64_t m_signalAt;
    utility::UniqueHandle m_reached;
    std::mutex m_lock;
    std::vector<Call> m_calls;
};

// ---- header text, flags, scheme ----

TEST(HttpRequestParts, HeaderTextAddsTheDefaultsAndFollowsNameOrder) {
    const std::wstring form = L"Content-Type: application/x-www-form-urlencoded\r\n";
    const std::wstring agent = L"User-Agent: " + kUserAgent + L"\r\n";
    struct Case {
        const char* what;
        std::map<std::wstring, std::wstring> headers;
        std::wstring text;
    };
    // std::map sorts by name, and the two defaults take their places in that order: Accept,
    // Content-Type, Range, User-Agent. So Range lands between the defaults and Accept ahead of
    // both. A caller's own Content-Type or User-Agent takes the place of the default and does not
    // add a second line.
    const Case cases[] = {
        {"none", {}, form + agent},
        {"range", {{L"Range", L"bytes=1000-"}}, form + L"Range: bytes=1000-\r\n" + agent},
        {"own type", {{L"Content-Type", L"text/plain"}}, L"Content-Type: text/plain\r\n" + agent},
        {"own agent and an early name", {{L"User-Agent", L"qx"}, {L"Accept", L"*/*"}},
         L"Accept: */*\r\n" + form + L"User-Agent: qx\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, utility::composeRequestHeaders(c.headers)) << c.what;
    }
}

TEST(HttpRequestParts, SecureFlagOnlyForTheHttpsScheme) {
    // The whole value is compared, not single bits, so a flag that is added to or dropped from the
    // request fails here as well.
    const DWORD base = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE |
                       INTERNET_FLAG_CACHE_ASYNC | INTERNET_FLAG_IDN_DIRECT;
    EXPECT_EQ(base, utility::httpRequestFlags(false));
    EXPECT_EQ(base | INTERNET_FLAG_SECURE, utility::httpRequestFlags(true));
    // The letter case of the scheme does not matter, but both slashes do: "https:/host" counts as
    // not https, like the other schemes.
    const std::pair<const wchar_t*, bool> urls[] = {
        {L"https://host/a", true}, {L"HTTPS://host/a", true}, {L"hTtPs://h", true},
        {L"http://host/a", false}, {L"https:/host", false},   {L"ftp://host", false},
    };
    for (const auto& u : urls) {
        EXPECT_EQ(u.second, utility::isHttpsUrl(u.first)) << u.first;
    }
}

// ---- against the stand-in service ----

class WinInetTest : public qxtest::ServiceTest {};

TEST_F(WinInetTest, MemoryDownloadTakesOnly2xxAndAppends) {
    const std::string body = "{\"code\":200,\"data\":{}}";
    // A 304 reply has no body in HTTP, so its route gets an empty one. 206 is accepted even though
    // no range was asked for.
    for (int status : {200, 206, 304, 404}) {
        const std::string path = MakerService::uniquePath("config.json");
        ASSERT_TRUE(service().setRoute(path, qxtest::bytesRoute(status == 304 ? "" : body, status)));
        CHttpDownloader downloader;
        // The prefix tells appending from overwriting: a 200 must give "kept:" followed by the
        // body, while a 304 or 404 must leave exactly "kept:", with none of the error page's text
        // added.
        std::string output = "kept:";
        // Among the four statuses used here, being below 300 is the same as being 2xx.
        const bool accepted = status < 300;
        EXPECT_EQ(accepted, downloader.download2mem(output, wide(service().httpUrl(path)))) << status;
        EXPECT_EQ(accepted ? "kept:" + body : "kept:", output) << status;

        auto requests = service().requests(path);
        // One request for each download, also for the refused statuses: a failure is reported and
        // not tried again.
        ASSERT_EQ(1u, requests.size()) << status;
        // The comparison is with a list of one element, so the header must be present with exactly
        // one value.
        EXPECT_EQ(std::vector<std::string>{"application/x-www-form-urlencoded"}, requests[0].header("Content-Type"));
        EXPECT_EQ(std::vector<std::string>{utility::toUtf8(kUserAgent)}, requests[0].header("User-Agent"));
        EXPECT_TRUE(requests[0].header("Range").empty());
    }
}

TEST_F(WinInetTest, FileDownloadResumesFromTheExistingBytesOrReplacesThem) {
    const std::string body = patternBytes(5000);
    struct Case {
        const char* what;
        bool resume;
        std::string existing;
        // The expected values of the Range header; an empty list means that the header must not be
        // sent.
        std::vector<std::string> range;
        int64_t firstWrittenBefore;
    };
    // In the first case the 1000 bytes on disk are a true prefix of the body, so asking for
    // "bytes=1000-" and appending gives the full 5000. In the last case the old content is 1000
    // 'x' characters, which are not part of the body: had they been kept, the comparison of the
    // file would fail.
    const Case cases[] = {
        {"resumed", true, body.substr(0, 1000), {"bytes=1000-"}, 1000},
        {"resumed without a file", true, "", {}, 0},
        {"not resumed", false, std::string(1000, 'x'), {}, 0},
    };
    for (const Case& c : cases) {
        qxtest::LogCapture log;
        qxtest::TempDir dir;
        const std::string path = MakerService::uniquePath("game.png");
        ASSERT_TRUE(service().setRoute(path, qxtest::bytesRoute(body)));
        const std::wstring target = dir.file(L"game.png");
        // An empty string stands for no file at all, not for a file of zero bytes.
        if (!c.existing.empty()) {
            ASSERT_TRUE(qxtest::writeFile(target, c.existing));
        }

        ProgressRecorder progress;
        CHttpDownloader downloader;
        ASSERT_TRUE(downloader.download2file(wide(service().httpUrl(path)), target, &progress, c.resume)) << c.what;
        EXPECT_EQ(body, qxtest::readFile(target)) << c.what;

        auto requests = service().requests(path);
        ASSERT_EQ(1u, requests.size()) << c.what;
        EXPECT_EQ(c.range, requests[0].header("Range")) << c.what;
        auto calls = progress.calls();
        ASSERT_FALSE(calls.empty()) << c.what;
        // For the resumed case the first report has written - length = 1000: the bytes already on
        // disk count as progress. The other two cases start from 0.
        EXPECT_EQ(c.firstWrittenBefore, calls.front().written - calls.front().length) << c.what;
        // The total is the size of the whole file, also when the transfer starts at byte 1000, so
        // the last written value meets it.
        EXPECT_EQ(5000, calls.front().total) << c.what;
        EXPECT_EQ(5000, calls.back().written) << c.what;
        // The resume path logs the size it starts from, so a missing file gives "start size 0".
        // Nothing is asked of the log when resume is off.
        if (c.resume) {
            EXPECT_TRUE(log.has(L"start size " + std::to_wstring(c.existing.size()))) << c.what;
        }
    }
}

TEST_F(WinInetTest, MissingLengthCountsTenMebibytesPlusTheResumedBytes) {
    const std::string body = patternBytes(3000);
    for (size_t existing : {size_t(0), size_t(1000)}) {
        qxtest::TempDir dir;
        const std::string path = MakerService::uniquePath("nolength.png");
        ASSERT_TRUE(service().setRoute(path, qxtest::bytesRoute(body)));
        // Without a Content-Length the client has no size to report and no length to hold the body
        // against, yet the download must still succeed.
        ASSERT_TRUE(service().setFault(path, "{\"no_content_length\":true}"));
        const std::wstring target = dir.file(L"nolength.png");
        if (existing > 0) {
            ASSERT_TRUE(qxtest::writeFile(target, body.substr(0, existing)));
        }

        ProgressRecorder progress;
        CHttpDownloader downloader;
        ASSERT_TRUE(downloader.download2file(wide(service().httpUrl(path)), target, &progress, true)) << existing;
        EXPECT_EQ(body, qxtest::readFile(target)) << existing;
        auto calls = progress.calls();
        ASSERT_FALSE(calls.empty());
        for (const auto& call : calls) {
            // 10485760 is 10 * 1024 * 1024. With 1000 bytes resumed, each report must show a total
            // of 10486760, although the finished file has only 3000 bytes: here the total is an
            // assumed figure and written does not reach it.
            EXPECT_EQ(10485760 + static_cast<int64_t>(existing), call.total) << existing;
        }
    }
}

TEST_F(WinInetTest, FileSinkTellsWhyItFailed) {
    struct Case {
        const char* what;
        std::string url;
        int code, systemError;
        const wchar_t* logLine;
    };
    const std::string notModified = MakerService::uniquePath("304.png");
    const std::string missing = MakerService::uniquePath("404.png");
    ASSERT_TRUE(service().setRoute(notModified, qxtest::bytesRoute("", 304)));
    ASSERT_TRUE(service().setRoute(missing, qxtest::bytesRoute("{\"code\":404}", 404)));
    // An HTTP status that is refused gives code -1 with the status itself as the system error. A
    // failure without a usable reply gives a positive code for the step and the WinINet error,
    // such as 6 with 12029, which is ERROR_INTERNET_CANNOT_CONNECT.
    const Case cases[] = {
        {"304", service().httpUrl(notModified), -1, 304, L"onHttpRecvHeader|onHttpErro status = 304"},
        {"404", service().httpUrl(missing), -1, 404, L"onHttpRecvHeader|onHttpErro status = 404"},
        // Nothing listens on port 1; WinINet connects only when the request is sent.
        {"no server", "http://127.0.0.1:1/x.png", 6, ERROR_INTERNET_CANNOT_CONNECT, L"onHttpError|onHttpErro 6, 12029"},
        {"no address", "not an address", 1, ERROR_INTERNET_UNRECOGNIZED_SCHEME, L"onHttpError|onHttpErro 1, "},
    };
    for (const Case& c : cases) {
        qxtest::LogCapture log;
        qxtest::TempDir dir;
        const std::wstring target = dir.file(L"target.png");
        WorkerThread cancel;
        CHttpDownload2FileSink sink(target, cancel, nullptr, 0);
        utility::CHttpClient client;
        // The client is driven directly because CHttpDownloader gives back only a bool, while the
        // sink holds the two error numbers. sendRequest runs only if open succeeded, so a failure
        // of either step is accepted here and the code tells them apart.
        const bool ok = client.open(wide(c.url), &sink) && client.sendRequest();
        EXPECT_FALSE(ok) << c.what;
        EXPECT_EQ(c.code, sink.errorCode()) << c.what;
        // For code 1 the system error is not compared, and the expected log text likewise ends
        // after the comma.
        if (c.code != 1) {
            EXPECT_EQ(c.systemError, sink.systemError()) << c.what;
        }
        EXPECT_TRUE(log.has(c.logLine)) << c.what;
        // No failure may leave a target behind, not even an empty one, so the file must not exist
        // before a reply has been accepted.
        EXPECT_FALSE(qxtest::fileExists(target)) << c.what;
    }
}

TEST_F(WinInetTest, StopFromAnotherThreadEndsTheDownloadWithinOneRead) {
    qxtest::TempDir dir;
    const std::string path = MakerService::uniquePath("game.apk");
    const std::string body = patternBytes(3 * 1024 * 1024);
    ASSERT_TRUE(service().setRoute(path, qxtest::bytesRoute(body)));
    ASSERT_TRUE(service().setFault(path, "{\"rate\":262144}"));  // 12 s for the whole file
    const std::wstring target = dir.file(L"game.apk");

    // 65536 bytes are a quarter of a second at the rate set above, so the stop comes early in a
    // transfer of twelve seconds.
    ProgressRecorder progress(65536);
    CHttpDownloader downloader;
    // Stays at -1 until the download returns, so the check for 0 below also proves that the call
    // came back with false.
    std::atomic<int> result{-1};
    utility::UniqueHandle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::thread worker([&] {
        result = downloader.download2file(wide(service().httpUrl(path)), target, &progress, false) ? 1 : 0;
        ::SetEvent(done.get());
    });
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(progress.reached(), 15000));
    downloader.stop();
    // Counted after stop() has returned. A piece that was in flight may be reported before or
    // after this line, which is why one more call is allowed below.
    const size_t callsAtStop = progress.calls().size();
    // Five seconds are well short of the more than eleven the transfer would still need, so a
    // signalled event means that the stop worked and not that the file was complete.
    const DWORD waited = ::WaitForSingleObject(done.get(), 5000);
    // The worker uses this function's locals by reference, so it has to end before they go, and
    // the file is read only once nothing writes to it.
    worker.join();

    EXPECT_EQ(WAIT_OBJECT_0, waited) << "the download went on after stop";
    EXPECT_EQ(0, result.load());
    // The piece already being read may still arrive; no read after it.
    EXPECT_LE(progress.calls().size(), callsAtStop + 1);
    // The partial file stays on disk and must be an exact prefix of the body. It holds at least
    // 65536 bytes because the stop was sent only after that many had been reported.
    const std::string partial = qxtest::readFile(target);
    EXPECT_GE(partial.size(), 65536u);
    EXPECT_LT(partial.size(), body.size());
    EXPECT_EQ(body.substr(0, partial.size()), partial);
}

// WinINet takes a connection that ends early for the end of the body: a body shorter than its
// Content-Length must fail on both sinks, so that the caller falls back.
TEST_F(WinInetTest, ABodyShorterThanItsLengthFails) {
    const std::string body = patternBytes(40000);
    const std::string path = MakerService::uniquePath("short.json");
    ASSERT_TRUE(service().setRoute(path, qxtest::bytesRoute(body)));
    // The service announces 50000 bytes and sends 40000, the two numbers in the expected log line.
    ASSERT_TRUE(service().setFault(path, "{\"content_length\":50000}"));
    const std::wstring url = wide(service().httpUrl(path));
    qxtest::LogCapture log;
    CHttpDownloader downloader;
    std::string output;
    EXPECT_FALSE(downloader.download2mem(output, url));
    EXPECT_TRUE(log.has(L"utility::CHttpClient::sendRequest|body ended at 40000 of 50000"));

    qxtest::TempDir dir;
    const std::wstring target = dir.file(L"short.png");
    WorkerThread cancel;
    CHttpDownload2FileSink sink(target, cancel, nullptr, 0);
    utility::CHttpClient client;
    EXPECT_FALSE(client.open(url, &sink) && client.sendRequest());
    // Closes the sink's file before download2file, at the end of the test, writes to the same
    // target.
    sink.closeFile();
    EXPECT_EQ(utility::CHttpClient::kErrorShortBody, sink.errorCode());
    EXPECT_EQ(ERROR_HANDLE_EOF, sink.systemError());
    // The two logged numbers are kErrorShortBody and ERROR_HANDLE_EOF, the same pair that the sink
    // returned above.
    EXPECT_TRUE(log.has(L"onHttpError|onHttpErro 8, 38"));
    EXPECT_FALSE(downloader.download2file(url, target, nullptr, false));
}

// A stop holds until the object is gone: one that comes before a transfer ends it before any request.
TEST_F(WinInetTest, AStopBeforeTheTransferHolds) {
    qxtest::TempDir dir;
    const std::string path = MakerService::uniquePath("early.json");
    // The route would answer normally, so the failures and the empty request list below can come
    // only from the stop.
    ASSERT_TRUE(service().setRoute(path, qxtest::bytesRoute("{}")));
    const std::wstring url = wide(service().httpUrl(path));
    CHttpDownloader downloader;
    downloader.stop();
    std::string output;
    // The same object is used for two transfers in a row: the first must not use up the stop, or
    // download2file would go through.
    EXPECT_FALSE(downloader.download2mem(output, url));
    EXPECT_FALSE(downloader.download2file(url, dir.file(L"early.json"), nullptr, false));
    EXPECT_TRUE(service().requests(path).empty());
    EXPECT_FALSE(qxtest::fileExists(dir.file(L"early.json")));
}

// A stop during a request that the server holds up ends the transfer at once, from the stopping
// thread, even where WinINet keeps its own call waiting (Wine does, until the server answers).
TEST_F(WinInetTest, AStopEndsAStalledRequestAtOnce) {
    for (bool toFile : {false, true}) {
        const char* what = toFile ? "download2file" : "download2mem";
        qxtest::TempDir dir;
        const std::string path = MakerService::uniquePath("stalled.json");
        ASSERT_TRUE(service().setRoute(path, qxtest::bytesRoute("{}")));
        ASSERT_TRUE(service().setFault(path, "{\"stall\":30}"));
        const std::wstring url = wide(service().httpUrl(path));
        CHttpDownloader downloader;
        std::atomic<int> result{-1};
        utility::UniqueHandle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        // The output string belongs to the worker. Everything else is captured by reference and
        // stays alive because the thread is joined within the same round of the loop.
        std::thread worker([&] {
            std::string output;
            const bool ok = toFile ? downloader.download2file(url, dir.file(L"stalled.json"), nullptr, false)
                                   : downloader.download2mem(output, url);
            result = ok ? 1 : 0;
            ::SetEvent(done.get());
        });
        // Waits until the service holds the request, so the stop meets a client that is waiting
        // for a reply and not one that has yet to connect. This is an EXPECT because returning
        // here would destroy a joinable std::thread, which ends the process.
        EXPECT_TRUE(service().waitForRequests(path, 1)) << what;
        ::Sleep(200);
        const DWORD stoppedAt = ::GetTickCount();
        downloader.stop();
        // The difference of two unsigned tick counts stays right even if the counter wraps between
        // them. stop() itself must return within 2 s, and the transfer within 3 s after that, both
        // far below the 30 s stall.
        const DWORD stopTook = ::GetTickCount() - stoppedAt;
        const DWORD waited = ::WaitForSingleObject(done.get(), 3000);
        // Without the stop the transfer would wait out the server's 30 s; the test then waits for it.
        worker.join();
        EXPECT_EQ(WAIT_OBJECT_0, waited) << what;
        EXPECT_LT(stopTook, 2000u) << what;
        EXPECT_EQ(0, result.load()) << what;
        // An interrupted request must not be sent again.
        EXPECT_EQ(1u, service().requests(path).size()) << what;
    }
}

// ---- certificate checks ----

struct TlsOutcome {
    bool ok;
    int code, systemError;
};

// Runs one download into a file and returns the result with both error numbers, copied out because
// the sink ends with this function. The file is closed on success and failure alike, before the
// numbers are read.
TlsOutcome fetchOverTls(const std::string& url, const std::wstring& target) {
    WorkerThread cancel;
    CHttpDownload2FileSink sink(target, cancel, nullptr, 0);
    utility::CHttpClient client;
    bool ok = client.open(wide(url), &sink) && client.sendRequest();
    sink.closeFile();
    return {ok, sink.errorCode(), sink.systemError()};
}

class WinInetHttpsTest : public qxtest::ServiceTest {};

// The parent half: a server whose root is not trusted is refused before any request is sent. The
// trusted case runs in a child process, because this process's chain engine keeps the roots it read first.
TEST_F(WinInetHttpsTest, RefusesAnUntrustedRootAndAcceptsItOnceTrusted) {
    // The turn must be owned before anything below touches the user's roots, and it is held until
    // the test ends.
    TrustedRootsTurn turn;
    ASSERT_TRUE(turn.owned());
    const std::string der = qxtest::pemToDer(service().caCertPem());
    ASSERT_FALSE(der.empty());
    qxtest::removeUserRoot(der);  // left by a run that was cut short

    qxtest::TempDir dir;
    const std::string path = MakerService::uniquePath("secure.png");
    ASSERT_TRUE(service().setRoute(path, qxtest::bytesRoute("png")));
    TlsOutcome refused = fetchOverTls(service().httpsUrl(path), dir.file(L"secure.png"));
    EXPECT_FALSE(refused.ok);
    // Code 6 is also what an unreachable server gives, so only the system error shows that the
    // certificate was the reason.
    EXPECT_EQ(6, refused.code);
    // Windows says the root is unknown; Wine says it cannot complete the chain.
    EXPECT_TRUE(refused.systemError == ERROR_INTERNET_INVALID_CA ||
                refused.systemError == ERROR_INTERNET_SEC_CERT_REV_FAILED)
        << refused.systemError;
    EXPECT_TRUE(service().requests(path).empty());
    EXPECT_FALSE(qxtest::fileExists(dir.file(L"secure.png")));

    // Added only after the refusal has been checked, and kept in scope until the child has
    // finished.
    TrustedUserRoot trusted(der);
    ASSERT_TRUE(trusted.added());
    EXPECT_TRUE(qxtest::childTestsPass(L"WinInetHttpsChild.*", 1)) << "the download with the root trusted failed";
}

// The child half, run only by the test above.
TEST(WinInetHttpsChild, DISABLED_AcceptsTheServerOnceItsRootIsTrusted) {
    MakerService& service = MakerService::instance();
    qxtest::ServiceScope scope(service);
    ASSERT_TRUE(service.ok()) << service.why();
    qxtest::TempDir dir;
    const std::string path = MakerService::uniquePath("secure.json");
    const std::string page = "{\"code\":200,\"over\":\"tls\"}";
    ASSERT_TRUE(service.setRoute(path, qxtest::bytesRoute(page)));
    CHttpDownloader downloader;
    std::string body;
    EXPECT_TRUE(downloader.download2mem(body, wide(service.httpsUrl(path))));
    EXPECT_EQ(page, body);

    // The name is checked too: the certificate carries 127.0.0.1 only as an IP address entry, which
    // Wine's WinINet does not match.
    const std::string byAddress = MakerService::uniquePath("address.png");
    ASSERT_TRUE(service.setRoute(byAddress, qxtest::bytesRoute("png")));
    TlsOutcome outcome = fetchOverTls(service.httpsAddressUrl(byAddress), dir.file(L"address.png"));
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(6, outcome.code);
    EXPECT_EQ(ERROR_INTERNET_SEC_CERT_CN_INVALID, outcome.systemError);
    EXPECT_TRUE(service.requests(byAddress).empty());
}

// WinINet on Windows refuses a redirect from https to plain http unless told otherwise; the stack
// under test here (Wine's) follows it, so both clients refuse the answer themselves. The root must be
// trusted for the https half, which only a process started after that sees: the cases run in a child.
TEST_F(WinInetHttpsTest, ARedirectFromHttpsToHttpIsRefused) {
    TrustedRootsTurn turn;
    ASSERT_TRUE(turn.owned());
    TrustedUserRoot trusted(qxtest::pemToDer(service().caCertPem()));
    ASSERT_TRUE(trusted.added());
    EXPECT_EQ(0, qxtest::runChildSuite("WinInetRedirectChild", 120000));
}

// The child half, run only by the test above.
TEST(WinInetRedirectChild, DISABLED_FollowsOnlyWithinHttps) {
    MakerService& service = MakerService::instance();
    qxtest::ServiceScope scope(service);
    ASSERT_TRUE(service.ok()) << service.why();
    qxtest::markChildRan();
    const std::string body = patternBytes(1024 * 1024 + 77);
    struct Case {
        const char* what;
        bool toHttps;
    };
    const std::string target = MakerService::uniquePath("moved-here.bin");
    ASSERT_TRUE(service.setRoute(target, qxtest::bytesRoute(body)));
    for (const Case& c : {Case{"https to http", false}, Case{"https to https", true}}) {
        qxtest::TempDir dir;
        const std::string moved = MakerService::uniquePath("moved.bin");
        const std::string location = c.toHttps ? service.httpsUrl(target) : service.httpUrl(target);
        ASSERT_TRUE(service.setRoute(moved, "{\"body\":\"\",\"status\":302,\"headers\":[[\"Location\"," +
                                                qxtest::jsonString(location) + "]]}"));
        const std::wstring url = wide(service.httpsUrl(moved));

        CHttpDownloader downloader;
        std::string output;
        EXPECT_EQ(c.toHttps, downloader.download2mem(output, url)) << c.what;
        EXPECT_EQ(c.toHttps ? body : "", output) << c.what;

        WorkerThread cancel;
        CHttpDownload2FileSink sink(dir.file(L"moved.png"), cancel, nullptr, 0);
        utility::CHttpClient client;
        EXPECT_EQ(c.toHttps, client.open(url, &sink) && client.sendRequest()) << c.what;
        sink.closeFile();
        if (!c.toHttps) {
            EXPECT_EQ(utility::CHttpClient::kErrorRequest, sink.errorCode()) << c.what;
            EXPECT_EQ(ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR, sink.systemError()) << c.what;
        }

        FixedSegments count;
        qxseg::SegmentedSettings settings;
        settings.countCache = &count;
        int32_t code = 0, system = 0;
        const std::wstring installer = dir.file(L"moved.exe");
        EXPECT_EQ(c.toHttps, QXMulHttpDownloader(settings).downloadFile(url, installer, true, code, system)) << c.what;
        if (c.toHttps) {
            EXPECT_TRUE(qxtest::readFile(installer) == body) << c.what;
        } else {
            EXPECT_EQ(-2, code) << c.what;
            EXPECT_EQ(ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR, system) << c.what;
        }
    }
}

}  // namespace
