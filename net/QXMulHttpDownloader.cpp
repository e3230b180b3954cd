// One large file over parallel WinINet range requests into resumable part files, joined at the end.
#include "net/QXMulHttpDownloader.h"

#include <cstdlib>
#include <map>
#include <vector>

#include "net/WinInetRequest.h"
#include "utility/FileHandle.h"
#include "utility/log.h"

namespace {

const char kSizeTag[] = "QXMulHttpDownloader::getFileSize";
const char kDownloadTag[] = "QXMulHttpDownloader::downloadFile";
const char kItemTag[] = "QXMulHttpDownloader::_threadItemDownload";

const wchar_t kUserAgent[] =
    L"Mozilla/5.0 (Windows NT 6.1) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/69.0.2228.0 Safari/537.36";

// Looks only at the first five characters, ignoring case. It decides both the secure flag and
// whether a redirect has to be checked for leaving https.
bool isHttps(const std::wstring& url) { return _wcsnicmp(url.c_str(), L"https", 5) == 0; }

// Shared by the probe and the segments, so both go to the server instead of the local cache and
// describe the same current file. The secure flag has to be set by hand for the segments, whose
// requests are opened from a path that no longer carries the scheme.
DWORD requestFlags(const std::wstring& url) {
    DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE |
                  INTERNET_FLAG_CACHE_ASYNC | INTERNET_FLAG_IDN_DIRECT;
    if (isHttps(url)) flags |= INTERNET_FLAG_SECURE;
    return flags;
}

// The result is ignored on purpose of use: an option that is refused leaves the previous value in
// force and the request goes on.
void setDword(HINTERNET handle, DWORD option, DWORD value) {
    ::InternetSetOptionW(handle, option, &value, sizeof(value));
}

// Bounds the silence in each phase of a transfer, not its total time, so a slow but steady
// download is not cut off.
void setTransferTimeouts(HINTERNET handle, DWORD ms) {
    setDword(handle, INTERNET_OPTION_SEND_TIMEOUT, ms);
    setDword(handle, INTERNET_OPTION_RECEIVE_TIMEOUT, ms);
    setDword(handle, INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, ms);
}

// Set on the session before anything connects, since the handles opened under it inherit the
// value. A failure is only logged, and the request then runs with the timeout already in force.
void setConnectTimeout(HINTERNET handle, const char* tag) {
    DWORD ms = 8000;
    if (!::InternetSetOptionW(handle, INTERNET_OPTION_CONNECT_TIMEOUT, &ms, sizeof(ms))) {
        writeLog(tag, __LINE__, L"setup timeout fail");
    }
}

void logResponseInfo(const char* tag, DWORD error, const qxnet::WinInetRequest& inet) {
    writeLog(tag, __LINE__, L"response info: %d content: %s", static_cast<int>(error), inet.lastResponseInfo().c_str());
}

// A header as text; empty when absent.
std::wstring queryText(HINTERNET request, DWORD what) {
    wchar_t buffer[256] = {};
    // The length is in bytes and one character short of the buffer: 510 of 512. The zeroed last
    // character therefore always ends the text. A value that does not fit makes the query fail and
    // reads like an absent header.
    DWORD length = sizeof(buffer) - sizeof(wchar_t);
    DWORD index = 0;
    if (!::HttpQueryInfoW(request, what, buffer, &length, &index)) return L"";
    return buffer;
}

// Lengths and ranges are plain ASCII and pass unchanged. Other characters become '?', in the
// probe's validator and in a segment's alike, so the two stay comparable.
std::string narrowText(const std::wstring& text) {
    std::string narrow;
    for (wchar_t c : text) narrow += c < 0x80 ? static_cast<char>(c) : '?';
    return narrow;
}

// Which file the answer is, by its ETag or Last-Modified.
std::string validatorOf(HINTERNET request) {
    return qxseg::validatorOf(narrowText(queryText(request, HTTP_QUERY_ETAG)),
                              narrowText(queryText(request, HTTP_QUERY_LAST_MODIFIED)));
}

}  // namespace

