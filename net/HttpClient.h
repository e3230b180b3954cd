// One HTTP GET over WinINet whose answer goes, piece by piece, to a sink that decides what to do with it.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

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
        // request, 7 the status query; systemError is GetLastError.
        virtual void onHttpError(int code, int systemError) = 0;
        // contentLength is -1 when the answer has none; false stops the transfer.
        virtual bool onHttpRecvHeader(int64_t contentLength, int status) = 0;
        // False stops the transfer.
        virtual bool onHttpData(const char* data, DWORD length) = 0;
        virtual void onHttpComplete() = 0;
    };

    enum ErrorCode { kErrorOpen = 0, kErrorUrl = 1, kErrorConnect = 2, kErrorRequest = 6, kErrorStatus = 7 };

    CHttpClient() = default;
    virtual ~CHttpClient() { close(); }
    CHttpClient(const CHttpClient&) = delete;
    CHttpClient& operator=(const CHttpClient&) = delete;

    // The sink is not owned and must outlive sendRequest.
    bool open(const std::wstring& url, IHttpClientSink* sink);
    // The whole exchange, on the calling thread; true when the body ended normally.
    bool sendRequest();
    void setHeader(const std::wstring& name, const std::wstring& value);
    void removeHeader(const std::wstring& name);
    // Any thread: a transfer blocked in a read fails once its internet handle is closed.
    void close();

private:
    std::atomic<HINTERNET> m_internet{nullptr};
    std::wstring m_host;
    INTERNET_PORT m_port = 0;
    std::wstring m_path;
    bool m_secure = false;
    IHttpClientSink* m_sink = nullptr;
    std::map<std::wstring, std::wstring> m_headers;
};

}  // namespace utility
