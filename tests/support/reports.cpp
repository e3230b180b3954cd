// The statistics events that reached the stand-in collection service, as the tests read them.
#include "support/reports.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "report/QXReporter.h"
#include "support/maker_service.h"
#include "support/test_support.h"

namespace qxtest {

std::vector<ReportedEvent> reportedEvents(const std::string& openId) {
    std::vector<ReportedEvent> events;
    for (const auto& request : MakerService::instance().requests("/collection/biz/upload")) {
        rapidjson::Document batch;
        batch.Parse(request.body.c_str(), request.body.size());
        // A body that is not a JSON array is skipped and does not fail the test.
        if (batch.HasParseError() || !batch.IsArray()) continue;
        for (const auto& event : batch.GetArray()) {
            if (!event.IsObject() || !event.HasMember("eventKey") || !event.HasMember("properties")) continue;
            const auto& properties = event["properties"];
            if (!properties.IsObject() || !properties.HasMember("openid") || !properties["openid"].IsString() ||
                openId != properties["openid"].GetString()) {
                continue;
            }
            ReportedEvent reported;
            reported.eventKey = event["eventKey"].GetString();
            for (auto it = properties.MemberBegin(); it != properties.MemberEnd(); ++it) {
                // Numbers and other non-string members are left out, so property() answers "" for
                // them as it does for absent names.
                if (it->value.IsString()) reported.properties[it->name.GetString()] = it->value.GetString();
            }
            events.push_back(std::move(reported));
        }
    }
    return events;
}

std::vector<ReportedEvent> waitForEvents(const std::string& openId, const std::string& eventKey, size_t count,
                                         unsigned long timeoutMs) {
    std::vector<ReportedEvent> found;
    pumpUntil(
        [&] {
            // Each look reads the whole list again; without clearing, the same event would be
            // counted once per look.
            found.clear();
            for (auto& event : reportedEvents(openId)) {
                if (event.eventKey == eventKey) found.push_back(std::move(event));
            }
            if (found.size() >= count) return true;
            ::Sleep(150);  // the journal is shared by the whole run: read it sparingly
            return false;
        },
        timeoutMs);
    // After a timeout this holds fewer than count events, and it can also hold more, so callers
    // must check the size.
    return found;
}

std::vector<ReportedEvent> eventsSentSoFar(const std::string& openId, unsigned long timeoutMs) {
    static unsigned counter = 0;
    const std::string marker = processTag() + "_" + std::to_string(counter++);
    QXReporter::instance().report(L"qxtest_marker", [marker](rapidjson::Value& properties,
                                                             rapidjson::Document::AllocatorType& allocator) {
        properties.AddMember("marker", rapidjson::Value(marker.c_str(), allocator), allocator);
    });
    QXReporter::instance().flush();
    std::vector<ReportedEvent> events;
    const bool arrived = pumpUntil(
        [&] {
            events = reportedEvents(openId);
            for (size_t i = 0; i < events.size(); ++i) {
                if (events[i].eventKey == "qxtest_marker" && events[i].property("marker") == marker) {
                    events.resize(i);
                    return true;
                }
            }
            ::Sleep(150);
            return false;
        },
        timeoutMs);
    EXPECT_TRUE(arrived) << "the reporter's marker event " << marker << " did not reach the service";
    if (!arrived) events.clear();
    return events;
}

}  // namespace qxtest
