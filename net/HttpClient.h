// One HTTP GET over WinINet whose answer goes, piece by piece, to a sink that decides what to do with it.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <cstdint>
#include <map>
#include <string>

#include "net/WinInetRequest.h"

namespace utility {

// Owns one WinINet handle.
class InternetHandle {
public:
    InternetHandle() = default;
    explicit InternetHandle(HINTERNET h) : m_h(h) {}
    ~InternetHandle() { reset(); }
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    HINTERNET get() const { return m_h; }
    explicit operator bool() const { return m_h != nullptr; }
    void reset(HINTERNET h = nullptr) {
        if (m_h != nullptr) ::InternetCloseHandle(m_h);
        m_h = h;
    }

private:
    HINTERNET m_h = nullptr;
};

// The request flags of both WinINet transfers; certificate name and date are left to WinINet's checks.
DWORD httpRequestFlags(bool secure);
// The https scheme, its prefix compared without regard to case.
bool isHttpsUrl(const std::wstring& url);
// Content-Type and User-Agent unless already there, then every header in map order as "name: value\r\n".
std::wstring composeRequestHeaders(std::map<std::wstring, std::wstring> headers);

class CHttpClient {
public:
    class IHttpClientSink {
    public:
        virtual ~IHttpClientSink() = default;
        // A step failed: 0 InternetOpenW, 1 the URL, 2 InternetConnectW, 6 opening or sending the
        // request, 7 the status query, 8 the body ended before its Content-Length; systemError is
        // GetLastError (ERROR_INTERNET_OPERATION_CANCELLED after a stop).
        virtual void onHttpError(int code, int systemError) = 0;
        // contentLength is -1 when the answer has none; false stops the transfer.
        virtual bool onHttpRecvHeader(int64_t contentLength, int status) = 0;
        // False stops the transfer.
        virtual bool onHttpData(const char* data, DWORD length) = 0;
        virtual void onHttpComplete() = 0;
    };

    enum ErrorCode {
        kErrorOpen = 0,
        kErrorUrl = 1,
        kErrorConnect = 2,
        kErrorRequest = 6,
        kErrorStatus = 7,
        kErrorShortBody = 8,
    };

    CHttpClient() = default;
    virtual ~CHttpClient() { close(); }
    CHttpClient(const CHttpClient&) = delete;
    CHttpClient& operator=(const CHttpClient&) = delete;

    // The sink is not owned and must outlive sendRequest.
    bool open(const std::wstring& url, IHttpClientSink* sink);
    // The whole exchange for the calling thread; true when the body ended normally and whole. An
    // https request that a redirect took to plain http fails as the request step, as on Windows.
    bool sendRequest();
    void setHeader(const std::wstring& name, const std::wstring& value);
    void removeHeader(const std::wstring& name);
    // Closes the request, the connection and the session, in that order.
    void close();

protected:
    // Any thread: every transfer of this client fails from now on, a running one at once.
    void cancel() { m_inet.cancel(); }

private:
    qxnet::WinInetRequest m_inet;
    std::wstring m_host;
    INTERNET_PORT m_port = 0;
    std::wstring m_path;
    bool m_secure = false;
    IHttpClientSink* m_sink = nullptr;
    std::map<std::wstring, std::wstring> m_headers;
};

}  // namespace utility
