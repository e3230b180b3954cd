// The event reporter against the stand-in collection service: when batches go, what they hold, signing.
#include <gtest/gtest.h>

#include <windows.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/QXCurlDownloader.h"
#include "net/ServiceAddresses.h"
#include "report/QXReporter.h"
#include "report/UnsentReportFile.h"
#include "report/UnsentReports.h"
#include "support/log_capture.h"
#include "support/maker_service.h"
#include "support/test_support.h"
#include "utility/WorkerThread.h"
#include "utility/ustring.h"

namespace {

// Runs the reporter against a local collection service and checks which batches arrive and what
// happens to those that do not. The tests build a QXReporter from a post function and a wake-up
// interval, call init with an openid of their own and report events; a third waiting event, a
// flush, the interval or the shutdown then sends them. Results are read back from the service's
// request journal, the captured log and the unsent file. That file is handed over before init, so
// that events kept by an earlier run can go out first.
const std::string kCollection = "/collection/biz/upload";

// The product's own post, as QXReporter::instance() makes it.
ReportReply post(const std::string& url, const std::string& body, const std::vector<std::string>& headers,
                 const std::atomic<bool>* stop) {
    ReportReply reply;
    QXCurlDownloader::postRequest(body, reply.body, url, headers, QXCurlDownloader::BodyText::Utf8,
                                  kMaxReportReplyBytes, stop, &reply.status);
    return reply;
}

class Reporter : public qxtest::ServiceTest {
protected:
    void SetUp() override {
        qxtest::ServiceTest::SetUp();
        std::wstring base = utility::fromUtf8(service().httpsUrl(""));
        ASSERT_TRUE(::SetEnvironmentVariableW(kServiceOverrideVariable, base.c_str()));
        // Every copy of the product posts to the same path: a test tells its batches by its openid.
        m_openId = utility::fromUtf8(qxtest::MakerService::uniquePath("openid").substr(1));
    }
    // The variable belongs to the whole process; a null value deletes it, so later tests do not
    // inherit this address.
    void TearDown() override { ::SetEnvironmentVariableW(kServiceOverrideVariable, nullptr); }

