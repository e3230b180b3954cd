// Shortcuts made and resolved on real files, and the shell and system helpers.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <cstdint>
#include <set>
#include <string>

#include "support/log_capture.h"
#include "support/test_support.h"
#include "utility/shortcut.h"
#include "utility/usystem.h"

namespace {

namespace usystem = utility::usystem;
using usystem::ShellLinkStatus;

// Checks the shell link parser on bytes built in memory, then shortcut resolving on files, then
// the helpers for GUID and time text, mutexes, restart, web addresses, DPI and window order.
// LinkBytes starts as a valid link; a case changes a field or two and build() lays the file out,
// with le32 writing each 32-bit number lowest byte first. Some tests reach outside the process or
// change shared state, so they clean up at their end: the desktop shortcut is deleted, the windows
// are destroyed and the restart hook is cleared.
std::string le32(uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
}

// A Shell Link file: header, optional item id list, link info whose local base path follows its
// 28-byte header unless told otherwise.
struct LinkBytes {
    uint32_t headerSize = 76;
    uint32_t flags = 0x3;  // item id list and link info
    // The size the file claims, kept apart from the number of bytes really written, so that a list
    // can promise more than it holds: 4000 claimed with 20 present.
    uint16_t idListSize = 20;
    size_t idListPresent = 20;
    // Counted from the start of the link info, not of the file. 28 points just past its seven
    // 32-bit fields, where build() puts the path.
    uint32_t baseOffset = 28;
    std::string basePath = "C:\\Emu\\ruvarevo.exe";
    bool terminated = true;

