// The libcurl transfers' option sets and header lines as data, the progress rule, and the glue that applies them.
#include "net/CurlOptions.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "net/SystemProxy.h"
#include "utility/log.h"

// The option came with libcurl 7.87.0; setup builds 7.88.1, so no build lacks it.
static_assert(LIBCURL_VERSION_NUM >= 0x075700, "CURLOPT_QUICK_EXIT needs libcurl 7.87.0 or later");

namespace qxcurl {

// Describes each kind of libcurl transfer as a plain list of settings plus header lines, and turns
// such a list into option calls on an easy handle. A setting carries either its own number or the
// kind of binding it needs, so a list holds no pointers until applySettings takes them from the
// transfer's Bindings. A caller makes a handle, applies a list, adds the stop flag watch if
// wanted, then runs perform. Received bytes can be gathered in a MemorySink, and ProgressGate
// thins out progress reports. The test CA path is shared by all transfers and guarded by a lock.
const char kFormContentTypeLine[] = "Content-Type: application/x-www-form-urlencoded";
// No blank after the colon: the services have always been sent exactly this line.
const char kJsonContentTypeLine[] = "Content-Type:application/json;charset=UTF-8";
const char kUserAgentLine[] =
    "User-Agent: Mozilla/5.0 (Windows NT 6.1) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/69.0.2228.0 "
    "Safari/537.36";

namespace {

std::mutex g_caLock;
std::string g_testCaFile;

// Extra lines are appended and never replace a fixed line of the same name, so a caller's own
// Content-Type would stand beside the fixed one.
std::vector<std::string> withExtra(std::vector<std::string> lines, const std::vector<std::string>& extra) {
    lines.insert(lines.end(), extra.begin(), extra.end());
    return lines;
}

Setting number(CURLoption option, curl_off_t value) { return {option, Value::Number, value}; }
Setting bound(CURLoption option, Value value) { return {option, value, 0}; }

// curl_easy_setopt is variadic, so the argument's type must match the option. libcurl numbers its
// options in blocks by type: CURLOPT_INFILESIZE_LARGE (30115) lies in the curl_off_t block,
// CURLOPT_POST (47) among the longs.
bool isOffTOption(CURLoption option) {
    return option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB;
}

}  // namespace

std::vector<std::string> memoryDownloadHeaders(const std::vector<std::string>& extra) {
    return withExtra({kFormContentTypeLine, kUserAgentLine}, extra);
}

std::vector<std::string> postHeaders(const std::vector<std::string>& extra) {
    return withExtra({kJsonContentTypeLine, kUserAgentLine}, extra);
}

std::vector<std::string> uploadHeaders(const std::string& contentType) {
    return {"Content-Type: " + contentType, kUserAgentLine};
}

// The 8000 ms total includes connecting, so a body still arriving after eight seconds fails. That
// suits short documents, not large files.
std::vector<Setting> memoryDownloadSettings() {
    std::vector<Setting> settings = {
        bound(CURLOPT_WRITEFUNCTION, Value::WriteFunction),
        bound(CURLOPT_WRITEDATA, Value::WriteData),
        number(CURLOPT_FOLLOWLOCATION, 1),
        number(CURLOPT_FORBID_REUSE, 1),
        bound(CURLOPT_HTTPHEADER, Value::HeaderList),
        number(CURLOPT_CONNECTTIMEOUT_MS, 8000),
        number(CURLOPT_TIMEOUT_MS, 8000),
        number(CURLOPT_NOSIGNAL, 1),
    };
    addVerification(settings);
    settings.push_back(bound(CURLOPT_URL, Value::Url));
    return settings;
}

// libcurl does not copy the body given by CURLOPT_POSTFIELDS, so it must stay alive until the
// transfer ends. Its length is passed separately, so zero bytes within it are sent too.
std::vector<Setting> postSettings(curl_off_t bodyBytes) {
    std::vector<Setting> settings = {
        bound(CURLOPT_WRITEFUNCTION, Value::WriteFunction),
        bound(CURLOPT_WRITEDATA, Value::WriteData),
        number(CURLOPT_FOLLOWLOCATION, 1),
        number(CURLOPT_FORBID_REUSE, 1),
        bound(CURLOPT_HTTPHEADER, Value::HeaderList),
        number(CURLOPT_POST, 1),
        bound(CURLOPT_POSTFIELDS, Value::PostFields),
        number(CURLOPT_POSTFIELDSIZE, bodyBytes),
        number(CURLOPT_CONNECTTIMEOUT_MS, 8000),
        // No total limit (a batch may be large), but a server that sends nothing for long ends it.
        number(CURLOPT_LOW_SPEED_LIMIT, 1),
        number(CURLOPT_LOW_SPEED_TIME, kSilentServerSeconds),
        number(CURLOPT_NOSIGNAL, 1),
    };
    addVerification(settings);
    settings.push_back(bound(CURLOPT_URL, Value::Url));
    return settings;
}

void addVerification(std::vector<Setting>& settings) {
    settings.push_back(number(CURLOPT_SSL_VERIFYPEER, 1));
    settings.push_back(number(CURLOPT_SSL_VERIFYHOST, 2));
}

void addTlsFloor(std::vector<Setting>& settings, bool win7) {
    // Windows 7's Schannel may lack TLS 1.2 (it is off there by default), so it keeps the library default.
    if (win7) return;
    // One value holds both bounds: the minimum in the low bits, the maximum in the high 16 bits.
    settings.push_back(number(CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2 | CURL_SSLVERSION_MAX_TLSv1_3));
}

// The speed cap of 20971520 bytes per second (20 MiB) applies to each handle, so parallel
// transfers each have their own. No header list is bound here, so Bindings::headers has no effect
// with this set.
std::vector<Setting> fileDownloadSettings(bool win7) {
    std::vector<Setting> settings = {
        bound(CURLOPT_WRITEFUNCTION, Value::WriteFunction),
        bound(CURLOPT_WRITEDATA, Value::WriteData),
        number(CURLOPT_FOLLOWLOCATION, 1),
        number(CURLOPT_MAX_RECV_SPEED_LARGE, 20971520),
        number(CURLOPT_MAXREDIRS, 5),
        number(CURLOPT_FORBID_REUSE, 1),
    };
    addTlsFloor(settings, win7);
    settings.push_back(number(CURLOPT_NOSIGNAL, 1));
    // Progress calls are off by default in libcurl; without this 0 the function bound below would
    // never run.
    settings.push_back(number(CURLOPT_NOPROGRESS, 0));
    settings.push_back(bound(CURLOPT_XFERINFOFUNCTION, Value::ProgressFunction));
    settings.push_back(bound(CURLOPT_XFERINFODATA, Value::ProgressData));
    addVerification(settings);
    settings.push_back(bound(CURLOPT_URL, Value::Url));
    return settings;
}

// The size goes through a curl_off_t option, so files beyond 2 GiB keep their true length although
// long has 32 bits on Windows.
std::vector<Setting> uploadSettings(curl_off_t fileBytes) {
    std::vector<Setting> settings = {
        bound(CURLOPT_URL, Value::Url),
        number(CURLOPT_UPLOAD, 1),
        bound(CURLOPT_READDATA, Value::ReadData),
        bound(CURLOPT_READFUNCTION, Value::ReadFunction),
        number(CURLOPT_INFILESIZE_LARGE, fileBytes),
        bound(CURLOPT_HTTPHEADER, Value::HeaderList),
        number(CURLOPT_CONNECTTIMEOUT_MS, 8000),
        number(CURLOPT_LOW_SPEED_LIMIT, 1),
        number(CURLOPT_LOW_SPEED_TIME, kSilentServerSeconds),
        number(CURLOPT_NOSIGNAL, 1),
    };
    addVerification(settings);
    return settings;
}

// 199 of 200 gives 99.5, cut to 99; 200 of 200 gives 100, lowered to 99. The total must not be
// zero, which ProgressGate::take rules out before calling.
int progressPercent(double now, double total) {
    int percent = static_cast<int>(now / total * 100);
    return percent >= 100 ? 99 : percent;
}

bool ProgressGate::take(double now, double total, DWORD tick, int& percent) {
    // libcurl reports a total of 0 while the length is unknown. Returning here leaves percent
    // untouched and avoids the division by zero.
    if (total > -0.1 && total < 0.1) return false;
    percent = progressPercent(now, total);
    // Unsigned difference: correct across the 49.7-day wrap of GetTickCount.
    if (tick - m_lastTick <= 1000) return false;
    // Only a granted report moves the mark; refused calls do not push the next one back.
    m_lastTick = tick;
    return true;
}

MemorySink::~MemorySink() { std::free(data); }

size_t MemorySink::append(const char* chunk, size_t count, const char* logTag) {
    if (count == 0) return 0;
    if (limit != UINT32_MAX && count > static_cast<size_t>(limit - size)) {
        overLimit = true;
        writeLog(logTag, __LINE__, L"body beyond %u bytes refused", static_cast<unsigned>(limit));
        return 0;
    }
    // The size is 32 bits wide: a body that would pass it counts as memory exhausted.
    if (count > UINT32_MAX - size) {
        writeLog(logTag, __LINE__, L"not enough memory error %d", static_cast<int>(::GetLastError()));
        return 0;
    }
    char* grown = static_cast<char*>(std::realloc(data, size + count));
    if (grown == nullptr) {
        writeLog(logTag, __LINE__, L"not enough memory error %d", static_cast<int>(::GetLastError()));
        return 0;
    }
    data = grown;
    std::memcpy(data + size, chunk, count);
    size += static_cast<uint32_t>(count);
    return count;
}

EasyHandle newEasyHandle() {
    // The library's first easy handle would set up its global state unguarded; threads may race to it.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    EasyHandle curl(curl_easy_init());
    // Without it, ending a transfer during a name lookup waits for the system's resolver, which
    // knows no stop and can take many seconds on a bad network.
    if (curl) curl_easy_setopt(curl.get(), CURLOPT_QUICK_EXIT, 1L);
    return curl;
}

HeaderList makeHeaderList(const std::vector<std::string>& lines) {
    HeaderList list;
    for (const auto& line : lines) {
        curl_slist* longer = curl_slist_append(list.get(), line.c_str());
        // The lines gathered so far are freed with list on return, so a caller gets the full list
        // or null, never a part.
        if (longer == nullptr) return HeaderList();
        // The returned head belongs to the same chain that list owns. Ownership is dropped first,
        // since reset alone would free the nodes just extended.
        list.release();
        list.reset(longer);
    }
    return list;
}

const char* redirectProtocolsFor(const char* url) {
    return url != nullptr && _strnicmp(url, "https:", 6) == 0 ? "https" : "http,https";
}

// libcurl keeps the bound header list, post body and callback data as pointers, so they must
// outlive the transfer; it copies strings such as the URL. After a failure the handle is left with
// only part of its options.
CURLcode applySettings(CURL* curl, const std::vector<Setting>& settings, const Bindings& bindings) {
    for (const Setting& setting : settings) {
        CURLcode result = CURLE_OK;
        // libcurl would follow an https request to plain http.
        if (setting.option == CURLOPT_FOLLOWLOCATION && setting.value == Value::Number && setting.number != 0) {
            // The address comes from the bindings because the sets that follow redirects apply
            // CURLOPT_URL only at their end.
            result = curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, redirectProtocolsFor(bindings.url));
            if (result != CURLE_OK) return result;
        }
        switch (setting.value) {
            case Value::Number:
                if (isOffTOption(setting.option)) {
                    result = curl_easy_setopt(curl, setting.option, setting.number);
                } else {
                    result = curl_easy_setopt(curl, setting.option, static_cast<long>(setting.number));
                }
                break;
            case Value::WriteFunction: result = curl_easy_setopt(curl, setting.option, bindings.writeFunction); break;
            case Value::WriteData: result = curl_easy_setopt(curl, setting.option, bindings.writeData); break;
            case Value::ReadFunction: result = curl_easy_setopt(curl, setting.option, bindings.readFunction); break;
            case Value::ReadData: result = curl_easy_setopt(curl, setting.option, bindings.readData); break;
            case Value::ProgressFunction:
                result = curl_easy_setopt(curl, setting.option, bindings.progressFunction);
                break;
            case Value::ProgressData: result = curl_easy_setopt(curl, setting.option, bindings.progressData); break;
            case Value::HeaderList: result = curl_easy_setopt(curl, setting.option, bindings.headers); break;
            case Value::Url: result = curl_easy_setopt(curl, setting.option, bindings.url); break;
            case Value::PostFields: result = curl_easy_setopt(curl, setting.option, bindings.postFields); break;
        }
        if (result != CURLE_OK) return result;
    }
    // WinINet takes the user's proxy by itself; libcurl is given the same one here, for every transfer.
    CURLcode proxied = qxproxy::applyUserProxy(curl, bindings.url);
    if (proxied != CURLE_OK) return proxied;
    std::lock_guard<std::mutex> hold(g_caLock);
    // libcurl copies the path during the call, so the lock need not be held for the transfer.
    if (!g_testCaFile.empty()) return curl_easy_setopt(curl, CURLOPT_CAINFO, g_testCaFile.c_str());
    return CURLE_OK;
}

