// Helpers of the tests that drive the stand-in emulator programs: paths, journal, child processes.
#include "support/standin_support.h"

#include "support/test_support.h"
#include "tools/standins/standin_contract.h"
#include "utility/process.h"

namespace qxtest {

std::wstring standinProgram(const std::wstring& fileName) {
    return hostPath(QX_STANDIN_DIR) + L"\\" + fileName;
}

std::wstring signingFile(const std::wstring& fileName) { return hostPath(QX_SIGNING_DIR) + L"\\" + fileName; }
std::wstring makerPrograms() { return hostPath(QX_SIGNING_DIR) + L"\\maker"; }

// A null value removes the variable for the scope. Child processes started meanwhile inherit the
// change.
ScopedEnvironment::ScopedEnvironment(const wchar_t* name, const wchar_t* value) : m_name(name) {
    // The first call returns the size with the terminator and the second the length without it:
    // "300" gives 4, then 3. Zero here means the variable does not exist, which m_had keeps apart
    // from one that is set but empty.
    DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (size > 0) {
        m_old.resize(size);
        DWORD length = ::GetEnvironmentVariableW(name, &m_old[0], size);
        m_old.resize(length);
        m_had = true;
    }
    ::SetEnvironmentVariableW(name, value);
}

ScopedEnvironment::~ScopedEnvironment() {
    ::SetEnvironmentVariableW(m_name.c_str(), m_had ? m_old.c_str() : nullptr);
}

ChildProcess::ChildProcess(const std::wstring& commandLine, HANDLE token) {
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    std::wstring mutableLine = commandLine;
    const BOOL created =
        token ? ::CreateProcessAsUserW(token, nullptr, &mutableLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                       &si, &pi)
              : ::CreateProcessW(nullptr, &mutableLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    if (created) {
        ::CloseHandle(pi.hThread);
        m_process.reset(pi.hProcess);
        m_pid = pi.dwProcessId;
    } else {
        m_startError = ::GetLastError();
    }
}

ChildProcess::~ChildProcess() {
    if (running()) {
        ::TerminateProcess(m_process.get(), 1);
        ::WaitForSingleObject(m_process.get(), 5000);
    }
}

// Keeps this thread's messages flowing while it waits, so a child that sends messages to a window
// here is not blocked. Returns false when the child never started or outlives the timeout.
bool ChildProcess::waitPumping(DWORD timeoutMs) {
    if (!started()) return false;
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    HANDLE process = m_process.get();
    for (;;) {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
        // The time is taken once per round, so after the check below deadline - now is above zero
        // and cannot wrap to a huge wait.
        const ULONGLONG now = ::GetTickCount64();
        if (!running()) break;
        if (now >= deadline) return false;
        ::MsgWaitForMultipleObjects(1, &process, FALSE, static_cast<DWORD>(deadline - now), QS_ALLINPUT);
    }
    // What the child posted before it ended is already queued here.
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
    return true;
}

bool ChildProcess::running() const {
    // A zero wait that times out means the process is not signalled, so it is still alive.
    return started() && ::WaitForSingleObject(m_process.get(), 0) == WAIT_TIMEOUT;
}

DWORD ChildProcess::exitCode() const {
    // STILL_ACTIVE is also the answer for a child that never started, so this value alone does not
    // prove that one is running.
    DWORD code = STILL_ACTIVE;
    if (started()) ::GetExitCodeProcess(m_process.get(), &code);
    return code;
}

// Joins the lines into one JSON array: "{a}", an empty line and "{b}" become "[{a},{b}]". A last
// line without a newline is included.
Journal::Journal(const std::wstring& path) : m_raw(readFile(path)) {
    std::string array = "[";
    size_t start = 0;
    while (start < m_raw.size()) {
        size_t end = m_raw.find('\n', start);
        if (end == std::string::npos) end = m_raw.size();
        if (end > start) array += (array.size() > 1 ? "," : "") + m_raw.substr(start, end - start);
        start = end + 1;
    }
    array += "]";
    m_records.Parse(array.c_str());
    // One unreadable line, such as a record still being written, fails the whole parse and all()
    // then returns nothing. Callers that poll read the file again with a new Journal.
    m_parsed = !m_records.HasParseError() && m_records.IsArray();
}

// A pid of 0 matches every process. The pointers lead into m_records and must not outlive this
// Journal.
std::vector<const rapidjson::Value*> Journal::all(const char* event, DWORD pid) const {
    std::vector<const rapidjson::Value*> found;
    if (!m_parsed) return found;
    for (const rapidjson::Value& record : m_records.GetArray()) {
        if (textOf(record, "event") != event) continue;
        // A record without a pid yields -999, which no DWORD converted to long long can equal.
        if (pid != 0 && numberOf(record, "pid") != static_cast<long long>(pid)) continue;
        found.push_back(&record);
    }
    return found;
}

const rapidjson::Value* Journal::first(const char* event, DWORD pid) const {
    std::vector<const rapidjson::Value*> found = all(event, pid);
    return found.empty() ? nullptr : found.front();
}

// An absent member, one that is not a string and an empty string all give "", so callers cannot
// tell them apart.
std::string textOf(const rapidjson::Value& record, const char* key) {
    if (!record.IsObject()) return {};
    auto member = record.FindMember(key);
    return member != record.MemberEnd() && member->value.IsString() ? member->value.GetString() : "";
}

// -999 stands for a missing member and for a value that does not fit a 64-bit integer, fractions
// included.
long long numberOf(const rapidjson::Value& record, const char* key) {
    if (!record.IsObject()) return -999;
    auto member = record.FindMember(key);
    return member != record.MemberEnd() && member->value.IsInt64() ? member->value.GetInt64() : -999;
}

bool flagOf(const rapidjson::Value& record, const char* key) {
    if (!record.IsObject()) return false;
    auto member = record.FindMember(key);
    return member != record.MemberEnd() && member->value.IsBool() && member->value.GetBool();
}

std::vector<std::string> textsOf(const rapidjson::Value& record, const char* key) {
    std::vector<std::string> texts;
    if (!record.IsObject()) return texts;
    auto member = record.FindMember(key);
    if (member == record.MemberEnd() || !member->value.IsArray()) return texts;
    for (const rapidjson::Value& item : member->value.GetArray()) {
        // Items that are not strings stay as "", so positions in the result match those in the
        // JSON array.
        texts.push_back(item.IsString() ? item.GetString() : "");
    }
    return texts;
}

std::string utf8(const std::wstring& text) {
    // WideCharToMultiByte treats a length of 0 as an error, so empty text is answered here.
    if (text.empty()) return {};
    int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                     nullptr);
    // The length was passed explicitly, so size counts no terminator and is exactly the string's
    // length.
    std::string out(size > 0 ? size : 0, '\0');
    if (size > 0) {
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size, nullptr,
                              nullptr);
    }
    return out;
}

