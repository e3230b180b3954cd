// The one sequence both segmented downloaders run: probe, size check, count, layout, heartbeat, segments, retry, join.
#include "net/SegmentedRun.h"

#include <vector>

#include "utility/log.h"
#include "utility/ufile.h"

namespace qxseg {

PartDecision examinePart(const SegmentJob& job, const QXMultiDownloadItemInfo& item, const char* tag) {
    if (job.whole) job.folder->remove(item.partName);
    const unsigned long long cached = job.folder->fileSize(item.partName);
    writeLog(tag, __LINE__, L"cache size %d", static_cast<int>(cached));
    const PartDecision part = decidePart(cached, {item.start, item.end});
    if (part.tooSmall) writeLog(tag, __LINE__, L"too small");
    if (part.discard) job.folder->remove(item.partName);
    return part;
}

bool openPart(const SegmentJob& job, const QXMultiDownloadItemInfo& item, const PartDecision& part,
              utility::FileHandle& file) {
    if (part.size > 0) return file.openReadWriteIn(*job.folder, item.partName, true) && file.seekToEnd();
    return file.createIn(*job.folder, item.partName);
}

bool runSegmented(SegmentTransport& transport, const StackTable& table, const SegmentedSettings& settings,
                  const ProgressFunc& progress, Heartbeat& heartbeat, const std::wstring& url,
                  const std::wstring& target, bool keepParts, uint32_t& total, int32_t& errorCode,
                  int32_t& systemError, utility::UniqueHandle& joined) {
    const char* tag = table.tag;
    joined.reset();
    heartbeat.reset();
    writeLog(tag, __LINE__, L"get file size start");
    const DWORD t0 = ::GetTickCount();
    long long length = 0;
    SegmentJob job;
    const bool probed = transport.probe(length, job.validator, job.whole, errorCode, systemError);
    const DWORD t1 = ::GetTickCount();
    writeLog(tag, __LINE__, L"get file size start end");
    // 4 GiB and more would be truncated by the 32-bit offsets: refused like a failed probe.
    if (!probed || !probedSizeUsable(length, table.minimumSize)) {
        writeLog(tag, __LINE__, L"get file size error %d %d", errorCode, systemError);
        return false;
    }
    total = static_cast<uint32_t>(length);
    writeLog(tag, __LINE__, L"file size:%d", static_cast<int>(total));

    if (!urlSplits(url, table.codes.crackUrl, errorCode, systemError, tag)) return false;
    // The target's folder, held by the owner or here, for the whole run.
    utility::ufile::FolderChain ownFolder;
    const std::wstring targetFolder = utility::ufile::getParentFolder(target);
    const std::wstring targetName = utility::ufile::getFileName(target, true);
    const utility::ufile::HeldFolder* folder = settings.folder;
    utility::ufile::HeldFolder held;
    if (folder == nullptr && utility::ufile::holdDriveFolder(ownFolder, targetFolder, false)) {
        held = ownFolder.folder();
        folder = &held;
    }
    if (folder == nullptr || !folder->valid() || !utility::ufile::isEntryName(targetName) ||
        ::CompareStringOrdinal((folder->path() + L"\\").c_str(), -1, targetFolder.c_str(), -1, TRUE) != CSTR_EQUAL ||
        !folder->intact()) {
        errorCode = table.codes.join.createTarget;
        systemError = static_cast<int32_t>(utility::ufile::kFolderNotHeld);
        writeLog(tag, __LINE__, L"folder of %s not held", target.c_str());
        return false;
    }
    folder->remove(targetName);

    // Without ranges a part cannot be continued: one segment from byte 0, and no count is remembered,
    // for the count belongs to the layout of a server that honours them.
    int count = 1;
    if (job.whole) {
        writeLog(tag, __LINE__, L"ranges ignored, one connection");
        keepParts = false;
    } else {
        count = calcThreadCount(settings.countCache, t1 - t0, tag);
    }
    const std::vector<SegmentRange> layout = segmentLayout(total, count);
    writeLog(tag, __LINE__, L"RTT is %d item %d ", table.rttFigure, static_cast<int>(total / count));
    prepareParts(*folder, targetName, {total, count, job.validator}, keepParts, tag);
    heartbeat.start(settings.dispatcher, settings.heartbeatMs, progress, total);

    job.total = total;
    job.heartbeat = &heartbeat;
    job.settings = &settings;
    job.folder = folder;
    ItemList items = makeItems(url, *folder, targetName, layout);
    const auto body = [&transport, &job](QXMultiDownloadItemInfo& item) { transport.fetch(item, job); };
    runSegments(items, body, settings.segmentWaitMs, tag);
    if (!job.stopping()) {
        for (auto& item : items) {
            if (item->done) continue;
            if (table.namesReceived) {
                writeLog(tag, __LINE__, L"error %s recved:%d", item->partPath.c_str(), static_cast<int>(item->initialSize));
            } else {
                writeLog(tag, __LINE__, L"error %s", item->partPath.c_str());
            }
        }
        retryUnfinished(items, heartbeat, body, tag);
    }
    heartbeat.stop();
    if (job.stopping()) {
        // Whatever the segments reached, a stopped transfer has no file to show for it.
        writeLog(tag, __LINE__, L"main exit.do nothing");
        return false;
    }

    for (auto& item : items) {
        if (item->errorCode == 0 && item->done) continue;
        errorCode = item->errorCode;
        systemError = item->systemError;
        if (table.namesReceived) {
            writeLog(tag, __LINE__, L"download error %d_%d  %s recved:%d", errorCode, systemError,
                     item->partPath.c_str(), static_cast<int>(item->initialSize));
        } else {
            writeLog(tag, __LINE__, L"download error %d %d %s", errorCode, systemError, item->partPath.c_str());
        }
        writeLog(tag, __LINE__, L"heart thread end");
        return false;
    }
    std::vector<std::wstring> partNames;
    for (auto& item : items) partNames.push_back(item->partName);
    const bool ok = joinParts(*folder, partNames, targetName, total, table.codes.join, errorCode, systemError, tag,
                              kJoinWindowBytes, &joined, settings.stopFlag);
    if (ok) forgetParts(*folder, targetName);
    writeLog(tag, __LINE__, L"heart thread end");
    return ok;
}

}  // namespace qxseg
