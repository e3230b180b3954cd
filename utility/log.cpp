// The one logging call of the process, its sink and the line stream that formats a log line.
#include "utility/log.h"

#include <windows.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "utility/log_writer.h"

namespace {

std::atomic<LogSink> g_sink{nullptr};

void toWriter(const char* bytes, size_t count) {
    if (LogFileWriter* writer = LogFileWriter::instance()) writer->append(bytes, count);
}

std::atomic<common::LogStream::Target> g_target{&toWriter};

}  // namespace

void setLogSink(LogSink sink) { g_sink.store(sink); }

void writeLog(const char* function, int line, const wchar_t* format, ...) {
    LogSink sink = g_sink.load();
    if (sink == nullptr || format == nullptr) return;
    // The msvcrt formatter takes "%s" as a wide string in wide formats, which every caller uses.
    wchar_t text[common::kLogFormatChars] = {};
    va_list args;
    va_start(args, format);
    // A message longer than the buffer is cut: the last character stays the terminating zero.
    _vsnwprintf(text, common::kLogFormatChars - 1, format, args);
    va_end(args);
    sink(function != nullptr ? function : "", line, text);
}

void fileLogSink(const char* function, int line, const wchar_t* text) {
    common::LogStream stream(function, line);
    char utf8[common::kLogLineBytes];
    int length = static_cast<int>(wcslen(text));
    if (length == 0) return;
    int written = ::WideCharToMultiByte(CP_UTF8, 0, text, length, utf8, sizeof(utf8), nullptr, nullptr);
    if (written <= 0) {
        stream.fail();  // too long for one line: the whole line is dropped
        return;
    }
    stream.write(utf8, static_cast<size_t>(written));
}

void openLogFile(const std::wstring& path) { LogFileWriter::create(path); }

void openLogFile(const std::wstring& path, const utility::ufile::HeldFolder& folder) {
    LogFileWriter::create(path, folder);
}

void closeLogFile() { LogFileWriter::closeInstance(); }

namespace common {

size_t formatLogHeader(char* out, size_t capacity, const LogClock& clock, unsigned long threadId,
                       const char* function, int line) {
    int n = snprintf(out, capacity, "%02d-%02d\t%02d:%02d:%02d.%03d\t%04lu\t%s\t(%d):", clock.month,
                     clock.day, clock.hour, clock.minute, clock.second, clock.milliseconds, threadId,
                     function, line);
    if (n < 0 || static_cast<size_t>(n) >= capacity) return 0;
    return static_cast<size_t>(n);
}

void LogStream::setTarget(Target target) { g_target.store(target != nullptr ? target : &toWriter); }

LogStream::LogStream(const char* function, int line) {
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    LogClock clock{now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
    m_length = formatLogHeader(m_buffer, sizeof(m_buffer), clock, ::GetCurrentThreadId(), function, line);
    if (m_length == 0) m_failed = true;
}

LogStream& LogStream::write(const char* bytes, size_t count) {
    if (m_failed) return *this;
    if (count > sizeof(m_buffer) - m_length) {
        m_failed = true;
        return *this;
    }
    memcpy(m_buffer + m_length, bytes, count);
    m_length += count;
    return *this;
}

LogStream::~LogStream() {
    write("\r\n", 2);
    if (!m_failed) g_target.load()(m_buffer, m_length);
}

}  // namespace common
