// A WinINet request whose blocking calls a stop can leave: its handles are closed from the controlling thread.
#include "net/WinInetRequest.h"

#include <process.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace qxnet {

namespace {

// The numbers run from owner to owned, and code relies on that: closeInOrder walks them downwards,
// closeRequest takes kConnection to kRequest, and kSlots is the array size. A new slot must keep
// its place in this order.
enum Slot { kSession = 0, kConnection = 1, kRequest = 2, kSlots = 3 };

// Request first, then connection, then session: the order WinINet documents for closing.
void closeInOrder(HINTERNET (&handles)[kSlots]) {
    for (int slot = kRequest; slot >= kSession; --slot) {
        if (handles[slot] != nullptr) ::InternetCloseHandle(handles[slot]);
        handles[slot] = nullptr;
    }
}

// A slim reader/writer lock taken exclusively, for std::unique_lock and std::lock_guard. With its
// condition variable it hands a call over without a round trip through Wine's server, which the
// standard library's primitives make here; a large body is handed over in many pieces.
struct SlimLock {
    SRWLOCK srw = SRWLOCK_INIT;
    void lock() { ::AcquireSRWLockExclusive(&srw); }
    void unlock() { ::ReleaseSRWLockExclusive(&srw); }
};

}  // namespace

// How the shared text and number are read depends on the job: Send has header lines in text,
// OpenUrl has the address in text and the flags in number, Read has the byte count in number. None
// means the slot holds no call.
enum class WinInetRequest::Job { None, Send, OpenUrl, Read };

// Everything the calling thread and the request's own thread share; the latter keeps it alive for as
// long as a call it was left with still runs.
struct WinInetRequest::Shared {
    // Guards all fields below, except that the worker fills buffer without it while a call runs;
    // the caller reads buffer only after done is set.
    SlimLock lock;
    CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
    // Both with the lock held.
    void wait(DWORD ms) { ::SleepConditionVariableSRW(&changed, &lock.srw, ms, 0); }
    void wake() { ::WakeAllConditionVariable(&changed); }
    // Owning slots: whoever takes a handle out under the lock and nulls the slot must close it, so
    // no handle is closed twice.
    HINTERNET handles[kSlots] = {nullptr, nullptr, nullptr};
    // Set by cancel and never cleared, so even a new openSession fails afterwards.
    bool cancelled = false;
    bool threadStarted = false;
    bool quit = false;
    // The call handed over, and its outcome.
    Job job = Job::None;
    // The worker picks up a call when job is set and done is false. It sets done itself, which
    // keeps it from running the same call twice.
    bool done = false;
    std::wstring text;
    std::wstring headers;  // of a URL that is opened
    DWORD number = 0;
    HINTERNET handle = nullptr;
    std::vector<char> buffer;
    bool ok = false;
    DWORD error = 0;
    DWORD bytes = 0;
    std::wstring responseInfo;  // the server's last words on a failed call, kept per thread by WinINet

    static unsigned __stdcall threadMain(void* self);
    void serve();
};

unsigned __stdcall WinInetRequest::Shared::threadMain(void* self) {
    // Takes over the heap copy of the shared_ptr made in run, so the state outlives the
    // WinInetRequest if that goes first, and is released when serve returns.
    std::unique_ptr<std::shared_ptr<Shared>> shared(static_cast<std::shared_ptr<Shared>*>(self));
    (*shared)->serve();
    return 0;
}

