// One large file over parallel libcurl range requests into resumable part files, joined at the end.
#include "net/CurlOptions.h"

#include "net/QXMulCurlDownloader.h"

#include <cstring>

#include "utility/FileHandle.h"
#include "utility/log.h"
#include "utility/ustring.h"
#include "utility/usystem.h"

namespace {

const char kDownloadTag[] = "QXMulCurlDownloader::downloadFile";
const char kItemTag[] = "QXMulCurlDownloader::_threadItemDownload";

std::string toAnsi(const std::wstring& text) { return utility::wideToMultiByte(text.c_str(), -1, CP_ACP); }
std::wstring fromAnsi(const char* text) { return utility::multiByteToWide(text, -1, CP_ACP); }

// The value of a header line of this name ("Name: value\r\n"), or false.
bool headerValue(const std::string& line, const char* name, std::string& value) {
    const size_t length = std::strlen(name);
    if (line.size() <= length || _strnicmp(line.c_str(), name, length) != 0 || line[length] != ':') return false;
    value = line.substr(length + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.pop_back();
    return true;
}

// The headers that tell which file an answer is; a redirect brings a block per answer, the last counts.
struct AnswerHeaders {
    std::string contentLength;
    std::string contentRange;
    std::string etag;
    std::string lastModified;
    void take(const std::string& line) {
        if (line.compare(0, 5, "HTTP/") == 0) *this = AnswerHeaders();
        headerValue(line, "Content-Length", contentLength);
        headerValue(line, "Content-Range", contentRange);
        headerValue(line, "ETag", etag);
        headerValue(line, "Last-Modified", lastModified);
    }
    std::string validator() const { return qxseg::validatorOf(etag, lastModified); }
};

// The size probe's answer: its headers and at most the one byte asked for.
struct ProbeSink {
    AnswerHeaders answer;
    size_t bodyBytes = 0;
    bool cut = false;  // more body than one byte came: the transfer was ended here
};

size_t probeHeader(char* data, size_t size, size_t count, void* user) {
    static_cast<ProbeSink*>(user)->answer.take(std::string(data, size * count));
    return size * count;
}

// A server that ignores the range sends the whole file: the transfer ends at its first bytes.
size_t probeBody(char*, size_t size, size_t count, void* user) {
    auto* sink = static_cast<ProbeSink*>(user);
    const size_t bytes = size * count;
    if (sink->bodyBytes + bytes > 1) {
        sink->cut = true;
        return 0;
    }
    sink->bodyBytes += bytes;
    return bytes;
}

qxcurl::Setting number(CURLoption option, curl_off_t value) { return {option, qxcurl::Value::Number, value}; }

// Why a segment's body was refused before it reached the part file.
enum class Refusal { None, Status, Range, Write, Abandoned, Stopped };

struct SegmentSink {
    CURL* curl = nullptr;
    utility::FileHandle* file = nullptr;
    qxseg::QXMultiDownloadItemInfo* item = nullptr;
    qxseg::Heartbeat* heartbeat = nullptr;
    const std::atomic<bool>* stop = nullptr;
    uint32_t first = 0;
    uint32_t total = 0;
    bool whole = false;  // no range asked: only the whole file will do
    const std::string* validator = nullptr;  // the probe's
    bool checked = false;
    Refusal refusal = Refusal::None;
    long status = 0;
    DWORD writeError = 0;
    uint32_t written = 0;
    AnswerHeaders answer;
};

size_t segmentHeader(char* data, size_t size, size_t count, void* user) {
    static_cast<SegmentSink*>(user)->answer.take(std::string(data, size * count));
    return size * count;
}

// Called at least every 100 ms while the model's stop flag is watched, also while nothing arrives.
int segmentProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* sink = static_cast<SegmentSink*>(user);
    if (sink->stop != nullptr && sink->stop->load()) {
        sink->refusal = Refusal::Stopped;
        return 1;
    }
    if (sink->item->abandon.load()) {
        sink->refusal = Refusal::Abandoned;
        return 1;
    }
    return 0;
}

size_t segmentWrite(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<SegmentSink*>(user);
    size_t bytes = size * count;
    if (sink->item->abandon.load()) {
        sink->refusal = Refusal::Abandoned;
        return 0;
    }
    // The application is shutting down: the part file keeps what arrived for the next run.
    if (sink->stop != nullptr && sink->stop->load()) {
        sink->refusal = Refusal::Stopped;
        return 0;
    }
    if (!sink->checked) {
        curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &sink->status);
        if (sink->status < 200 || sink->status > 299) {
            sink->refusal = Refusal::Status;
            return 0;
        }
        // A whole file answered to a range request, another range, or a range of another file would end
        // up in the wrong place.
        const bool served =
            sink->whole ? qxseg::answerIsWholeFile(sink->status, sink->answer.contentLength, sink->total)
                        : qxseg::answerCoversRange(sink->status, sink->answer.contentRange, sink->first,
                                                   sink->item->end, sink->total);
        if (!served ||
            !qxseg::validatorsAgree(*sink->validator, sink->answer.validator())) {
            sink->refusal = Refusal::Range;
            return 0;
        }
        sink->checked = true;
    }
    if (!sink->file->write(data, static_cast<DWORD>(bytes))) {
        sink->writeError = ::GetLastError();
        sink->refusal = Refusal::Write;
        return 0;
    }
    sink->written += static_cast<uint32_t>(bytes);
    sink->heartbeat->count(*sink->item, static_cast<uint32_t>(bytes));
    return bytes;
}

}  // namespace

