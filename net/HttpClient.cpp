// One HTTP GET over WinINet whose answer goes, piece by piece, to a sink that decides what to do with it.
#include "net/HttpClient.h"

#include <vector>

#include "utility/log.h"
#include "utility/ustring.h"

namespace utility {

namespace {

const wchar_t kUserAgent[] =
    L"Mozilla/5.0 (Windows NT 6.1) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/69.0.2228.0 Safari/537.36";
const DWORD kReadBufferBytes = 32768;
const DWORD kBodyReceiveTimeoutMs = 15000;

}  // namespace

DWORD httpRequestFlags(bool secure) {
    DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE |
                  INTERNET_FLAG_CACHE_ASYNC | INTERNET_FLAG_IDN_DIRECT;
    return secure ? flags | INTERNET_FLAG_SECURE : flags;
}

bool isHttpsUrl(const std::wstring& url) { return toLower(url.substr(0, 8)) == L"https://"; }

std::wstring composeRequestHeaders(std::map<std::wstring, std::wstring> headers) {
    headers.emplace(L"Content-Type", L"application/x-www-form-urlencoded");
    headers.emplace(L"User-Agent", kUserAgent);
    std::wstring text;
    for (const auto& header : headers) text += header.first + L": " + header.second + L"\r\n";
    return text;
}

bool CHttpClient::open(const std::wstring& url, IHttpClientSink* sink) {
    m_sink = sink;
    HINTERNET internet = ::InternetOpenW(L"", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (internet == nullptr) {
        if (m_sink != nullptr) m_sink->onHttpError(kErrorOpen, static_cast<int>(::GetLastError()));
        return false;
    }
    if (HINTERNET previous = m_internet.exchange(internet)) ::InternetCloseHandle(previous);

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
    if (parts.lpszUrlPath != nullptr) m_path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo != nullptr) m_path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (m_path.empty()) m_path = L"/";
    m_secure = isHttpsUrl(url);
    return true;
}

bool CHttpClient::sendRequest() {
    static const char kFn[] = "utility::CHttpClient::sendRequest";
    HINTERNET internet = m_internet.load();
    if (internet == nullptr || m_sink == nullptr) return false;

    InternetHandle connection(
        ::InternetConnectW(internet, m_host.c_str(), m_port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
    if (!connection) {
        m_sink->onHttpError(kErrorConnect, static_cast<int>(::GetLastError()));
        return false;
    }
    const std::wstring headers = composeRequestHeaders(m_headers);
    const wchar_t* acceptTypes[] = {L"*/*", nullptr};
    InternetHandle request(::HttpOpenRequestW(connection.get(), L"GET", m_path.c_str(), L"HTTP/1.1", nullptr,
                                              acceptTypes, httpRequestFlags(m_secure), 1));
    if (!request || !::HttpSendRequestW(request.get(), headers.c_str(), static_cast<DWORD>(headers.size()), nullptr, 0)) {
        m_sink->onHttpError(kErrorRequest, static_cast<int>(::GetLastError()));
        return false;
    }

    DWORD status = 0;
    DWORD size = sizeof(status);
    if (!::HttpQueryInfoW(request.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr)) {
        m_sink->onHttpError(kErrorStatus, static_cast<int>(::GetLastError()));
        return false;
    }
    DWORD length = 0;
    size = sizeof(length);
    const int64_t contentLength =
        ::HttpQueryInfoW(request.get(), HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &length, &size, nullptr)
            ? static_cast<int64_t>(length)
            : -1;
    if (!m_sink->onHttpRecvHeader(contentLength, static_cast<int>(status))) return false;

    writeLog(kFn, __LINE__, L"total %lld", static_cast<long long>(contentLength));
    DWORD timeout = kBodyReceiveTimeoutMs;
    ::InternetSetOptionW(request.get(), INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof(timeout));
    std::vector<char> buffer(kReadBufferBytes);
    for (;;) {
        DWORD read = 0;
        if (!::InternetReadFile(request.get(), buffer.data(), kReadBufferBytes, &read)) return false;
        if (read == 0) {
            m_sink->onHttpComplete();
            return true;
        }
        if (!m_sink->onHttpData(buffer.data(), read)) return false;
    }
}

void CHttpClient::setHeader(const std::wstring& name, const std::wstring& value) { m_headers[name] = value; }

void CHttpClient::removeHeader(const std::wstring& name) { m_headers.erase(name); }

void CHttpClient::close() {
    if (HINTERNET internet = m_internet.exchange(nullptr)) ::InternetCloseHandle(internet);
}

}  // namespace utility
