// Statistics events: queued from any thread, sent in signed JSON batches by one worker.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "report/UnsentReportFile.h"
#include "utility/WorkerThread.h"
#include "utility/handle.h"

// Adds an event's own members to its "properties" object.
using ReportProperties = std::function<void(rapidjson::Value& properties, rapidjson::Document::AllocatorType&)>;
// Posts a JSON body with extra header lines; returns the reply, empty on failure. The post ends early,
// empty, once stop is set.
using ReportPost = std::function<std::string(const std::string& url, const std::string& body,
                                             const std::vector<std::string>& headerLines,
                                             const std::atomic<bool>* stop)>;

class QXReporter {
public:
    // The process-wide reporter, posting through the libcurl client.
    static QXReporter& instance();

    explicit QXReporter(ReportPost post, unsigned long wakeIntervalMs = 300000);
    ~QXReporter();
    QXReporter(const QXReporter&) = delete;
    QXReporter& operator=(const QXReporter&) = delete;

    // Where events still unsent at exit are kept for the next run; none unless set (before init).
    void setUnsentFile(UnsentReportFile file);
    // Also sends the events an earlier run left unsent, ahead of this run's.
    void init(const std::wstring& openId, const std::wstring& deviceId);
    void setRuvVersion(const std::wstring& version);
    void report(const std::wstring& eventKey, ReportProperties properties = {});
    void flush();
    // Sends what is queued once more and stops the worker: a post still under way after lastPostMs is
    // ended. What the service has not taken by then stays in the unsent file, which is written before
    // that last batch goes out.
    void shutdown(unsigned long lastPostMs = 1000);

private:
    struct Event {
        std::wstring eventKey;
        int64_t timestamp;
        ReportProperties properties;
    };

    void _threadReport();
    void _sendBatch();
    // Builds every queued event into its JSON object text behind the unsent ones (within the file's
    // bounds) and returns them all as one JSON array text; n is how many it holds.
    std::string _takeBatch(uint32_t& n);
    // Makes the file hold exactly the unsent events (worker thread only).
    void _saveUnsent();

    std::list<Event> m_events;
    uint32_t m_eventCount = 0;
    WorkerThread m_worker;
    CRITICAL_SECTION m_lock;
    utility::UniqueHandle m_wakeEvent;
    std::wstring m_openId;
    std::wstring m_deviceId;
    std::wstring m_ruvVersion;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_abortPost{false};  // ends a post under way at shutdown
    // Events already built, and signed with their eventId, that no batch has delivered yet, oldest first.
    // Only the worker touches them once it runs, so a resent event is the same as the first time.
    std::vector<std::string> m_unsent;
    UnsentReportFile m_unsentFile;
    bool m_fileMatchesUnsent = true;  // the file holds exactly m_unsent
    bool m_fileHasEvents = false;
    ReportPost m_post;
    unsigned long m_wakeIntervalMs;
};

// The signature header value: the last 8 characters of the MD5 of prefix + "timestamp=" + ts +
// decimal(n × factor); empty when no digest could be made.
std::string reportSignature(const std::string& ts, uint32_t n);
// True when the collection service's reply says the batch was taken ({"code":200,...}).
bool reportAccepted(const std::string& reply);
// Milliseconds since 1970 in whole seconds × 1000, as events carry them.
int64_t reportTimestamp();