QXMulCurlDownloader::QXMulCurlDownloader(qxseg::SegmentedSettings settings) : m_settings(settings) {
    ::InitializeCriticalSection(&m_errorLock);
}

QXMulCurlDownloader::~QXMulCurlDownloader() { ::DeleteCriticalSection(&m_errorLock); }

std::string QXMulCurlDownloader::lastErrorText() const {
    ::EnterCriticalSection(&m_errorLock);
    std::string text = m_lastErrorText;
    ::LeaveCriticalSection(&m_errorLock);
    return text;
}

bool QXMulCurlDownloader::probe(long long& length, std::string& validator, bool& rangesIgnored, int32_t&, int32_t&) {
    qxcurl::EasyHandle curl = qxcurl::newEasyHandle();
    if (!curl) return false;
    // A GET for the first byte rather than a HEAD: a link signed for GET only refuses HEAD.
    std::vector<qxcurl::Setting> settings = {
        {CURLOPT_WRITEFUNCTION, qxcurl::Value::WriteFunction, 0},
        {CURLOPT_WRITEDATA, qxcurl::Value::WriteData, 0},
        number(CURLOPT_FOLLOWLOCATION, 1),
    };
    qxcurl::addTlsFloor(settings, utility::usystem::isWin7());
    qxcurl::addVerification(settings);
    settings.push_back({CURLOPT_URL, qxcurl::Value::Url, 0});
    std::string url = toAnsi(m_url);
    ProbeSink sink;
    qxcurl::Bindings bindings;
    bindings.writeFunction = probeBody;
    bindings.writeData = &sink;
    bindings.url = url.c_str();
    CURLcode result = qxcurl::applySettings(curl.get(), settings, bindings);
    if (result == CURLE_OK) result = curl_easy_setopt(curl.get(), CURLOPT_RANGE, "0-0");
    if (result == CURLE_OK) result = curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, probeHeader);
    if (result == CURLE_OK) result = curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &sink);
    if (result == CURLE_OK && m_settings.stopFlag != nullptr) {
        result = qxcurl::watchStopFlag(curl.get(), m_settings.stopFlag);
    }
    if (result == CURLE_OK) result = qxcurl::perform(curl.get(), m_settings.stopFlag);
    // The answer's headers are all in when its body begins; cutting that body short is the plan.
    if (result == CURLE_WRITE_ERROR && sink.cut) result = CURLE_OK;
    if (result != CURLE_OK) return false;
    long status = 0;
    if (curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return false;
    length = qxseg::probedLength(status, sink.answer.contentLength, sink.answer.contentRange);
    validator = sink.answer.validator();
    rangesIgnored = qxseg::probeShowsRangesIgnored(status);
    return length > 0;
}

bool QXMulCurlDownloader::downloadFile(const std::wstring& url, const std::wstring& target, int32_t& errorCode,
                                       int32_t& systemError) {
    static const qxseg::StackTable kTable = {kDownloadTag, qxseg::kCurlCodes, 1048576, 10, false};
    m_url = url;
    return qxseg::runSegmented(*this, kTable, m_settings, m_progress, m_heartbeat, url, target, true, m_totalSize,
                               errorCode, systemError, m_joined);
}

