// What the two segmented downloaders share: segment layout, part-file rules, count rule, segment threads, heartbeat, join.
#include "net/SegmentedDownload.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <wininet.h>

#include "utility/BlockPace.h"
#include "utility/FileHandle.h"
#include "utility/ProfileFile.h"
#include "utility/log.h"
#include "utility/ufile.h"

namespace qxseg {

namespace {

// Turns a probed size into byte ranges, downloads each range into its own part file and makes one
// file of them. prepareParts decides from a record beside the target which old parts may stay, so
// it must run before the segments write. runSegments gives each item a thread and waits,
// retryUnfinished repeats the failed items on the calling thread, and joinParts needs every part
// complete. Range ends are inclusive and positions are 32-bit, which limits the file size.
// Failures travel as a step code plus a system code.
constexpr uint32_t kMinResumeBytes = 4194304;

// Lets MappedView release its window when it goes out of scope, so appendPart holds one window at
// a time, also on its error returns.
struct ViewUnmap {
    void operator()(const void* view) const { ::UnmapViewOfFile(view); }
};
using MappedView = std::unique_ptr<const void, ViewUnmap>;

// Moves the file pointer, or sets the end of the file there.
bool placeAt(HANDLE file, unsigned long long offset, bool endHere) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    // SetEndOfFile acts at the file pointer, so the move has to come first. It cuts a longer file
    // and extends a shorter one; joinParts uses it for both.
    return ::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && (!endHere || ::SetEndOfFile(file));
}

// An existing file of folder cut to size bytes.
bool cutTo(const utility::ufile::HeldFolder& folder, const std::wstring& name, unsigned long long size) {
    utility::FileHandle file;
    return file.openReadWriteIn(folder, name, false) && placeAt(file.get(), size, true);
}

}  // namespace

ThreadCountFile::ThreadCountFile(std::wstring folder, std::wstring version)
    : m_folder(std::move(folder)), m_version(std::move(version)) {}

void ThreadCountFile::retarget(std::wstring folder, std::wstring version) {
    m_folder = std::move(folder);
    m_version = std::move(version);
}

// Folder "C:\data" with version "1.2" gives "C:\data\th_count_1.2.ini"; an empty folder gets no
// separator.
std::wstring ThreadCountFile::path() const {
    std::wstring folder = m_folder;
    if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    return folder + L"th_count_" + m_version + L".ini";
}

// Returns the count held in memory or, failing that, the one in the version's ini file. -1 means
// no count is known, and the file is then looked at again on the next call.
int ThreadCountFile::getThreadCount() {
    static const char kFn[] = "WJDownloaderModel::getThreadCount";
    if (m_cached != -1) return m_cached;
    if (m_version.empty()) return -1;
    std::wstring file = path();
    if (::GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) return m_cached;
    wchar_t buffer[1025] = {};
    ::GetPrivateProfileStringW(L"setting", L"threadcount", L"", buffer, 1025, file.c_str());
    if (buffer[0] != L'\0') {
        // _wtoi gives 0 for text that is no number, so "abc" is refused by the same range test as
        // "0" or "9", and m_cached stays -1.
        int value = _wtoi(buffer);
        if (value <= 0 || value > 8) {
            writeLog(kFn, __LINE__, L"error buffer %s", buffer);
        } else {
            m_cached = value;
        }
    }
    writeLog(kFn, __LINE__, L"read thread count from cache : %d", m_cached);
    return m_cached;
}

void ThreadCountFile::setThreadCount(int count) {
    m_cached = count;
    if (m_version.empty()) return;
    // Written through the install folder's handle, held for the write.
    utility::ufile::FolderChain chain;
    if (!utility::ufile::holdDriveFolder(chain, m_folder, false)) return;
    utility::writeProfileValueIn(chain.folder(), utility::ufile::getFileName(path(), true), L"setting", L"threadcount",
                                 std::to_wstring(count));
}

// Cuts the file into count ranges of equal length, rounded down, with the remainder going to the
// last: size 10 and count 3 give 0-2, 3-5 and 6-9. Size 0 or a count below 1 gives no ranges.
std::vector<SegmentRange> segmentLayout(uint32_t size, int count) {
    std::vector<SegmentRange> ranges;
    if (size == 0 || count < 1) return ranges;
    uint32_t length = size / static_cast<uint32_t>(count);
    for (int i = 0; i < count; ++i) {
        uint32_t start = static_cast<uint32_t>(i) * length;
        uint32_t end = (i == count - 1) ? size - 1 : start + length - 1;
        if (end >= size) end = size - 1;
        ranges.push_back({start, end});
    }
    return ranges;
}

