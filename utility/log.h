// The one logging call of the process, its sink and the line stream that formats a log line.
#pragma once

#include <cstddef>
#include <string>

// Formats a wide printf message ("%s" takes a wide string) and hands it to the installed sink.
// Does nothing at all until a sink is installed. Never fails, never throws.
void writeLog(const char* function, int line, const wchar_t* format, ...);

using LogSink = void (*)(const char* function, int line, const wchar_t* text);

void setLogSink(LogSink sink);
// The standard sink: one common::LogStream per line, handed to the log file writer.
void fileLogSink(const char* function, int line, const wchar_t* text);
namespace utility {
namespace ufile {
class HeldFolder;
}
}  // namespace utility

// Creates the process-wide log file writer on the first call with a non-empty path; with folder (the
// path's folder, held by the caller until the log is closed) the file is opened through its handle.
void openLogFile(const std::wstring& path);
void openLogFile(const std::wstring& path, const utility::ufile::HeldFolder& folder);
// Writes the pending lines and ends the log file's thread; later lines are dropped.
void closeLogFile();

namespace common {

constexpr size_t kLogLineBytes = 10240;
constexpr size_t kLogFormatChars = 8192;

struct LogClock {
    int month, day, hour, minute, second, milliseconds;
};

// "MM-DD\tHH:MM:SS.mmm\tTTTT\tfunction\t(line):" into out; returns the bytes written,
// or 0 when it does not fit.
size_t formatLogHeader(char* out, size_t capacity, const LogClock& clock, unsigned long threadId,
                       const char* function, int line);

// One log line over a fixed buffer: the header at construction, text after it, and on
// destruction "\r\n" and the hand-over of the whole line. A line that overflows is dropped.
class LogStream {
public:
    LogStream(const char* function, int line);
    ~LogStream();
    LogStream(const LogStream&) = delete;
    LogStream& operator=(const LogStream&) = delete;

    LogStream& write(const char* bytes, size_t count);
    LogStream& operator<<(const std::string& utf8) { return write(utf8.data(), utf8.size()); }
    bool failed() const { return m_failed; }
    void fail() { m_failed = true; }
    // The line as it stands (without the line end until destruction).
    std::string str() const { return std::string(m_buffer, m_length); }

    // Where finished lines go; the default hands them to the process-wide log file writer.
    using Target = void (*)(const char* bytes, size_t count);
    static void setTarget(Target target);

private:
    char m_buffer[kLogLineBytes];
    size_t m_length = 0;
    bool m_failed = false;
};

}  // namespace common
