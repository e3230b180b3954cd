// One large file over parallel WinINet range requests into resumable part files, joined at the end.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <cstdint>
#include <memory>
#include <string>

#include "net/SegmentedRun.h"

class QXMulHttpDownloader : private qxseg::SegmentTransport {
public:
    // Codes beyond the usual table: a part-file write that failed, an answer that is not the requested
    // range (status 200, or another Content-Range), an answer that ended before the segment did, and
    // the join's parts not adding up.
    static constexpr int32_t kWritePartFailed = qxseg::kWinInetCodes.writePart;
    static constexpr int32_t kRangeNotServed = qxseg::kWinInetCodes.rangeNotServed;
    static constexpr int32_t kSegmentShort = qxseg::kWinInetCodes.segmentShort;
    static constexpr int32_t kPartsWrongTotal = qxseg::kWinInetCodes.join.wrongTotal;

    explicit QXMulHttpDownloader(qxseg::SegmentedSettings settings = {});
    QXMulHttpDownloader(const QXMulHttpDownloader&) = delete;
    QXMulHttpDownloader& operator=(const QXMulHttpDownloader&) = delete;

    void setProgress(qxseg::ProgressFunc progress) { m_progress = std::move(progress); }
    // With cache false, part files of an earlier run are discarded instead of resumed.
    bool downloadFile(const std::wstring& url, const std::wstring& target, bool cache, int32_t& errorCode,
                      int32_t& systemError);
    uint32_t totalSize() const { return m_totalSize; }
    // After a successful download: the joined file, opened by the join, which nobody else has written
    // to or renamed since; empty otherwise. The caller checks the downloaded bytes through it.
    utility::UniqueHandle takeJoinedFile() { return std::move(m_joined); }

private:
    // The size probe: one byte asked, the size from the range total or the whole answer's length.
    bool probe(long long& length, std::string& validator, bool& rangesIgnored, int32_t& errorCode,
               int32_t& systemError) override;
    void fetch(qxseg::QXMultiDownloadItemInfo& item, const qxseg::SegmentJob& job) override;
    bool stopping() const { return m_settings.stopFlag != nullptr && m_settings.stopFlag->load(); }

    qxseg::SegmentedSettings m_settings;
    qxseg::ProgressFunc m_progress;
    std::wstring m_url;
    uint32_t m_totalSize = 0;
    qxseg::Heartbeat m_heartbeat;
    utility::UniqueHandle m_joined;
};
