// Statistics events: queued from any thread, sent in signed JSON batches by one worker.
#include "report/QXReporter.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <ctime>

#include "app/res/resource.h"
#include "net/QXCurlDownloader.h"
#include "net/ServiceAddresses.h"
#include "report/ReportSettings.h"
#include "report/UnsentReports.h"
#include "utility/crypto.h"
#include "utility/log.h"
#include "utility/ustring.h"
#include "utility/usystem.h"

QXReporter& QXReporter::instance() {
    static QXReporter reporter(
        [](const std::string& url, const std::string& body, const std::vector<std::string>& headers,
           const std::atomic<bool>* stop) {
            ReportReply reply;
            QXCurlDownloader::postRequest(body, reply.body, url, headers, QXCurlDownloader::BodyText::Utf8,
                                          kMaxReportReplyBytes, stop, &reply.status);
            return reply;
        },
        reportsettings::kWakeIntervalMs);
    static const bool kept = (reporter.setUnsentFile(productUnsentReportFile()), true);
    (void)kept;
    return reporter;
}

int64_t reportTimestamp() { return static_cast<int64_t>(time(nullptr)) * 1000; }

BatchOutcome batchOutcome(long status) {
    if (status >= 200 && status <= 299) return BatchOutcome::Delivered;
    if (status == 0 || status == 429 || (status >= 500 && status <= 599)) return BatchOutcome::SendAgain;
    return BatchOutcome::Refused;
}

std::string reportSignature(const std::string& ts, uint32_t n) {
    std::string text = std::string(reportsettings::kSignPrefix) + "timestamp=" + ts +
                       std::to_string(static_cast<unsigned long long>(n) * reportsettings::kSignFactor);
    std::string digest = utility::md5Hex(text);
    if (digest.size() < 16) return {};
    return digest.substr(digest.size() - 8);
}

QXReporter::QXReporter(ReportPost post, unsigned long wakeIntervalMs)
    : m_post(std::move(post)), m_wakeIntervalMs(wakeIntervalMs) {
    ::InitializeCriticalSection(&m_lock);
    m_wakeEvent.reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
}

QXReporter::~QXReporter() {
    shutdown();
    ::DeleteCriticalSection(&m_lock);
}

void QXReporter::setUnsentFile(UnsentReportFile file) { m_unsentFile = std::move(file); }

void QXReporter::init(const std::wstring& openId, const std::wstring& deviceId) {
    m_openId = openId;
    m_deviceId = deviceId;
    m_unsent = m_unsentFile.load();
    m_fileMatchesUnsent = unsentreports::keepWithinBounds(m_unsent) == 0;
    m_fileHasEvents = !m_unsent.empty();
    // They wait no longer than the start: an earlier run could not deliver them.
    if (!m_unsent.empty()) ::SetEvent(m_wakeEvent.get());
    m_worker.start(TaskPtr(new MemberFuncRunable<QXReporter>(this, &QXReporter::_threadReport)));
}

void QXReporter::setRuvVersion(const std::wstring& version) {
    ::EnterCriticalSection(&m_lock);
    m_ruvVersion = version;
    ::LeaveCriticalSection(&m_lock);
}

void QXReporter::report(const std::wstring& eventKey, ReportProperties properties) {
    Event event{eventKey, reportTimestamp(), std::move(properties)};
    ::EnterCriticalSection(&m_lock);
    m_events.push_back(std::move(event));
    uint32_t count = ++m_eventCount;
    const bool closed = m_closed;
    ::LeaveCriticalSection(&m_lock);
    if (closed) {
        _keepLateEvents();
        return;
    }
    if (count >= 3) ::SetEvent(m_wakeEvent.get());
}

void QXReporter::_keepLateEvents() {
    std::lock_guard<std::mutex> one(m_lateLock);
    uint32_t n = 0;
    _takeBatch(n);
    _saveUnsent();
    writeLog("QXReporter::report", __LINE__, L"reported after shutdown, kept:%u", n);
}

void QXReporter::flush() { ::SetEvent(m_wakeEvent.get()); }

void QXReporter::shutdown(unsigned long lastPostMs) {
    m_stopping = true;
    ::SetEvent(m_wakeEvent.get());
    m_worker.requestStop();
    // The exit does not wait for a slow service: the last batch is already in the unsent file.
    if (!m_worker.waitForEnd(lastPostMs)) m_abortPost = true;
    m_worker.stop(5000);
}

