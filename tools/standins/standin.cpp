// Shared parts of the stand-in programs: command-line words, environment, journal, staying up.
#include "tools/standins/standin.h"

#include <cstdio>

#include "tools/standins/standin_contract.h"
#include "utility/handle.h"

namespace standin {

// A quote only toggles a state, so it may open in the middle of a word: a "" "b c"d gives three
// words, namely a, an empty one and b cd. A quote left open makes the rest of the line one word,
// and a null command line gives no words.
std::vector<std::wstring> splitWords(const wchar_t* commandLine) {
    std::vector<std::wstring> words;
    std::wstring word;
    bool inWord = false, quoted = false;
    for (const wchar_t* p = commandLine ? commandLine : L""; *p; ++p) {
        if (*p == L'"') {
            quoted = !quoted;
            // Set for the quote itself, so that "" still counts as a word although no character
            // follows.
            inWord = true;
        } else if ((*p == L' ' || *p == L'\t') && !quoted) {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += *p;
            inWord = true;
        }
    }
    // The last word has no blank after it to push it.
    if (inWord) words.push_back(word);
    return words;
}

std::vector<std::wstring> programArguments() {
    // The raw command line is split here instead of using the C runtime's arguments, which follow
    // other quoting rules. A quoted program path with blanks is still one word, so dropping the
    // first word is enough.
    std::vector<std::wstring> words = splitWords(::GetCommandLineW());
    if (!words.empty()) words.erase(words.begin());
    return words;
}

// An unset variable and one set to nothing both give an empty string.
std::wstring environment(const wchar_t* name) {
    DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    DWORD length = ::GetEnvironmentVariableW(name, &value[0], size);
    // The first call counts the terminating null and the second does not: for "abc" size is 4 and
    // length 3. A value that grew between the calls reports a length of at least size and gives an
    // empty string, not a cut one.
    value.resize(length < size ? length : 0);
    return value;
}

long long environmentNumber(const wchar_t* name, long long fallback) {
    std::wstring value = environment(name);
    if (value.empty()) return fallback;
    wchar_t* end = nullptr;
    long long number = wcstoll(value.c_str(), &end, 10);
    // The whole text must be used up: "250" gives 250, while "250ms" stops at the m and gives the
    // fallback.
    return end && *end == L'\0' ? number : fallback;
}

std::wstring ownPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = ::GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        // A path that does not fit returns the full buffer size, so only a smaller length proves
        // it complete. Otherwise the buffer doubles, from 260 to 520 and so on.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::wstring ownFileName() {
    std::wstring path = ownPath();
    // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole
    // path.
    return path.substr(path.find_last_of(L"\\/") + 1);
}

std::wstring ownFolder() {
    std::wstring path = ownPath();
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::string toUtf8(const std::wstring& text) {
    if (text.empty()) return {};
    // The length is passed explicitly, so the result counts no terminating null. This first call
    // only measures; if it fails, the result is empty.
    int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                     nullptr, nullptr);
    std::string out(size > 0 ? size : 0, '\0');
    if (size > 0) {
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size, nullptr,
                              nullptr);
    }
    return out;
}

namespace {

std::string jsonString(const std::string& utf8) {
    std::string out = "\"";
    // Unsigned, because UTF-8 bytes from 0x80 up would be negative as signed char and fall into
    // the control-character branch below.
    for (unsigned char c : utf8) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

}  // namespace

Record::Record(const char* event) {
    // The object stays open, without its closing brace, so that fields can be chained on; write()
    // closes it.
    m_json = "{\"program\":" + jsonString(toUtf8(ownFileName())) +
             ",\"pid\":" + std::to_string(::GetCurrentProcessId()) + ",\"event\":" + jsonString(event);
}

// The leading comma is always right because the constructor has already put fields in.
void Record::key(const char* name) { m_json += "," + jsonString(name) + ":"; }

Record& Record::text(const char* name, const std::wstring& value) {
    key(name);
    m_json += jsonString(toUtf8(value));
    return *this;
}

Record& Record::number(const char* name, long long value) {
    key(name);
    m_json += std::to_string(value);
    return *this;
}

Record& Record::flag(const char* name, bool value) {
    key(name);
    m_json += value ? "true" : "false";
    return *this;
}

Record& Record::null(const char* name) {
    key(name);
    m_json += "null";
    return *this;
}

Record& Record::texts(const char* name, const std::vector<std::wstring>& values) {
    key(name);
    m_json += "[";
    for (size_t i = 0; i < values.size(); ++i) m_json += (i ? "," : "") + jsonString(toUtf8(values[i]));
    m_json += "]";
    return *this;
}

void Record::write() const {
    std::wstring path = environment(kJournalVariable);
    if (path.empty()) return;
    // Several stand-ins may write at once: appending with one write per record keeps lines whole.
    utility::UniqueHandle file(::CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return;
    // The brace goes into a copy, so the record itself stays open and unchanged after writing.
    std::string line = m_json + "}\n";
    DWORD written = 0;
    ::WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

namespace {

// WM_CLOSE leads to WM_DESTROY, which posts WM_QUIT; the loop in stayUntilTold takes that as the
// reason "close".
LRESULT CALLBACK residentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) {
        ::DestroyWindow(window);
        return 0;
    }
    if (message == WM_DESTROY) {
        ::PostQuitMessage(0);
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

class ResidentWindow {
public:
    ResidentWindow() {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = residentProc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = kResidentWindowClass;
        ::RegisterClassW(&wc);
        // A hidden top-level window, so that it can be found and closed like any program's.
        m_window = ::CreateWindowExW(0, kResidentWindowClass, ownFileName().c_str(), WS_POPUP, 0, 0, 0, 0, nullptr,
                                     nullptr, wc.hInstance, nullptr);
    }
    ~ResidentWindow() {
        // After WM_CLOSE the window is already destroyed; after the quit event it still exists and
        // is removed here.
        if (m_window && ::IsWindow(m_window)) ::DestroyWindow(m_window);
    }
    ResidentWindow(const ResidentWindow&) = delete;
    ResidentWindow& operator=(const ResidentWindow&) = delete;
    bool valid() const { return m_window != nullptr; }

private:
    HWND m_window = nullptr;
};

std::wstring stayUntilTold(Record& start) {
    ResidentWindow window;
    start.flag("window", window.valid()).write();
    // Created last: a driver that can open the event knows the journal already has the start.
    utility::UniqueHandle quit(
        ::CreateEventW(nullptr, TRUE, FALSE, quitEventName(::GetCurrentProcessId()).c_str()));
    HANDLE waitFor = quit.get();
    for (;;) {
        DWORD woke = ::MsgWaitForMultipleObjects(waitFor ? 1 : 0, waitFor ? &waitFor : nullptr, FALSE, INFINITE,
                                                 QS_ALLINPUT);
        // With one handle, WAIT_OBJECT_0 is the event and WAIT_OBJECT_0 + 1 means messages. With
        // no handle, messages themselves give WAIT_OBJECT_0, hence the test of waitFor.
        if (waitFor && woke == WAIT_OBJECT_0) return L"event";
        MSG msg;
        // The queue is emptied before waiting again, since the wait does not wake for messages
        // that an earlier call has already reported.
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) return L"close";
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
}

}  // namespace

int runResident(Record& start) {
    // The window and the event are released when this returns, so both are gone before the "exit"
    // record is written.
    std::wstring reason = stayUntilTold(start);
    Record("exit").text("reason", reason).write();
    return 0;
}

}  // namespace standin