int stopProgress(void* stopFlag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(stopFlag)->load() ? 1 : 0;
}

// This replaces any progress function set earlier, such as the one from the file download set. The
// flag must not be null here and must outlive the transfer; the const_cast only fits the void
// pointer, as stopProgress just reads.
CURLcode watchStopFlag(CURL* curl, const std::atomic<bool>* stop) {
    CURLcode result = curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    if (result == CURLE_OK) result = curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &stopProgress);
    if (result == CURLE_OK) result = curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(stop));
    return result;
}

namespace {

struct MultiCleanup {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiCleanup>;

}  // namespace

CURLcode perform(CURL* curl, const std::atomic<bool>* stop) {
    if (stop == nullptr) return curl_easy_perform(curl);
    // curl_easy_perform waits up to a second between calls of the progress function when nothing
    // arrives; a shutdown gives a transfer less than that.
    MultiHandle multi(curl_multi_init());
    if (!multi) return CURLE_OUT_OF_MEMORY;
    if (curl_multi_add_handle(multi.get(), curl) != CURLM_OK) return CURLE_FAILED_INIT;
    CURLcode result = CURLE_OK;
    for (;;) {
        if (stop->load()) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) {
            int left = 0;
            CURLMsg* message = nullptr;
            // This stands only if no finished message for this handle is found below; the
            // transfer's real result comes from that message.
            result = CURLE_FAILED_INIT;
            while ((message = curl_multi_info_read(multi.get(), &left)) != nullptr) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == curl) result = message->data.result;
            }
            break;
        }
        // The wait ends early on socket activity and otherwise after 100 ms, which bounds how long
        // a set flag goes unnoticed between steps.
        if (curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
    }
    // Every way out of the loop passes here: the easy handle must leave the multi handle before
    // that is destroyed, and it stays the caller's to clean up.
    curl_multi_remove_handle(multi.get(), curl);
    return result;
}

// A change affects only handles set up by a later applySettings; those already set up keep their
// own copy.
void setTestCaFile(const std::string& path) {
    std::lock_guard<std::mutex> hold(g_caLock);
    g_testCaFile = path;
}

}  // namespace qxcurl
