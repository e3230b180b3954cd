// The stand-in emulator programs: what they record, how they are told to exit, what wjconsole checks.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <string>
#include <vector>

#include "support/standin_support.h"
#include "support/test_support.h"
#include "tools/standins/standin_contract.h"

namespace {

using qxtest::ChildProcess;
using qxtest::Journal;

std::wstring quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

std::string ownUserName() {
    wchar_t name[256] = {};
    DWORD size = 256;
    return ::GetUserNameW(name, &size) ? qxtest::utf8(name) : "";
}

// Gives 1 for an elevated token, 0 for one that is not and -1 when the query fails, so that 1 - x
// is the other elevation once -1 is ruled out.
long long elevationOf(HANDLE token) {
    TOKEN_ELEVATION elevation = {};
    DWORD size = 0;
    if (!::GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size)) return -1;
    return elevation.TokenIsElevated ? 1 : 0;
}

// The image name a process snapshot shows for the process: what a running-emulator check matches.
std::wstring imageNameOf(DWORD pid) {
    utility::UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry = {};
    // Process32FirstW fails unless the structure's size is filled in first.
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
        // szExeFile is the bare file name without its folder, so it can be compared with the
        // program name of a case.
        if (entry.th32ProcessID == pid) return entry.szExeFile;
    }
    return {};
}

struct ResidentSearch {
    DWORD pid;
    HWND found;
};

// A named callback, since only it carries the system's calling convention on 32-bit Windows.
BOOL CALLBACK findResidentWindow(HWND window, LPARAM param) {
    auto* s = reinterpret_cast<ResidentSearch*>(param);
    DWORD owner = 0;
    wchar_t className[64] = {};
    ::GetWindowThreadProcessId(window, &owner);
    ::GetClassNameW(window, className, 64);
    // TRUE goes on to the next window. Both tests are needed: a process may own other windows, and
    // other processes may have a window of this class.
    if (owner != s->pid || wcscmp(className, standin::kResidentWindowClass) != 0) return TRUE;
    s->found = window;
    return FALSE;
}

// Closes the program's hidden window, found by its owning process as a desktop user's tool would.
bool closeWindowOf(DWORD pid) {
    ResidentSearch search = {pid, nullptr};
    ::EnumWindows(findResidentWindow, reinterpret_cast<LPARAM>(&search));
    // EnumWindows also returns FALSE when the callback stops it at a hit, so success is judged by
    // the window found. PostMessageW does not wait for the window to act; the caller waits for the
    // process to end.
    return search.found && ::PostMessageW(search.found, WM_CLOSE, 0, 0);
}

TEST(EmulatorStandins, ResidentProgramsStayUpUntilToldAndRecordStartAndExit) {
    struct Case {
        const wchar_t* program;
        bool byWindow;  // WM_CLOSE to its window, else its quit event
    };
    const Case cases[] = {
        {L"ruvarevo.exe", false}, {L"ruvarevo.exe", true}, {L"wjmultiplayer.exe", true},
        {L"wjmultiplayerex.exe", false}, {L"bugreport.exe", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qxtest::utf8(c.program) + (c.byWindow ? " closed" : " by event"));
        qxtest::TempDir dir;
        qxtest::ScopedEnvironment journal(standin::kJournalVariable, dir.file(L"journal.jsonl").c_str());
        ChildProcess program(quoted(qxtest::standinProgram(c.program)) + L" -from test");
        ASSERT_TRUE(program.started());
        // Telling a program to exit before it is up could miss its window or its quit event.
        ASSERT_TRUE(qxtest::waitUntilResident(program.pid()));
        EXPECT_EQ(imageNameOf(program.pid()), c.program);
        // Here a wait that runs out is the wanted result: false after 300 ms means that the
        // process still runs.
        EXPECT_FALSE(program.waitPumping(300)) << "it must stay up until told";

        ASSERT_TRUE(c.byWindow ? closeWindowOf(program.pid()) : qxtest::tellResidentToExit(program.pid()));
        ASSERT_TRUE(program.waitPumping(10000));
        EXPECT_EQ(program.exitCode(), 0u);

        Journal records(dir.file(L"journal.jsonl"));
        ASSERT_TRUE(records.parsed()) << records.raw();
        const rapidjson::Value* start = records.first("start", program.pid());
        const rapidjson::Value* exit = records.first("exit", program.pid());
        // Both pointers are checked before they are dereferenced below; the raw journal text shows
        // what was recorded instead.
        ASSERT_TRUE(start && exit) << records.raw();
        EXPECT_EQ(qxtest::textOf(*start, "program"), qxtest::utf8(c.program));
        EXPECT_EQ(qxtest::textsOf(*start, "args"), (std::vector<std::string>{"-from", "test"}));
        EXPECT_TRUE(qxtest::flagOf(*start, "window"));
        EXPECT_EQ(qxtest::textOf(*exit, "reason"), c.byWindow ? "close" : "event");
    }
}

