// The background writer of the log file: batches lines, appends them, keeps the file small.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "utility/HeldFolder.h"

// The pending text of the writer and its rules, apart from any thread or file.
class LogBatch {
public:
    static constexpr size_t kThreshold = 10240;

    // Refuses the line when the writer is already behind by more than a batch.
    bool offer(const char* bytes, size_t count);
    bool full() const { return m_pending.size() >= kThreshold; }
    bool empty() const { return m_pending.empty(); }
    size_t size() const { return m_pending.size(); }
    std::string take();

private:
    std::string m_pending;
};

// Offsets of the size cut: a file this large restarts from its newest bytes.
constexpr uint64_t kLogCutAt = 50ull * 1024 * 1024;
constexpr uint64_t kLogKeepAfterCut = 2ull * 1024 * 1024;

class LogFileWriter {
public:
    // The process-wide writer, or null before the log file was opened.
    static LogFileWriter* instance();
    // Creates the process-wide writer once; later calls and empty paths do nothing. With folder (held by
    // the caller for the writer's life, the path's own folder), the file is opened through its handle.
    static void create(const std::wstring& path, const utility::ufile::HeldFolder& folder = {});
    // Writes what is pending and ends the process-wide writer's thread, before the process exits;
    // lines after that are dropped.
    static void closeInstance();

    explicit LogFileWriter(std::wstring path, utility::ufile::HeldFolder folder = {});
    // The process-wide writer is never destroyed; others (tests) are stopped and flushed here.
    ~LogFileWriter();
    LogFileWriter(const LogFileWriter&) = delete;
    LogFileWriter& operator=(const LogFileWriter&) = delete;

    // Returns false when the line was dropped because the writer is behind.
    bool append(const char* bytes, size_t count);

    // Writes what is pending and ends the thread; later lines are dropped.
    void close();

private:
    void run();

    std::wstring m_path;
    utility::ufile::HeldFolder m_folder;
    LogBatch m_batch;
    bool m_stop = false;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_thread;
};