    std::string build() const {
        std::string bytes = le32(headerSize) + std::string(16, '\x01') + le32(flags);
        // Size, class id and flags take 4 + 16 + 4 = 24 bytes; zeros fill the rest of the 76-byte
        // header. The fill stays at 76 even when headerSize says otherwise, so only the claimed
        // size is wrong.
        bytes.resize(76, '\0');
        if (flags & 0x1) {
            // The 16-bit size does not count its own two bytes, so the default list takes 22 bytes
            // in the file.
            bytes += std::string{static_cast<char>(idListSize), static_cast<char>(idListSize >> 8)};
            bytes += std::string(idListPresent, '\x14');
        }
        std::string path = basePath + (terminated ? std::string(1, '\0') : std::string());
        // The total size counts the header, the path and its terminator: 28 + 19 + 1 = 48 for the
        // default path. The flag value 1 says that a local base path is present.
        bytes += le32(static_cast<uint32_t>(28 + path.size())) + le32(28) + le32(1) + le32(0) + le32(baseOffset) +
                 le32(0) + le32(0);
        return bytes + path;
    }
};

TEST(ShellLinkParser, LocalBasePathAndEveryWayToFail) {
    struct Case {
        const char* what;
        std::string bytes;
        ShellLinkStatus expected;
        std::string path;
    };
    LinkBytes noIdList;
    noIdList.flags = 0x2;
    LinkBytes badHeader;
    badHeader.headerSize = 75;
    LinkBytes noLinkInfo;
    noLinkInfo.flags = 0x1;
    LinkBytes longest;
    // 515 characters, not counting the terminator, is the longest path accepted; one more is
    // refused as too long.
    longest.basePath = std::string(515, 'p');
    LinkBytes tooLong;
    tooLong.basePath = std::string(516, 'p');
    LinkBytes tooLongUnterminated = tooLong;
    // For a long path without a terminator the length decides, so the answer is PathTooLong; a
    // short one without a terminator is Malformed.
    tooLongUnterminated.basePath = std::string(600, 'p');
    tooLongUnterminated.terminated = false;
    LinkBytes unterminated;
    unterminated.terminated = false;
    LinkBytes offsetBeyondEnd;
    offsetBeyondEnd.baseOffset = 5000;
    LinkBytes offsetZero;
    offsetZero.baseOffset = 0;
    LinkBytes idListCut;
    idListCut.idListSize = 4000;
    LinkBytes emptyPath;
    emptyPath.basePath = "";
    const std::string whole = LinkBytes().build();

    // The cut rows count bytes: 76 for the header, 22 for the id list and 10 more end inside the
    // third link info field, while 22 alone leaves half of the flags, which start at byte 20.
    const Case cases[] = {
        {"with id list", whole, ShellLinkStatus::Ok, "C:\\Emu\\ruvarevo.exe"},
        {"without id list", noIdList.build(), ShellLinkStatus::Ok, "C:\\Emu\\ruvarevo.exe"},
        {"longest path", longest.build(), ShellLinkStatus::Ok, std::string(515, 'p')},
        {"empty path", emptyPath.build(), ShellLinkStatus::Ok, ""},
        {"path of 516", tooLong.build(), ShellLinkStatus::PathTooLong, ""},
        {"long and cut", tooLongUnterminated.build(), ShellLinkStatus::PathTooLong, ""},
        {"header size", badHeader.build(), ShellLinkStatus::Malformed, ""},
        {"no link info", noLinkInfo.build(), ShellLinkStatus::Malformed, ""},
        {"unterminated", unterminated.build(), ShellLinkStatus::Malformed, ""},
        {"offset beyond end", offsetBeyondEnd.build(), ShellLinkStatus::Malformed, ""},
        {"no base path", offsetZero.build(), ShellLinkStatus::Malformed, ""},
        {"id list cut", idListCut.build(), ShellLinkStatus::Malformed, ""},
        {"cut in link info", whole.substr(0, 76 + 22 + 10), ShellLinkStatus::Malformed, ""},
        {"cut before flags", whole.substr(0, 22), ShellLinkStatus::Malformed, ""},
        {"empty", "", ShellLinkStatus::Malformed, ""},
    };
    for (const auto& c : cases) {
        // The preset text shows that an Ok result with an empty path was really written by the
        // parser. After a failure the path is not checked.
        std::string path = "untouched";
        EXPECT_EQ(usystem::parseShellLinkBasePath(c.bytes, path), c.expected) << c.what;
        if (c.expected == ShellLinkStatus::Ok) {
            EXPECT_EQ(path, c.path) << c.what;
        }
    }
}

TEST(Shortcut, ResolveStatusesOnRealFiles) {
    qxtest::TempDir dir;
    LinkBytes oversized;
    oversized.basePath = std::string(516, 'p');
    const std::string whole = LinkBytes().build();
    ASSERT_TRUE(qxtest::writeFile(dir.file(L"empty.lnk"), ""));
    ASSERT_TRUE(qxtest::writeFile(dir.file(L"short.lnk"), whole.substr(0, 10)));
    // The last five bytes are .exe and its terminator, so the path loses its end and the link info
    // claims more than the file holds.
    ASSERT_TRUE(qxtest::writeFile(dir.file(L"truncated.lnk"), whole.substr(0, whole.size() - 5)));
    ASSERT_TRUE(qxtest::writeFile(dir.file(L"oversized.lnk"), oversized.build()));
    ASSERT_TRUE(qxtest::writeFile(dir.file(L"built.LNK"), whole));
    ASSERT_TRUE(qxtest::writeFile(dir.file(L"built.txt"), whole));

    struct Case {
        std::wstring path;
        LONG expected;
    };
    // The name is judged apart from the contents: built.txt holds a valid link and still gets
    // E_FAIL, as does a bare .lnk. A missing file and a malformed one share
    // ERROR_INVALID_PARAMETER.
    const Case cases[] = {
        {dir.file(L"built.LNK"), 0},
        {L".lnk", E_FAIL},
        {L"a.lk", E_FAIL},
        {dir.file(L"built.txt"), E_FAIL},
        {dir.file(L"missing.lnk"), ERROR_INVALID_PARAMETER},
        {dir.file(L"empty.lnk"), ERROR_INVALID_PARAMETER},
        {dir.file(L"short.lnk"), ERROR_INVALID_PARAMETER},
        {dir.file(L"truncated.lnk"), ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        std::wstring target;
        EXPECT_EQ(usystem::resolveShortcutFromFile(c.path, target), c.expected) << c.path;
        if (c.expected == 0) {
            EXPECT_EQ(target, L"C:\\Emu\\ruvarevo.exe");
        }
    }

    // An oversized path returns the same code as a malformed file, so only the log line tells the
    // two apart.
    qxtest::LogCapture log;
    std::wstring target;
    EXPECT_EQ(usystem::resolveShortcutFromFile(dir.file(L"oversized.lnk"), target), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(log.has(L"utility::usystem::resolveShortcutFromFile|resolveShortcutFromFile buffer is too small"));
}

// Enters a single-threaded COM apartment for the scope of a test. CoUninitialize must balance
// successful calls only; S_FALSE, for COM already initialised in the same mode, counts as one.
class ComScope {
public:
    ComScope() : m_hr(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComScope() {
        if (SUCCEEDED(m_hr)) ::CoUninitialize();
    }

private:
    HRESULT m_hr;
};

// The desktop directory of the current user, not the one shared by all users.
std::wstring desktopFolder() {
    wchar_t folder[MAX_PATH] = {};
    ::SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, folder);
    return folder;
}

TEST(Shortcut, MadeOnTheDesktopAndResolvedBackToItsTarget) {
    ComScope com;
    qxtest::TempDir dir;
    ASSERT_TRUE(::CreateDirectoryW(dir.file(L"Emu Folder").c_str(), nullptr));
    const std::wstring target = dir.file(L"Emu Folder\\ruvarevo.exe");
    const std::wstring icon = dir.file(L"Emu Folder\\game.ico");
    ASSERT_TRUE(qxtest::writeFile(target, "MZ"));
    ASSERT_TRUE(qxtest::writeFile(icon, "icon"));
    // The process id keeps links of test processes running at the same time apart on the shared
    // desktop.
    const std::wstring name = L"qxtest game " + std::to_wstring(::GetCurrentProcessId());
    const std::wstring link = desktopFolder() + L"\\" + name + L".lnk";

    ASSERT_TRUE(helper::disk::createShortcut(name, icon, dir.file(L"Emu Folder"), target, L"package=com.a"));
    ASSERT_TRUE(qxtest::fileExists(link));
    std::wstring resolved;
    EXPECT_EQ(usystem::resolveShortcutFromFile(link, resolved), 0);
    EXPECT_EQ(resolved, target);

    const std::wstring upper = dir.file(L"COPY.LNK");
    ASSERT_TRUE(::CopyFileW(link.c_str(), upper.c_str(), FALSE));
    // Cleared so that the target left by the first resolve cannot satisfy the second check.
    resolved.clear();
    EXPECT_EQ(usystem::resolveShortcutFromFile(upper, resolved), 0);
    EXPECT_EQ(resolved, target);
    ::DeleteFileW(link.c_str());
}

TEST(Shortcut, NamesWithAFolderPartAreRefused) {
    ComScope com;
    qxtest::LogCapture log;
    // Each name would leave the folder or break the file name: both kinds of slash, a drive
    // prefix, an empty name, the parent folder and a quote.
    for (const wchar_t* name : {L"..\\..\\Start Menu\\evil", L"sub/evil", L"C:evil", L"", L"..", L"a\"b"}) {
        EXPECT_FALSE(helper::disk::createShortcut(name, L"", L"C:\\", L"C:\\windows\\notepad.exe", L"")) << name;
    }
    EXPECT_TRUE(log.has(L"helper::disk::createShortcut|create shortcut refused, not a plain file name: [sub/evil]"));
    EXPECT_TRUE(helper::disk::isPlainFileName(L"\u9752\u69d0\u6a21\u62df\u5668 v9.1"));
}

TEST(SystemHelpers, GuidText) {
    const GUID guid = {0x0A1B2C3D, 0xABCD, 0xEF01, {0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01}};
    // The third group comes out in lower case and the others in upper case, joined by underscores
    // instead of hyphens.
    EXPECT_EQ(usystem::formatGuidText(guid), "0A1B2C3D_ABCD_ef01_2345_6789ABCDEF01");
    std::set<std::string> seen;
    for (int i = 0; i < 3; ++i) {
        std::string text = usystem::createGuidText();
        // 32 hexadecimal digits and four underscores.
        EXPECT_EQ(text.size(), 36u);
        EXPECT_EQ(text.find_first_of("{}-"), std::string::npos) << text;
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 3u);
}

TEST(SystemHelpers, TimeStampText) {
    struct Case {
        SYSTEMTIME time;
        const wchar_t* expected;
    };
    // SYSTEMTIME holds the day of the week between month and day, so {2026, 4, 3, 1, ...} is 1
    // April. Neither the weekday nor the milliseconds reach the text.
    const Case cases[] = {
        {{2026, 4, 3, 1, 9, 5, 7, 123}, L"2026-04-01_09_05_07"},
        {{2025, 12, 0, 31, 23, 59, 59, 999}, L"2025-12-31_23_59_59"},
        {{987, 1, 0, 2, 0, 0, 0, 0}, L" 987-01-02_00_00_00"},  // the year is padded with a space
    };
    for (const auto& c : cases) EXPECT_EQ(usystem::formatTimeStamp(c.time), c.expected);
    EXPECT_EQ(usystem::getTimeStampText().size(), 19u);
}

TEST(SystemHelpers, NamedMutexCanRefuseASecondCreator) {
    const std::wstring name = L"qxtest_mutex_" + std::to_wstring(::GetCurrentProcessId());
    {
        // This handle keeps the name alive through the inner block. With true as the last argument
        // an existing name gives no handle; with false the same mutex is opened again. The block
        // must end before the final check, which needs the name to be free.
        utility::UniqueHandle first = usystem::createNamedMutex(name, true, true);
        ASSERT_TRUE(first.valid());
        EXPECT_FALSE(usystem::createNamedMutex(name, false, true).valid());
        EXPECT_TRUE(usystem::createNamedMutex(name, false, false).valid());
        ::ReleaseMutex(first.get());
    }
    EXPECT_TRUE(usystem::createNamedMutex(name, false, true).valid()) << "gone with its last handle";
}

struct RestartCall {
    UINT flags = 0;
    // Starts at 1 so that the expected 0 can only have come from a recorded call.
    DWORD reason = 1;
    int calls = 0;
    BOOL answer = TRUE;
} g_restart;

// Has the signature of ExitWindowsEx, notes the request and gives back the answer the test chose,
// so no restart takes place.
BOOL WINAPI recordRestart(UINT flags, DWORD reason) {
    g_restart.flags = flags;
    g_restart.reason = reason;
    ++g_restart.calls;
    return g_restart.answer;
}

TEST(SystemHelpers, RestartAsksForARebootThatForcesHungApplications) {
    EXPECT_TRUE(usystem::enableShutdownPrivilege());
    // Must be set before restartComputer is called, so that the request ends in the recorder.
    usystem::setExitWindowsCall(&recordRestart);
    EXPECT_TRUE(usystem::restartComputer());
    EXPECT_EQ(g_restart.flags, static_cast<UINT>(EWX_REBOOT | EWX_FORCEIFHUNG));
    EXPECT_EQ(g_restart.reason, 0u);
    g_restart.answer = FALSE;
    EXPECT_FALSE(usystem::restartComputer());
    // Two requests made two calls, so a refusal is passed back without a retry.
    EXPECT_EQ(g_restart.calls, 2);
    usystem::setExitWindowsCall(nullptr);
}

TEST(SystemHelpers, OnlyWebAddressesAreOpened) {
    struct Case {
        const wchar_t* address;
        bool expected;
    };
    // The scheme may be in either case but must be followed by something. A quote, a space or a
    // line break refuses even an https address, and paths and file addresses do not pass.
    const Case cases[] = {
        {L"https://www.qxplayer.example/qxy/installHelp.html", true},
        {L"HTTP://127.0.0.1:8080/a?b=c&d=e", true},
        {L"https://", false},
        {L"file:///C:/windows/system32/calc.exe", false},
        {L"calc.exe", false},
        {L"C:\\windows\\system32\\cmd.exe", false},
        {L"https://a.example/\" -extoff \"x", false},
        {L"https://a.example/ b", false},
        {L"https://a.example/\nb", false},
        {L"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(usystem::isWebAddress(c.address), c.expected) << c.address;

    qxtest::LogCapture log;
    EXPECT_FALSE(usystem::openUrl(L"calc.exe"));
    EXPECT_TRUE(log.has(L"utility::usystem::openUrl|openUrl refused, not a web address: [calc.exe]"));
}

TEST(SystemHelpers, MonitorDpi) {
    UINT x = 0, y = 0;
    EXPECT_TRUE(usystem::getMonitorDpi(nullptr, x, y));
    // 96 DPI is Windows' 100 percent scale, so a lower value would be wrong on any display.
    EXPECT_GE(x, 96u);
    EXPECT_GE(y, 96u);
}

TEST(SystemHelpers, BringWindowToFrontRestoresAndLeavesTopMostAlone) {
    HWND plain = ::CreateWindowExW(0, L"STATIC", L"qxtest plain", WS_OVERLAPPEDWINDOW, 10, 10, 200, 100, nullptr,
                                   nullptr, nullptr, nullptr);
    HWND topMost = ::CreateWindowExW(WS_EX_TOPMOST, L"STATIC", L"qxtest top", WS_OVERLAPPEDWINDOW, 20, 20, 200, 100,
                                     nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(topMost, nullptr);
    ::ShowWindow(plain, SW_SHOWMINIMIZED);
    // Makes sure the window really is minimised; otherwise the check after the call would prove
    // nothing.
    ASSERT_TRUE(::IsIconic(plain));

    usystem::bringWindowToFront(plain);
    EXPECT_FALSE(::IsIconic(plain));
    EXPECT_TRUE(::IsWindowVisible(plain));
    EXPECT_EQ(::GetWindowLongPtrW(plain, GWL_EXSTYLE) & WS_EX_TOPMOST, 0) << "top-most only for a moment";

    // This window was created without WS_VISIBLE and not shown since, so the call must show it as
    // well as raise it, and must leave its top-most style in place.
    usystem::bringWindowToFront(topMost);
    EXPECT_TRUE(::IsWindowVisible(topMost));
    EXPECT_NE(::GetWindowLongPtrW(topMost, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    ::DestroyWindow(plain);
    ::DestroyWindow(topMost);
}

}  // namespace