    // The batches of this test, each parsed, oldest first.
    std::vector<std::string> batches() {
        std::vector<std::string> mine;
        for (const auto& r : service().requests(kCollection)) {
            if (r.body.find("\"openid\":\"" + utility::toUtf8(m_openId) + "\"") != std::string::npos) {
                mine.push_back(r.body);
            }
        }
        return mine;
    }
    std::vector<qxtest::ServiceRequest> requests() {
        std::vector<qxtest::ServiceRequest> mine;
        for (const auto& r : service().requests(kCollection)) {
            if (r.body.find(utility::toUtf8(m_openId)) != std::string::npos) mine.push_back(r);
        }
        return mine;
    }
    bool waitForBatches(size_t count, DWORD ms = 5000) {
        DWORD begin = ::GetTickCount();
        while (batches().size() < count) {
            if (::GetTickCount() - begin > ms) return false;
            ::Sleep(200);  // the journal is shared by the whole run: read it sparingly
        }
        return true;
    }
    // This test's own collection address (the query tells it apart), so that its routes and faults
    // touch no other test's batches.
    std::string ownPath() const { return kCollection + "?t=" + utility::toUtf8(m_openId); }
    ReportPost postToOwnPath(const std::string& more = "") const {
        const std::string query = ownPath().substr(kCollection.size()) + more;
        return [query](const std::string& url, const std::string& body, const std::vector<std::string>& headers,
                       const std::atomic<bool>* stop) { return post(url + query, body, headers, stop); };
    }
    bool refuseOwnPath(bool refuse) {
        return service().setRoute("POST " + ownPath(),
                                  refuse ? R"({"body":{"code":503,"msg":"refused"},"status":503})" : "null");
    }
    bool waitForLog(const qxtest::LogCapture& log, const std::wstring& text, DWORD ms = 10000) {
        DWORD begin = ::GetTickCount();
        while (!log.has(text)) {
            if (::GetTickCount() - begin > ms) return false;
            ::Sleep(20);
        }
        return true;
    }
    std::wstring m_openId;
};

// The events of one posted batch, each as its JSON object text, by eventKey.
std::map<std::string, std::string> eventsOf(const std::string& body) {
    // Keyed by eventKey, so a key that occurs twice keeps only its last event; use keysOf to see
    // duplicates. Writing each item out again evens out white space but keeps the member order, so
    // equal strings mean equal events in the same order. A body that is no array gives an empty
    // map.
    std::map<std::string, std::string> events;
    rapidjson::Document doc;
    doc.Parse(body.c_str());
    if (!doc.IsArray()) return events;
    for (const auto& item : doc.GetArray()) {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        item.Accept(writer);
        events[item["eventKey"].GetString()] = buffer.GetString();
    }
    return events;
}

// Keeps order and repeats, so an event sent twice in one batch shows up in a comparison.
std::vector<std::string> keysOf(const std::string& body) {
    std::vector<std::string> keys;
    rapidjson::Document doc;
    doc.Parse(body.c_str());
    if (doc.IsArray()) {
        for (const auto& item : doc.GetArray()) keys.push_back(item["eventKey"].GetString());
    }
    return keys;
}

std::vector<std::string> recordsIn(const std::wstring& path) {
    std::vector<std::string> records;
    // A failed decode marks the test as failed but does not end it; the callers still check the
    // number of records.
    EXPECT_TRUE(unsentreports::decode(qxtest::readFile(path), records)) << "the product's own format";
    return records;
}

std::vector<std::string> memberNames(const rapidjson::Value& object) {
    std::vector<std::string> names;
    for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) names.push_back(it->name.GetString());
    return names;
}

TEST_F(Reporter, TwoReportsWaitAndTheThirdWakesTheWorker) {
    // The interval of 60 s lies far beyond the waits in this test, so only the third event can
    // cause the post.
    QXReporter reporter(&post, 60000);
    reporter.init(m_openId, L"device-0123456789-0123456789-0123");
    reporter.report(L"first");
    reporter.report(L"second");
    ::Sleep(1000);
    EXPECT_TRUE(batches().empty()) << "two events wait for more";
    reporter.report(L"third");
    ASSERT_TRUE(waitForBatches(1, 3000));
    rapidjson::Document doc;
    doc.Parse(batches()[0].c_str());
    ASSERT_TRUE(doc.IsArray());
    ASSERT_EQ(doc.Size(), 3u);
    EXPECT_STREQ(doc[0]["eventKey"].GetString(), "first");
    EXPECT_STREQ(doc[2]["eventKey"].GetString(), "third");
}

