// The single-connection HTTP client over libcurl: fetch into memory, POST JSON, download a file, upload by PUT.
#include "net/CurlOptions.h"

#include "net/QXCurlDownloader.h"

#include <cstdio>
#include <memory>

#include "utility/FileHandle.h"
#include "utility/log.h"
#include "utility/usystem.h"
#include "utility/ustring.h"

namespace {

// libcurl's error texts are narrow, while the log's formats here take wide strings.
std::wstring fromAnsi(const char* text) { return utility::multiByteToWide(text, -1, CP_ACP); }

// Lets a unique_ptr close the stream on every way out of uploadFile. The pointer runs its deleter
// only when it holds something, so a failed _wfopen never reaches fclose.
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using CFile = std::unique_ptr<FILE, FileCloser>;

// Lives on downloadFile's stack and reaches libcurl as a bare pointer, so it has to outlast the
// transfer. Both pointers are borrowed; a null stop means that no flag can end the download.
struct ProgressState {
    qxcurl::ProgressGate gate;
    const QXCurlDownloader::ProgressCallback* callback = nullptr;
    const std::atomic<bool>* stop = nullptr;
};

// libcurl calls this on the thread that runs the transfer. A nonzero return aborts it with an
// error code, which is how a set stop flag makes downloadFile return false.
int downloadProgress(void* data, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    auto* state = static_cast<ProgressState*>(data);
    // A shutdown ends the transfer here, also while nothing arrives.
    if (state->stop != nullptr && state->stop->load()) return 1;
    int percent = 0;
    // The gate comes first in the condition, so it sees each call even when nobody listens; it
    // fills percent and decides whether a report is due. The pointer may be set while the function
    // behind it is empty, hence the two tests.
    if (state->gate.take(static_cast<double>(now), static_cast<double>(total), ::GetTickCount(), percent) &&
        state->callback != nullptr && *state->callback) {
        (*state->callback)(percent, static_cast<double>(now), static_cast<double>(total));
    }
    return 0;
}

// libcurl takes a return other than the offered byte count as a failed write and ends the
// transfer, so an error and a short write both give 0. An empty block also gives 0, which then
// equals its size and is no failure. The user pointer is the raw Windows handle, not a FILE.
size_t writeToFile(char* contents, size_t size, size_t count, void* file) {
    size_t bytes = size * count;
    DWORD written = 0;
    // WriteFile takes a 32-bit count; a larger block would be cut by the cast below and only
    // partly written.
    if (bytes > MAXDWORD) return 0;
    if (!::WriteFile(static_cast<HANDLE>(file), contents, static_cast<DWORD>(bytes), &written, nullptr)) return 0;
    return written == bytes ? bytes : 0;
}

// fread counts items, and libcurl passes an item size of 1, so the result is a byte count. Zero at
// the end of the file tells libcurl that the body is complete.
size_t readFromFile(char* buffer, size_t size, size_t count, void* file) {
    return std::fread(buffer, size, count, static_cast<FILE*>(file));
}

// The memory download and the POST differ only in options, headers and the write callback's tag.
bool fetchIntoMemory(const char* tag, const std::vector<qxcurl::Setting>& settings,
                     const std::vector<std::string>& headerLines, curl_write_callback write, const std::string& url,
                     const char* postFields, uint32_t maxBytes, std::string& out,
                     const std::atomic<bool>* stop = nullptr, long* status = nullptr) {
    if (status != nullptr) *status = 0;
    qxcurl::EasyHandle curl = qxcurl::newEasyHandle();
    if (!curl) {
        writeLog(tag, __LINE__, L"curl init error");
        return false;
    }
    qxcurl::MemorySink sink;
    sink.limit = maxBytes;
    qxcurl::HeaderList headers = qxcurl::makeHeaderList(headerLines);
    qxcurl::Bindings bindings;
    bindings.writeFunction = write;
    bindings.writeData = &sink;
    bindings.headers = headers.get();
    bindings.url = url.c_str();
    bindings.postFields = postFields;
    CURLcode result = qxcurl::applySettings(curl.get(), settings, bindings);
    if (result == CURLE_OK && stop != nullptr) result = qxcurl::watchStopFlag(curl.get(), stop);
    if (result == CURLE_OK) result = qxcurl::perform(curl.get(), stop);
    // A reply cut off at the limit still had its status line: the server answered.
    if (status != nullptr && (result == CURLE_OK || (result == CURLE_WRITE_ERROR && sink.overLimit))) {
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, status);
    }
    if (result != CURLE_OK) {
        writeLog(tag, __LINE__, L"curl download error %s", fromAnsi(curl_easy_strerror(result)).c_str());
        return false;
    }
    out.assign(sink.data != nullptr ? sink.data : "", sink.size);
    writeLog(tag, __LINE__, L"curl download sucess %d", static_cast<int>(sink.size));
    return true;
}

}  // namespace

// The cast holds because fetchIntoMemory binds a MemorySink as the write data. The result of
// append goes straight back to libcurl, so a count other than the one offered ends the transfer.
size_t WriteMemoryCallback(char* contents, size_t size, size_t count, void* sink) {
    return static_cast<qxcurl::MemorySink*>(sink)->append(contents, size * count, "WriteMemoryCallback");
}

size_t WriteMemoryCallbackPost(char* contents, size_t size, size_t count, void* sink) {
    return static_cast<qxcurl::MemorySink*>(sink)->append(contents, size * count, "WriteMemoryCallbackPost");
}

