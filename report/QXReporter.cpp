// Statistics events: queued from any thread, sent in signed JSON batches by one worker.
#include "report/QXReporter.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <ctime>

#include "app/res/resource.h"
#include "net/QXCurlDownloader.h"
#include "net/ServiceAddresses.h"
#include "report/ReportSettings.h"
#include "utility/crypto.h"
#include "utility/log.h"
#include "utility/ustring.h"
#include "utility/usystem.h"

QXReporter& QXReporter::instance() {
    static QXReporter reporter(
        [](const std::string& url, const std::string& body, const std::vector<std::string>& headers) {
            std::string reply;
            if (!QXCurlDownloader::postRequest(body, reply, url, headers, QXCurlDownloader::BodyText::Utf8)) {
                return std::string();
            }
            return reply;
        },
        reportsettings::kWakeIntervalMs);
    return reporter;
}

int64_t reportTimestamp() { return static_cast<int64_t>(time(nullptr)) * 1000; }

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

void QXReporter::init(const std::wstring& openId, const std::wstring& deviceId) {
    m_openId = openId;
    m_deviceId = deviceId;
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
    ::LeaveCriticalSection(&m_lock);
    if (count >= 3) ::SetEvent(m_wakeEvent.get());
}

void QXReporter::flush() { ::SetEvent(m_wakeEvent.get()); }

void QXReporter::shutdown() {
    m_stopping = true;
    ::SetEvent(m_wakeEvent.get());
    m_worker.requestStop();
    m_worker.stop(5000);
}

std::string QXReporter::_takeBatch(uint32_t& n) {
    using rapidjson::Value;
    rapidjson::Document doc;
    doc.SetArray();
    auto& a = doc.GetAllocator();
    auto text = [&a](const std::wstring& wide) {
        std::string utf8 = utility::toUtf8(wide);
        return Value(utf8.c_str(), static_cast<rapidjson::SizeType>(utf8.size()), a);
    };
    ::EnterCriticalSection(&m_lock);
    n = m_eventCount;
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
        doc.PushBack(item, a);
    }
    m_events.clear();
    m_eventCount = 0;
    ::LeaveCriticalSection(&m_lock);
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    doc.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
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
}

void QXReporter::_sendBatch() {
    static const char kFn[] = "QXReporter::_threadReport";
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
    writeLog(kFn, __LINE__, L"%s", utility::fromUtf8(body).c_str());
    writeLog(kFn, __LINE__, L"post report quest");
    std::string reply = m_post(utility::toUtf8(serviceUrl(Service::Collection, servicepath::kCollection)), body,
                               {"timestamp: " + tsText, "signature: " + signature});
    writeLog(kFn, __LINE__, L"report ret:%s", utility::fromUtf8(reply).c_str());
}
