// One HTTP GET over WinINet whose answer goes, piece by piece, to a sink that decides what to do with it.
#include "net/HttpClient.h"

#include <vector>

#include "utility/log.h"
#include "utility/ustring.h"

namespace utility {

namespace {

// open starts the session, remembers the sink and splits the URL into host, port and path.
// sendRequest then connects, sends the headers, checks the answer and hands the body to the sink
// until it ends, a step fails or the sink returns false. open has to succeed first, because
// sendRequest works from the fields it fills. Headers set on the client stay for later transfers,
// while the request and its connection are gone whenever sendRequest returns.
const wchar_t kUserAgent[] =
    L"Mozilla/5.0 (Windows NT 6.1) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/69.0.2228.0 Safari/537.36";
// The most one onHttpData call can receive, since each read fills this buffer at most once.
const DWORD kReadBufferBytes = 32768;
const DWORD kBodyReceiveTimeoutMs = 15000;

}  // namespace

// Bypasses the cache both ways: the answer is fetched from the server and not stored, so a
// download never gets an old local copy.
DWORD httpRequestFlags(bool secure) {
    DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE |
                  INTERNET_FLAG_CACHE_ASYNC | INTERNET_FLAG_IDN_DIRECT;
    return secure ? flags | INTERNET_FLAG_SECURE : flags;
}

// The prefix has 8 characters; a shorter URL just gives a shorter string, which compares unequal.
bool isHttpsUrl(const std::wstring& url) { return toLower(url.substr(0, 8)) == L"https://"; }

// The map is taken by value, so the defaults added here never enter the client's own headers.
// emplace leaves an existing entry alone, but names compare with case: only a key spelled exactly
// "User-Agent" replaces that default.
std::wstring composeRequestHeaders(std::map<std::wstring, std::wstring> headers) {
    headers.emplace(L"Content-Type", L"application/x-www-form-urlencoded");
    headers.emplace(L"User-Agent", kUserAgent);
    std::wstring text;
    for (const auto& header : headers) text += header.first + L": " + header.second + L"\r\n";
    return text;
}

bool CHttpClient::open(const std::wstring& url, IHttpClientSink* sink) {
    // Stored before the first step that can fail, so that failure can already be reported.
    m_sink = sink;
    if (!m_inet.openSession()) {
        if (m_sink != nullptr) m_sink->onHttpError(kErrorOpen, static_cast<int>(::GetLastError()));
        return false;
    }

    // Only the host is copied out; one that does not fit this buffer makes the split fail with
    // kErrorUrl.
    wchar_t host[256] = {};
    URL_COMPONENTSW parts = {};
    parts.dwStructSize = sizeof(parts);
    parts.lpszHostName = host;
    parts.dwHostNameLength = 256;
    // Null buffers with a non-zero length ask for pointers into the URL itself.
    parts.dwUrlPathLength = 1;
    parts.dwExtraInfoLength = 1;
    if (!::InternetCrackUrlW(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
        if (m_sink != nullptr) m_sink->onHttpError(kErrorUrl, static_cast<int>(::GetLastError()));
        return false;
    }
    m_host = host;
    m_port = parts.nPort;
    m_path.clear();
    // The pointer leads into the URL and has no terminator of its own, so the length must go with
    // it. "/f.bin" and the extra part "?x=1" are joined to "/f.bin?x=1".
    if (parts.lpszUrlPath != nullptr) m_path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo != nullptr) m_path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (m_path.empty()) m_path = L"/";
    m_secure = isHttpsUrl(url);
    return true;
}

namespace {

// The Content-Length as a 64-bit number; -1 when the answer has none.
int64_t contentLengthOf(HINTERNET request) {
    // Read as text because the numeric query form yields only 32 bits; 5368709120 would not fit.
    // The size passed leaves out one character, so the zeroed buffer stays terminated.
    wchar_t text[32] = {};
    DWORD size = sizeof(text) - sizeof(wchar_t);
    if (!::HttpQueryInfoW(request, HTTP_QUERY_CONTENT_LENGTH, text, &size, nullptr)) return -1;
    wchar_t* end = nullptr;
    const long long value = _wcstoi64(text, &end, 10);
    return end == text || value < 0 ? -1 : value;
}

}  // namespace

bool CHttpClient::sendRequest() {
    static const char kFn[] = "utility::CHttpClient::sendRequest";
    if (m_sink == nullptr || m_inet.session() == nullptr) return false;
    // The request and its connection go in every case; the session stays for close.
    struct RequestCloser {
        qxnet::WinInetRequest& inet;
        ~RequestCloser() { inet.closeRequest(); }
    } closer{m_inet};

    if (!m_inet.connect(m_host, m_port)) {
        // The error code is read before the return lets the closer run, as closing handles could
        // change it.
        m_sink->onHttpError(kErrorConnect, static_cast<int>(::GetLastError()));
        return false;
    }
    const std::wstring headers = composeRequestHeaders(m_headers);
    if (!m_inet.openRequest(m_path, httpRequestFlags(m_secure), 1) || !m_inet.sendRequest(headers)) {
        m_sink->onHttpError(kErrorRequest, static_cast<int>(::GetLastError()));
        return false;
    }
    const HINTERNET request = m_inet.request();
    // Checked before the sink sees anything of the answer, so nothing fetched over plain http
    // reaches it.
    if (m_secure && qxnet::leftHttps(request)) {
        m_sink->onHttpError(kErrorRequest, ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR);
        return false;
    }

    DWORD status = 0;
    DWORD size = sizeof(status);
    if (!::HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr)) {
        m_sink->onHttpError(kErrorStatus, static_cast<int>(::GetLastError()));
        return false;
    }
    const int64_t contentLength = contentLengthOf(request);
    // A sink that refuses gets no onHttpError call; it has to record its own reason.
    if (!m_sink->onHttpRecvHeader(contentLength, static_cast<int>(status))) return false;

    writeLog(kFn, __LINE__, L"total %lld", static_cast<long long>(contentLength));
    // Set only after the answer's headers are in, so it governs the body reads and not connecting
    // or waiting for the answer.
    DWORD timeout = kBodyReceiveTimeoutMs;
    ::InternetSetOptionW(request, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof(timeout));
    std::vector<char> buffer(kReadBufferBytes);
    int64_t received = 0;
    for (;;) {
        DWORD read = 0;
        if (!m_inet.read(buffer.data(), kReadBufferBytes, read)) return false;
        // A successful read of zero bytes is the end. With 1000 bytes announced and 600 received
        // the transfer fails; without a Content-Length any end counts as complete.
        if (read == 0) {
            // A connection that ended early looks like the end of the body to WinINet.
            if (contentLength >= 0 && received != contentLength) {
                writeLog(kFn, __LINE__, L"body ended at %lld of %lld", static_cast<long long>(received),
                         static_cast<long long>(contentLength));
                m_sink->onHttpError(kErrorShortBody, ERROR_HANDLE_EOF);
                return false;
            }
            m_sink->onHttpComplete();
            return true;
        }
        received += read;
        if (!m_sink->onHttpData(buffer.data(), read)) return false;
    }
}

// Replaces an earlier value of the same name and holds for every later request until removed.
void CHttpClient::setHeader(const std::wstring& name, const std::wstring& value) { m_headers[name] = value; }

void CHttpClient::removeHeader(const std::wstring& name) { m_headers.erase(name); }

void CHttpClient::close() { m_inet.close(); }

}  // namespace utility
