// Statistics events: queued from any thread, sent in signed JSON batches by one worker.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "report/UnsentReportFile.h"
#include "utility/WorkerThread.h"
#include "utility/handle.h"

// Adds an event's own members to its "properties" object.
using ReportProperties = std::function<void(rapidjson::Value& properties, rapidjson::Document::AllocatorType&)>;
// What the collection service answered: its HTTP status, 0 when no answer came, and the body.
struct ReportReply {
    long status = 0;
    std::string body;
};
// Posts a JSON body with extra header lines. The post ends early, without an answer, once stop is set.
using ReportPost = std::function<ReportReply(const std::string& url, const std::string& body,
                                             const std::vector<std::string>& headerLines,
                                             const std::atomic<bool>* stop)>;
// The longest reply taken from the collection service; nothing in it is read but its status.
constexpr uint32_t kMaxReportReplyBytes = 65536;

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
    // that last batch goes out. Events reported once the worker has ended go straight to that file.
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
    // Makes the file hold exactly the unsent events (worker thread only, or once it has ended).
    void _saveUnsent();
    // An event reported after the worker's last pass: kept in the file for the next run.
    void _keepLateEvents();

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
    bool m_closed = false;  // under m_lock: the worker has made its last pass; later events go to the file
    std::mutex m_lateLock;  // one late reporter at a time touches the unsent events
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
// What a batch's answer means. Any 2xx delivers it, whatever the body says. No answer, a 5xx or a 429
// (the service cannot take it now) sends it again with the next batch. Anything else refuses it for good.
enum class BatchOutcome { Delivered, SendAgain, Refused };
BatchOutcome batchOutcome(long status);
// Milliseconds since 1970 in whole seconds × 1000, as events carry them.
int64_t reportTimestamp();
