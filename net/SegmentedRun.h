// The one sequence both segmented downloaders run: probe, size check, count, layout, heartbeat, segments, retry, join.
#pragma once

#include <cstdint>
#include <string>

#include "net/SegmentCodes.h"
#include "net/SegmentedDownload.h"
#include "utility/FileHandle.h"

namespace qxseg {

// What a segment's transfer needs from the run around it.
struct SegmentJob {
    uint32_t total = 0;
    std::string validator;  // of the probed answer
    bool whole = false;     // the server ignores ranges: one connection asks for the whole file
    Heartbeat* heartbeat = nullptr;
    const SegmentedSettings* settings = nullptr;
    const utility::ufile::HeldFolder* folder = nullptr;  // where the part files are
    bool stopping() const { return settings->stopFlag != nullptr && settings->stopFlag->load(); }
};

// What one stack does on the network.
class SegmentTransport {
public:
    virtual ~SegmentTransport() = default;
    // The file's length (0 when the answer told none), validator and whether the server ignored the
    // probe's range; false when the probe failed, with the stack's codes set where it has any.
    virtual bool probe(long long& length, std::string& validator, bool& rangesIgnored, int32_t& errorCode,
                       int32_t& systemError) = 0;
    // One segment into its part file, on a thread of its own: done, or the item's codes; neither when a
    // stop ended it.
    virtual void fetch(QXMultiDownloadItemInfo& item, const SegmentJob& job) = 0;
};

// Before a segment's transfer: without ranges the part starts over, and a part that cannot be resumed
// goes; what is left of it is the decision. Logs "cache size %d" and "too small" under tag.
PartDecision examinePart(const SegmentJob& job, const QXMultiDownloadItemInfo& item, const char* tag);
// Opens the part for the transfer: appended to when it is resumed, else made afresh; false with the
// system's error.
bool openPart(const SegmentJob& job, const QXMultiDownloadItemInfo& item, const PartDecision& part,
              utility::FileHandle& file);

// A stack's codes and what its log lines say.
struct StackTable {
    const char* tag;
    StackCodes codes;
    uint32_t minimumSize;  // a smaller file is refused like a failed probe
    int rttFigure;         // of the "RTT is" line
    bool namesReceived;    // failure lines name the bytes a segment received
};

// The download of url into target over the transport. With keepParts false, part files of an earlier run
// are discarded instead of resumed. A server that ignores ranges gets one connection for the whole file, never
// resumed. A stop leaves the codes as they were and no target; total is the probed size. Every file is
// made, cut, renamed and deleted through the handle of the target's folder (the settings' folder, which
// must be the target's, or one held for the run). On success joined holds the target, opened by the
// join: written through it, and nobody else has written to it since.
bool runSegmented(SegmentTransport& transport, const StackTable& table, const SegmentedSettings& settings,
                  const ProgressFunc& progress, Heartbeat& heartbeat, const std::wstring& url,
                  const std::wstring& target, bool keepParts, uint32_t& total, int32_t& errorCode,
                  int32_t& systemError, utility::UniqueHandle& joined);

}  // namespace qxseg