// The settings and header lines are temporaries of the call below; they live until fetchIntoMemory
// returns, which covers the whole transfer.
bool QXCurlDownloader::downloadMemory(const std::string& url, std::string& body,
                                      const std::vector<std::string>& extraHeaders, uint32_t maxBytes,
                                      const std::atomic<bool>* stop) {
    static const char kFn[] = "QXCurlDownloader::downloadMemory";
    writeLog(kFn, __LINE__, L"QXCurlDownloader::downloadMemory start");
    return fetchIntoMemory(kFn, qxcurl::memoryDownloadSettings(), qxcurl::memoryDownloadHeaders(extraHeaders),
                           &WriteMemoryCallback, url, nullptr, maxBytes, body, stop);
}

bool QXCurlDownloader::postRequest(const std::string& body, std::string& reply, const std::string& url,
                                   const std::vector<std::string>& extraHeaders, BodyText bodyText,
                                   uint32_t maxBytes, const std::atomic<bool>* stop, long* status) {
    static const char kFn[] = "QXCurlDownloader::postRequest";
    writeLog(kFn, __LINE__, L"QXCurlDownloader::postRequest start");
    const std::string utf8 = bodyText == BodyText::Utf8 ? body : utility::ansiToUtf8(body);
    return fetchIntoMemory(kFn, qxcurl::postSettings(static_cast<curl_off_t>(utf8.size())),
                           qxcurl::postHeaders(extraHeaders), &WriteMemoryCallbackPost, url, utf8.c_str(), maxBytes,
                           reply, stop, status);
}

// Streams the body to disk block by block through writeToFile, so its size is not bound by memory.
// The result rests on libcurl's code alone; the HTTP status is not read here.
bool QXCurlDownloader::downloadFile(const std::wstring& path, const std::string& url,
                                    const ProgressCallback& progress, const std::atomic<bool>* stop) {
    static const char kFn[] = "QXCurlDownloader::downloadFile";
    writeLog(kFn, __LINE__, L"QXCurlDownloader::downloadfile start");
    qxcurl::EasyHandle curl = qxcurl::newEasyHandle();
    if (!curl) {
        writeLog(kFn, __LINE__, L"curl init error");
        return false;
    }
    // Created before any connection, so a target that cannot be written costs no traffic.
    utility::FileHandle file;
    if (!file.create(path)) {
        writeLog(kFn, __LINE__, L"openfile error path : %s. %d", path.c_str(), static_cast<int>(::GetLastError()));
        return false;
    }
    ProgressState state;
    state.callback = &progress;
    // The flag travels in the progress state, where downloadProgress polls it; the operations
    // without a progress callback of their own use watchStopFlag instead.
    state.stop = stop;
    qxcurl::Bindings bindings;
    bindings.writeFunction = &writeToFile;
    // Borrowed by writeToFile, so the file stays open until perform has returned.
    bindings.writeData = file.get();
    bindings.progressFunction = &downloadProgress;
    bindings.progressData = &state;
    bindings.url = url.c_str();
    CURLcode result =
        qxcurl::applySettings(curl.get(), qxcurl::fileDownloadSettings(utility::usystem::isWin7()), bindings);
    if (result == CURLE_OK) result = qxcurl::perform(curl.get(), stop);
    file.close();
    if (result != CURLE_OK) {
        const char* text = curl_easy_strerror(result);
        writeLog(kFn, __LINE__, L"download error %s", utility::fromUtf8(text).c_str());
        writeLog(kFn, __LINE__, L"curl download file error %s", fromAnsi(text).c_str());
        return false;
    }
    writeLog(kFn, __LINE__, L"curl download  file sucess");
    return true;
}

bool QXCurlDownloader::uploadFile(const std::wstring& path, const std::string& url, const std::string& contentType,
                                  const std::atomic<bool>* stop) {
    static const char kFn[] = "QXCurlDownloader::uploadFile";
    writeLog(kFn, __LINE__, L"uploadFile start");
    qxcurl::EasyHandle curl = qxcurl::newEasyHandle();
    if (!curl) {
        writeLog(kFn, __LINE__, L"curl init error");
        return false;
    }
    // Opened by its wide name: an ANSI copy of the path would lose characters outside the code page.
    CFile file(_wfopen(path.c_str(), L"rb"));
    if (!file) {
        writeLog(kFn, __LINE__, L"failed to open file: %s", path.c_str());
        return false;
    }
    // The size is found by seeking to the end. The 64-bit calls matter because long has 32 bits on
    // Windows: a 3 GiB file (3221225472 bytes) is beyond its limit of 2147483647. Without the seek
    // back, the first read would already meet the end of the file.
    _fseeki64(file.get(), 0, SEEK_END);
    const curl_off_t size = _ftelli64(file.get());
    _fseeki64(file.get(), 0, SEEK_SET);

    qxcurl::HeaderList headers = qxcurl::makeHeaderList(qxcurl::uploadHeaders(contentType));
    qxcurl::Bindings bindings;
    bindings.url = url.c_str();
    bindings.readData = file.get();
    bindings.readFunction = &readFromFile;
    bindings.headers = headers.get();
    CURLcode result = qxcurl::applySettings(curl.get(), qxcurl::uploadSettings(size), bindings);
    if (result == CURLE_OK && stop != nullptr) result = qxcurl::watchStopFlag(curl.get(), stop);
    if (result == CURLE_OK) result = qxcurl::perform(curl.get(), stop);
    if (result != CURLE_OK) {
        writeLog(kFn, __LINE__, L"request error %s", fromAnsi(curl_easy_strerror(result)).c_str());
        return false;
    }
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    // A completed transfer only shows that the server answered, so the status decides. It starts
    // at 0, which makes a failed query count as a refusal too; 201 and 204 are also reported as
    // failures.
    if (status != 200) {
        writeLog(kFn, __LINE__, L"request error code(%d)", static_cast<int>(status));
        return false;
    }
    writeLog(kFn, __LINE__, L"request sucess");
    return true;
}