std::string QXReporter::_takeBatch(uint32_t& n) {
    static const char kFn[] = "QXReporter::_threadReport";
    using rapidjson::Value;
    rapidjson::Document doc;
    auto& a = doc.GetAllocator();
    auto text = [&a](const std::wstring& wide) {
        std::string utf8 = utility::toUtf8(wide);
        return Value(utf8.c_str(), static_cast<rapidjson::SizeType>(utf8.size()), a);
    };
    size_t taken = 0;
    ::EnterCriticalSection(&m_lock);
    for (Event& event : m_events) {
        Value item(rapidjson::kObjectType);
        item.AddMember("appId", 1, a);
        std::string id = utility::usystem::createGuidText();
        item.AddMember("eventId", Value(id.c_str(), static_cast<rapidjson::SizeType>(id.size()), a), a);
        item.AddMember("eventKey", text(event.eventKey), a);
        item.AddMember("timestamp", Value(static_cast<int64_t>(event.timestamp)), a);
        Value properties(rapidjson::kObjectType);
        if (!m_ruvVersion.empty()) properties.AddMember("ruv_version", text(m_ruvVersion), a);
        properties.AddMember("downloader_version", QX_VERSION_TEXT, a);
        properties.AddMember("ruv_mac", text(m_deviceId), a);
        properties.AddMember("device_id", text(m_deviceId), a);
        properties.AddMember("openid", text(m_openId), a);
        if (event.properties) event.properties(properties, a);
        item.AddMember("properties", properties, a);
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        item.Accept(writer);
        m_unsent.emplace_back(buffer.GetString(), buffer.GetSize());
        ++taken;
    }
    m_events.clear();
    m_eventCount = 0;
    ::LeaveCriticalSection(&m_lock);
    if (taken != 0) m_fileMatchesUnsent = false;
    // A service that stays away must not make the queue grow without end: the oldest go first.
    if (uint32_t dropped = unsentreports::keepWithinBounds(m_unsent)) {
        writeLog(kFn, __LINE__, L"unsent reports dropped:%u", dropped);
    }
    n = static_cast<uint32_t>(m_unsent.size());
    std::string body = "[";
    for (const std::string& event : m_unsent) {
        if (body.size() > 1) body += ',';
        body += event;
    }
    return body + "]";
}

void QXReporter::_saveUnsent() {
    if (!m_unsentFile.configured()) return;
    if (m_unsent.empty() && !m_fileHasEvents) m_fileMatchesUnsent = true;
    if (m_fileMatchesUnsent) return;
    if (m_unsentFile.save(m_unsent)) {
        m_fileMatchesUnsent = true;
        m_fileHasEvents = !m_unsent.empty();
    }
}

void QXReporter::_threadReport() {
    static const char kFn[] = "QXReporter::_threadReport";
    // At least one pass even when the stop came before this thread got going: what was queued
    // by then still goes out.
    for (;;) {
        writeLog(kFn, __LINE__, L"waitfor event");
        ::WaitForSingleObject(m_wakeEvent.get(), m_wakeIntervalMs);
        writeLog(kFn, __LINE__, L"event comming");
        _sendBatch();
        if (m_stopping || m_worker.isStopRequested()) break;
    }
    // A stop that came while a batch was on its way: what it did not deliver, and what was reported
    // meanwhile, waits for the next run. Once nothing is left over, reporters keep their events in the
    // file themselves: a log upload may end after this, and its report must not be lost.
    for (;;) {
        uint32_t n = 0;
        _takeBatch(n);
        _saveUnsent();
        ::EnterCriticalSection(&m_lock);
        const bool more = !m_events.empty();
        if (!more) m_closed = true;
        ::LeaveCriticalSection(&m_lock);
        if (!more) break;
    }
}

void QXReporter::_sendBatch() {
    static const char kFn[] = "QXReporter::_threadReport";
    const bool last = m_stopping;
    uint32_t n = 0;
    std::string body = _takeBatch(n);
    if (body.size() <= 5) {
        writeLog(kFn, __LINE__, L"no body");
        return;
    }
    // The header's time carries a remainder from the tick counter, as the service expects.
    unsigned long long ts = static_cast<unsigned long long>(time(nullptr)) * 1000ull + ::GetTickCount() % 1000;
    std::string tsText = std::to_string(ts);
    std::string signature = reportSignature(tsText, n);
    if (signature.empty()) {
        writeLog(kFn, __LINE__, L"md5 calc error!!");
        return;
    }
    // Kept before the last batch goes: exit does not wait for a slow service, and a lost answer then
    // costs a duplicate with the same eventId, never the events.
    if (last) _saveUnsent();
    writeLog(kFn, __LINE__, L"%s", utility::fromUtf8(body).c_str());
    writeLog(kFn, __LINE__, L"post report quest");
    const ReportReply reply = m_post(utility::toUtf8(serviceUrl(Service::Collection, servicepath::kCollection)), body,
                                     {"timestamp: " + tsText, "signature: " + signature}, &m_abortPost);
    writeLog(kFn, __LINE__, L"report ret:%s", utility::fromUtf8(reply.body).c_str());
    // The reply's body is not read: the service's answers differ in form, and its status says enough.
    switch (batchOutcome(reply.status)) {
        case BatchOutcome::SendAgain:
            writeLog(kFn, __LINE__, L"report refused, kept:%u", n);
            return;
        case BatchOutcome::Refused:
            writeLog(kFn, __LINE__, L"report refused with %d, dropped:%u", static_cast<int>(reply.status), n);
            break;
        case BatchOutcome::Delivered:
            break;
    }
    m_unsent.erase(m_unsent.begin(), m_unsent.begin() + n);
    if (n != 0) m_fileMatchesUnsent = false;
    _saveUnsent();
}