// The upper limit is the largest value the 32-bit sizes and offsets can hold. The test for more
// than 0 refuses probedLength's "unknown" even when minimum is 0.
bool probedSizeUsable(long long length, uint32_t minimum) {
    return length > 0 && length >= static_cast<long long>(minimum) && length <= 0xFFFFFFFFLL;
}

PartDecision decidePart(unsigned long long partSize, const SegmentRange& range) {
    // Widened before the 1 is added, so the length of a range ending near the 32-bit limit cannot
    // wrap to 0.
    unsigned long long length = static_cast<unsigned long long>(range.end) - range.start + 1;
    if (partSize == 0) return {PartState::Fresh, 0, false, false};
    // Tested before the minimum: a finished segment of 1000 bytes is complete although it is far
    // below kMinResumeBytes.
    if (partSize == length) return {PartState::Complete, static_cast<uint32_t>(partSize), false, false};
    if (partSize < kMinResumeBytes) return {PartState::Fresh, 0, true, true};
    // A part longer than its segment cannot be a beginning of it, so it starts over. What is left
    // for Resume is at least kMinResumeBytes and shorter than the segment.
    if (partSize > length) return {PartState::Fresh, 0, true, false};
    return {PartState::Resume, static_cast<uint32_t>(partSize), false, false};
}

// A known count wins over the probe time, and two or more processors cap either. Cached 8 on 4
// processors gives 4; no cached count and a probe of 500 ms gives 1; a quicker probe gives 2.
int threadCountRule(int cached, DWORD probeMs, DWORD processors) {
    int count = 2;
    if (cached != -1) {
        count = cached;
    } else if (probeMs > 400) {
        count = 1;
    }
    if (processors >= 2) count = std::min(count, static_cast<int>(processors));
    return count;
}

int calcThreadCount(SegmentCountCache* cache, DWORD probeMs, const char* tag) {
    int cached = cache != nullptr ? cache->getThreadCount() : -1;
    if (cached == -1 && probeMs > 400) writeLog(tag, __LINE__, L"use one thread");
    SYSTEM_INFO info = {};
    ::GetSystemInfo(&info);
    writeLog("WJDownloaderModel::calcThreadCount", __LINE__, L"number of processors is %d",
             static_cast<int>(info.dwNumberOfProcessors));
    int count = threadCountRule(cached, probeMs, info.dwNumberOfProcessors);
    // The capped result is stored, not the raw one. Once a cache returns it, later calls no longer
    // look at the probe time.
    if (cache != nullptr) cache->setThreadCount(count);
    writeLog(tag, __LINE__, L"count is %d", count);
    return count;
}

namespace {

// "bytes first-last/total" (spaces allowed around the unit); false for anything else, "*" totals included.
bool parseContentRange(const std::string& contentRange, unsigned long long& first, unsigned long long& last,
                       unsigned long long& total) {
    const char* text = contentRange.c_str();
    while (*text == ' ') ++text;
    // Compares without regard to case and stops at the terminator, so a text shorter than the unit
    // is simply refused.
    if (_strnicmp(text, "bytes", 5) != 0) return false;
    text += 5;
    while (*text == ' ') ++text;
    char* rest = nullptr;
    // strtoull takes signs and spaces: only digits may start each number.
    if (*text < '0' || *text > '9') return false;
    // strtoull stops at the first non-digit, which must be the expected separator. A number too
    // large becomes ULLONG_MAX, so an oversized last can never pass the last < total test at the
    // end.
    first = std::strtoull(text, &rest, 10);
    if (*rest != '-') return false;
    text = rest + 1;
    if (*text < '0' || *text > '9') return false;
    last = std::strtoull(text, &rest, 10);
    if (*rest != '/') return false;
    text = rest + 1;
    if (*text < '0' || *text > '9') return false;
    total = std::strtoull(text, &rest, 10);
    while (*rest == ' ' || *rest == '\r' || *rest == '\n') ++rest;
    // Only blanks and line ends may follow the total. "bytes 0-0/1000" passes with 0, 0 and 1000;
    // "bytes 5-9/9" fails because last must lie inside the file.
    return *rest == '\0' && first <= last && last < total;
}

}  // namespace

