// A WinINet request whose blocking calls a stop can leave: its handles are closed from the controlling thread.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <functional>
#include <memory>
#include <string>

namespace qxnet {

// The handles of one request (session, connection, request) and the three calls that wait for the
// network: sending the request, opening a URL and reading the body. Those run on a thread of the
// request's own while the caller waits for them; a cancel closes the handles (request, connection,
// session, as WinINet asks) and releases the waiting caller at once. Closing the handles ends the
// blocked call on Windows; where the stack goes on waiting (Wine does, until its time-out), the call
// is left to end on its own thread, which then touches nothing but its own state.
class WinInetRequest {
public:
    // Asked about every 50 ms while a call waits for the network; true cancels the request.
    using StopTest = std::function<bool()>;

    explicit WinInetRequest(StopTest stopTest = {});
    ~WinInetRequest();
    WinInetRequest(const WinInetRequest&) = delete;
    WinInetRequest& operator=(const WinInetRequest&) = delete;

    // These do not wait for the network. Each closes what it replaces; each fails (the system error is
    // then ERROR_INTERNET_OPERATION_CANCELLED) once the request is cancelled.
    bool openSession();  // empty agent name, the system's proxy settings
    bool connect(const std::wstring& host, INTERNET_PORT port);
    bool openRequest(const std::wstring& path, DWORD flags, DWORD_PTR context);

    // These wait; GetLastError tells why one failed.
    bool sendRequest(const std::wstring& headers);
    // The answer becomes the request; headers are lines ending in CRLF, sent with the request.
    bool openUrl(const std::wstring& url, DWORD flags, const std::wstring& headers = std::wstring());
    bool read(char* buffer, DWORD size, DWORD& bytesRead);

    HINTERNET session() const;
    HINTERNET request() const;
    // The server's text that came with the last failed call (InternetGetLastResponseInfo there).
    std::wstring lastResponseInfo() const;

    // Any thread: the request fails for good from here on (see above).
    void cancel();
    bool cancelled() const;
    // Closes the request and its connection, keeping the session for another request.
    void closeRequest();
    // Closes every handle; the object can open a new session.
    void close();

private:
    struct Shared;
    enum class Job;
    bool run(Job job, const std::wstring& text, DWORD number, HINTERNET handle,
             const std::wstring& headers = std::wstring());
    bool store(int slot, HINTERNET handle);

    std::shared_ptr<Shared> m_shared;
    StopTest m_stopTest;
};

// The request began as https and its answer came over another scheme after a redirect. WinINet on
// Windows refuses that by default; other stacks follow it.
bool leftHttps(HINTERNET request);

}  // namespace qxnet