TEST(EmulatorStandins, RuvarevoRecordsItsLaunchTextUserAndElevation) {
    qxtest::TempDir dir;
    qxtest::ScopedEnvironment journal(standin::kJournalVariable, dir.file(L"journal.jsonl").c_str());
    HANDLE raw = nullptr;
    ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw));
    utility::UniqueHandle ownToken(raw);
    const long long ownElevation = elevationOf(ownToken.get());
    // With -1 the expected "other" elevation would work out as 1 - (-1) = 2, which no token has.
    ASSERT_NE(ownElevation, -1);

    // The same program once with this process's token and once with its linked token, which has
    // the other elevation: the record must follow the token, not a fixed answer.
    TOKEN_LINKED_TOKEN linked = {};
    DWORD size = 0;
    ASSERT_TRUE(::GetTokenInformation(ownToken.get(), TokenLinkedToken, &linked, sizeof(linked), &size));
    utility::UniqueHandle linkedToken(linked.LinkedToken);
    ASSERT_EQ(elevationOf(linkedToken.get()), 1 - ownElevation);

    const std::wstring commandLine =
        quoted(qxtest::standinProgram(L"ruvarevo.exe")) + L" \"package=com.example.racing|name=Racing Game\"";
    ChildProcess plain(commandLine);
    // Runs beside the first one with the same command line and journal, so the token is the one
    // difference between the two records.
    ChildProcess asLinkedToken(commandLine, linkedToken.get());
    ASSERT_TRUE(plain.started());
    ASSERT_TRUE(asLinkedToken.started()) << ::GetLastError();
    ASSERT_TRUE(qxtest::waitUntilResident(plain.pid()));
    ASSERT_TRUE(qxtest::waitUntilResident(asLinkedToken.pid()));
    // Read while both programs still run: the start records are expected once they are resident,
    // and the exit records are not looked at here.
    Journal records(dir.file(L"journal.jsonl"));
    for (ChildProcess* program : {&plain, &asLinkedToken}) {
        EXPECT_TRUE(qxtest::tellResidentToExit(program->pid()));
        EXPECT_TRUE(program->waitPumping(10000));
    }

    ASSERT_TRUE(records.parsed()) << records.raw();
    const rapidjson::Value* asThis = records.first("start", plain.pid());
    const rapidjson::Value* asLinked = records.first("start", asLinkedToken.pid());
    ASSERT_TRUE(asThis && asLinked) << records.raw();
    EXPECT_EQ(qxtest::textsOf(*asThis, "args"),
              (std::vector<std::string>{"package=com.example.racing|name=Racing Game"}));
    // The raw command line still has the quotes that the parsed argument has lost; the text with
    // its blank must arrive as one argument.
    EXPECT_NE(qxtest::textOf(*asThis, "cmdline").find("\"package=com.example.racing|name=Racing Game\""),
              std::string::npos);
    EXPECT_EQ(qxtest::textOf(*asThis, "user"), ownUserName());
    EXPECT_FALSE(ownUserName().empty());
    EXPECT_EQ(qxtest::numberOf(*asThis, "elevated"), ownElevation);
    EXPECT_EQ(qxtest::numberOf(*asLinked, "elevated"), 1 - ownElevation);
    EXPECT_EQ(qxtest::textOf(*asLinked, "user"), ownUserName());
}

TEST(EmulatorStandins, WjconsoleRecordsItsCommandsAndChecksThePackageFile) {
    qxtest::TempDir dir;
    qxtest::ScopedEnvironment journal(standin::kJournalVariable, dir.file(L"journal.jsonl").c_str());
    const std::wstring apk = dir.file(L"Racing Game.apk");
    ASSERT_TRUE(qxtest::writeFile(apk, "PK\x03\x04"));
    struct Case {
        std::wstring args;
        DWORD exitCode;
        const char* event;
        const char* key;  // the member that carries the command's value
        std::string value;
        bool exists;
    };
    // The rows cover exit code 0 for a command carried out, 3 for a package file that is not
    // there, and 2 for a missing value or a command the tool does not know. The last is journaled
    // as "unknown" with the command's name as its value.
    const Case cases[] = {
        {L"modify --index 0 --resolution 1280*720", 0, "modify", "resolution", "1280*720", false},
        {L"installapk --index 0 --filename \"" + apk + L"\" --wait --hide", 0, "installapk", "filename",
         qxtest::utf8(apk), true},
        {L"installapk --index 0 --filename \"" + dir.file(L"missing.apk") + L"\" --wait --hide", 3, "installapk",
         "filename", qxtest::utf8(dir.file(L"missing.apk")), false},
        {L"modify --index 0", 2, "modify", "resolution", "", false},
        {L"launch --index 0", 2, "unknown", "command", "launch", false},
    };
    for (const Case& c : cases) {
        // The journal is deleted for each row, so it holds the records of this row's run alone.
        SCOPED_TRACE(qxtest::utf8(c.args));
        ::DeleteFileW(dir.file(L"journal.jsonl").c_str());
        ChildProcess console(quoted(qxtest::standinProgram(L"wjconsole.exe")) + L" " + c.args);
        ASSERT_TRUE(console.started());
        ASSERT_TRUE(console.waitPumping(10000));
        EXPECT_EQ(console.exitCode(), c.exitCode);
        Journal records(dir.file(L"journal.jsonl"));
        ASSERT_TRUE(records.parsed()) << records.raw();
        const rapidjson::Value* record = records.first(c.event, console.pid());
        ASSERT_NE(record, nullptr) << records.raw();
        EXPECT_EQ(qxtest::textOf(*record, c.key), c.value);
        EXPECT_EQ(qxtest::numberOf(*record, "exit"), static_cast<long long>(c.exitCode));
        // These members are checked for installapk only; its rows pass index 0, --wait and --hide,
        // and differ in whether the file exists.
        if (std::string(c.event) == "installapk") {
            EXPECT_EQ(qxtest::flagOf(*record, "exists"), c.exists);
            EXPECT_EQ(qxtest::textOf(*record, "index"), "0");
            EXPECT_TRUE(qxtest::flagOf(*record, "wait") && qxtest::flagOf(*record, "hide"));
        }
    }
}

}  // namespace
