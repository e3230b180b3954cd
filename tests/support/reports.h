// The statistics events that reached the stand-in collection service, as the tests read them.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qxtest {

struct ReportedEvent {
    std::string eventKey;
    std::map<std::string, std::string> properties;  // the string members of "properties"
    std::string property(const std::string& name) const {
        auto it = properties.find(name);
        return it == properties.end() ? std::string() : it->second;
    }
};

// Events of the batches that carry this openid, in the order the service received them.
std::vector<ReportedEvent> reportedEvents(const std::string& openId);
// The events named eventKey, waiting (with this thread's messages dispatched) until there are at least
// count of them or the time is up.
std::vector<ReportedEvent> waitForEvents(const std::string& openId, const std::string& eventKey, size_t count,
                                         unsigned long timeoutMs = 20000);
// Every event that this process's reporter was given before the call, once all of them have reached
// the service: a marker event is reported and flushed, and the events ahead of it are what was sent.
// Empty, with a test failure, when the marker does not arrive in time.
std::vector<ReportedEvent> eventsSentSoFar(const std::string& openId, unsigned long timeoutMs = 20000);

}  // namespace qxtest