bool answerCoversRange(long status, const std::string& contentRange, uint32_t first, uint32_t last,
                       uint32_t total) {
    unsigned long long a = 0, b = 0, size = 0;
    // The answer must match exactly: for bytes 100-199 of 1000 only "bytes 100-199/1000" will do.
    // A narrower range would leave a gap, and another total means the file is no longer the one
    // that was probed.
    return status == 206 && parseContentRange(contentRange, a, b, size) && a == first && b == last && size == total;
}

// Returns the full size of the file, or 0 when the answer does not tell it; probedSizeUsable then
// refuses the 0.
long long probedLength(long status, const std::string& contentLength, const std::string& contentRange) {
    if (status == 206) {
        unsigned long long first = 0, last = 0, total = 0;
        // The probe asks from the start of the file, so a range that begins elsewhere is not an
        // answer to it.
        if (!parseContentRange(contentRange, first, last, total) || first != 0) return 0;
        // A total above the signed maximum would turn negative in the cast, so it counts as
        // unknown.
        return total > 0x7FFFFFFFFFFFFFFFull ? 0 : static_cast<long long>(total);
    }
    // Any other answer is the whole file (or what the server says instead): its length, as before ranges.
    if (contentLength.empty() || contentLength.size() > 18 ||
        contentLength.find_first_not_of("0123456789") != std::string::npos) {
        return 0;
    }
    // At most 18 digits get here, and even eighteen nines fit a long long, so the conversion
    // cannot overflow.
    return std::strtoll(contentLength.c_str(), nullptr, 10);
}

// A success other than 206 means the range header was passed over. An error status says nothing
// about ranges and gives false.
bool probeShowsRangesIgnored(long status) { return status >= 200 && status <= 299 && status != 206; }

bool answerIsWholeFile(long status, const std::string& contentLength, uint32_t total) {
    // With status 200 probedLength reads only the content length, hence the empty range. A missing
    // length reads as 0 and does not match a nonzero total.
    return status == 200 && probedLength(status, contentLength, "") == static_cast<long long>(total);
}

// The header name stays in the text, so an ETag and a Last-Modified with the same value never
// compare as equal. The ETag is preferred when both are there.
std::string validatorOf(const std::string& etag, const std::string& lastModified) {
    if (!etag.empty()) return "ETag: " + etag;
    if (!lastModified.empty()) return "Last-Modified: " + lastModified;
    return {};
}

// A missing validator proves nothing, so it agrees with everything; only two present and different
// ones disagree.
bool validatorsAgree(const std::string& a, const std::string& b) { return a.empty() || b.empty() || a == b; }

// Writes the exact layout parsePartsOrigin demands, so the two must change together; a record in
// another layout makes prepareParts discard the parts.
std::string formatPartsOrigin(const PartsOrigin& origin) {
    return "size=" + std::to_string(origin.size) + "\r\ncount=" + std::to_string(origin.count) +
           "\r\nvalidator=" + origin.validator + "\r\n";
}

bool parsePartsOrigin(const std::string& text, PartsOrigin& origin) {
    // Exactly the three lines in their order; anything else is not a record of ours.
    const char* keys[] = {"size=", "count=", "validator="};
    std::string values[3];
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        size_t length = std::strlen(keys[i]);
        if (text.compare(at, length, keys[i]) != 0) return false;
        size_t end = text.find("\r\n", at + length);
        if (end == std::string::npos) return false;
        values[i] = text.substr(at + length, end - at - length);
        // Steps over the line end just found, so at never passes text.size(), beyond which compare
        // would throw.
        at = end + 2;
    }
    if (at != text.size()) return false;
    for (int i = 0; i < 2; ++i) {
        // Ten digits are enough for 4294967295 and keep strtoull from overflowing; the exact
        // limits are tested after conversion. The validator is not checked and may be empty.
        if (values[i].empty() || values[i].size() > 10 ||
            values[i].find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
    }
    unsigned long long size = std::strtoull(values[0].c_str(), nullptr, 10);
    unsigned long long count = std::strtoull(values[1].c_str(), nullptr, 10);
    if (size > 0xFFFFFFFFull || count < 1 || count > 0x7FFFFFFF) return false;
    // origin is touched only once the whole record has passed, so a refused text leaves it as it
    // was.
    origin.size = static_cast<uint32_t>(size);
    origin.count = static_cast<int>(count);
    origin.validator = values[2];
    return true;
}