void QXMulCurlDownloader::fetch(qxseg::QXMultiDownloadItemInfo& item, const qxseg::SegmentJob& job) {
    const qxseg::StackCodes& codes = qxseg::kCurlCodes;
    writeLog(kItemTag, __LINE__, L"start download %s", item.partPath.c_str());
    qxcurl::EasyHandle curl = qxcurl::newEasyHandle();
    if (!curl) {
        writeLog(kItemTag, __LINE__, L"curl init error");
        item.errorCode = codes.segmentInit;
        item.systemError = static_cast<int32_t>(::GetLastError());
        writeLog(kItemTag, __LINE__, L"curl init error %d %d", item.errorCode, item.systemError);
        return;
    }
    const qxseg::PartDecision part = qxseg::examinePart(job, item, kItemTag);
    job.heartbeat->count(item, part.size);
    item.initialSize = part.size;
    if (part.state == qxseg::PartState::Complete) {
        writeLog(kItemTag, __LINE__, L"has downloaded");
        item.done = true;
        return;
    }
    utility::FileHandle file;
    if (!qxseg::openPart(job, item, part, file)) {
        item.errorCode = part.size > 0 ? codes.resumePart : codes.createPart;
        item.systemError = static_cast<int32_t>(::GetLastError());
        writeLog(kItemTag, __LINE__, L"openfile error path : %s. %d", item.partPath.c_str(), item.systemError);
        return;
    }

    SegmentSink sink;
    sink.curl = curl.get();
    sink.file = &file;
    sink.item = &item;
    sink.heartbeat = job.heartbeat;
    sink.stop = m_settings.stopFlag;
    sink.first = item.start + part.size;
    sink.total = job.total;
    sink.validator = &job.validator;
    sink.whole = job.whole;
    std::string range = std::to_string(sink.first) + "-" + std::to_string(item.end);
    std::string url = toAnsi(item.url);
    // A connection that stops delivering must not hold the segment for hours.
    long stallSeconds = static_cast<long>((m_settings.stallMs + 999) / 1000);
    std::vector<qxcurl::Setting> settings = {
        {CURLOPT_WRITEFUNCTION, qxcurl::Value::WriteFunction, 0},
        {CURLOPT_WRITEDATA, qxcurl::Value::WriteData, 0},
        number(CURLOPT_FOLLOWLOCATION, 1),
        number(CURLOPT_MAX_RECV_SPEED_LARGE, 20971520),
        // A large receive buffer: fewer reads and writes per MiB, each of them costly under Wine.
        number(CURLOPT_BUFFERSIZE, 524288),
        number(CURLOPT_MAXREDIRS, 5),
        number(CURLOPT_FORBID_REUSE, 1),
        number(CURLOPT_NOSIGNAL, 1),
        number(CURLOPT_LOW_SPEED_LIMIT, 1),
        number(CURLOPT_LOW_SPEED_TIME, stallSeconds),
    };
    qxcurl::addTlsFloor(settings, utility::usystem::isWin7());
    qxcurl::addVerification(settings);
    settings.push_back({CURLOPT_URL, qxcurl::Value::Url, 0});
    qxcurl::Bindings bindings;
    bindings.writeFunction = segmentWrite;
    bindings.writeData = &sink;
    bindings.url = url.c_str();
    CURLcode result = qxcurl::applySettings(curl.get(), settings, bindings);
    if (result == CURLE_OK && !job.whole) result = curl_easy_setopt(curl.get(), CURLOPT_RANGE, range.c_str());
    if (result == CURLE_OK) result = curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, segmentHeader);
    if (result == CURLE_OK) result = curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &sink);
    if (result == CURLE_OK) result = curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
    if (result == CURLE_OK) result = curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, segmentProgress);
    if (result == CURLE_OK) result = curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &sink);
    if (result == CURLE_OK) result = qxcurl::perform(curl.get(), m_settings.stopFlag);
    long status = sink.status;
    if (status == 0) curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);

    if (sink.refusal == Refusal::Stopped || (result != CURLE_OK && stopping())) {
        // Not done and without a code, like a WinINet segment ended by the same flag.
        writeLog(kItemTag, __LINE__, L"main exit %s", item.partPath.c_str());
    } else if (sink.refusal == Refusal::Write) {
        item.errorCode = codes.writePart;
        item.systemError = static_cast<int32_t>(sink.writeError);
        writeLog(kItemTag, __LINE__, L"write part error %d", item.systemError);
    } else if (sink.refusal == Refusal::Range) {
        item.errorCode = codes.rangeNotServed;
        item.systemError = static_cast<int32_t>(status);
        writeLog(kItemTag, __LINE__, L"range not served: %d %s %s", static_cast<int>(status),
                 fromAnsi(sink.answer.contentRange.c_str()).c_str(), fromAnsi(sink.answer.validator().c_str()).c_str());
    } else if (sink.refusal == Refusal::Status || (result == CURLE_OK && (status < 200 || status > 299))) {
        writeLog(kItemTag, __LINE__, L"http error : %d", static_cast<int>(status));
        item.errorCode = codes.httpStatus;
        item.systemError = static_cast<int32_t>(status);
    } else if (result != CURLE_OK) {
        item.errorCode = codes.transfer;
        item.systemError = static_cast<int32_t>(result);
        std::string text = curl_easy_strerror(result);
        ::EnterCriticalSection(&m_errorLock);
        m_lastErrorText = text;
        ::LeaveCriticalSection(&m_errorLock);
        writeLog(kItemTag, __LINE__, L"download error code:%d content: %s", static_cast<int>(result),
                 fromAnsi(text.c_str()).c_str());
    } else if (!sink.checked && sink.written == 0) {
        // 2xx without a body: nothing says the range was served.
        item.errorCode = codes.rangeNotServed;
        item.systemError = static_cast<int32_t>(status);
        writeLog(kItemTag, __LINE__, L"range not served: %d", static_cast<int>(status));
    } else if (part.size + sink.written != item.length()) {
        // A body without a length that ended with the connection: the segment is short.
        item.errorCode = codes.segmentShort;
        item.systemError = CURLE_PARTIAL_FILE;
        writeLog(kItemTag, __LINE__, L"segment short: %d of %d", static_cast<int>(part.size + sink.written),
                 static_cast<int>(item.length()));
    } else {
        writeLog(kItemTag, __LINE__, L"curl download sucess %s", item.partPath.c_str());
        item.done = true;
    }
    file.close();
    writeLog(kItemTag, __LINE__, L"curl thread end");
}
