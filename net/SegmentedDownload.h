// What the two segmented downloaders share: segment layout, part-file rules, count rule, segment threads, heartbeat, join.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "utility/UiTaskDispatcher.h"
#include "utility/WorkerThread.h"
#include "utility/handle.h"

namespace qxseg {

// Percent, total bytes, downloaded bytes.
using ProgressFunc = std::function<void(int, uint32_t, uint32_t)>;

// Where the segment count of a version is remembered between runs; -1 means none.
class SegmentCountCache {
public:
    virtual ~SegmentCountCache() = default;
    virtual int getThreadCount() = 0;
    virtual void setThreadCount(int count) = 0;
};

// The "th_count_<version>.ini" file in the install folder; an empty version keeps the count in memory only.
class ThreadCountFile : public SegmentCountCache {
public:
    ThreadCountFile(std::wstring folder, std::wstring version);
    // The install folder or the version changed; the count read so far stays.
    void retarget(std::wstring folder, std::wstring version);
    int getThreadCount() override;
    void setThreadCount(int count) override;
    std::wstring path() const;

private:
    std::wstring m_folder;
    std::wstring m_version;
    int m_cached = -1;
};

// What the owner hands a downloader besides the address; tests shorten the intervals.
struct SegmentedSettings {
    SegmentCountCache* countCache = nullptr;    // none: the default rule every time
    const std::atomic<bool>* stopFlag = nullptr;  // the model's shutdown flag, only read
    UiTaskDispatcher* dispatcher = nullptr;     // none: the process-wide one
    DWORD heartbeatMs = 1000;
    DWORD stallMs = 60000;          // a segment without data this long fails
    DWORD segmentWaitMs = 36000000;  // after this, running segments are stopped
};

struct SegmentRange {
    uint32_t start;
    uint32_t end;  // inclusive
    bool operator==(const SegmentRange& other) const { return start == other.start && end == other.end; }
};

// count segments of size / count bytes each; the last one takes the rest.
std::vector<SegmentRange> segmentLayout(uint32_t size, int count);

// A probed length the downloaders can handle: positive, at least minimum and below 4 GiB (sizes are 32-bit).
bool probedSizeUsable(long long length, uint32_t minimum);

enum class PartState { Fresh, Resume, Complete };
struct PartDecision {
    PartState state;
    uint32_t size;    // bytes of the part file that count
    bool discard;     // the part file must be deleted first
    bool tooSmall;    // discarded for being below 4 MiB
};
// A part below 4 MiB is not worth a range of its own; a part longer than its segment belongs to
// another layout and would make the server answer 416, so it starts over too.
PartDecision decidePart(unsigned long long partSize, const SegmentRange& range);

// count = cached (when not -1), else 1 after a slow probe (> 400 ms), else 2; at most the processors
// on machines with two or more.
int threadCountRule(int cached, DWORD probeMs, DWORD processors);
// The rule with the machine's processors and the cache, logged; stores the count.
int calcThreadCount(SegmentCountCache* cache, DWORD probeMs, const char* tag);

// The answer carries exactly bytes first..last: status 206 and a Content-Range "bytes first-last/...".
bool answerCoversRange(long status, const std::string& contentRange, uint32_t first, uint32_t last);

std::wstring partPath(const std::wstring& target, int index);
// 64-bit size of a file, 0 when it is missing.
unsigned long long fileSize64(const std::wstring& path);

struct QXMultiDownloadItemInfo {
    std::wstring url;
    std::wstring partPath;
    uint32_t start = 0;
    uint32_t end = 0;
    uint32_t initialSize = 0;  // WinINet: received, which also grows with every byte written
    int32_t errorCode = 0;
    int32_t systemError = 0;
    WorkerThread thread;
    bool done = false;
    // Set when the long wait ended: the segment must let go of its part file at once.
    std::atomic<bool> abandon{false};
    utility::UniqueHandle finished;
    uint32_t length() const { return end - start + 1; }
};
using ItemList = std::vector<std::unique_ptr<QXMultiDownloadItemInfo>>;

// Starts one thread per segment running body, waits up to waitMs for all, then stops stragglers so
// that nothing writes their part files afterwards. Logs "part ..." per start and "time out".
void runSegments(ItemList& items, const std::function<void(QXMultiDownloadItemInfo&)>& body, DWORD waitMs,
                 const char* tag);

// The progress report every interval on the user-interface thread while segments run. Its state is
// shared with the timer task, so a tick that comes late never reaches a finished downloader.
class Heartbeat;

// One record per segment of the layout, each with its own part file beside the target.
ItemList makeItems(const std::wstring& url, const std::wstring& target, const std::vector<SegmentRange>& layout);
// The one synchronous retry of every segment that is not done, on the calling thread: its codes are
// cleared and the bytes it had counted are taken back from the progress first.
void retryUnfinished(ItemList& items, Heartbeat& heartbeat, const std::function<void(QXMultiDownloadItemInfo&)>& body,
                     const char* tag);

class Heartbeat {
public:
    Heartbeat();
    ~Heartbeat() { stop(); }
    Heartbeat(const Heartbeat&) = delete;
    Heartbeat& operator=(const Heartbeat&) = delete;
    void start(UiTaskDispatcher* dispatcher, DWORD intervalMs, ProgressFunc progress, uint32_t total);
    void stop();
    void add(uint32_t bytes) { m_state->downloaded.fetch_add(bytes); }
    void take(uint32_t bytes) { m_state->downloaded.fetch_sub(bytes); }
    void reset() { m_state->downloaded.store(0); }
    uint32_t downloaded() const { return m_state->downloaded.load(); }

private:
    struct State {
        std::atomic<uint32_t> downloaded{0};
        std::atomic<bool> active{false};
        uint32_t total = 0;
        ProgressFunc progress;
        UiTimer timer;
        void tick();
    };
    std::shared_ptr<State> m_state;
    UiTaskDispatcher* m_dispatcher = nullptr;
};

// The address can be split into its parts (InternetCrackUrlW); otherwise code -4 with the system's error.
bool urlSplits(const std::wstring& url, int32_t& errorCode, int32_t& systemError, const char* tag);

struct JoinCodes {
    int32_t createTarget;
    int32_t openPart;
    int32_t writeTarget;
    int32_t wrongTotal;
};
// Appends the mapped parts to a new target in order, deleting each once appended; refuses parts
// that do not add up to total before creating the target.
bool joinParts(const std::wstring& target, const std::vector<std::wstring>& parts, uint32_t total,
               const JoinCodes& codes, int32_t& errorCode, int32_t& systemError, const char* tag);

}  // namespace qxseg