std::wstring partsRecordPath(const std::wstring& target) { return target + L".partinfo"; }

namespace {

// Every "<target>.part<digits>" of the folder, whatever layout left it, with its index.
std::vector<std::pair<std::wstring, unsigned long>> existingPartFiles(const utility::ufile::HeldFolder& folder,
                                                                      const std::wstring& targetName) {
    std::vector<std::pair<std::wstring, unsigned long>> found;
    const std::wstring prefix = targetName + L".part";
    std::vector<utility::ufile::FolderEntry> entries;
    folder.list(entries);
    for (const auto& entry : entries) {
        const std::wstring& name = entry.name;
        if (name.size() <= prefix.size() || name.size() > prefix.size() + 9 ||
            _wcsnicmp(name.c_str(), prefix.c_str(), prefix.size()) != 0) {
            continue;
        }
        if (name.find_first_not_of(L"0123456789", prefix.size()) != std::wstring::npos) continue;
        if (entry.folder()) continue;
        found.emplace_back(name, std::wcstoul(name.c_str() + prefix.size(), nullptr, 10));
    }
    return found;
}

bool readRecord(const utility::ufile::HeldFolder& folder, const std::wstring& name, PartsOrigin& origin) {
    utility::FileHandle file;
    if (!file.openReadIn(folder, name) || file.size() > 4096) return false;
    std::string text(file.size(), '\0');
    if (!text.empty() && file.read(&text[0], file.size()) != file.size()) return false;
    return parsePartsOrigin(text, origin);
}

// The folder of target, held for one call; false, logged, when it cannot be held.
bool holdTargetFolder(utility::ufile::FolderChain& chain, const std::wstring& target) {
    return utility::ufile::holdDriveFolder(chain, utility::ufile::getParentFolder(target), false);
}

}  // namespace

void prepareParts(const utility::ufile::HeldFolder& folder, const std::wstring& targetName, const PartsOrigin& origin,
                  bool keep, const char* tag) {
    const std::wstring record = partsRecordPath(targetName);
    PartsOrigin found;
    const bool same = keep && readRecord(folder, record, found) && found == origin;
    // Parts beyond the layout's count are of another layout even when the record matches.
    int deleted = 0;
    for (const auto& part : existingPartFiles(folder, targetName)) {
        if (same && part.second < static_cast<unsigned long>(origin.count)) continue;
        if (folder.remove(part.first)) ++deleted;
    }
    if (deleted > 0) writeLog(tag, __LINE__, L"parts of another file: %d deleted", deleted);
    // A join cut short leaves the first part longer by what it had appended; its segment's bytes come first.
    const std::vector<SegmentRange> layout = segmentLayout(origin.size, origin.count);
    const std::wstring first = partPath(targetName, 0);
    const unsigned long long firstLength = layout.empty() ? 0 : layout[0].end + 1ull;
    if (same && layout.size() > 1 && folder.fileSize(first) > firstLength && cutTo(folder, first, firstLength)) {
        writeLog(tag, __LINE__, L"part 0 cut back to its segment after an unfinished join");
    }
    const std::string text = formatPartsOrigin(origin);
    utility::FileHandle file;
    // Without the record the next run starts over, which costs time but never a wrong file.
    if (!file.createIn(folder, record) || !file.write(text.data(), static_cast<DWORD>(text.size()))) {
        writeLog(tag, __LINE__, L"part record not written %d", static_cast<int>(::GetLastError()));
    }
}

void prepareParts(const std::wstring& target, const PartsOrigin& origin, bool keep, const char* tag) {
    utility::ufile::FolderChain chain;
    if (!holdTargetFolder(chain, target)) return;
    prepareParts(chain.folder(), utility::ufile::getFileName(target, true), origin, keep, tag);
}

void forgetParts(const utility::ufile::HeldFolder& folder, const std::wstring& targetName) {
    folder.remove(partsRecordPath(targetName));
}

// existingPartFiles reads these names back, so the suffix and the plain decimal index must stay
// the same in both.
std::wstring partPath(const std::wstring& target, int index) { return target + L".part" + std::to_wstring(index); }

