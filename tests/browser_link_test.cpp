// A dialog's web link opens as the desktop user, not as this elevated process: the user who opens it, seen by the program started.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/standin_support.h"
#include "support/test_support.h"
#include "tools/standins/standin_contract.h"
#include "ui/BrowserLink.h"
#include "utility/DesktopUser.h"
#include "utility/usystem.h"

namespace {

using qxtest::ChildProcess;
using qxtest::Journal;

long long elevationOf(HANDLE token) {
    TOKEN_ELEVATION elevation = {};
    DWORD size = 0;
    if (!::GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size)) return -1;
    return elevation.TokenIsElevated ? 1 : 0;
}

std::string ownUserName() {
    wchar_t name[256] = {};
    DWORD size = 256;
    return ::GetUserNameW(name, &size) ? qxtest::utf8(name) : "";
}

// Wine's CreateProcessWithTokenW starts the program with the caller's token whatever it is given; its
// CreateProcessAsUserW takes the token as Windows does.
BOOL startAsTokenUser(HANDLE token, wchar_t* commandLine, STARTUPINFOW* startup, PROCESS_INFORMATION* info) {
    return ::CreateProcessAsUserW(token, nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, startup,
                                  info);
}

// The start records of the opener stand-in in the journal, once there are count of them.
std::vector<const rapidjson::Value*> openerStarts(Journal& records, const std::wstring& path, size_t count) {
    std::vector<const rapidjson::Value*> starts;
    qxtest::pumpUntil(
        [&] {
            records = Journal(path);
            starts.clear();
            for (const auto* start : records.all("start")) {
                if (qxtest::textOf(*start, "program") == "ruvarevo.exe") starts.push_back(start);
            }
            return starts.size() >= count;
        },
        10000);
    return starts;
}

// Wine runs every program with one user and one elevation, so the desktop shell here is a resident stand-in
// started with this process's linked token, whose elevation is the other one: the opened program shows by
// its elevation whose token it got. The URL opener is the stand-in emulator, which records its command
// line, user and elevation. The links' seam is left open, so the address takes the product's own way; only
// the start with the token is Wine's CreateProcessAsUserW, since its CreateProcessWithTokenW drops the token.
TEST(BrowserLink, TheAddressOpensWithTheDesktopShellsTokenNotThisProcesss) {
    qxtest::TempDir dir;
    const std::wstring journalPath = dir.file(L"journal.jsonl");
    qxtest::ScopedEnvironment journal(standin::kJournalVariable, journalPath.c_str());
    HANDLE raw = nullptr;
    ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw));
    utility::UniqueHandle ownToken(raw);
    TOKEN_LINKED_TOKEN linked = {};
    DWORD size = 0;
    ASSERT_TRUE(::GetTokenInformation(ownToken.get(), TokenLinkedToken, &linked, sizeof(linked), &size));
    utility::UniqueHandle linkedToken(linked.LinkedToken);
    const long long ownElevation = elevationOf(ownToken.get());
    const long long shellElevation = elevationOf(linkedToken.get());
    ASSERT_NE(ownElevation, shellElevation);

    const std::wstring shellProgram = qxtest::standinProgram(L"wjmultiplayer.exe");
    ChildProcess shell(L"\"" + shellProgram + L"\"", linkedToken.get());
    ASSERT_TRUE(shell.started());
    ASSERT_TRUE(qxtest::waitUntilResident(shell.pid()));
    utility::desktopuser::setShellPath(shellProgram);
    utility::usystem::setUrlOpener(qxtest::standinProgram(L"ruvarevo.exe"));
    utility::desktopuser::setTokenStartCall(&startAsTokenUser);
    ASSERT_EQ(ui::setOpenAddressCall(nullptr), nullptr) << "no recorder stands in the link's way";

    // A comma, which the shell's program would read as a separator of its own arguments outside quotes.
    const std::wstring address = L"http://www.qxplayer.example/qxy/installHelp.html?from=box,help&n=1";
    qxtest::LogCapture log;
    EXPECT_TRUE(ui::openInBrowser(address));
    Journal records(journalPath);
    const auto starts = openerStarts(records, journalPath, 1);
    ASSERT_EQ(starts.size(), 1u) << records.raw();
    const rapidjson::Value& opened = *starts[0];
    EXPECT_EQ(qxtest::textsOf(opened, "args"), std::vector<std::string>{qxtest::utf8(address)});
    EXPECT_EQ(qxtest::numberOf(opened, "elevated"), shellElevation) << "the shell's token, not this process's";
    EXPECT_EQ(qxtest::textOf(opened, "user"), ownUserName());
    EXPECT_TRUE(log.has(L"utility::usystem::openUrl|openUrl as the desktop user: [" + address + L"]"));
    EXPECT_FALSE(log.has(L"opened by this process"));
    EXPECT_TRUE(qxtest::tellResidentToExit(static_cast<DWORD>(qxtest::numberOf(opened, "pid"))));
    EXPECT_TRUE(qxtest::tellResidentToExit(shell.pid()));
    EXPECT_TRUE(shell.waitPumping(10000));
    utility::desktopuser::setShellPath(L"");
    utility::usystem::setUrlOpener(L"");
    utility::desktopuser::setTokenStartCall(nullptr);
}

}  // namespace
