// What the two segmented downloaders share: segment layout, part-file rules, count rule, segment threads, heartbeat, join.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/SegmentCodes.h"
#include "utility/UiTaskDispatcher.h"
#include "utility/WorkerThread.h"
#include "utility/HeldFolder.h"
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
    // The target's folder, held by the owner for the run: every file of the download is made, cut,
    // renamed and deleted through its handle. None: the run holds the target's folder itself.
    const utility::ufile::HeldFolder* folder = nullptr;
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

// The answer carries exactly bytes first..last of a file of total bytes: status 206 and a Content-Range
// "bytes first-last/total". An unknown total ("*") cannot show that it is the probed file.
bool answerCoversRange(long status, const std::string& contentRange, uint32_t first, uint32_t last,
                       uint32_t total);

// The size probe asks for the first byte only: the answer then carries no body to speak of, and its
// Content-Range total is the file's size. A server that ignores ranges answers with the whole file, whose
// Content-Length is the size. 0 when the answer tells no size.
constexpr wchar_t kProbeRangeHeader[] = L"Range: bytes=0-0\r\n";
long long probedLength(long status, const std::string& contentLength, const std::string& contentRange);
// A success other than 206 to the one-byte probe is the whole file: that server ignores ranges, and
// every segment would get the whole file too. Other answers leave it to the segments to tell.
bool probeShowsRangesIgnored(long status);
// Without ranges the one connection asks for the whole file: only a 200 whose Content-Length is the
// probed size is that file.
bool answerIsWholeFile(long status, const std::string& contentLength, uint32_t total);

// What a set of part files belongs to: the probed size, the segment count that laid them out, and the
// server's validator of the file ("ETag: ..." or "Last-Modified: ...", empty when it sent neither).
struct PartsOrigin {
    uint32_t size = 0;
    int count = 0;
    std::string validator;
    bool operator==(const PartsOrigin& other) const {
        return size == other.size && count == other.count && validator == other.validator;
    }
};
// The validator of an answer from its ETag and Last-Modified values (either may be empty); the ETag wins.
std::string validatorOf(const std::string& etag, const std::string& lastModified);
// Two validators name the same file unless both are known and differ.
bool validatorsAgree(const std::string& a, const std::string& b);
// The record kept beside the part files, as text, and back; false for anything that is not one.
std::string formatPartsOrigin(const PartsOrigin& origin);
bool parsePartsOrigin(const std::string& text, PartsOrigin& origin);
// target + ".partinfo" (a path or a name).
std::wstring partsRecordPath(const std::wstring& target);
// Before the segments start: part files of targetName in folder that belong to another file (or to
// none that can be told, or all of them when keep is false) are deleted, a first part that an
// unfinished join lengthened is cut back to its segment, and the record names this origin from now on.
void prepareParts(const utility::ufile::HeldFolder& folder, const std::wstring& targetName, const PartsOrigin& origin,
                  bool keep, const char* tag);
// The same with the target's folder held for the call.
void prepareParts(const std::wstring& target, const PartsOrigin& origin, bool keep, const char* tag);
// After the join: the record goes with the parts.
void forgetParts(const utility::ufile::HeldFolder& folder, const std::wstring& targetName);

std::wstring partPath(const std::wstring& target, int index);
// 64-bit size of a file, 0 when it is missing.
unsigned long long fileSize64(const std::wstring& path);

struct QXMultiDownloadItemInfo {
    std::wstring url;
    std::wstring partPath;  // for the log lines; the file is partName in the run's folder
    std::wstring partName;
    uint32_t start = 0;
    uint32_t end = 0;
    uint32_t initialSize = 0;  // WinINet: received, which also grows with every byte written
    uint32_t counted = 0;      // bytes this segment has added to the progress, taken back before its retry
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

// One record per segment of the layout, each with its own part file beside the target targetName.
ItemList makeItems(const std::wstring& url, const utility::ufile::HeldFolder& folder, const std::wstring& targetName,
                   const std::vector<SegmentRange>& layout);
// The one synchronous retry of every segment that is not done, on the calling thread: its codes are
// cleared and the bytes it had counted are taken back from the progress first.
void retryUnfinished(ItemList& items, Heartbeat& heartbeat, const std::function<void(QXMultiDownloadItemInfo&)>& body,
                     const char* tag);

class Heartbeat {
public:
    // Bytes of a segment, on the progress and on the segment's own count.
    void count(QXMultiDownloadItemInfo& item, uint32_t bytes) {
        add(bytes);
        item.counted += bytes;
    }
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

// The address can be split into its parts (InternetCrackUrlW); otherwise crackCode with the system's error.
bool urlSplits(const std::wstring& url, int32_t crackCode, int32_t& errorCode, int32_t& systemError,
               const char* tag);
// Bytes of a part mapped at once while joining: a 32-bit process has no room for a whole segment.
constexpr uint32_t kJoinWindowBytes = 8 * 1048576;
// Appends the later parts (names in folder) in order, each mapped a window at a time, to the first part,
// which then takes the name targetName; the other parts are deleted only after that. Refuses parts that
// do not add up to total before writing anything. A failure leaves no target and every part as it was; a
// kill leaves the first part longer than its segment, which prepareParts cuts back. A set stop flag ends
// it after the window under way, like a failure but with the codes left as they were. The first part is
// written and renamed through one handle that nobody else may write, rename or delete through; with
// joined given, that handle, now of the target, is handed over, so that the caller checks the very
// bytes that were joined. windowBytes must be a multiple of the system's allocation granularity (64 KiB).
bool joinParts(const utility::ufile::HeldFolder& folder, const std::vector<std::wstring>& parts,
               const std::wstring& targetName, uint32_t total, const JoinCodes& codes, int32_t& errorCode,
               int32_t& systemError, const char* tag, uint32_t windowBytes = kJoinWindowBytes,
               utility::UniqueHandle* joined = nullptr, const std::atomic<bool>* stop = nullptr);
// The same for paths, with the target's folder (where the parts must be too) held for the call.
bool joinParts(const std::wstring& target, const std::vector<std::wstring>& parts, uint32_t total,
               const JoinCodes& codes, int32_t& errorCode, int32_t& systemError, const char* tag,
               uint32_t windowBytes = kJoinWindowBytes, const std::atomic<bool>* stop = nullptr);

}  // namespace qxseg
