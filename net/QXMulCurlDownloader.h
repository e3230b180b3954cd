// One large file over parallel libcurl range requests into resumable part files, joined at the end.
#pragma once

#include <cstdint>
#include <string>

#include "net/SegmentedRun.h"

class QXMulCurlDownloader : private qxseg::SegmentTransport {
public:
    // Codes beyond the usual table: a part-file write that failed, and an answer that is not the
    // requested range (status 200, or another Content-Range); the join's parts not adding up.
    static constexpr int32_t kWritePartFailed = qxseg::kCurlCodes.writePart;
    static constexpr int32_t kRangeNotServed = qxseg::kCurlCodes.rangeNotServed;
    static constexpr int32_t kPartsWrongTotal = qxseg::kCurlCodes.join.wrongTotal;

    explicit QXMulCurlDownloader(qxseg::SegmentedSettings settings = {});
    ~QXMulCurlDownloader() override;
    QXMulCurlDownloader(const QXMulCurlDownloader&) = delete;
    QXMulCurlDownloader& operator=(const QXMulCurlDownloader&) = delete;

    void setProgress(qxseg::ProgressFunc progress) { m_progress = std::move(progress); }
    // errorCode and systemError are written only on failures after the size probe.
    bool downloadFile(const std::wstring& url, const std::wstring& target, int32_t& errorCode, int32_t& systemError);
    std::string lastErrorText() const;
    uint32_t totalSize() const { return m_totalSize; }
    // After a successful download: the joined file, opened by the join, which nobody else has written
    // to or renamed since; empty otherwise. The caller checks the downloaded bytes through it.
    utility::UniqueHandle takeJoinedFile() { return std::move(m_joined); }

private:
    // The length and the validator (ETag or Last-Modified) of the file, from a GET for its first byte.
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
    mutable CRITICAL_SECTION m_errorLock;
    std::string m_lastErrorText;
};
