// WinINet downloads into memory or into a file (optionally resumed), and the sinks that take the answer.
#include "net/HttpDownloader.h"

#include "utility/log.h"

namespace utility {

namespace {

// Each download pairs the client's open and sendRequest with a sink made for that one call, which
// either appends to a string or writes a file. A sink ends the transfer by returning false, as it
// does for a status outside 200 to 299 or after a stop request. Both sinks read that request from
// the downloader's m_cancel by reference, so the downloader must outlive them. The idle event is
// reset while a transfer runs, and stop waits on it.
bool isSuccessStatus(int status) { return status >= 200 && status <= 299; }

// 0 when the file is missing or unreadable.
int64_t existingFileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return 0;
    // The high half is widened before the shift, as a 32-bit value cannot be shifted by 32. High 1
    // and low 5 give 4294967301.
    return (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

}  // namespace

class CHttpDownloader::Busy {
public:
    explicit Busy(HANDLE idle) : m_idle(idle) { ::ResetEvent(m_idle); }
    ~Busy() { ::SetEvent(m_idle); }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

private:
    HANDLE m_idle;
};

// Starts set, so a stop with no transfer running does not wait.
CHttpDownloader::CHttpDownloader() : m_idle(::CreateEventW(nullptr, TRUE, TRUE, nullptr)) {}

bool CHttpDownloader::download2file(const std::wstring& url, const std::wstring& path,
                                    IHttpDownloadSink* progressSink, bool resume) {
    static const char kFn[] = "utility::CHttpDownloader::download2file";
    // Declared before the sink and therefore destroyed after it: when the event is set, the sink
    // is already gone.
    Busy busy(m_idle.get());
    close();
    // Headers outlast a transfer, so the Range of an earlier resumed download would otherwise go
    // out again.
    removeHeader(L"Range");
    m_resumeOffset = 0;
    if (resume) {
        m_resumeOffset = existingFileSize(path);
        writeLog(kFn, __LINE__, L"start size %d", static_cast<int>(m_resumeOffset));
        // Offsets count from 0: with 1000 bytes on disk, "bytes=1000-" asks for the first missing
        // byte onward.
        if (m_resumeOffset > 0) setHeader(L"Range", L"bytes=" + std::to_wstring(m_resumeOffset) + L"-");
    }

    CHttpDownload2FileSink sink(path, m_cancel, progressSink, m_resumeOffset);
    bool ok = open(url, &sink) && sendRequest();
    close();
    // A transfer that the sink itself ended brings neither onHttpError nor onHttpComplete, so the
    // file is closed here.
    sink.closeFile();
    return ok;
}

bool CHttpDownloader::download2mem(std::string& output, const std::wstring& url, size_t maxBytes) {
    Busy busy(m_idle.get());
    close();
    CHttpDownload2MemSink sink(output, m_cancel, maxBytes);
    bool ok = open(url, &sink) && sendRequest();
    close();
    return ok;
}

void CHttpDownloader::stop() {
    // The request is set before the cancel, so a piece arriving in between is already refused by
    // the sink.
    m_cancel.requestStop();
    cancel();
    // A cancelled transfer returns at once, also where the stack keeps its call blocked.
    if (m_idle) ::WaitForSingleObject(m_idle.get(), 2000);
}

bool CHttpDownload2MemSink::onHttpRecvHeader(int64_t, int status) { return isSuccessStatus(status); }

bool CHttpDownload2MemSink::onHttpData(const char* data, DWORD length) {
    if (m_cancel.isStopRequested()) return false;
    // The output never grows past m_limit, so the subtraction cannot wrap. With a limit of 110 and
    // 80 bytes held, a piece of 40 is refused whole, as only 30 fit.
    if (length > m_limit - m_output.size()) {
        writeLog("utility::CHttpDownload2MemSink::onHttpData", __LINE__, L"body beyond the limit refused");
        return false;
    }
    m_output.append(data, length);
    return true;
}

void CHttpDownload2FileSink::onHttpError(int code, int systemError) {
    closeFile();
    writeLog("utility::CHttpDownload2FileSink::onHttpError", __LINE__, L"onHttpErro %d, %d", code, systemError);
    m_errorCode = code;
    m_systemError = systemError;
}

bool CHttpDownload2FileSink::onHttpRecvHeader(int64_t contentLength, int status) {
    static const char kFn[] = "utility::CHttpDownload2FileSink::onHttpRecvHeader";
    if (!isSuccessStatus(status)) {
        writeLog(kFn, __LINE__, L"onHttpErro status = %d", status);
        // An error recorded earlier is kept rather than overwritten by the status.
        if (m_systemError == 0) {
            m_errorCode = -1;
            m_systemError = status;
        }
        return false;
    }
    m_total = contentLength > 0 ? contentLength : kUnknownTotal;
    m_written = 0;
    if (m_startOffset <= 0) {
        if (!m_file.create(m_path)) {
            m_errorCode = -2;
            // Taken before writeLog, which could change the last error.
            m_systemError = static_cast<int>(::GetLastError());
            writeLog(kFn, __LINE__, L"create file error; filename %s lasterror:%d", m_path.c_str(), m_systemError);
            return false;
        }
        return true;
    }
    // The length of a partial answer counts only the rest: 1000 bytes on disk and 500 to come
    // start at 1000 of 1500.
    m_written = m_startOffset;
    m_total += m_startOffset;
    if (!m_file.openReadWrite(m_path, true) || !m_file.seekToEnd()) {
        m_errorCode = -2;
        m_systemError = static_cast<int>(::GetLastError());
        writeLog(kFn, __LINE__, L"onHttpErro create file error  %d", m_systemError);
        m_file.close();
        return false;
    }
    return true;
}

bool CHttpDownload2FileSink::onHttpData(const char* data, DWORD length) {
    if (m_cancel.isStopRequested()) return false;
    m_written += length;
    // The progress sink sees a piece before it is written, and its false keeps that piece out of
    // the file.
    if (m_progress != nullptr && !m_progress->onProgress(data, length, m_written, m_total)) return false;
    return m_file.write(data, length);
}

}  // namespace utility