// A file that is missing or cannot be queried gives 0, just like an empty one: decidePart then
// starts fresh, and the sum in joinParts comes out short.
unsigned long long fileSize64(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

void runSegments(ItemList& items, const std::function<void(QXMultiDownloadItemInfo&)>& body, DWORD waitMs,
                 const char* tag) {
    std::vector<HANDLE> waits;
    for (size_t i = 0; i < items.size(); ++i) {
        QXMultiDownloadItemInfo* item = items[i].get();
        // Manual reset, so the event stays signalled however early a segment ends before the wait
        // begins.
        item->finished.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        HANDLE finished = item->finished.get();
        // The task holds a bare item pointer and a reference to body, so both must outlive the
        // segment's thread.
        TaskPtr task = makeTask([item, finished, &body] {
            body(*item);
            ::SetEvent(finished);
        });
        // Without a thread of its own the segment runs here; the wait below then finds it over.
        if (!handOver(task, [item](Runable* raw) { return item->thread.start(raw); })) task->run();
        waits.push_back(finished);
        writeLog(tag, __LINE__, L"part %d: start %d end %d filePath %s", static_cast<int>(i),
                 static_cast<int>(item->start), static_cast<int>(item->end), item->partPath.c_str());
    }
    if (waits.empty()) return;
    // Waits for all segments together. Windows takes at most 64 handles in one call, so items must
    // not hold more.
    DWORD result = ::WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), TRUE, waitMs);
    // After a timeout every item is told to give up and its thread gets 5000 ms in stop; otherwise
    // stop waits without limit.
    if (result == WAIT_TIMEOUT) {
        writeLog(tag, __LINE__, L"time out");
        for (auto& item : items) item->abandon.store(true);
    }
    // A segment still running holds its part file; the retry and the join must have it alone.
    for (auto& item : items) item->thread.stop(result == WAIT_TIMEOUT ? 5000 : INFINITE);
}

// The state exists before start, so start can read its byte count and stop its active flag without
// a null test.
Heartbeat::Heartbeat() : m_state(std::make_shared<State>()) {}

void Heartbeat::State::tick() {
    // A tick still queued when stop clears active ends here and reports nothing.
    if (!active.load() || !progress) return;
    uint32_t now = downloaded.load();
    // The division is done in double because now * 100 would overflow 32 bits above about 42.9
    // million bytes. The result is cut, not rounded: 3 of 8 gives 37. A total of 0 gives 0.
    int percent = total == 0 ? 0 : static_cast<int>(static_cast<double>(now) / total * 100.0);
    progress(percent, total, now);
}

void Heartbeat::start(UiTaskDispatcher* dispatcher, DWORD intervalMs, ProgressFunc progress, uint32_t total) {
    // The earlier run must end before m_dispatcher is replaced, because its timer is stopped
    // through the old dispatcher.
    stop();
    m_dispatcher = dispatcher != nullptr ? dispatcher : UiTaskDispatcher::instance();
    if (m_dispatcher == nullptr) return;
    // A fresh state per run: a tick of an earlier run still queued sees only its own.
    uint32_t downloaded = m_state->downloaded.load();
    m_state = std::make_shared<State>();
    // Bytes counted before the start are carried over, so progress does not fall back to 0.
    m_state->downloaded.store(downloaded);
    m_state->total = total;
    m_state->progress = std::move(progress);
    m_state->active.store(true);
    std::shared_ptr<State> state = m_state;
    UiTaskDispatcher* owner = m_dispatcher;
    // The dispatcher's timers belong to its window's thread: start them there.
    m_dispatcher->postGlobal(makeTask([state, owner, intervalMs] {
        // If stop came before this task ran, active is already false and the timer is never
        // started.
        if (state->active.load()) state->timer.start(intervalMs, makeTask([state] { state->tick(); }), owner);
    }));
}

void Heartbeat::stop() {
    // The exchange lets only the first stop after a start post the task; before a first start
    // there is no dispatcher and nothing to do.
    if (m_dispatcher == nullptr || !m_state->active.exchange(false)) return;
    // The posted task shares the state, so the timer still exists when it is stopped, even if the
    // Heartbeat is gone by then.
    std::shared_ptr<State> state = m_state;
    m_dispatcher->postGlobal(makeTask([state] { state->timer.stop(); }));
}

