// WinINet downloads into memory or into a file (optionally resumed), and the sinks that take the answer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "net/HttpClient.h"
#include "utility/FileHandle.h"
#include "utility/WorkerThread.h"
#include "utility/handle.h"

namespace utility {

class CHttpDownloader : public CHttpClient {
public:
    CHttpDownloader();

    class IHttpDownloadSink {
    public:
        virtual ~IHttpDownloadSink() = default;
        // written and total include a resumed file's existing bytes; false stops the download.
        virtual bool onProgress(const char* data, DWORD length, int64_t written, int64_t total) = 0;
    };

    // One transfer at a time, on the calling thread. A failed download leaves its partial file,
    // which a resuming call continues with a Range request.
    bool download2file(const std::wstring& url, const std::wstring& path, IHttpDownloadSink* progressSink,
                       bool resume);
    // Appends the body to output; only statuses 200 to 299 count. A body longer than maxBytes ends
    // the transfer with false.
    bool download2mem(std::string& output, const std::wstring& url, size_t maxBytes = SIZE_MAX);
    // Any thread: ends a running transfer (its handles are closed and it returns false) and waits up
    // to 2000 ms for it to return. The stop holds: every later transfer of this object fails at once.
    void stop();

private:
    // Marks the span of one transfer, for stop to wait on.
    class Busy;

    // Used only for its stop request, which nothing clears; it never runs a thread.
    WorkerThread m_cancel;
    UniqueHandle m_idle;  // manual-reset, set while no transfer runs
    int64_t m_resumeOffset = 0;
};

class CHttpDownload2MemSink : public CHttpClient::IHttpClientSink {
public:
    CHttpDownload2MemSink(std::string& output, const WorkerThread& cancel, size_t maxBytes = SIZE_MAX)
        : m_output(output), m_cancel(cancel), m_limit(output.size() + std::min(maxBytes, SIZE_MAX - output.size())) {}
    void onHttpError(int, int) override {}
    bool onHttpRecvHeader(int64_t contentLength, int status) override;
    bool onHttpData(const char* data, DWORD length) override;
    void onHttpComplete() override {}

private:
    std::string& m_output;
    const WorkerThread& m_cancel;
    size_t m_limit;  // the output's size at which the body is refused
};

class CHttpDownload2FileSink : public CHttpClient::IHttpClientSink {
public:
    // Total assumed when the answer carries no length.
    static constexpr int64_t kUnknownTotal = 10485760;

    // With a start offset above 0 the file is appended to, otherwise replaced.
    CHttpDownload2FileSink(const std::wstring& path, const WorkerThread& cancel,
                           CHttpDownloader::IHttpDownloadSink* progress, int64_t startOffset)
        : m_path(path), m_cancel(cancel), m_progress(progress), m_startOffset(startOffset) {}

    void onHttpError(int code, int systemError) override;
    bool onHttpRecvHeader(int64_t contentLength, int status) override;
    bool onHttpData(const char* data, DWORD length) override;
    void onHttpComplete() override { closeFile(); }

    void closeFile() { m_file.close(); }
    // 9999 until something fails; -1 for a refused status (the status is then the system error),
    // -2 when the file cannot be opened, else the client's step code.
    int errorCode() const { return m_errorCode; }
    int systemError() const { return m_systemError; }
    int64_t written() const { return m_written; }
    int64_t total() const { return m_total; }

private:
    FileHandle m_file;
    std::wstring m_path;
    const WorkerThread& m_cancel;
    CHttpDownloader::IHttpDownloadSink* m_progress;
    int64_t m_written = 0;
    int64_t m_total = 0;
    int64_t m_startOffset;
    int m_errorCode = 9999;
    int m_systemError = 0;
};

}  // namespace utility
