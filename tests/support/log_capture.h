// Collects the log lines written while it lives, as "function|text", for tests of failure logging.
#pragma once

#include <string>
#include <vector>

namespace qxtest {

// Installs itself as the log sink; the previous sink is not restored: tests run without one.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::wstring> lines() const;
    // True when some line holds the text.
    bool has(const std::wstring& text) const;
    void clear();
};

}  // namespace qxtest