bool urlSplits(const std::wstring& url, int32_t crackCode, int32_t& errorCode, int32_t& systemError,
               const char* tag) {
    URL_COMPONENTSW parts = {};
    wchar_t host[256] = {};
    parts.dwStructSize = sizeof(parts);
    parts.lpszHostName = host;
    parts.dwHostNameLength = 256;
    // A nonzero length with no buffer asks for a pointer into url instead of a copy. The pieces
    // are not used; only success counts.
    parts.dwUrlPathLength = 1;
    if (!::InternetCrackUrlW(url.c_str(), 0, 0, &parts)) {
        errorCode = crackCode;
        // Read before writeLog, which could itself change the last error. The other failure paths
        // here keep the same order.
        systemError = static_cast<int32_t>(::GetLastError());
        writeLog(tag, __LINE__, L"crack url error %d %d", errorCode, systemError);
        return false;
    }
    writeLog(tag, __LINE__, L"crach end");
    return true;
}

namespace {

bool writeAll(HANDLE out, const void* bytes, DWORD count) {
    DWORD done = 0;
    return ::WriteFile(out, bytes, count, &done, nullptr) && done == count;
}

void noteError(int32_t code, int32_t& errorCode, int32_t& systemError) {
    errorCode = code;
    systemError = static_cast<int32_t>(::GetLastError());
}

// Appends the part name of folder to out, a window of the part mapped at a time.
bool appendPart(HANDLE out, const utility::ufile::HeldFolder& folder, const std::wstring& part, const JoinCodes& codes,
                uint32_t windowBytes, const std::atomic<bool>* stop, int32_t& errorCode, int32_t& systemError,
                const char* tag) {
    utility::FileHandle in;
    if (!in.openReadIn(folder, part)) {
        noteError(codes.openPart, errorCode, systemError);
        writeLog(tag, __LINE__, L"open input file error %d", systemError);
        return false;
    }
    const DWORD size = in.size();
    writeLog(tag, __LINE__, L"add file: %s size:%d", folder.pathOf(part).c_str(), static_cast<int>(size));
    if (size > 0) {
        utility::UniqueHandle mapping(::CreateFileMappingW(in.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
        for (DWORD offset = 0; offset < size;) {
            // A large file on a slow disk takes many seconds: the exit does not wait for all of them.
            if (stop != nullptr && stop->load()) {
                writeLog(tag, __LINE__, L"join stopped");
                return false;
            }
            const DWORD length = std::min<DWORD>(windowBytes, size - offset);
            MappedView view(mapping ? ::MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, offset, length) : nullptr);
            if (!view) {
                noteError(codes.openPart, errorCode, systemError);
                writeLog(tag, __LINE__, L"open input file error %d", systemError);
                return false;
            }
            if (!writeAll(out, view.get(), length)) {
                noteError(codes.writeTarget, errorCode, systemError);
                writeLog(tag, __LINE__, L"add file error %d", systemError);
                return false;
            }
            offset += length;
            utility::paceBlock("join");
        }
    }
    writeLog(tag, __LINE__, L"add file end");
    return true;
}

}  // namespace

bool joinParts(const utility::ufile::HeldFolder& folder, const std::vector<std::wstring>& parts,
               const std::wstring& targetName, uint32_t total, const JoinCodes& codes, int32_t& errorCode,
               int32_t& systemError, const char* tag, uint32_t windowBytes, utility::UniqueHandle* joined,
               const std::atomic<bool>* stop) {
    unsigned long long sum = 0;
    for (const auto& part : parts) sum += folder.fileSize(part);
    if (parts.empty() || sum != total) {
        errorCode = codes.wrongTotal;
        systemError = ERROR_INVALID_DATA;
        writeLog(tag, __LINE__, L"parts hold %s bytes, not %u", std::to_wstring(sum).c_str(), total);
        return false;
    }
    // The later parts are appended to the first, which then takes the target's name: only the later
    // parts' bytes are copied. Until the rename the first part merely looks long, and the next run cuts it
    // back to its segment (prepareParts); a file under the target's name is always complete. From here to
    // the caller's check nobody else may write, rename or delete it.
    utility::UniqueHandle first = folder.open(parts[0], GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, FILE_OPEN);
    if (first && utility::ufile::isLinkedHandle(first.get())) {
        first.reset();
        ::SetLastError(ERROR_ACCESS_DENIED);  // a second name would let others write what is checked
    }
    if (!first) {
        noteError(codes.createTarget, errorCode, systemError);
        writeLog(tag, __LINE__, L"open first part error %d", systemError);
        return false;
    }
    LARGE_INTEGER firstLength = {};
    ::GetFileSizeEx(first.get(), &firstLength);
    const unsigned long long firstSize = static_cast<unsigned long long>(firstLength.QuadPart);
    bool ok = true;
    if (parts.size() > 1) {
        // The whole size at once: a full disk shows before any copying, and the file grows in one piece.
        ok = placeAt(first.get(), total, true) && placeAt(first.get(), firstSize, false);
        if (!ok) {
            noteError(codes.writeTarget, errorCode, systemError);
            writeLog(tag, __LINE__, L"add file error %d", systemError);
        }
        for (size_t i = 1; ok && i < parts.size(); ++i) {
            ok = appendPart(first.get(), folder, parts[i], codes, windowBytes, stop, errorCode, systemError, tag);
        }
        if (ok && stop != nullptr && stop->load()) ok = false;  // stopped after the last window: no rename
    }
    if (ok && !folder.rename(first.get(), targetName, true)) {
        noteError(codes.createTarget, errorCode, systemError);
        writeLog(tag, __LINE__, L"rename error %d", systemError);
        ok = false;
    }
    if (!ok) {
        // What was appended goes again, so that the first part is whole for the next run at once.
        if (parts.size() > 1) placeAt(first.get(), firstSize, true);
        return false;
    }
    for (size_t i = 1; i < parts.size(); ++i) folder.remove(parts[i]);
    if (joined != nullptr) *joined = std::move(first);
    return true;
}

bool joinParts(const std::wstring& target, const std::vector<std::wstring>& parts, uint32_t total,
               const JoinCodes& codes, int32_t& errorCode, int32_t& systemError, const char* tag,
               uint32_t windowBytes, const std::atomic<bool>* stop) {
    utility::ufile::FolderChain chain;
    std::vector<std::wstring> names;
    const std::wstring folder = utility::ufile::getParentFolder(target);
    for (const auto& part : parts) {
        if (utility::ufile::getParentFolder(part) != folder) {
            errorCode = codes.createTarget;
            systemError = ERROR_INVALID_PARAMETER;
            writeLog(tag, __LINE__, L"part %s is not beside %s", part.c_str(), target.c_str());
            return false;
        }
        names.push_back(utility::ufile::getFileName(part, true));
    }
    if (!holdTargetFolder(chain, target)) {
        noteError(codes.createTarget, errorCode, systemError);
        return false;
    }
    return joinParts(chain.folder(), names, utility::ufile::getFileName(target, true), total, codes, errorCode,
                     systemError, tag, windowBytes, nullptr, stop);
}

ItemList makeItems(const std::wstring& url, const utility::ufile::HeldFolder& folder, const std::wstring& targetName,
                   const std::vector<SegmentRange>& layout) {
    ItemList items;
    for (size_t i = 0; i < layout.size(); ++i) {
        auto item = std::make_unique<QXMultiDownloadItemInfo>();
        item->url = url;
        item->partName = partPath(targetName, static_cast<int>(i));
        item->partPath = folder.pathOf(item->partName);
        item->start = layout[i].start;
        item->end = layout[i].end;
        items.push_back(std::move(item));
    }
    return items;
}

// Gives each unfinished item one more try, one after another on the calling thread. It must follow
// runSegments, which has stopped the threads by then; an item that fails again keeps its new codes
// for the caller.
void retryUnfinished(ItemList& items, Heartbeat& heartbeat, const std::function<void(QXMultiDownloadItemInfo&)>& body,
                     const char* tag) {
    bool anyFailed = false;
    for (auto& item : items) anyFailed = anyFailed || !item->done;
    if (!anyFailed) return;
    writeLog(tag, __LINE__, L"try");
    for (auto& item : items) {
        if (item->done) continue;
        item->errorCode = 0;
        item->systemError = 0;
        // A timeout sets this flag on every item, so it has to be cleared before body runs again.
        item->abandon.store(false);
        // Everything the failed try counted, including what it wrote before it failed: the retry
        // counts its part file again from the start.
        heartbeat.take(item->counted);
        item->counted = 0;
        writeLog(tag, __LINE__, L"try %s", item->partPath.c_str());
        body(*item);
    }
}

}  // namespace qxseg
