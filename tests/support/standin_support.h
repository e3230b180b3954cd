// Helpers of the tests that drive the stand-in emulator programs: paths, journal, child processes.
#pragma once

#include <windows.h>

#include <rapidjson/document.h>

#include <string>
#include <vector>

#include "utility/handle.h"

namespace qxtest {

// A built stand-in program, and a file made by the test signing, as Windows paths.
std::wstring standinProgram(const std::wstring& fileName);
std::wstring signingFile(const std::wstring& fileName);
// The folder of the emulator's programs signed by the maker, which the installer stand-in installs.
std::wstring makerPrograms();

// Sets (or, with nullptr, removes) an environment variable of this process, which the children
// it starts inherit, and puts the old state back at the end of the scope.
class ScopedEnvironment {
public:
    ScopedEnvironment(const wchar_t* name, const wchar_t* value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::wstring m_name, m_old;
    bool m_had = false;
};

// A started program that does not outlive the test: still running at the end, it is terminated.
class ChildProcess {
public:
    // With a token, the program runs as that token's user and elevation.
    explicit ChildProcess(const std::wstring& commandLine, HANDLE token = nullptr);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return m_process.valid(); }
    // The system's error when the program did not start; 0 when it did.
    DWORD startError() const { return m_startError; }
    DWORD pid() const { return m_pid; }
    // Waits for the end while dispatching this thread's window messages; false on time-out.
    bool waitPumping(DWORD timeoutMs);
    bool running() const;
    // The exit code once ended; STILL_ACTIVE before.
    DWORD exitCode() const;

private:
    utility::UniqueHandle m_process;
    DWORD m_pid = 0;
    DWORD m_startError = 0;
};

// The journal's records in the order written.
class Journal {
public:
    explicit Journal(const std::wstring& path);
    bool parsed() const { return m_parsed; }
    const std::string& raw() const { return m_raw; }
    // Records of one event, of one process when pid is not 0.
    std::vector<const rapidjson::Value*> all(const char* event, DWORD pid = 0) const;
    // The first of them, or nullptr.
    const rapidjson::Value* first(const char* event, DWORD pid = 0) const;

private:
    std::string m_raw;
    rapidjson::Document m_records;
    bool m_parsed = false;
};

// A member as text (UTF-8), number or flag; "", -999 or false when missing or of another type.
std::string textOf(const rapidjson::Value& record, const char* key);
long long numberOf(const rapidjson::Value& record, const char* key);
bool flagOf(const rapidjson::Value& record, const char* key);
std::vector<std::string> textsOf(const rapidjson::Value& record, const char* key);
std::string utf8(const std::wstring& text);

// Puts the variant key's two values (and the key itself when it was new) back as they were, since the
// installer stand-in writes the real key of the variant.
class SavedVariantKey {
public:
    explicit SavedVariantKey(const wchar_t* path);
    ~SavedVariantKey();
    SavedVariantKey(const SavedVariantKey&) = delete;
    SavedVariantKey& operator=(const SavedVariantKey&) = delete;

    bool read(const wchar_t* name, std::wstring& text) const;

private:
    struct Value {
        const wchar_t* name;
        bool had;
        std::wstring text;
    };
    std::wstring m_path;
    bool m_existed = false;
    Value m_values[2] = {{L"InstallDir", false, {}}, {L"Version", false, {}}};
};

// A resident stand-in (emulator, multi-instance manager, crash reporter) can be told to exit
// once its quit event exists; by then its start record is in the journal.
bool waitUntilResident(DWORD pid, DWORD timeoutMs = 10000);
// Its start record comes just before its quit event: a resident whose record was just read is given up to
// timeoutMs to make the event, and a second more to end. True once it has ended after being told; false
// at once when the process had already ended.
bool tellResidentToExit(DWORD pid, DWORD timeoutMs = 5000);
// Emulator stand-ins still running on this machine (left by an earlier test or a killed run), ended by
// their pids: the product would rightly ask about a running emulator. Returns how many ended.
size_t endEmulatorsLeftRunning();

}  // namespace qxtest
