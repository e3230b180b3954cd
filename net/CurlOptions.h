// The libcurl transfers' option sets and header lines as data, the progress rule, and the glue that applies them.
#pragma once

// curl includes winsock2.h, which must come before windows.h: include this header first.
#include <winsock2.h>
#include <windows.h>

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qxcurl {

extern const char kFormContentTypeLine[];
extern const char kJsonContentTypeLine[];
extern const char kUserAgentLine[];
// How long a POST or an upload waits while the server sends nothing before it gives up.
constexpr curl_off_t kSilentServerSeconds = 15;

// What the transfer's bindings supply for an option; Number means the setting's own value.
enum class Value { Number, WriteFunction, WriteData, ReadFunction, ReadData, ProgressFunction, ProgressData, HeaderList, Url, PostFields };

struct Setting {
    CURLoption option;
    Value value;
    curl_off_t number;
    bool operator==(const Setting& other) const {
        return option == other.option && value == other.value && number == other.number;
    }
};

// Header lines in the order they are sent: the fixed lines first, then the caller's.
std::vector<std::string> memoryDownloadHeaders(const std::vector<std::string>& extra);
std::vector<std::string> postHeaders(const std::vector<std::string>& extra);
std::vector<std::string> uploadHeaders(const std::string& contentType);

// Option sets in the order they are applied. Every set verifies the server's certificate and name.
std::vector<Setting> memoryDownloadSettings();
std::vector<Setting> postSettings(curl_off_t bodyBytes);
// Off Windows 7 the file download asks for TLS 1.2 at least.
std::vector<Setting> fileDownloadSettings(bool win7);
std::vector<Setting> uploadSettings(curl_off_t fileBytes);
void addTlsFloor(std::vector<Setting>& settings, bool win7);
// The server's certificate and host name are checked.
void addVerification(std::vector<Setting>& settings);

// Truncated percentage of now in total; 100 and more become 99, so completion is the caller's to report.
int progressPercent(double now, double total);

// The progress rule of file downloads: nothing without a length, at most one report per 1000 ms.
class ProgressGate {
public:
    // True when a report is due now (tick from GetTickCount); percent is then the one to report.
    bool take(double now, double total, DWORD tick, int& percent);
    DWORD lastTick() const { return m_lastTick; }

private:
    DWORD m_lastTick = 0;
};

// Body collected in memory: grown to exactly the bytes received, with a 32-bit size.
struct MemorySink {
    char* data = nullptr;
    uint32_t size = 0;
    uint32_t limit = UINT32_MAX;  // a body that would grow beyond it aborts the transfer
    bool overLimit = false;       // the transfer was aborted for that; data holds what came within it
    MemorySink() = default;
    ~MemorySink();
    MemorySink(const MemorySink&) = delete;
    MemorySink& operator=(const MemorySink&) = delete;
    // Returns count, or 0 when the block cannot grow (logged under the tag), which aborts the transfer.
    size_t append(const char* chunk, size_t count, const char* logTag);
};

struct Bindings {
    curl_write_callback writeFunction = nullptr;
    void* writeData = nullptr;
    curl_read_callback readFunction = nullptr;
    void* readData = nullptr;
    curl_xferinfo_callback progressFunction = nullptr;
    void* progressData = nullptr;
    curl_slist* headers = nullptr;
    const char* url = nullptr;
    const char* postFields = nullptr;
};

struct EasyCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

struct SlistCleanup {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistCleanup>;

// A new easy handle; the library's global state is set up once, before the first one. Its cleanup never
// waits for a name lookup still under way (a stopped transfer ends at once; the lookup's thread ends by itself).
EasyHandle newEasyHandle();
// Null when the list is empty or cannot be built.
HeaderList makeHeaderList(const std::vector<std::string>& lines);
// Applies every setting, then the user's proxy for the URL, then the test CA file when one is set; the
// first failure ends it. A set that follows redirects may follow them only to the URL's own scheme or a
// safer one.
CURLcode applySettings(CURL* curl, const std::vector<Setting>& settings, const Bindings& bindings);

// The schemes a redirect of this URL may lead to: an https request never goes on over plain http.
const char* redirectProtocolsFor(const char* url);

// The progress function of a transfer that only watches a stop flag (its data): non-zero ends it.
int stopProgress(void* stopFlag, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
// Turns the progress function on with stopProgress over the flag.
CURLcode watchStopFlag(CURL* curl, const std::atomic<bool>* stop);
// Runs the transfer. With a stop flag it is driven in steps of at most 100 ms, so that its progress
// function (which must end it once the flag is set) is called that often even while nothing arrives;
// a set flag also ends it between steps. A stopped transfer ends in CURLE_ABORTED_BY_CALLBACK.
CURLcode perform(CURL* curl, const std::atomic<bool>* stop);

// Tests only. Under Wine, Schannel checks a server certificate only against a CA file, so the
// tests point libcurl at their stand-in's CA here. The product never sets it: on Windows, Schannel
// checks servers against the system's trusted roots. Empty (the default) means no CA file.
void setTestCaFile(const std::string& path);

}  // namespace qxcurl
