// The event reporter against the stand-in collection service: when batches go, what they hold, signing.
#include <gtest/gtest.h>

#include <windows.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "net/QXCurlDownloader.h"
#include "net/ServiceAddresses.h"
#include "report/QXReporter.h"
#include "support/log_capture.h"
#include "support/maker_service.h"
#include "utility/ustring.h"

namespace {

const std::string kCollection = "/collection/biz/upload";

std::string post(const std::string& url, const std::string& body, const std::vector<std::string>& headers) {
    std::string reply;
    return QXCurlDownloader::postRequest(body, reply, url, headers, QXCurlDownloader::BodyText::Utf8) ? reply
                                                                                                      : std::string();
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
    std::wstring m_openId;
};

std::vector<std::string> memberNames(const rapidjson::Value& object) {
    std::vector<std::string> names;
    for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) names.push_back(it->name.GetString());
    return names;
}

TEST_F(Reporter, TwoReportsWaitAndTheThirdWakesTheWorker) {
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
        p.AddMember("ext_field", rapidjson::Value("qxplayer9_\xe9\x9d\x92\xe6\xa7\x90_123_x", a), a);
    });
    reporter.flush();
    ASSERT_TRUE(waitForBatches(1));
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
    auto at = [&names](const char* name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
    EXPECT_LT(at("content-type"), at("user-agent"));
    EXPECT_LT(at("user-agent"), at("timestamp"));
    EXPECT_LT(at("timestamp"), at("signature"));
    ASSERT_EQ(sent[0].header("signature").size(), 1u);
    EXPECT_EQ(sent[0].header("signature")[0].size(), 8u);
    // The service checks the signature and answers 403 with the reason when it does not match.
    std::vector<std::wstring> replies;
    for (const auto& line : log.lines()) {
        if (line.find(L"report ret:") != std::wstring::npos) replies.push_back(line);
    }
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
        reporter.shutdown();
    }
    ASSERT_TRUE(waitForBatches(1, 1000)) << "shutdown waits for the last batch";

    qxtest::LogCapture log;
    QXReporter idle(&post, 60000);
    idle.init(m_openId, L"device");
    idle.flush();
    DWORD begin = ::GetTickCount();
    while (!log.has(L"no body") && ::GetTickCount() - begin < 5000) ::Sleep(20);
    idle.shutdown();
    EXPECT_TRUE(log.has(L"no body"));
    EXPECT_FALSE(log.has(L"post report quest"));
}

TEST_F(Reporter, TheWakeUpIntervalSendsALoneEvent) {
    QXReporter reporter(&post, 300);
    reporter.init(m_openId, L"device-0123456789-0123456789-0123");
    reporter.report(L"lonely");
    // Without the wake-up nothing is ever sent; the margin is for a loaded machine.
    EXPECT_TRUE(waitForBatches(1, 15000));
}

}  // namespace