TEST_F(Reporter, ABatchCarriesTheCommonMembersInOrderAndAnAcceptedSignature) {
    qxtest::LogCapture log;
    QXReporter reporter(&post, 60000);
    reporter.init(m_openId, L"device-0123456789-0123456789-0123");
    reporter.report(L"start_download", [](rapidjson::Value& p, rapidjson::Document::AllocatorType& a) {
        // The value is copied into the document's own allocator, which must own the text for as
        // long as the event lives. The escapes are two UTF-8 characters of three bytes each; the
        // underscore after them also ends the last hex escape.
        p.AddMember("ext_field", rapidjson::Value("qxplayer9_\xe9\x9d\x92\xe6\xa7\x90_123_x", a), a);
    });
    reporter.flush();
    ASSERT_TRUE(waitForBatches(1));
    // Set only after the first batch has arrived, so the first event is sent without ruv_version
    // and the second with it, ahead of the other members.
    reporter.setRuvVersion(L"0900020302");
    reporter.report(L"call_ruv");
    reporter.flush();
    ASSERT_TRUE(waitForBatches(2));

    rapidjson::Document first, second;
    first.Parse(batches()[0].c_str());
    second.Parse(batches()[1].c_str());
    ASSERT_TRUE(first.IsArray() && first.Size() == 1 && second.IsArray() && second.Size() == 1);
    const rapidjson::Value& event = first[0];
    EXPECT_EQ(memberNames(event), (std::vector<std::string>{"appId", "eventId", "eventKey", "timestamp", "properties"}));
    EXPECT_EQ(event["appId"].GetInt(), 1);
    EXPECT_EQ(std::string(event["eventId"].GetString()).size(), 36u);
    ASSERT_TRUE(event["timestamp"].IsInt64());
    // The timestamp counts milliseconds but is cut to seconds, as in 1700000000000; divided by
    // 1000 it compares with time(), with two minutes of tolerance.
    EXPECT_EQ(event["timestamp"].GetInt64() % 1000, 0) << "whole seconds";
    EXPECT_NEAR(static_cast<double>(event["timestamp"].GetInt64()) / 1000.0, static_cast<double>(time(nullptr)), 120.0);
    EXPECT_EQ(memberNames(event["properties"]),
              (std::vector<std::string>{"downloader_version", "ruv_mac", "device_id", "openid", "ext_field"}));
    EXPECT_STREQ(event["properties"]["downloader_version"].GetString(), "26.04.01");
    EXPECT_STREQ(event["properties"]["ext_field"].GetString(), "qxplayer9_\xe9\x9d\x92\xe6\xa7\x90_123_x")
        << "text beyond ASCII arrives as it was reported";
    EXPECT_EQ(memberNames(second[0]["properties"]),
              (std::vector<std::string>{"ruv_version", "downloader_version", "ruv_mac", "device_id", "openid"}));

    // The header lines follow the JSON type and the browser line, and the service accepts the signature.
    std::vector<qxtest::ServiceRequest> sent = requests();
    ASSERT_GE(sent.size(), 1u);
    std::vector<std::string> names;
    for (const auto& h : sent[0].headers) names.push_back(utility::toLower(h.first));
    // A missing header gets the position names.size(), behind all the others. The comparisons
    // below therefore fail if content-type, user-agent or timestamp is absent; an absent signature
    // would pass them and is caught by the count after them.
    auto at = [&names](const char* name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
    EXPECT_LT(at("content-type"), at("user-agent"));
    EXPECT_LT(at("user-agent"), at("timestamp"));
    EXPECT_LT(at("timestamp"), at("signature"));
    ASSERT_EQ(sent[0].header("signature").size(), 1u);
    EXPECT_EQ(sent[0].header("signature")[0].size(), 8u);
    // The service checks the signature and answers 403 with the reason when it does not match.
    // The service counts a batch before the reporter has logged its reply: wait for both lines.
    std::vector<std::wstring> replies;
    qxtest::pumpUntil(
        [&] {
            // Each poll reads the whole log again, so the list starts empty or the same line would
            // be counted twice.
            replies.clear();
            for (const auto& line : log.lines()) {
                if (line.find(L"report ret:") != std::wstring::npos) replies.push_back(line);
            }
            return replies.size() >= 2;
        },
        5000);
    ASSERT_EQ(replies.size(), 2u);
    for (const auto& reply : replies) {
        EXPECT_NE(reply.find(L"\"code\": 200"), std::wstring::npos) << utility::toUtf8(reply);
    }
}

TEST_F(Reporter, ShutdownRightAfterStartStillSendsWhatIsQueued) {
    {
        QXReporter reporter(&post, 60000);
        reporter.init(m_openId, L"device-0123456789-0123456789-0123");
        reporter.report(L"downloader_exit");
        // No flush comes first: one event is below the three that wake the worker, so the shutdown
        // itself has to send it.
        reporter.shutdown();
    }
    ASSERT_TRUE(waitForBatches(1, 1000)) << "shutdown waits for the last batch";

    qxtest::LogCapture log;
    QXReporter idle(&post, 60000);
    idle.init(m_openId, L"device");
    // With nothing queued the flush still wakes the worker, which must log that there is no body
    // and post nothing.
    idle.flush();
    DWORD begin = ::GetTickCount();
    while (!log.has(L"no body") && ::GetTickCount() - begin < 5000) ::Sleep(20);
    idle.shutdown();
    EXPECT_TRUE(log.has(L"no body"));
    // Checked after the shutdown, so an empty post made while closing would be noticed as well.
    EXPECT_FALSE(log.has(L"post report quest"));
}

TEST_F(Reporter, TheWakeUpIntervalSendsALoneEvent) {
    // One event, no flush and no shutdown before the check leave the 300 ms interval as the only
    // thing that can send it.
    QXReporter reporter(&post, 300);
    reporter.init(m_openId, L"device-0123456789-0123456789-0123");
    reporter.report(L"lonely");
    // Without the wake-up nothing is ever sent; the margin is for a loaded machine.
    EXPECT_TRUE(waitForBatches(1, 15000));
}

TEST_F(Reporter, RefusedEventsWaitAcrossARestartAndArriveOnce) {
    qxtest::TempDir dir;
    const UnsentReportFile file(dir.path() + L"\\", dir.path() + L"\\downloader", L"unsent_reports.dat");
    const std::wstring device = L"device-0123456789-0123456789-0123";
    ASSERT_TRUE(refuseOwnPath(true));
    {
        qxtest::LogCapture log;
        QXReporter first(postToOwnPath(), 60000);
        first.setUnsentFile(file);
        first.init(m_openId, device);
        first.report(L"one");
        first.report(L"two");
        first.report(L"three");
        // The first post must be over before "four" is reported; otherwise the contents of the
        // batches and the number of posts would depend on timing.
        ASSERT_TRUE(waitForLog(log, L"report refused, kept:3"));
        first.report(L"four");
        first.flush();
        ASSERT_TRUE(waitForLog(log, L"report refused, kept:4")) << "a refused batch goes again, ahead of new events";
        first.report(L"five");
        // The shutdown makes a last try with all five events. It is refused too, so the five go to
        // the file, and the service has seen three posts, of 3, 4 and 5 events.
        first.shutdown();
    }
    ASSERT_TRUE(qxtest::fileExists(file.path()));
    EXPECT_LE(qxtest::readFile(file.path()).size(), unsentreports::kMaxFileBytes);
    EXPECT_EQ(recordsIn(file.path()).size(), 5u);
    ASSERT_EQ(service().requests(ownPath()).size(), 3u);

    // The service takes batches again, but the answer to the first one is lost on the way.
    ASSERT_TRUE(refuseOwnPath(false));
    // Only the next post is hit: the service records it but the reporter gets no answer, so it has
    // to treat the batch as unsent.
    ASSERT_TRUE(service().setFault("POST " + ownPath(), R"({"drop_after":0,"count":1})"));
    {
        QXReporter second(postToOwnPath(), 60000);
        second.setUnsentFile(file);
        second.init(m_openId, device);
        // The fourth post counts on from the three of the first run. It comes without a report or
        // a flush, so the events read from the file are enough to start it.
        ASSERT_TRUE(service().waitForRequests(ownPath(), 4));
        second.report(L"six");
        second.flush();
        ASSERT_TRUE(service().waitForRequests(ownPath(), 5));
        second.shutdown();
    }
    EXPECT_FALSE(qxtest::fileExists(file.path())) << "nothing is left to keep";

    const std::vector<qxtest::ServiceRequest> sent = service().requests(ownPath());
    // Three posts from the first run and two from the second: the shutdown found nothing left to
    // send.
    ASSERT_EQ(sent.size(), 5u);
    // The one batch the service answered: the earlier run's events first, each once.
    EXPECT_EQ(keysOf(sent[4].body), (std::vector<std::string>{"one", "two", "three", "four", "five", "six"}));
    EXPECT_EQ(keysOf(sent[3].body), (std::vector<std::string>{"one", "two", "three", "four", "five"}))
        << "the batch whose answer was lost";
    // Whenever an event goes again it is the same event: eventId, timestamp and properties unchanged.
    const std::map<std::string, std::string> last = eventsOf(sent[4].body);
    for (const auto& request : sent) {
        // at() throws for an unknown key, so this also demands that each event sent earlier is in
        // the last batch.
        for (const auto& event : eventsOf(request.body)) EXPECT_EQ(event.second, last.at(event.first));
    }
}

// A service that takes a batch and never answers holds the exit about a second, ends no thread by
// force, and loses nothing: the batch waits in the unsent file.
TEST_F(Reporter, AStalledServiceDoesNotHoldTheShutdown) {
    qxtest::TempDir dir;
    const UnsentReportFile file(dir.path() + L"\\", dir.path() + L"\\downloader", L"unsent_reports.dat");
    ASSERT_TRUE(service().setFault("POST " + ownPath(), R"({"stall":60})"));
    // The counter covers the whole process and may already have moved in other tests, so only its
    // change across this one counts.
    const unsigned long terminated = WorkerThread::forcedTerminations();
    DWORD took = 0;
    {
        QXReporter reporter(postToOwnPath(), 60000);
        reporter.setUnsentFile(file);
        reporter.init(m_openId, L"device-0123456789-0123456789-0123");
        reporter.report(L"downloader_exit");
        reporter.flush();
        // The shutdown has to meet a post already under way, not one still queued, so the request
        // must have reached the service first.
        ASSERT_TRUE(service().waitForRequests(ownPath(), 1));
        const DWORD begin = ::GetTickCount();
        reporter.shutdown();
        took = ::GetTickCount() - begin;
    }
    service().setFault("POST " + ownPath(), "null");
    // The unfinished post was not tried a second time on the way out.
    EXPECT_EQ(service().requests(ownPath()).size(), 1u);
    EXPECT_EQ(terminated, WorkerThread::forcedTerminations());
    EXPECT_LT(took, 2500u) << "the shutdown waits about a second for the last batch";
    ASSERT_TRUE(qxtest::fileExists(file.path()));
    const std::vector<std::string> kept = recordsIn(file.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_NE(kept[0].find("\"eventKey\":\"downloader_exit\""), std::string::npos);
}

TEST_F(Reporter, TheUnsentFileNeverGrowsPastItsBound) {
    qxtest::TempDir dir;
    const UnsentReportFile file(dir.path() + L"\\", dir.path() + L"\\downloader", L"unsent_reports.dat");
    ASSERT_TRUE(refuseOwnPath(true));
    const std::string filler(1000, 'x');
    // Twenty events more than the file may hold, each over 1000 bytes with its filler. Either the
    // record limit or the byte limit may be reached first, so the checks below ask for fewer than
    // total and name no exact number.
    const unsigned total = unsentreports::kMaxRecords + 20;
    qxtest::LogCapture log;
    {
        QXReporter reporter(postToOwnPath(), 60000);
        reporter.setUnsentFile(file);
        reporter.init(m_openId, L"device-0123456789-0123456789-0123");
        for (unsigned i = 0; i < total; ++i) {
            reporter.report(L"event_" + std::to_wstring(i),
                            [filler](rapidjson::Value& p, rapidjson::Document::AllocatorType& a) {
                                p.AddMember("filler", rapidjson::Value(filler.c_str(), a), a);
                            });
        }
        reporter.shutdown();
    }
    EXPECT_TRUE(log.has(L"unsent reports dropped:"));
    ASSERT_TRUE(qxtest::fileExists(file.path()));
    EXPECT_LE(qxtest::readFile(file.path()).size(), unsentreports::kMaxFileBytes);
    std::vector<std::string> kept = recordsIn(file.path());
    ASSERT_FALSE(kept.empty());
    EXPECT_LT(kept.size(), total);
    // Indexes start at 0, so the newest event is total - 1. The closing quote in the search keeps
    // a longer number with the same beginning from matching.
    EXPECT_NE(kept.back().find("\"eventKey\":\"event_" + std::to_string(total - 1) + "\""), std::string::npos)
        << "the newest events are the ones kept";
    ASSERT_TRUE(refuseOwnPath(false));
}

TEST(ReporterRules, OnlyNoAnswerA5xxOrA429SendsABatchAgain) {
    const struct {
        long status;
        BatchOutcome outcome;
    } rows[] = {
        {200, BatchOutcome::Delivered},  {201, BatchOutcome::Delivered}, {204, BatchOutcome::Delivered},
        {299, BatchOutcome::Delivered},  {0, BatchOutcome::SendAgain},   {429, BatchOutcome::SendAgain},
        {500, BatchOutcome::SendAgain},  {503, BatchOutcome::SendAgain}, {599, BatchOutcome::SendAgain},
        {100, BatchOutcome::Refused},    {302, BatchOutcome::Refused},   {400, BatchOutcome::Refused},
        {403, BatchOutcome::Refused},    {404, BatchOutcome::Refused},   {428, BatchOutcome::Refused},
        {430, BatchOutcome::Refused},    {600, BatchOutcome::Refused},   {-1, BatchOutcome::Refused},
    };
    for (const auto& row : rows) EXPECT_EQ(batchOutcome(row.status), row.outcome) << row.status;
}

// What the service answers to a first batch, over HTTP, and what the batch after it then carries: the
// first batch's events again only when no answer came, or a 5xx or 429. The rows run side by side, each
// on its own address, so that the time-out row's wait is the test's only long one.
TEST_F(Reporter, ABatchGoesAgainOnlyAfterNoAnswerA5xxOrA429) {
    // Deep enough to overflow any thread's stack if the reply were parsed recursively.
    const std::string nested = std::string(200000, '[') + std::string(200000, ']');
    struct Row {
        const char* name;
        std::string route;  // the answer to every batch on the row's address, empty for the service's own
        const char* fault;  // for the first batch only
        bool sentAgain;
    };
    const std::vector<Row> rows = {
        {"200 in another form", qxtest::bytesRoute("{\"status\":\"ok\",\"result\":true}"), "", false},
        {"200 saying code 500", qxtest::bytesRoute("{\"code\":500,\"msg\":\"busy\"}"), "", false},
        {"200, plain text", qxtest::bytesRoute("OK"), "", false},
        {"200, deeply nested and too long to keep", qxtest::bytesRoute(nested), "", false},
        {"201, empty", qxtest::bytesRoute("", 201), "", false},
        {"204", qxtest::bytesRoute("", 204), "", false},
        {"400", "", R"({"status":400,"count":1})", false},
        {"403", "", R"({"status":403,"count":1})", false},
        {"404", "", R"({"status":404,"count":1})", false},
        {"429", "", R"({"status":429,"count":1})", true},
        {"500", "", R"({"status":500,"count":1})", true},
        {"503", "", R"({"status":503,"count":1})", true},
        {"connection reset before any answer", "", R"({"drop_after":0,"count":1})", true},
        {"no answer until the post times out", "", R"({"stall":40,"count":1})", true},
    };
    qxtest::TempDir dir;
    std::vector<std::unique_ptr<QXReporter>> reporters;
    std::vector<std::string> paths;
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string more = "&row=" + std::to_string(i);
        paths.push_back(ownPath() + more);
        if (!rows[i].route.empty()) {
            ASSERT_TRUE(service().setRoute("POST " + paths[i], rows[i].route)) << rows[i].name;
        }
        if (*rows[i].fault != '\0') {
            ASSERT_TRUE(service().setFault("POST " + paths[i], rows[i].fault)) << rows[i].name;
        }
        reporters.emplace_back(new QXReporter(postToOwnPath(more), 60000));
        const std::wstring folder = dir.file(std::to_wstring(i));
        ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
        reporters[i]->setUnsentFile(UnsentReportFile(folder + L"\\", folder + L"\\downloader", L"unsent_reports.dat"));
        reporters[i]->init(m_openId, L"device-0123456789-0123456789-0123");
        for (const wchar_t* key : {L"a1", L"a2", L"a3"}) reporters[i]->report(key);
    }
    // Once the first batch has reached the service, the next three events make the second batch, which
    // leaves only when the first one's answer (or its absence) has been taken.
    for (size_t i = 0; i < rows.size(); ++i) {
        ASSERT_TRUE(service().waitForRequests(paths[i], 1)) << rows[i].name;
        for (const wchar_t* key : {L"b1", L"b2", L"b3"}) reporters[i]->report(key);
    }
    const std::vector<std::string> fresh = {"b1", "b2", "b3"};
    const std::vector<std::string> again = {"a1", "a2", "a3", "b1", "b2", "b3"};
    for (size_t i = 0; i < rows.size(); ++i) {
        ASSERT_TRUE(service().waitForRequests(paths[i], 2, 40000))
            << rows[i].name << ": batches that arrived " << service().requests(paths[i]).size();
        reporters[i]->shutdown();
        const std::vector<qxtest::ServiceRequest> sent = service().requests(paths[i]);
        EXPECT_EQ(sent.size(), 2u) << rows[i].name << ": the shutdown had nothing left to send";
        if (sent.size() < 2) continue;
        EXPECT_EQ(keysOf(sent[0].body), (std::vector<std::string>{"a1", "a2", "a3"})) << rows[i].name;
        EXPECT_EQ(keysOf(sent[1].body), rows[i].sentAgain ? again : fresh) << rows[i].name;
        EXPECT_FALSE(qxtest::fileExists(dir.file(std::to_wstring(i) + L"\\downloader\\unsent_reports.dat")))
            << rows[i].name << ": the second batch was taken, nothing is left for the next run";
    }
}

// A job that ends after the exit has stopped the reporter (a log upload whose transfer the stop ended)
// still reports: its event is not lost but kept for the next run, with what the last batch left.
TEST_F(Reporter, AnEventReportedAfterTheShutdownWaitsInTheUnsentFile) {
    qxtest::TempDir dir;
    const UnsentReportFile file(dir.path() + L"\\", dir.path() + L"\\downloader", L"unsent_reports.dat");
    ASSERT_TRUE(refuseOwnPath(true));
    {
        qxtest::LogCapture log;
        QXReporter reporter(postToOwnPath(), 60000);
        reporter.setUnsentFile(file);
        reporter.init(m_openId, L"device-0123456789-0123456789-0123");
        reporter.report(L"downloader_exit");
        reporter.shutdown();
        reporter.report(L"download_fail");
        reporter.report(L"install_fail");
        EXPECT_TRUE(log.has(L"QXReporter::report|reported after shutdown, kept:2"));
        EXPECT_TRUE(log.has(L"QXReporter::report|reported after shutdown, kept:3"));
    }
    ASSERT_TRUE(refuseOwnPath(false));
    const std::vector<std::string> kept = recordsIn(file.path());
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_NE(kept[0].find("\"eventKey\":\"downloader_exit\""), std::string::npos);
    EXPECT_NE(kept[1].find("\"eventKey\":\"download_fail\""), std::string::npos);
    EXPECT_NE(kept[2].find("\"eventKey\":\"install_fail\""), std::string::npos);
    EXPECT_NE(kept[2].find("\"openid\":\"" + utility::toUtf8(m_openId) + "\""), std::string::npos);
}

}  // namespace