void WinInetRequest::Shared::serve() {
    std::unique_lock<SlimLock> hold(lock);
    for (;;) {
        while (!quit && (job == Job::None || done)) wait(INFINITE);
        if (quit) return;
        // The arguments are copied so that the network call can run with the lock released;
        // otherwise cancel could not take the lock to close the handles.
        const Job call = job;
        const std::wstring callText = text;
        const std::wstring callHeaders = headers;
        const DWORD callNumber = number;
        const HINTERNET callHandle = handle;
        hold.unlock();
        // The caller waits for this or leaves; either way nothing of the caller's is touched here.
        BOOL ok = FALSE;
        DWORD bytes = 0;
        HINTERNET opened = nullptr;
        switch (call) {
            case Job::Send:
                ok = ::HttpSendRequestW(callHandle, callText.c_str(), static_cast<DWORD>(callText.size()), nullptr, 0);
                break;
            case Job::OpenUrl:
                opened = ::InternetOpenUrlW(callHandle, callText.c_str(),
                                            callHeaders.empty() ? nullptr : callHeaders.c_str(),
                                            static_cast<DWORD>(callHeaders.size()), callNumber, 0);
                ok = opened != nullptr;
                break;
            case Job::Read:
                // The buffer only grows: after a read of 8192 bytes, one of 1024 uses the same
                // memory. It belongs to the shared state, so a read left behind never writes into
                // the caller's buffer.
                if (buffer.size() < callNumber) buffer.resize(callNumber);
                ok = ::InternetReadFile(callHandle, buffer.data(), callNumber, &bytes);
                break;
            case Job::None:
                break;
        }
        // Taken at once, before another system call on this thread can replace it.
        const DWORD callError = ok ? 0 : ::GetLastError();
        std::wstring info;
        if (!ok) {
            wchar_t text[1025] = {};
            // One less than the array, so the zeroed last element always ends the text. If the
            // server's text does not fit, the call fails and info stays empty.
            DWORD length = 1024;
            DWORD code = 0;
            if (::InternetGetLastResponseInfoW(&code, text, &length)) info = text;
        }
        hold.lock();
        // InternetOpenUrlW returns its handle only now, so an earlier cancel could not have closed
        // it. It is closed here in that case, and otherwise becomes the request that read uses.
        if (opened != nullptr) {
            if (cancelled) {
                hold.unlock();
                ::InternetCloseHandle(opened);
                hold.lock();
            } else {
                if (handles[kRequest] != nullptr) ::InternetCloseHandle(handles[kRequest]);
                handles[kRequest] = opened;
            }
        }
        this->ok = ok != FALSE;
        error = callError;
        this->bytes = bytes;
        responseInfo = info;
        // Set after the results and under the same lock, so a caller that sees done also sees the
        // outcome. A successful call leaves error 0 and an empty responseInfo.
        done = true;
        wake();
    }
}

WinInetRequest::WinInetRequest(StopTest stopTest)
    : m_shared(std::make_shared<Shared>()), m_stopTest(std::move(stopTest)) {}

WinInetRequest::~WinInetRequest() {
    {
        std::lock_guard<SlimLock> hold(m_shared->lock);
        // An idle worker wakes and returns; one still inside a call sees the flag when that call
        // ends. The destructor does not wait for either.
        m_shared->quit = true;
        m_shared->wake();
    }
    close();
}

// Takes ownership of the handle in every case. A null one returns before anything else runs, which
// keeps the error of the WinINet call that failed. The cancelled test and the swap share one lock,
// so a cancel either finds the handle in its slot or makes this method close it.
bool WinInetRequest::store(int slot, HINTERNET handle) {
    if (handle == nullptr) return false;
    std::unique_lock<SlimLock> hold(m_shared->lock);
    if (m_shared->cancelled) {
        hold.unlock();
        ::InternetCloseHandle(handle);
        ::SetLastError(ERROR_INTERNET_OPERATION_CANCELLED);
        return false;
    }
    HINTERNET previous = m_shared->handles[slot];
    m_shared->handles[slot] = handle;
    hold.unlock();
    if (previous != nullptr) ::InternetCloseHandle(previous);
    return true;
}