// The program counts as resident once its quit event can be opened. The loop tests at its end, so
// a zero timeout still makes one attempt.
bool waitUntilResident(DWORD pid, DWORD timeoutMs) {
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    do {
        utility::UniqueHandle event(::OpenEventW(SYNCHRONIZE, FALSE, standin::quitEventName(pid).c_str()));
        if (event) return true;
        ::Sleep(20);
    } while (::GetTickCount64() < deadline);
    return false;
}

bool tellResidentToExit(DWORD pid, DWORD timeoutMs) {
    utility::UniqueHandle process(::OpenProcess(SYNCHRONIZE, FALSE, pid));
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    for (;;) {
        utility::UniqueHandle event(::OpenEventW(EVENT_MODIFY_STATE, FALSE, standin::quitEventName(pid).c_str()));
        if (event) {
            if (!::SetEvent(event.get())) return false;
            // Gone before the caller goes on: the next test's check for a running emulator must not see it.
            const ULONGLONG now = ::GetTickCount64();
            return process && ::WaitForSingleObject(process.get(), static_cast<DWORD>(deadline > now ? deadline - now : 0) +
                                                                       1000) == WAIT_OBJECT_0;
        }
        if (!process || ::WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0) return false;
        if (::GetTickCount64() >= deadline) return false;
        ::Sleep(20);
    }
}

size_t endEmulatorsLeftRunning() {
    size_t ended = 0;
    // The map yields one pid for the name, so each pass ends at most one emulator and the list is
    // taken anew. The limit of eight keeps a process that cannot be opened or ended from looping
    // forever.
    for (int tries = 0; tries < 8; ++tries) {
        utility::process::ProcessMap running;
        utility::process::listProcesses(running);
        const auto emulator = running.find(L"ruvarevo.exe");
        if (emulator == running.end()) break;
        const DWORD pid = emulator->second;
        // Opened before the request to leave, so the exit can be waited for, or forced, through
        // the same handle.
        utility::UniqueHandle process(::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid));
        if (!process) continue;
        if (!tellResidentToExit(pid, 10000)) ::TerminateProcess(process.get(), 1);
        if (::WaitForSingleObject(process.get(), 10000) == WAIT_OBJECT_0) ++ended;
    }
    return ended;
}

SavedVariantKey::SavedVariantKey(const wchar_t* path) : m_path(path) {
    HKEY key = nullptr;
    // Remembers whether the key existed, because the destructor removes a key that the test
    // created but only restores the values in one that was there.
    m_existed = ::RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS;
    if (m_existed) ::RegCloseKey(key);
    for (Value& value : m_values) value.had = read(value.name, value.text);
}

SavedVariantKey::~SavedVariantKey() {
    if (!m_existed) {
        ::RegDeleteKeyW(HKEY_CURRENT_USER, m_path.c_str());
        return;
    }
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, m_path.c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    // Values that were present are written back and the others deleted. The size is in bytes with
    // the terminator, so "abc" takes 8.
    for (const Value& value : m_values) {
        if (value.had) {
            ::RegSetValueExW(key, value.name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.text.c_str()),
                             static_cast<DWORD>((value.text.size() + 1) * sizeof(wchar_t)));
        } else {
            ::RegDeleteValueW(key, value.name);
        }
    }
    ::RegCloseKey(key);
}

bool SavedVariantKey::read(const wchar_t* name, std::wstring& text) const {
    wchar_t buffer[1024] = {};
    // RegGetValueW takes and returns this size in bytes, and it makes sure that the string ends
    // with a terminator, so the buffer can be assigned directly.
    DWORD size = sizeof(buffer);
    if (::RegGetValueW(HKEY_CURRENT_USER, m_path.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) !=
        ERROR_SUCCESS) {
        return false;
    }
    text = buffer;
    return true;
}

}  // namespace qxtest
