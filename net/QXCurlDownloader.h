// The single-connection HTTP client over libcurl: fetch into memory, POST JSON, download a file, upload by PUT.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Every operation runs one whole transfer on the calling thread with a handle of its own, keeps
// nothing afterwards and never retries. URLs are narrow text in the ANSI code page.
class QXCurlDownloader {
public:
    using ProgressCallback = std::function<void(int percent, double downloaded, double total)>;

    // True when the transfer completed, whatever the HTTP status: an error page is a body too.
    // A body longer than maxBytes aborts the transfer (false). A stop flag, when given, ends the
    // transfer soon after it is set (a shutdown), and the result is false.
    static bool downloadMemory(const std::string& url, std::string& body,
                               const std::vector<std::string>& extraHeaders = {}, uint32_t maxBytes = UINT32_MAX,
                               const std::atomic<bool>* stop = nullptr);
    // A body in the ANSI code page is converted; one already in UTF-8 (the statistics batches)
    // goes as it is, since converting it again would garble every character beyond ASCII.
    enum class BodyText { Ansi, Utf8 };
    // The body is sent as UTF-8. True when the transfer completed, whatever the status. A server that
    // sends nothing for a while ends it, and so does the stop flag. status, when given, receives the
    // answer's HTTP status: also for a reply cut off at maxBytes (which returns false), and 0 when no
    // answer came.
    static bool postRequest(const std::string& body, std::string& reply, const std::string& url,
                            const std::vector<std::string>& extraHeaders = {}, BodyText bodyText = BodyText::Ansi,
                            uint32_t maxBytes = UINT32_MAX, const std::atomic<bool>* stop = nullptr,
                            long* status = nullptr);
    // Replaces the target; a failed transfer leaves what was written. Progress never says 100, comes
    // at most once a second and only when the length is known; it runs on this thread.
    static bool downloadFile(const std::wstring& path, const std::string& url, const ProgressCallback& progress,
                             const std::atomic<bool>* stop = nullptr);
    // PUT of the whole file; true only for status 200. Ended like postRequest by a silent server or the flag.
    static bool uploadFile(const std::wstring& path, const std::string& url, const std::string& contentType,
                           const std::atomic<bool>* stop = nullptr);
};

// libcurl's own write callbacks for the memory sink; the two differ only in their log tag.
size_t WriteMemoryCallback(char* contents, size_t size, size_t count, void* sink);
size_t WriteMemoryCallbackPost(char* contents, size_t size, size_t count, void* sink);