bool WinInetRequest::openSession() {
    close();
    if (cancelled()) {
        ::SetLastError(ERROR_INTERNET_OPERATION_CANCELLED);
        return false;
    }
    return store(kSession, ::InternetOpenW(L"", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
}

bool WinInetRequest::connect(const std::wstring& host, INTERNET_PORT port) {
    // The old request and connection go before the new connection is made; the session stays, as
    // it is the parent of the new one.
    closeRequest();
    return store(kConnection,
                 ::InternetConnectW(session(), host.c_str(), port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
}

bool WinInetRequest::openRequest(const std::wstring& path, DWORD flags, DWORD_PTR context) {
    HINTERNET connection = nullptr;
    {
        std::lock_guard<SlimLock> hold(m_shared->lock);
        connection = m_shared->handles[kConnection];
    }
    const wchar_t* accept[] = {L"*/*", nullptr};
    return store(kRequest,
                 ::HttpOpenRequestW(connection, L"GET", path.c_str(), L"HTTP/1.1", nullptr, accept, flags, context));
}

bool WinInetRequest::sendRequest(const std::wstring& headers) { return run(Job::Send, headers, 0, request()); }

// Needs only openSession, not connect or openRequest: the worker opens the address from the
// session and puts the result in the request slot.
bool WinInetRequest::openUrl(const std::wstring& url, DWORD flags, const std::wstring& headers) {
    return run(Job::OpenUrl, url, flags, session(), headers);
}

// True with bytesRead 0 is the end of the body, not a failure; callers read until then.
bool WinInetRequest::read(char* buffer, DWORD size, DWORD& bytesRead) {
    bytesRead = 0;
    if (!run(Job::Read, std::wstring(), size, request())) return false;
    // The call is over and was not left: its buffer is the caller's to copy from.
    std::lock_guard<SlimLock> hold(m_shared->lock);
    bytesRead = m_shared->bytes;
    if (bytesRead > 0) std::copy(m_shared->buffer.begin(), m_shared->buffer.begin() + bytesRead, buffer);
    return true;
}

// Hands one call to the worker and waits until it is done or cancelled. There is a single job
// slot, so calls on one object must follow each other and not overlap.
bool WinInetRequest::run(Job job, const std::wstring& text, DWORD number, HINTERNET handle,
                         const std::wstring& headers) {
    Shared& shared = *m_shared;
    std::unique_lock<SlimLock> hold(shared.lock);
    if (shared.cancelled) {
        ::SetLastError(ERROR_INTERNET_OPERATION_CANCELLED);
        return false;
    }
    if (!shared.threadStarted) {
        // The thread gets its own reference through a raw pointer. threadMain frees it; if no
        // thread starts, it is deleted here instead.
        auto* keep = new std::shared_ptr<Shared>(m_shared);
        uintptr_t thread = _beginthreadex(nullptr, 0, &Shared::threadMain, keep, 0, nullptr);
        if (thread == 0) {
            delete keep;
            ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return false;
        }
        // Never waited for: a call left behind ends on its own.
        ::CloseHandle(reinterpret_cast<HANDLE>(thread));
        shared.threadStarted = true;
    }
    shared.job = job;
    shared.text = text;
    shared.headers = headers;
    shared.number = number;
    shared.handle = handle;
    shared.done = false;
    shared.wake();
    while (!shared.done) {
        if (shared.cancelled) {
            ::SetLastError(ERROR_INTERNET_OPERATION_CANCELLED);
            return false;
        }
        // Returns on a wake or after 50 ms, so a call of 120 ms asks the stop test about twice.
        // The test runs with the lock held, and the lock is not recursive: it must not call this
        // object's methods.
        shared.wait(50);
        if (!shared.done && m_stopTest && m_stopTest()) {
            // cancel takes the same lock, so it has to be released first. The next turn of the
            // loop then sees cancelled and leaves.
            hold.unlock();
            cancel();
            hold.lock();
        }
    }
    shared.job = Job::None;
    const bool ok = shared.ok;
    const DWORD error = shared.error;
    hold.unlock();
    ::SetLastError(error);
    return ok;
}

HINTERNET WinInetRequest::session() const {
    std::lock_guard<SlimLock> hold(m_shared->lock);
    return m_shared->handles[kSession];
}

HINTERNET WinInetRequest::request() const {
    std::lock_guard<SlimLock> hold(m_shared->lock);
    return m_shared->handles[kRequest];
}

// Empties the slots under the lock but closes outside it, since closing may take time and the
// waiting caller needs the lock to leave. A second cancel finds only nulls and closes nothing.
void WinInetRequest::cancel() {
    HINTERNET handles[kSlots] = {nullptr, nullptr, nullptr};
    {
        std::lock_guard<SlimLock> hold(m_shared->lock);
        m_shared->cancelled = true;
        for (int slot = 0; slot < kSlots; ++slot) {
            handles[slot] = m_shared->handles[slot];
            m_shared->handles[slot] = nullptr;
        }
        m_shared->wake();
    }
    closeInOrder(handles);
}

std::wstring WinInetRequest::lastResponseInfo() const {
    std::lock_guard<SlimLock> hold(m_shared->lock);
    return m_shared->responseInfo;
}

bool WinInetRequest::cancelled() const {
    std::lock_guard<SlimLock> hold(m_shared->lock);
    return m_shared->cancelled;
}

void WinInetRequest::closeRequest() {
    HINTERNET handles[kSlots] = {nullptr, nullptr, nullptr};
    {
        std::lock_guard<SlimLock> hold(m_shared->lock);
        for (int slot = kConnection; slot <= kRequest; ++slot) {
            handles[slot] = m_shared->handles[slot];
            m_shared->handles[slot] = nullptr;
        }
    }
    closeInOrder(handles);
}

// Unlike cancel, this leaves cancelled alone, which is why openSession can call it first and then
// open anew.
void WinInetRequest::close() {
    HINTERNET handles[kSlots] = {nullptr, nullptr, nullptr};
    {
        std::lock_guard<SlimLock> hold(m_shared->lock);
        for (int slot = 0; slot < kSlots; ++slot) {
            handles[slot] = m_shared->handles[slot];
            m_shared->handles[slot] = nullptr;
        }
    }
    closeInOrder(handles);
}

bool leftHttps(HINTERNET request) {
    wchar_t url[INTERNET_MAX_URL_LENGTH + 1] = {};
    // Counted in bytes and one character short of the array, so the text stays zero-terminated.
    DWORD size = sizeof(url) - sizeof(wchar_t);
    if (request == nullptr || !::InternetQueryOptionW(request, INTERNET_OPTION_URL, url, &size)) return false;
    return _wcsnicmp(url, L"https://", 8) != 0;
}

}  // namespace qxnet
