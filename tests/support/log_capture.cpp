// Collects the log lines written while it lives, as "function|text", for tests of failure logging.
#include "support/log_capture.h"

#include <mutex>

#include "utility/log.h"
#include "utility/ustring.h"

namespace qxtest {

namespace {

// Gathers log lines in one list for the whole process, because the sink is a plain function with
// no object to write to. The constructor empties the list before it installs collect, and the
// mutex lets other threads log while a test reads.
std::mutex g_lock;
std::vector<std::wstring> g_lines;

void collect(const char* function, int, const wchar_t* text) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_lines.push_back(utility::fromUtf8(function) + L"|" + text);
}

}  // namespace

LogCapture::LogCapture() {
    clear();
    setLogSink(&collect);
}

LogCapture::~LogCapture() { setLogSink(nullptr); }

std::vector<std::wstring> LogCapture::lines() const {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_lines;
}

bool LogCapture::has(const std::wstring& text) const {
    // lines() returns a copy, so the search itself runs without the lock.
    for (const auto& line : lines()) {
        if (line.find(text) != std::wstring::npos) return true;
    }
    return false;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> hold(g_lock);
    g_lines.clear();
}

}  // namespace qxtest
