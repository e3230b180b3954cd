// The desktop user of this session: the token of its shell, and programs started with that token.
#pragma once

#include <windows.h>

#include <string>

#include "utility/handle.h"

namespace utility {
namespace desktopuser {

// CreateProcessWithTokenW takes a command line of at most this many characters, terminator included:
// a longer line is not started this way rather than cut.
constexpr size_t kCommandLineChars = 1023;
bool fitsCommandLine(const std::wstring& commandLine);

// A process is the desktop shell when the text read for it equals the expected shell path exactly
// (case-sensitive) or is the bare name "explorer.exe"; the text is its module path, or its image name
// when the module path cannot be read.
bool isShellText(const std::wstring& text, const std::wstring& expectedShellPath);
// The text to compare for a process: the module path when it was read, else the snapshot's image name.
std::wstring shellCandidateText(const std::wstring& modulePath, const std::wstring& imageName);

// Where the desktop shell's program is looked for: the Windows folder's explorer.exe unless set (Wine
// keeps its shell in the system folder). Empty restores the default.
void setShellPath(const std::wstring& path);
std::wstring shellPath();

// 0 with a primary token of this session's desktop shell, else an error number (2 when no shell runs).
int getToken(UniqueHandle& token);
// Starts the command line as the token's user (CreateProcessWithTokenW, looked up at run time, with the
// user's profile, environment and folder) and lets go of the process. False, with the thread's last
// error set, when it did not start.
bool startWithToken(HANDLE token, const std::wstring& commandLine);
// What startWithToken starts the program with: CreateProcessWithTokenW unless set. Wine's ignores the
// token it is given, so tests that tell users apart put CreateProcessAsUserW here. Returns the previous
// call; null restores CreateProcessWithTokenW.
using TokenStartCall = BOOL (*)(HANDLE token, wchar_t* commandLine, STARTUPINFOW* startup, PROCESS_INFORMATION* info);
TokenStartCall setTokenStartCall(TokenStartCall call);

}  // namespace desktopuser
}  // namespace utility