QXMulHttpDownloader::QXMulHttpDownloader(qxseg::SegmentedSettings settings) : m_settings(settings) {}

// Returns true as soon as a server has answered, even when the answer gives no usable size; length
// is then 0. It returns false only when the session or the URL could not be opened, and then both
// error values are set.
bool QXMulHttpDownloader::probe(long long& length, std::string& validator, bool& rangesIgnored, int32_t& errorCode,
                                int32_t& systemError) {
    const qxseg::StackCodes& codes = qxseg::kWinInetCodes;
    qxnet::WinInetRequest inet([this] { return stopping(); });
    if (!inet.openSession()) {
        errorCode = codes.probeSession;
        systemError = static_cast<int32_t>(::GetLastError());
        return false;
    }
    writeLog(kSizeTag, __LINE__, L"getFileSize 2");
    setConnectTimeout(inet.session(), kSizeTag);
    // One byte rather than the whole file: closing an answer with a body to come makes some stacks read
    // it all first, and the server starts sending it either way.
    bool opened = inet.openUrl(m_url, requestFlags(m_url), qxseg::kProbeRangeHeader);
    // Taken before any other call can replace it. It means something only when the open failed;
    // the redirect check below puts its own code in its place.
    DWORD error = ::GetLastError();
    // Windows refuses a redirect from https to http by default; the same answer here for any stack.
    if (opened && isHttps(m_url) && qxnet::leftHttps(inet.request())) {
        opened = false;
        error = ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR;
    }
    if (!opened) {
        errorCode = codes.probeOpen;
        systemError = static_cast<int32_t>(error);
        logResponseInfo(kSizeTag, error, inet);
        return false;
    }
    writeLog(kSizeTag, __LINE__, L"getFileSize 3");
    // The request handle exists only once the URL has been opened, so these limits cannot be set
    // earlier here.
    setTransferTimeouts(inet.request(), m_settings.stallMs);
    // Stays 0 when the status query fails, so the length and range decisions below then work with
    // a status that is no HTTP answer.
    DWORD status = 0;
    DWORD statusSize = sizeof(status);
    ::HttpQueryInfoW(inet.request(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &statusSize, nullptr);
    // As text, so that 4 GiB and more is seen for what it is rather than cut to 32 bits.
    const long long probed =
        qxseg::probedLength(static_cast<long>(status), narrowText(queryText(inet.request(), HTTP_QUERY_CONTENT_LENGTH)),
                            narrowText(queryText(inet.request(), HTTP_QUERY_CONTENT_RANGE)));
    // A missing or unusable size reaches the caller as 0, never as a negative number.
    length = probed > 0 ? probed : 0;
    validator = validatorOf(inet.request());
    rangesIgnored = qxseg::probeShowsRangesIgnored(static_cast<long>(status));
    // Comes after the last header query, because the headers are read through the handle that this
    // closes.
    inet.close();
    writeLog(kSizeTag, __LINE__, L"getFileSize 4");
    return true;
}

bool QXMulHttpDownloader::downloadFile(const std::wstring& url, const std::wstring& target, bool cache,
                                       int32_t& errorCode, int32_t& systemError) {
    static const qxseg::StackTable kTable = {kDownloadTag, qxseg::kWinInetCodes, 1, 60, true};
    writeLog(kDownloadTag, __LINE__, L"multi download start cache:%d", cache ? 1 : 0);
    m_url = url;
    // Without the cache, parts of an earlier run are not trusted.
    return qxseg::runSegmented(*this, kTable, m_settings, m_progress, m_heartbeat, url, target, cache, m_totalSize,
                               errorCode, systemError, m_joined);
}

void QXMulHttpDownloader::fetch(qxseg::QXMultiDownloadItemInfo& item, const qxseg::SegmentJob& job) {
    const qxseg::StackCodes& codes = qxseg::kWinInetCodes;
    writeLog(kItemTag, __LINE__, L"thread start download %s", item.partPath.c_str());
    // A step that fails because of a stop leaves no code: the segment is simply not done.
    auto fail = [this, &item](int32_t code, DWORD error) {
        if (stopping()) return;
        item.errorCode = code;
        item.systemError = static_cast<int32_t>(error);
    };
    const qxseg::PartDecision part = qxseg::examinePart(job, item, kItemTag);
    if (part.state == qxseg::PartState::Complete) {
        writeLog(kItemTag, __LINE__, L"has downloaded");
        job.heartbeat->count(item, part.size);
        item.initialSize = part.size;
        item.done = true;
        return;
    }
    // This thread controls the request: a stop or the end of the long wait closes it from here.
    qxnet::WinInetRequest inet([this, &item] { return stopping() || item.abandon.load(); });
    if (!inet.openSession()) {
        fail(codes.segmentInit, ::GetLastError());
        writeLog(kItemTag, __LINE__, L"open error");
        return;
    }
    writeLog(kItemTag, __LINE__, L"open sucess");
    setConnectTimeout(inet.session(), kItemTag);

    URL_COMPONENTSW parts = {};
    wchar_t host[256] = {};
    std::vector<wchar_t> path(item.url.size() + 1);
    std::vector<wchar_t> extra(item.url.size() + 1);
    parts.dwStructSize = sizeof(parts);
    parts.lpszHostName = host;
    parts.dwHostNameLength = 256;
    parts.lpszUrlPath = path.data();
    parts.dwUrlPathLength = static_cast<DWORD>(path.size());
    parts.lpszExtraInfo = extra.data();
    parts.dwExtraInfoLength = static_cast<DWORD>(extra.size());
    if (!::InternetCrackUrlW(item.url.c_str(), 0, 0, &parts)) {
        fail(codes.crackUrl, ::GetLastError());
        writeLog(kItemTag, __LINE__, L"crack error");
        return;
    }
    writeLog(kItemTag, __LINE__, L"crack sucess");
    if (!inet.connect(host, parts.nPort)) {
        fail(codes.connect, ::GetLastError());
        writeLog(kItemTag, __LINE__, L"connect error");
        return;
    }
    writeLog(kItemTag, __LINE__, L"connect sucess");

    uint32_t first = item.start + part.size;
    // Ordered by name, so the headers go out as Content-Type, Range, User-Agent.
    std::map<std::wstring, std::wstring> headers;
    if (!job.whole) headers[L"Range"] = L"bytes=" + std::to_wstring(first) + L"-" + std::to_wstring(item.end);
    headers.emplace(L"Content-Type", L"application/x-www-form-urlencoded");
    headers.emplace(L"User-Agent", kUserAgent);
    std::wstring headerText;
    for (const auto& header : headers) headerText += header.first + L": " + header.second + L"\r\n";

    std::wstring object = std::wstring(path.data()) + extra.data();
    writeLog(kItemTag, __LINE__, L"start open  request");
    if (!inet.openRequest(object, requestFlags(item.url), 0)) {
        fail(codes.openRequest, ::GetLastError());
        writeLog(kItemTag, __LINE__, L"open  request error");
        return;
    }
    writeLog(kItemTag, __LINE__, L"open  request sucess");
    const HINTERNET request = inet.request();
    setTransferTimeouts(request, m_settings.stallMs);
    writeLog(kItemTag, __LINE__, L"start send request");
    bool sent = inet.sendRequest(headerText);
    DWORD sendError = ::GetLastError();
    // Windows refuses a redirect from https to http by default; the same answer here for any stack.
    if (sent && isHttps(item.url) && qxnet::leftHttps(request)) {
        sent = false;
        sendError = ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR;
    }
    if (!sent) {
        fail(codes.sendRequest, sendError);
        writeLog(kItemTag, __LINE__, L"send request error");
        return;
    }
    writeLog(kItemTag, __LINE__, L"send request sucess");
    DWORD status = 0;
    DWORD statusSize = sizeof(status);
    if (!::HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &statusSize, nullptr)) {
        fail(codes.queryStatus, ::GetLastError());
        writeLog(kItemTag, __LINE__, L"query error");
        return;
    }
    writeLog(kItemTag, __LINE__, L"query sucess code  %d", static_cast<int>(status));
    if (status < 200 || status > 299) {
        fail(codes.httpStatus, status);
        return;
    }
    // A whole file answered to a range request, another range, or a range of another file would end
    // up in the wrong place.
    std::wstring contentRange = queryText(request, HTTP_QUERY_CONTENT_RANGE);
    const std::string validator = validatorOf(request);
    const bool served =
        job.whole ? qxseg::answerIsWholeFile(static_cast<long>(status),
                                             narrowText(queryText(request, HTTP_QUERY_CONTENT_LENGTH)), job.total)
                  : qxseg::answerCoversRange(static_cast<long>(status), narrowText(contentRange), first, item.end,
                                             job.total);
    if (!served ||
        !qxseg::validatorsAgree(job.validator, validator)) {
        fail(codes.rangeNotServed, status);
        writeLog(kItemTag, __LINE__, L"range not served: %d %s %s", static_cast<int>(status), contentRange.c_str(),
                 std::wstring(validator.begin(), validator.end()).c_str());
        return;
    }
    DWORD security = 0;
    DWORD securitySize = sizeof(security);
    if (::InternetQueryOptionW(request, INTERNET_OPTION_SECURITY_FLAGS, &security, &securitySize)) {
        if (security & SECURITY_FLAG_SSL) writeLog(kItemTag, __LINE__, L"useing SSL");
        if (security & SECURITY_FLAG_SSL3) writeLog(kItemTag, __LINE__, L"useing SSL3.0");
        writeLog(kItemTag, __LINE__, L"ssl flag is %d", static_cast<int>(security));
    }
    std::wstring lengthText = queryText(request, HTTP_QUERY_CONTENT_LENGTH);
    writeLog(kItemTag, __LINE__, L"query sucess2  code  %d", lengthText.empty() ? -1 : _wtoi(lengthText.c_str()));

    // Large reads: each one is a hand-over to the request's thread and, under Wine, server calls.
    std::vector<char> buffer(262144);
    utility::FileHandle file;
    if (!qxseg::openPart(job, item, part, file)) {
        fail(part.size > 0 ? codes.resumePart : codes.createPart, ::GetLastError());
        file.close();
    }
    if (!file.isOpen()) {
        writeLog(kItemTag, __LINE__, L"open file error %d", item.systemError);
        return;
    }
    job.heartbeat->count(item, part.size);
    item.initialSize = part.size;

    uint32_t readThisRun = 0;
    for (;;) {
        DWORD read = 0;
        if (!inet.read(buffer.data(), static_cast<DWORD>(buffer.size()), read)) {
            if (stopping()) break;
            fail(codes.read, ::GetLastError());
            writeLog(kItemTag, __LINE__, L"error read %d error:%d", static_cast<int>(readThisRun), item.systemError);
            logResponseInfo(kItemTag, static_cast<DWORD>(item.systemError), inet);
            break;
        }
        if (stopping() || item.abandon.load()) break;
        if (read == 0) {
            if (item.initialSize != item.length()) {
                // The connection ended before the segment did.
                fail(codes.segmentShort, ERROR_HANDLE_EOF);
                writeLog(kItemTag, __LINE__, L"part %s short: %d", item.partPath.c_str(),
                         static_cast<int>(item.initialSize));
            } else {
                writeLog(kItemTag, __LINE__, L"part %s end", item.partPath.c_str());
                item.done = true;
            }
            break;
        }
        if (read > item.length() - item.initialSize) {
            fail(codes.segmentShort, ERROR_INVALID_DATA);
            writeLog(kItemTag, __LINE__, L"part %s longer than its segment", item.partPath.c_str());
            break;
        }
        if (!file.write(buffer.data(), read)) {
            fail(codes.writePart, ::GetLastError());
            writeLog(kItemTag, __LINE__, L"write part error %d", item.systemError);
            break;
        }
        readThisRun += read;
        item.initialSize += read;
        job.heartbeat->count(item, read);
    }
    file.close();
    writeLog(kItemTag, __LINE__, L"thread end");
}
